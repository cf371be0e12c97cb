// Review progress: content-derived keys of files and hunks, the marks a reviewer set on them,
// and the small JSON file under the git directory that keeps those marks across launches.
#pragma once

#include "base/result.h"
#include "git/diff.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kiv::review::progress {

namespace fs = std::filesystem;

// A progress file larger than this is refused: it is ours to write, so a bigger one is not ours.
inline constexpr std::uint64_t MAX_FILE_BYTES = std::uint64_t{1} << 20;

// The path a diff view shows for a file: its new path, else its old path, else "".
const std::string& file_path(const git::diff::FileDiff& file);

// The marks of one reviewable diff.
struct Progress {
    // Hunk review keys of the hunks marked reviewed.
    std::unordered_set<std::string> hunks;
    // Path of each file marked reviewed, to the file review key it had when it was marked.
    std::map<std::string, std::string> files;
    // The unstaged staging view's index tree the keys in `hunks` were computed against.
    std::optional<std::string> index_tree;

    // Marks every hunk of `file` (and the file, when a key is given), or clears them all when
    // the file was marked. `hunk_keys`, one per hunk, are the load's keys; empty: keyed here.
    void toggle_file(const git::diff::FileDiff& file, const std::optional<std::string>& key,
                     std::span<const std::string> hunk_keys = {});
    // Replaces each hunk key by its value in `moves`; keys without a move are dropped.
    void remap(const std::unordered_map<std::string, std::string>& moves);
    // Keeps only marks that the current files still contain unchanged. `hunk_keys` are the
    // load's keys (hunk_keys[file][hunk]); empty: keyed here.
    void reconcile(std::span<const git::diff::FileDiff> files,
                   const std::map<std::string, std::string>& file_keys,
                   std::span<const std::vector<std::string>> hunk_keys = {});
    // Gives the marks recorded under an earlier key (a key of `renamed`) the key that stands for
    // the same hunk or file now; keys also made by this load are left as they are.
    void rename_keys(const std::unordered_map<std::string, std::string>& hunk_renames,
                     const std::map<std::string, std::string>& file_renames,
                     const std::unordered_set<std::string>& current_hunks);
    friend bool operator==(const Progress&, const Progress&) = default;
};

// The progress file of one key and what it held when it was read.
struct Store {
    fs::path path;
    Progress progress;

    // Finds the file of `key` in the git directory of `root` and reads it (absent = empty).
    static Result<Store> load(const fs::path& root, std::string_view key);
    // The same with the absolute git directory already known.
    static Result<Store> load_in(const fs::path& git_dir, std::string_view key);
    // Reads the progress file at `path` (absent = empty).
    static Result<Store> read_at(fs::path path);
    // Writes `progress` whole: a temporary file in the same folder, flushed, then renamed; a
    // file that holds those bytes already is not written again.
    Status save(const Progress& progress) const;
};

// Takes the marks of `keys` out of the progress file at `path`, and the file marks of `files`
// (path to file key) that were made on the same key; a file that holds none of them, or no
// file, is not written.
Status forget_hunks(const fs::path& path, const std::unordered_set<std::string>& keys,
                    const std::map<std::string, std::string>& files = {});

// Progress saves asked for on the UI thread and written elsewhere, in the order they were asked
// for: one file's saves queued while an older one is written coalesce into the newest.
class SaveQueue {
public:
    // Queues `progress` for the file at `path`, in place of a save of that file not yet begun.
    void put(fs::path path, Progress progress);
    // Queues taking the marks of `keys` and `files` out of the file at `path` (forget_hunks).
    void forget(fs::path path, std::unordered_set<std::string> keys,
                std::map<std::string, std::string> files = {});
    // Writes what is queued until nothing is; the messages of the saves that failed.
    std::vector<std::string> write_queued();

private:
    // Held from taking a save to its end, so that a later save never overtakes an earlier one.
    std::mutex writing_;
    std::mutex mutex_;
    // A whole progress to write, or else the marks to take out of the file.
    struct Entry {
        fs::path path;
        std::optional<Progress> progress;
        std::unordered_set<std::string> forget;
        std::map<std::string, std::string> forget_files;
    };
    std::vector<Entry> queued_;
};

// A queue that `write_all_queued` reaches while it lives.
std::shared_ptr<SaveQueue> make_save_queue();
// Writes the saves of every live queue on the calling thread, for the program's end; the
// messages of those that failed.
std::vector<std::string> write_all_queued();

// The 64 lowercase hexadecimal digits of the SHA-256 of `text`.
std::string digest(std::string_view text);
// The review key of a hunk: its file's path, its lines with their kinds and line-end flags, and
// its old start, so that the key stays while the hunk's text and place stay.
std::string hunk_key_at(std::string_view path, std::span<const git::diff::DiffLine> lines,
                        std::uint64_t old_start);
// The key of a hunk placed at `line` of a text other than the one hunk_key_at places it in,
// named by `text` ("index", "baseline"): never equal to a hunk_key_at key, so that two hunks
// at the same line number of two different texts never share a key.
std::string hunk_key_in(std::string_view text, std::string_view path,
                        std::span<const git::diff::DiffLine> lines, std::uint64_t line);
// Where the lines [start, start + count) of a file's index text stand in its HEAD text, seen
// through `staged` (the file's diff of HEAD against the index): none when a staged change lies
// on or between them, or when count is 0.
std::optional<std::uint64_t> head_line_of(const git::diff::FileDiff& staged, std::uint64_t start,
                                          std::uint64_t count);
// The review key of a file of a review of the working tree: the digest of its chunk of the diff
// text without the object ids of the header's "index" line, which git abbreviates on some sides
// and not on others. A binary file's chunk shows no content, so it keeps its ids: `digest` of
// the chunk.
std::string worktree_file_key(std::string_view chunk);

// For the unstaged staging view: maps each hunk's key as computed against an older index (seen
// through `changes`, a zero-context diff from the current index tree to the older one) to its
// key against the current index.
// `text` names the keys as hunk_key_in does; empty: hunk_key_at's.
std::unordered_map<std::string, std::string>
index_key_moves(std::span<const git::diff::FileDiff> files,
                std::span<const git::diff::FileDiff> changes, std::string_view text = {});

// The file format: compact JSON with "hunks", "files" and "index_tree", and a line feed.
std::string serialize(const Progress& progress);
// Reads the file format (or the array form); a key given twice is an error.
Result<Progress> parse(std::string_view bytes);

} // namespace kiv::review::progress
