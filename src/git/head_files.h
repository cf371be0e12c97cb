// HEAD and the branch it names, read from the repository's own files instead of asking git: a
// load reads them twice around its diff, and two git processes each time cost more than the
// diff's own parsing. Every file read here is outside input: what the reader does not follow
// exactly is left to git.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kiv::git {

namespace fs = std::filesystem;

// What "rev-parse --verify HEAD" and "symbolic-ref --quiet HEAD" print, line feeds included;
// none where the command fails (an unborn branch has no head, a detached HEAD no branch).
struct HeadFiles {
    std::optional<std::string> head;
    std::optional<std::string> branch;
    friend bool operator==(const HeadFiles&, const HeadFiles&) = default;
};

// HEAD of the git directory `git_dir` as those two commands would print it; none when the files
// are not plain enough to answer for git: a symbolic link, an unreadable or oversized file,
// another ref store, a repository chosen by the environment, HEAD naming a ref outside
// "refs/heads/" or a ref that is itself symbolic.
std::optional<HeadFiles> head_from_git_dir(const fs::path& git_dir);

} // namespace kiv::git
