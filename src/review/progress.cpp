/*
 * Remembers which hunks and files of a diff were marked as reviewed, by SHA-256 keys over their
 * content rather than by position in a list. A Progress holds the marks; toggling, remapping,
 * reconciling and renaming change them as the diff changes. Store reads and writes them as a small
 * JSON file below the git directory, replacing it as a whole. SaveQueue collects writes and
 * carries them out one at a time in queue order, and a global list of weak references lets
 * write_all_queued flush the queues that still exist.
 */
#include "review/progress.h"

#include "base/hash.h"
#include "base/json.h"
#include "base/json_fields.h"
#include "base/strings.h"
#include "git/run.h"
#include "sys/files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

namespace kiv::review::progress {

using git::diff::DiffLine;
using git::diff::FileDiff;
using git::diff::LineKind;
using json = nlohmann::json;

namespace {

// file_path returns a reference, so its fallback needs an object that outlives the call.
const std::string EMPTY;

// Duplicate keys in the array are accepted and collapse into one mark.
Result<std::unordered_set<std::string>> read_hunks(const json& value) {
    std::vector<std::string> keys;
    if (!json_fields::read_value(value, keys))
        return fail("\"hunks\" must be an array of strings");
    return std::unordered_set<std::string>(keys.begin(), keys.end());
}

Result<std::map<std::string, std::string>> read_files(const json& value) {
    if (!value.is_object())
        return fail("\"files\" must be an object of strings");
    std::map<std::string, std::string> out;
    for (const auto& [path, key] : value.items()) {
        if (!key.is_string())
            return fail("\"files\" must be an object of strings");
        out.emplace(path, key.get<std::string>());
    }
    return out;
}

// A null pointer means that the field is absent, which reads the same as a JSON null: no tree.
Result<std::optional<std::string>> read_index_tree(const json* value) {
    std::optional<std::string> tree;
    if (value && !json_fields::read_value(*value, tree))
        return fail("\"index_tree\" must be a string or null");
    return tree;
}

} // namespace

// The new path comes first, so a renamed file is marked under its new name and a deleted one under
// its old name.
const std::string& file_path(const FileDiff& file) {
    if (file.new_path)
        return *file.new_path;
    if (file.old_path)
        return *file.old_path;
    return EMPTY;
}

std::string digest(std::string_view text) {
    return sha256_hex(text);
}

namespace {

// Each variable-length part is preceded by its length, so that the path "ab" with text "c" can't
// give the same bytes as "a" with "bc". Changing the order or width of any part changes every key,
// and stored marks would no longer match.
void add_hunk(Sha256& sha, std::string_view path, std::span<const DiffLine> lines,
              std::uint64_t old_start) {
    sha.add_u64(path.size());
    sha.add(path);
    sha.add_u64(old_start);
    for (const DiffLine& line : lines) {
        const char head[3] = {static_cast<char>(line.crlf ? 1 : 0),
                              static_cast<char>(line.no_newline ? 1 : 0),
                              line.kind == LineKind::Added     ? '+'
                              : line.kind == LineKind::Removed ? '-'
                                                               : ' '};
        // The length is given explicitly because the first two bytes are often zero and would end
        // a C string.
        sha.add(std::string_view(head, 3));
        sha.add_u64(line.text.size());
        sha.add(line.text);
    }
}

} // namespace

std::string hunk_key_at(std::string_view path, std::span<const DiffLine> lines,
                        std::uint64_t old_start) {
    Sha256 sha;
    add_hunk(sha, path, lines, old_start);
    return sha.finish_hex();
}

std::string hunk_key_in(std::string_view text, std::string_view path,
                        std::span<const DiffLine> lines, std::uint64_t line) {
    // hunk_key_at's bytes start with a path's length, which is never the largest u64: this
    // start keeps the two kinds of key apart.
    Sha256 sha;
    sha.add_u64(UINT64_MAX);
    sha.add_u64(text.size());
    sha.add(text);
    add_hunk(sha, path, lines, line);
    return sha.finish_hex();
}

std::optional<std::uint64_t> head_line_of(const FileDiff& staged, std::uint64_t start,
                                          std::uint64_t count) {
    if (count == 0 || start == 0)
        return std::nullopt;
    const std::uint64_t last = start + count - 1;
    // HEAD's line number less the index's, for the lines above the next staged change.
    std::int64_t shift = 0;
    for (const auto& hunk : staged.hunks) {
        // The index line after which each run of changed lines sits.
        std::uint64_t after =
            hunk.new_count != 0 && hunk.new_start != 0 ? hunk.new_start - 1 : hunk.new_start;
        std::uint64_t added = 0, removed = 0;
        auto end_run = [&]() -> bool {
            if (added == 0 && removed == 0)
                return true;
            // Index lines [after + 1, after + added] are new; a pure removal sits between
            // lines `after` and `after + 1`.
            const bool above = added != 0 ? after + added < start : after < start;
            const bool below = added != 0 ? after + 1 > last : after >= last;
            if (!above && !below)
                return false;
            if (above)
                shift += static_cast<std::int64_t>(removed) - static_cast<std::int64_t>(added);
            // Removed lines don't exist in the index, so only the added ones move the position.
            after += added;
            added = removed = 0;
            return true;
        };
        for (const DiffLine& line : hunk.lines) {
            if (line.kind == LineKind::Added) {
                ++added;
            } else if (line.kind == LineKind::Removed) {
                ++removed;
            } else {
                if (!end_run())
                    return std::nullopt;
                ++after;
            }
        }
        // A hunk can end in changed lines with no context after them, so the last run is settled
        // here.
        if (!end_run())
            return std::nullopt;
    }
    const std::int64_t line = static_cast<std::int64_t>(start) + shift;
    if (line <= 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(line);
}

// Digests one file's part of a diff without the blob ids on its index line, so that the same
// change between differently numbered blobs keeps its key.
std::string worktree_file_key(std::string_view chunk) {
    const std::size_t body = chunk.find("\n@@");
    // The search for header lines stops before the first hunk. The line feed is kept, and as the
    // headers are a prefix of the chunk, offsets found in them hold in the chunk too.
    const std::string_view headers =
        chunk.substr(0, body == std::string_view::npos ? chunk.size() : body + 1);
    const bool binary = headers.find("\nGIT binary patch") != std::string_view::npos ||
                        headers.find("\nBinary files ") != std::string_view::npos;
    const std::size_t index = headers.find("\nindex ");
    // For a binary file that is only reported as differing, the ids are the one trace of its
    // content, so the whole chunk is digested.
    if (binary || index == std::string_view::npos)
        return digest(chunk);
    // "index <old>..<new>" and, when the mode stays, " <mode>": only the ids are left out.
    const std::size_t ids = index + 7;
    // From "index 1a2b..3c4d 100644" the digest takes "index " and " 100644", so a change of mode
    // still gives another key.
    std::size_t end = ids;
    while (end < headers.size() && headers[end] != ' ' && headers[end] != '\n')
        ++end;
    Sha256 sha;
    sha.add(chunk.substr(0, ids));
    sha.add(chunk.substr(end));
    return sha.finish_hex();
}

// Marks the file and all its hunks, or clears them all if the file was marked. Hunks marked one by
// one don't count as a marked file, so the first toggle then marks the rest.
void Progress::toggle_file(const FileDiff& file, const std::optional<std::string>& key,
                           std::span<const std::string> hunk_keys) {
    const std::string& path = file_path(file);
    const bool was_reviewed = files.erase(path) > 0;
    // The given keys are used only if there is one for every hunk; otherwise they are computed
    // from the hunks.
    const bool keyed = hunk_keys.size() == file.hunks.size();
    for (std::size_t h = 0; h < file.hunks.size(); ++h) {
        std::string hunk_key =
            keyed ? hunk_keys[h] : hunk_key_at(path, file.hunks[h].lines, file.hunks[h].old_start);
        if (was_reviewed)
            hunks.erase(hunk_key);
        else
            hunks.insert(std::move(hunk_key));
    }
    // Without a file key only the hunks are marked, so the next toggle marks them again instead of
    // clearing them.
    if (!was_reviewed && key)
        files.emplace(path, *key);
}

// Built as a new set, so that a mark moves one step only: with moves A to B and B to C, a mark on
// A ends at B. A mark without an entry in `moves` is dropped.
void Progress::remap(const std::unordered_map<std::string, std::string>& moves) {
    std::unordered_set<std::string> moved;
    for (const std::string& key : hunks)
        if (auto found = moves.find(key); found != moves.end())
            moved.insert(found->second);
    hunks = std::move(moved);
}

// Drops the marks that no longer fit the current diff: hunks whose key is not in it, and files
// that are missing or whose key has changed.
void Progress::reconcile(std::span<const FileDiff> current,
                         const std::map<std::string, std::string>& file_keys,
                         std::span<const std::vector<std::string>> hunk_keys) {
    // Keys digest every line: none are made while no hunk is marked.
    if (!hunks.empty()) {
        std::unordered_set<std::string> present;
        // The given keys count only if there is one list per file; otherwise the keys are computed
        // here.
        if (hunk_keys.size() == current.size()) {
            for (const std::vector<std::string>& keys : hunk_keys)
                present.insert(keys.begin(), keys.end());
        } else {
            for (const FileDiff& file : current)
                for (const auto& hunk : file.hunks)
                    present.insert(hunk_key_at(file_path(file), hunk.lines, hunk.old_start));
        }
        std::erase_if(hunks, [&](const std::string& key) { return !present.contains(key); });
    }
    std::erase_if(files, [&](const auto& entry) {
        auto found = file_keys.find(entry.first);
        return found == file_keys.end() || found->second != entry.second;
    });
}

void Progress::rename_keys(const std::unordered_map<std::string, std::string>& hunk_renames,
                           const std::map<std::string, std::string>& file_renames,
                           const std::unordered_set<std::string>& current_hunks) {
    // An earlier key that a current hunk still has is left alone, since its mark belongs to that
    // hunk.
    for (const auto& [earlier, now] : hunk_renames)
        if (!current_hunks.contains(earlier) && hunks.erase(earlier) > 0)
            hunks.insert(now);
    // File renames are looked up by the stored key, not by the path, and the path of a mark stays
    // the same.
    for (auto& [path, key] : files)
        if (auto found = file_renames.find(key); found != file_renames.end())
            key = found->second;
}

// Builds the map that remap takes, from each hunk's key at its line in the older index to its key
// in the current one. `changes` leads from the current index, its old side, to the older one. A
// file without changes maps its hunks to themselves, which is needed because remap drops marks
// that have no entry.
std::unordered_map<std::string, std::string> index_key_moves(std::span<const FileDiff> files,
                                                             std::span<const FileDiff> changes,
                                                             std::string_view text) {
    auto key_of = [&](std::string_view path, std::span<const DiffLine> lines, std::uint64_t line) {
        return text.empty() ? hunk_key_at(path, lines, line) : hunk_key_in(text, path, lines, line);
    };
    std::unordered_map<std::string, std::string> moves;
    for (const FileDiff& file : files) {
        const std::string& path = file_path(file);
        const FileDiff* change = nullptr;
        for (const FileDiff& candidate : changes)
            if (file_path(candidate) == path) {
                change = &candidate;
                break;
            }
        for (const auto& hunk : file.hunks) {
            std::uint64_t line = hunk.old_start;
            if (change) {
                if (hunk.old_start == 0)
                    continue;
                // D is the line's place in the current index; E its place in the older one.
                const std::uint64_t d = hunk.old_start - 1;
                std::int64_t e = static_cast<std::int64_t>(d);
                bool keyed = true;
                for (const auto& step : change->hunks) {
                    const std::uint64_t s = step.old_start, c = step.old_count;
                    // The 0-based place where the step starts. A step with an old count of 0
                    // inserts after line s, so the first line it shifts has the 0-based place s.
                    const std::uint64_t g = (c != 0 && s != 0) ? s - 1 : s;
                    // The steps are expected in ascending order: the first one below the line ends
                    // the sum.
                    if (d < g)
                        break;
                    // The line itself was changed by this step and has no place in the older
                    // index, so the hunk gets no entry.
                    if (d < g + c) {
                        keyed = false;
                        break;
                    }
                    e += static_cast<std::int64_t>(step.new_count) - static_cast<std::int64_t>(c);
                    if (e < 0) {
                        keyed = false;
                        break;
                    }
                }
                if (!keyed)
                    continue;
                line = static_cast<std::uint64_t>(e) + 1;
            }
            moves.emplace(key_of(path, hunk.lines, line), key_of(path, hunk.lines, hunk.old_start));
        }
    }
    return moves;
}

std::string serialize(const Progress& progress) {
    // Sorted, so that the same marks always give the same bytes.
    std::vector<std::string> hunks(progress.hunks.begin(), progress.hunks.end());
    std::sort(hunks.begin(), hunks.end());
    // nlohmann::json keeps object members sorted by name, so the files need no sorting of their
    // own.
    json files = json::object();
    for (const auto& [path, key] : progress.files)
        files[path] = key;
    json tree = progress.index_tree ? json(*progress.index_tree) : json(nullptr);
    // Written by hand so that the keys keep the file format's order.
    return "{\"hunks\":" + json(hunks).dump(-1, ' ', false, json::error_handler_t::replace) +
           ",\"files\":" + files.dump(-1, ' ', false, json::error_handler_t::replace) +
           ",\"index_tree\":" + tree.dump() + "}\n";
}

// Accepts two forms: an array of hunks, files and an optional index tree by position, and the
// object that serialize writes. Any other shape, or a missing "hunks" or "files", is an error
// rather than empty progress.
Result<Progress> parse(std::string_view bytes) {
    json document = TRY(parse_json_unique_keys(bytes));
    Progress progress;
    if (document.is_array()) {
        if (document.size() < 2 || document.size() > 3)
            return fail("the progress array must hold hunks, files and optionally the index tree");
        progress.hunks = TRY(read_hunks(document[0]));
        progress.files = TRY(read_files(document[1]));
        progress.index_tree = TRY(read_index_tree(document.size() == 3 ? &document[2] : nullptr));
        return progress;
    }
    if (!document.is_object())
        return fail("the progress file must hold a JSON object");
    if (auto missing = json_fields::first_missing(document, {"hunks", "files"}))
        return json_fields::missing_field(*missing);
    progress.hunks = TRY(read_hunks(document["hunks"]));
    progress.files = TRY(read_files(document["files"]));
    auto tree = document.find("index_tree");
    progress.index_tree = TRY(read_index_tree(tree == document.end() ? nullptr : &*tree));
    return progress;
}

// Git's output ends in a line feed, which has to go before it is used as a path. In a linked
// worktree Git names that worktree's own directory, so its marks are separate.
Result<Store> Store::load(const fs::path& root, std::string_view key) {
    std::string git_dir = TRY(git::run(root, {"rev-parse", "--absolute-git-dir"}));
    return load_in(fs::path(std::string(trim(git_dir))), key);
}

Result<Store> Store::load_in(const fs::path& git_dir, std::string_view key) {
    // The digest turns any key into a file name of fixed length without path separators.
    return read_at(git_dir / "kiv" / "reviews" / (digest(key) + ".json"));
}

// A file that doesn't exist is not an error: the store comes back with empty progress and its path
// set, ready for a first save.
Result<Store> Store::read_at(fs::path path) {
    Store store;
    store.path = std::move(path);
    sys::FileReadOptions options;
    options.absent_is_outcome = true;
    options.max_bytes = MAX_FILE_BYTES;
    sys::FileRead read = TRY(sys::read_file(store.path, options));
    switch (read.kind) {
    case sys::FileRead::Absent:
        return store;
    case sys::FileRead::NotRegular:
        return fail("the review progress file is not a regular file");
    case sys::FileRead::TooLarge:
        return fail("the review progress file is larger than 1 MiB");
    case sys::FileRead::Read:
        break;
    }
    store.progress = TRY(parse(read.bytes));
    return store;
}

namespace {

// Whether the file at `path` itself (no link followed) holds exactly `bytes`.
bool holds(const fs::path& path, std::string_view bytes) {
    sys::FileReadOptions options;
    // A symbolic link never counts as holding the bytes, so save goes on and replaces it with a
    // regular file.
    options.follow_links = false;
    options.absent_is_outcome = true;
    // A file longer than the wanted bytes can't be equal, so there is no need to read it whole.
    options.max_bytes = bytes.size();
    Result<sys::FileRead> read = sys::read_file(path, options);
    return read && read->kind == sys::FileRead::Read && read->bytes == bytes;
}

} // namespace

Status Store::save(const Progress& progress) const {
    const std::string bytes = serialize(progress);
    // Every load saves, and most save what they have just read: a file that already holds these
    // very bytes is left alone, and with it the two flushes to disk.
    if (holds(path, bytes))
        return ok();
    const fs::path dir = path.parent_path();
    std::error_code ec;
    fs::create_directories(dir, ec); // 0777 less the umask
    if (ec)
        return fail(Error(dir.string() + ": " + ec.message()));
    // Created in the target's own directory because a rename replaces a file atomically only
    // within one file system. The bytes are synced before the rename, so a crash leaves either the
    // old file or the complete new one.
    sys::UniqueFile temp = TRY(sys::create_unique_file((dir / ".tmp").string(), ""));
    fs::path temp_path = temp.path;
    Status written = sys::write_sync_close(std::move(temp.fd), bytes);
    if (written)
        written = sys::rename_replacing(temp_path, path);
    if (!written) {
        fs::remove(temp_path, ec);
        return written;
    }
    // The rename itself must survive a crash, or the old marks come back.
    (void)sys::sync_dir(dir);
    return ok();
}

namespace {

std::mutex queues_mutex;
// Weak references, so that this list doesn't keep a queue alive after its owners are gone. Guarded
// by queues_mutex.
std::vector<std::weak_ptr<SaveQueue>> queues;

} // namespace

// Reads the file anew and takes out only the named marks, so the others in it stay. A file mark
// goes only if its stored key is still the given one; a mark made for newer content is kept.
Status forget_hunks(const fs::path& path, const std::unordered_set<std::string>& keys,
                    const std::map<std::string, std::string>& files) {
    Store store = TRY(Store::read_at(path));
    std::size_t forgotten = 0;
    for (const std::string& key : keys)
        forgotten += store.progress.hunks.erase(key);
    for (const auto& [file, key] : files)
        if (auto found = store.progress.files.find(file);
            found != store.progress.files.end() && found->second == key) {
            store.progress.files.erase(found);
            ++forgotten;
        }
    // A file without those marks, or none at all, is left as it is.
    if (forgotten == 0)
        return ok();
    return store.save(store.progress);
}

// Progress that is still waiting for the same path is overwritten in its place in the queue, so
// only the latest state reaches the disk. Putting A, B and then A again writes the second A, then
// B.
void SaveQueue::put(fs::path path, Progress progress) {
    std::lock_guard lock(mutex_);
    for (Entry& queued : queued_)
        if (queued.path == path && queued.progress) {
            queued.progress = std::move(progress);
            return;
        }
    queued_.push_back(Entry{std::move(path), std::move(progress), {}, {}});
}

void SaveQueue::forget(fs::path path, std::unordered_set<std::string> keys,
                       std::map<std::string, std::string> files) {
    std::lock_guard lock(mutex_);
    // An entry without progress is how write_queued recognizes a request to forget. It is carried
    // out against the file as the entries before it have left it.
    queued_.push_back(Entry{std::move(path), std::nullopt, std::move(keys), std::move(files)});
}

std::vector<std::string> SaveQueue::write_queued() {
    std::vector<std::string> failures;
    for (;;) {
        // Taken before an entry is removed, so that two threads draining the queue can't write
        // entries out of order. It also means that a caller who finds the queue empty knows that
        // no write is still running.
        std::lock_guard writing(writing_);
        Entry next;
        {
            // Held only while an entry is taken out, so put and forget don't wait for the disk.
            std::lock_guard lock(mutex_);
            if (queued_.empty())
                return failures;
            next = std::move(queued_.front());
            queued_.erase(queued_.begin());
        }
        Status done = ok();
        if (next.progress) {
            Store store;
            store.path = std::move(next.path);
            done = store.save(*next.progress);
        } else {
            done = forget_hunks(next.path, next.forget, next.forget_files);
        }
        // A failure is collected and the loop goes on, so one bad path doesn't hold up the
        // remaining entries.
        if (!done)
            failures.push_back(done.error().message());
    }
}

std::shared_ptr<SaveQueue> make_save_queue() {
    auto queue = std::make_shared<SaveQueue>();
    std::lock_guard lock(queues_mutex);
    // Entries of destroyed queues are cleared here, which keeps the list from growing with each
    // queue ever made.
    std::erase_if(queues, [](const std::weak_ptr<SaveQueue>& q) { return q.expired(); });
    queues.push_back(queue);
    return queue;
}

std::vector<std::string> write_all_queued() {
    // The strong references keep the queues alive during the writes, which run after queues_mutex
    // is released so that new queues can be made meanwhile.
    std::vector<std::shared_ptr<SaveQueue>> live;
    {
        std::lock_guard lock(queues_mutex);
        for (const auto& queue : queues)
            if (auto held = queue.lock())
                live.push_back(std::move(held));
    }
    std::vector<std::string> failures;
    for (const auto& queue : live)
        for (std::string& failure : queue->write_queued())
            failures.push_back(std::move(failure));
    return failures;
}

} // namespace kiv::review::progress
