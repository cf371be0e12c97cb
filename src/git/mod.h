// Repository services: running git, the isolated status, filter detection, repository queries,
// branches and worktrees, and the review baseline ref.
#pragma once

#include "base/result.h"
#include "git/head_files.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::git {

namespace fs = std::filesystem;

// --- running git ---------------------------------------------------------------------------

// A plain git run in `repo`: the untrimmed output, or "git {args}: {stderr}".
Result<std::string> run(const fs::path& repo, const std::vector<std::string>& args);
// `run` with one extra environment variable for the child.
Result<std::string> run_env(const fs::path& repo, const std::vector<std::string>& args,
                            const std::optional<std::pair<std::string, std::string>>& env);
// An automatic read: isolated from hooks and maintenance, killed after 5 seconds.
Result<std::string> run_read(const fs::path& repo, const std::vector<std::string>& args);

// --- isolated status -----------------------------------------------------------------------

// One porcelain status entry: the change code and the path as git printed it.
struct StatusEntry {
    char code = ' ';
    std::string path;
    friend bool operator==(const StatusEntry&, const StatusEntry&) = default;
};

// The raw "-z" porcelain status of `work_tree` read through a private git directory; none when
// tracked files use a filter attribute (the isolated answer could differ from the user's git).
Result<std::optional<std::string>> run_status(const fs::path& work_tree);
// The entries of porcelain "-z" output, in git's order.
Result<std::vector<StatusEntry>> parse_status(std::string_view bytes);
// How many entries the status of `work_tree` has; none when status failed or is withheld.
std::optional<std::size_t> changed_count(const fs::path& work_tree);

// --- git directories and filter detection ---------------------------------------------------

// What stat reports of a path, to notice that it changed.
struct MetadataStamp {
    std::uint64_t length = 0;
    std::int64_t device = 0;
    std::uint64_t inode = 0;
    std::optional<std::int64_t> modified_ns;
    friend bool operator==(const MetadataStamp&, const MetadataStamp&) = default;
};

// A ".gitattributes" (or other watched) file and its stamp when the answer was computed.
struct WatchedFile {
    fs::path path;
    std::optional<MetadataStamp> stamp;
};

// The git directory of a work tree (".git" directory or "gitdir:" file), canonical when possible.
std::optional<fs::path> repository_git_dir(const fs::path& work_tree);
// The common directory of a git directory (its "commondir", else itself).
fs::path common_git_dir(const fs::path& git_dir);
// The stamp of `path` following symbolic links; none when it cannot be examined.
std::optional<MetadataStamp> metadata_stamp(const fs::path& path);
// The configuration file an origin of "--show-origin" names, when it names a file.
std::optional<fs::path> config_origin_path(const fs::path& work_tree, std::string_view origin);
// Every configuration file git loads or includes for `work_tree`, sorted.
Result<std::set<fs::path>> loaded_git_config_files(const fs::path& work_tree);
// Whether a tracked file has a filter attribute, with the stamped ".gitattributes" candidates.
Result<std::pair<bool, std::vector<WatchedFile>>> scan_filtered_files(const fs::path& work_tree);
// `scan_filtered_files`'s answer, cached per repository while nothing it depends on changed.
Result<bool> has_filtered_files(const fs::path& work_tree);
// Drops cached answers of repositories at, below or above `path`.
void invalidate_status_cache(const fs::path& path);
// How many repositories the filter cache holds (for tests and diagnostics).
std::size_t filter_cache_size();

// --- repository records and queries ---------------------------------------------------------

// One entry of git's worktree list.
struct Worktree {
    fs::path path;
    std::string head;
    std::optional<std::string> branch;
    bool is_current = false;
    bool is_main = false;
    friend bool operator==(const Worktree&, const Worktree&) = default;
};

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
};

// The repository facts of `dir` as the workspace refresh shows them (forge kind aside); the
// error "not a git repository" outside one. The origin is stored without credentials.
Result<RepoInfo> repo_info(const fs::path& dir);

// One commit of a file's history.
struct HistoryEntry {
    std::string hash;
    std::string short_hash;
    std::string date;
    std::string author;
    std::string subject;
    std::string path;
};

