// Where a work tree's git directories are, read from its files without running git.
#pragma once

#include <filesystem>
#include <optional>

namespace kiv::git {

namespace fs = std::filesystem;

// The git directory of a work tree (".git" directory or "gitdir:" file), canonical when possible.
std::optional<fs::path> repository_git_dir(const fs::path& work_tree);
// The common directory of a git directory (its "commondir", else itself).
fs::path common_git_dir(const fs::path& git_dir);

} // namespace kiv::git
