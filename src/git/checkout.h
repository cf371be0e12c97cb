// Switching branches and making new ones.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <string>

namespace kiv::git {

namespace fs = std::filesystem;

// Switches to a branch ("origin/x" checks out or creates the tracking branch x).
Status checkout(const fs::path& repo, const std::string& branch);
// Creates a branch at HEAD and switches to it.
Status create_branch(const fs::path& repo, const std::string& branch);

} // namespace kiv::git
