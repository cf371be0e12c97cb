/*
 * Keeps path-keyed records and per-editor tickets, modes and snapshots consistent while files are
 * renamed, changed on disk or read in the background. Stored paths may run through symbolic links,
 * so own writes and looked-at files are resolved before they are compared. Outside changes arrive
 * through a record shared with the watcher's event thread, which is why reading it takes a lock. A
 * watcher has to be set before it can be started, and a ticket drawn before a read is finished.
 */
#include "workspace/documents_state/documents_state.h"

#include "workspace/services/watch.h"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace kiv::workspace {
namespace fs = std::filesystem;

namespace {
// An edit of the window's own save is told from an outside change for this long.
constexpr auto OWN_WRITE_WINDOW = std::chrono::seconds(3);

// Whether `path` lies strictly below `root`, component-wise.
bool strictly_below(const fs::path& root, const fs::path& path) {
    // Comparing components instead of characters keeps /a/bc from counting as below /a/b. Equal
    // paths exhaust both ranges, so a folder is not below itself.
    auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return r == root.end() && p != path.end();
}

void rewrite(std::vector<fs::path>& paths,
             const std::function<std::optional<fs::path>(const fs::path&)>& moved) {
    std::vector<fs::path> out;
    for (const fs::path& path : paths)
        if (auto to = moved(path))
            out.push_back(std::move(*to));
    paths = std::move(out);
}
} // namespace

void DocumentsState::relocate_paths(
    const std::function<std::optional<fs::path>(const fs::path&)>& moved) {
    // Set and map keys cannot be changed in place, so both containers are rebuilt. Own writes keep
    // their original time, so a move does not prolong their window.
    std::set<fs::path> changed;
    for (const fs::path& path : changed_)
        if (auto to = moved(path))
            changed.insert(std::move(*to));
    changed_ = std::move(changed);
    std::map<fs::path, gui::Instant> writes;
    for (const auto& [path, at] : own_writes_)
        if (auto to = moved(path))
            writes.emplace(std::move(*to), at);
    own_writes_ = std::move(writes);
    rewrite(opens_, moved);
}

std::set<fs::path> DocumentsState::recent_own_writes(gui::Instant now) {
    // A write noted at 10 s still counts at 12.9 s and is dropped at exactly 13 s. Entries expire
    // only here, so is_own_write can still find an older one until this runs.
    std::erase_if(own_writes_,
                  [&](const auto& entry) { return entry.second + OWN_WRITE_WINDOW <= now; });
    std::set<fs::path> out;
    for (const auto& entry : own_writes_) {
        std::error_code ec;
        fs::path r = fs::canonical(entry.first, ec);
        if (!ec)
            out.insert(std::move(r));
    }
    return out;
}

Status DocumentsState::start_watcher(std::optional<fs::path> root,
                                     const std::optional<fs::path>& watched, gui::App& app) {
    // Recorded before anything can fail, so a failed start still counts as the attempt for this
    // root.
    watcher_root_ = std::move(root);
    if (!watcher_)
        return fail("No file watcher was set up");
    sys::DirectoryWatcher::Options options;
    options.watch_limit = watch_limit_;
    TRY(watcher_->start(watched, app, std::move(options)));
    // Reached only after a successful start; a failure returns earlier and leaves the previous
    // change record in use.
    file_changes_ = watcher_->changes();
    return ok();
}

std::vector<fs::path> DocumentsState::unseen_loading_changes() {
    // The result is built before the lock is released, so the event thread cannot alter the record
    // meanwhile.
    std::lock_guard lock(file_changes_->mutex);
    return file_changes_->loading_paths();
}

void DocumentsState::reconcile_watches(const std::optional<fs::path>& root,
                                       const std::vector<fs::path>& open_files) {
    if (watcher_)
        watcher_->reconcile_files(root, open_files);
}

