// The configuration files git loads for a work tree, includes followed.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string_view>

namespace kiv::git {

namespace fs = std::filesystem;

// The configuration file an origin of "--show-origin" names, when it names a file.
std::optional<fs::path> config_origin_path(const fs::path& work_tree, std::string_view origin);
// Every configuration file git loads or includes for `work_tree`, sorted.
Result<std::set<fs::path>> loaded_git_config_files(const fs::path& work_tree);

} // namespace kiv::git
