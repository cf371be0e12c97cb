// The repository facts of a refresh besides the status (top level, HEAD, branch, ahead and
// behind, worktrees, origin), kept per folder while no file they are read from changed, so
// that refreshing an unchanged repository runs git for its status alone.
#pragma once

#include "git/repository.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

namespace kiv::git {

// The kept facts of `dir` (its status entries left as they were) when every file they were read
// from is as it was then and they are younger than five minutes; none otherwise.
std::optional<RepoInfo> kept_facts(const std::filesystem::path& dir);
// Reads the facts with `read` and keeps them for `dir`; the files are stamped before `read`
// runs, so a change while it runs shows at the next look. Nothing is kept when the environment
// chooses the repository or a file cannot be named here.
Result<RepoInfo> read_and_keep_facts(const std::filesystem::path& dir,
                                     const std::function<Result<RepoInfo>()>& read);
// Forgets every kept fact (for tests and benchmarks).
void drop_kept_facts();
// How many folders have kept facts.
std::size_t kept_facts_count();

} // namespace kiv::git