void DocumentsState::mark_changed_below(const fs::path& file, const fs::path& root,
                                        const fs::path& normal_root) {
    if (!strictly_below(normal_root, file))
        return;
    // With root /link/p resolved to /data/p, the file /data/p/src/a.c is stored as
    // /link/p/src/a.c. The loop then adds /link/p/src and stops before /link/p itself.
    fs::path stored = root / file.lexically_relative(normal_root);
    changed_.insert(stored);
    for (fs::path up = stored.parent_path(); strictly_below(root, up) && up != root;
         up = up.parent_path())
        changed_.insert(up);
}

bool DocumentsState::forget_looked_at(const fs::path& looked_at) {
    std::error_code resolve_error;
    fs::path file = fs::canonical(looked_at, resolve_error);
    if (resolve_error)
        file = looked_at;
    const std::size_t before = changed_.size();
    std::erase_if(changed_, [&](const fs::path& p) {
        std::error_code ec;
        fs::path r = fs::canonical(p, ec);
        return !ec && r == file;
    });
    // Collected after the looked-at file is gone, so it no longer holds its folders. If a/x.c and
    // a/y.c are marked, looking at x.c leaves folder a marked because of y.c; looking at y.c then
    // clears it.
    std::vector<fs::path> files;
    for (const auto& p : changed_) {
        std::error_code ec;
        if (fs::is_regular_file(p, ec))
            files.push_back(p);
    }
    std::erase_if(changed_, [&](const fs::path& p) {
        std::error_code ec;
        if (!fs::is_directory(p, ec))
            return false;
        return std::none_of(files.begin(), files.end(),
                            [&](const fs::path& f) { return f == p || strictly_below(p, f); });
    });
    return changed_.size() != before;
}

void DocumentsState::resync_later(fs::path path) {
    // Queued before the batch is requested, so that batch can find it. With no watcher the path
    // waits until take_resyncs.
    resync_.push_back(std::move(path));
    if (watcher_)
        watcher_->request_batch();
}

std::uint64_t DocumentsState::start_disk_read(gui::EntityId editor) {
    // One counter serves every editor, so no ticket repeats. If an editor draws 4 and then 5,
    // finishing 4 returns false and leaves 5 awaited; finishing 5 succeeds once.
    const std::uint64_t ticket = ++read_counter_;
    read_tickets_[editor] = ticket;
    return ticket;
}

bool DocumentsState::finish_disk_read(gui::EntityId editor, std::uint64_t ticket) {
    auto it = read_tickets_.find(editor);
    if (it == read_tickets_.end() || it->second != ticket)
        return false;
    read_tickets_.erase(it);
    return true;
}

std::uint64_t DocumentsState::reconcile_reads(const fs::path& file) const {
    // Looks up without inserting, so asking about an unread file yields 0 and adds no entry.
    auto it = reconcile_reads_.find(file);
    return it == reconcile_reads_.end() ? 0 : it->second;
}

void DocumentsState::add_recovery(std::vector<recovery::Snapshot> snapshots) {
    recovery_.insert(recovery_.end(), std::make_move_iterator(snapshots.begin()),
                     std::make_move_iterator(snapshots.end()));
}

void DocumentsState::update_recovery(const std::function<void(recovery::Snapshot&)>& change) {
    for (recovery::Snapshot& snapshot : recovery_)
        change(snapshot);
}

void DocumentsState::schedule_snapshot(const gui::Entity<editor::Editor>& editor,
                                       RecoverySchedule::FailureHandler failed,
                                       RecoverySchedule::RootOf root_of, gui::App& app) {
    // The handler goes to the schedule shared by the window's editors, before the timer is
    // requested.
    snapshots_.on_failure(std::move(failed));
    snapshots_.schedule(editor, std::move(root_of), app);
}

void DocumentsState::keep_markdown_modes(const std::set<gui::EntityId>& alive) {
    std::erase_if(markdown_modes_, [&](const auto& e) { return !alive.contains(e.first); });
}

std::optional<std::string> DocumentsState::take_markdown_mode(gui::EntityId editor) {
    auto it = markdown_modes_.find(editor);
    if (it == markdown_modes_.end())
        return std::nullopt;
    // Moved out first, since erasing the entry destroys the string.
    std::string mode = std::move(it->second);
    markdown_modes_.erase(it);
    return mode;
}

} // namespace kiv::workspace