// The git arguments of a file's history listing, for `parse_history`.
std::vector<std::string> history_args(const std::string& path);
// The entries of a history listing; `requested` is the path asked for.
std::vector<HistoryEntry> parse_history(std::string_view output, const std::string& requested);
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
// The contents of each object named in `names` ("revision:path" or an object id), read by one
// "cat-file --batch" process; none for a name that is missing, not a blob, or holds a line break
// (the batch reads one name a line: such a name gets a process of its own). Nothing is
// converted: the bytes are the blob's own.
std::vector<std::optional<std::string>> read_blobs(const fs::path& repo,
                                                   std::span<const std::string> names);
// A file's contents at HEAD; none when it is not there.
std::optional<std::string> show_head(const fs::path& repo, const fs::path& path);
// A file's contents at a revision; none when it is not there or the revision is unusable.
std::optional<std::string> show_rev(const fs::path& repo, std::string_view revision,
                                    const fs::path& path);
// git's worktree list; empty on failure.
std::vector<Worktree> worktrees(const fs::path& repo);
// The entries of "worktree list --porcelain" output; `query` is the canonical directory asked
// about, which marks the current entry.
std::vector<Worktree> parse_worktrees(std::string_view output, const fs::path& query);
// Switches to a branch ("origin/x" checks out or creates the tracking branch x).
Status checkout(const fs::path& repo, const std::string& branch);
// Creates a branch at HEAD and switches to it.
Status create_branch(const fs::path& repo, const std::string& branch);
// Adds a worktree at `dir` on `branch`, creating the branch from HEAD when it does not exist.
Status add_worktree(const fs::path& repo, const std::string& branch, const fs::path& dir);

// The turn of one of this process's git commands that take a worktree's index lock (write-tree,
// apply --cached, commit): git refuses a second one while the first holds the lock, and the
// review's load would report a broken index for what is only the program's own work. Taking it
// waits for the turn of any other thread in the same worktree; the worktree is found from
// `repo` without running git.
class IndexTurn {
public:
    explicit IndexTurn(const fs::path& repo);
    IndexTurn(const IndexTurn&) = delete;
    IndexTurn& operator=(const IndexTurn&) = delete;
    ~IndexTurn();

private:
    std::shared_ptr<std::mutex> mutex_;
};

// Proof that its holder is the only write operation of this process in one worktree.
class WorktreeOperation {
public:
    // Fails with the busy message when another guard holds the same git directory.
    static Result<WorktreeOperation> acquire(const fs::path& repo);
    WorktreeOperation(WorktreeOperation&& other) noexcept;
    WorktreeOperation& operator=(WorktreeOperation&&) = delete;
    WorktreeOperation(const WorktreeOperation&) = delete;
    ~WorktreeOperation();
    const fs::path& git_dir() const { return git_dir_; }

private:
    explicit WorktreeOperation(fs::path git_dir) : git_dir_(std::move(git_dir)) {}
    fs::path git_dir_;
};

// The message of a refused concurrent write operation.
inline constexpr std::string_view WORKTREE_BUSY =
    "Another Git operation is running in this worktree. Try again when it finishes";

// --- review baseline ------------------------------------------------------------------------

inline constexpr std::string_view BASELINE_REF = "refs/kiv/baseline";
inline constexpr std::string_view BASELINE_MESSAGE = "kiv review baseline";
// The identity of baseline commits: a fixed address that is no real mailbox.
inline constexpr std::string_view BASELINE_EMAIL = "baseline@kiv.invalid";

// The baseline's commit id; none when there is no baseline.
std::optional<std::string> baseline(const fs::path& repo);
// The baseline commit's relative date; none when there is no baseline.
std::optional<std::string> baseline_age(const fs::path& repo);
// The tree id of a snapshot of the working tree (tracked and untracked, not ignored files).
Result<std::string> worktree_tree(const fs::path& repo);
// The diff from the baseline to the working tree.
Result<std::string> diff_since_baseline(const fs::path& repo, unsigned context);
// Records the working tree as the new baseline; a failure leaves the previous one in place.
Result<std::string> mark_baseline(const fs::path& repo);
// Removes the baseline ref.
Status clear_baseline(const fs::path& repo);

} // namespace kiv::git
