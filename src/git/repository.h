// What a repository is and has checked out: the facts a window shows, its top level, its git
// directory and HEAD.
#pragma once

#include "base/result.h"
#include "git/head_files.h"
#include "git/status.h"
#include "git/worktrees.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::git {

namespace fs = std::filesystem;

// The facts a workspace window shows about its repository (filled by the workspace's refresh).
struct RepoInfo {
    fs::path root;
    std::string head;
    std::optional<std::string> branch;
    bool detached = false;
    std::uint32_t behind = 0;
    std::uint32_t ahead = 0;
    std::vector<StatusEntry> changes;
    bool status_known = false;
    std::vector<Worktree> worktrees;
    std::optional<std::string> origin;
    friend bool operator==(const RepoInfo&, const RepoInfo&) = default;
};

// The repository facts of `dir` as the workspace refresh shows them (forge kind aside); the
// error "not a git repository" outside one. The origin is stored without credentials.
Result<RepoInfo> repo_info(const fs::path& dir);

// (behind, ahead) from "rev-list --left-right --count" output; zeros when unreadable.
std::pair<std::uint32_t, std::uint32_t> parse_ahead_behind(std::string_view output);

// The resolved top level of the repository holding `dir`; none outside a repository.
std::optional<fs::path> toplevel(const fs::path& dir);

// Where the repository holding `dir` lies and what it has checked out, each field as its own
// query gives it: `toplevel`, "rev-parse --absolute-git-dir" (trimmed), "rev-parse --verify HEAD"
// and "symbolic-ref --quiet HEAD" (both untrimmed, none when git fails). Two processes run side
// by side where those queries would run four one after another.
struct Location {
    std::optional<fs::path> toplevel;
    std::optional<fs::path> git_dir;
    std::optional<std::string> head;
    std::optional<std::string> branch;
    friend bool operator==(const Location&, const Location&) = default;
};
Location locate(const fs::path& dir);
// `locate` for a repository whose HEAD and branch were read from its git directory `git_dir`
// (head_files.h): one git process, none when git finds another git directory or another HEAD.
std::optional<Location> confirm_location(const fs::path& dir, const fs::path& git_dir,
                                         const HeadFiles& head);
// HEAD's object name and the ref HEAD names, read side by side: the last two fields of `locate`.
std::pair<std::optional<std::string>, std::optional<std::string>> read_head(const fs::path& dir);

} // namespace kiv::git
