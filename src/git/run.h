// Running git: plain runs that fail with git's message, and automatic reads.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kiv::git {

namespace fs = std::filesystem;

// A plain git run in `repo`: the untrimmed output, or "git {args}: {stderr}".
Result<std::string> run(const fs::path& repo, const std::vector<std::string>& args);
// `run` with one extra environment variable for the child.
Result<std::string> run_env(const fs::path& repo, const std::vector<std::string>& args,
                            const std::optional<std::pair<std::string, std::string>>& env);
// An automatic read: isolated from hooks and maintenance, killed after 5 seconds.
Result<std::string> run_read(const fs::path& repo, const std::vector<std::string>& args);

} // namespace kiv::git
