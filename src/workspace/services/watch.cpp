/*
 * Gathers file changes from watcher threads and delivers them in batches to the callbacks given to
 * WatchService. Sinks append paths to a locked queue and raise a flag; a loop spawned by start
 * wakes at each batch interval, checks the flag and empties the queue. Once watches run out, the
 * same loop also compares stamps of the open files and queues those that moved. Each successful
 * start installs a fresh queue and raises the generation, which ends the previous loop. The
 * folders of files outside the project are watched through reconcile_files, which does nothing
 * before a start.
 */
#include "workspace/services/watch.h"

#include "workspace/services/loading.h"

#include "sys/files.h"
#include "sys/log.h"
#include "workspace/services/normalize.h"

#include <gui/task.h>

#include <spdlog/spdlog.h>

#include <cerrno>

namespace kiv::workspace {

namespace fs = std::filesystem;

namespace {

// Whether `path` is `root` or lies below it, component-wise.
bool relative_below_or_equal(const fs::path& root, const fs::path& path) {
    // Both paths are walked in step by whole parts, so /a/bc is not below /a/b although the text
    // begins the same.
    auto p = path.begin();
    for (const auto& part : root) {
        // A trailing slash yields an empty last part; skipping it makes "/a/b/" hold /a/b/c just
        // as "/a/b" does.
        if (part.empty())
            continue;
        if (p == path.end() || part != *p)
            return false;
        ++p;
    }
    return true;
}

// Whether `path`, or a folder that holds it, is in `named`. Through a folder, a file that lies
// in an ignored folder below it does not count: its own changes are never queued.
bool named_in(const std::set<fs::path>& named, const fs::path& path) {
    if (named.contains(path))
        return true;
    for (fs::path dir = path.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
        // The nearest named folder decides. With /p named, /p/target/x.o gives "target/x.o" and
        // does not count; with /p/target named, only "x.o" is tested and it does.
        if (named.contains(dir))
            return !ignored_change(path.lexically_relative(dir));
        if (dir.parent_path() == dir)
            break;
    }
    return false;
}

} // namespace

// Whole parts are compared, at any depth: "src/target/a" is ignored, "src/targets/a" is not. A
// plain file with one of these names is ignored as well.
bool ignored_change(const fs::path& path) {
    for (const auto& part : path) {
        const std::string& s = part.native();
        if (s == ".git" || s == "target" || s == "node_modules")
            return true;
    }
    return false;
}

std::vector<gui::Entity<editor::Editor>>
editors_named_by(const std::vector<fs::path>& batch,
                 const std::vector<gui::Entity<editor::Editor>>& editors, gui::App& app) {
    std::set<fs::path> named;
    for (const auto& p : batch)
        named.insert(p.lexically_normal());
    std::vector<gui::Entity<editor::Editor>> out;
    if (named.empty())
        return out;
    for (const auto& e : editors) {
        // Editors without a path are passed over. The path is tried both as spelled and as
        // normalised, because a batch may name the file in either form.
        const auto& path = e.read(app).buffer().path;
        if (path &&
            (named_in(named, path->lexically_normal()) || named_in(named, normalize(*path))))
            out.push_back(e);
    }
    return out;
}

DiskRead read_disk_text(const fs::path& path) {
    // An open file is read whatever its size: the user already agreed to hold it.
    auto loaded = load_document(LoadRequest{path, true});
    if (loaded) {
        if (auto* buffer = std::get_if<text::Buffer>(&*loaded))
            return DiskRead{DiskRead::Text,
                            editor::Editor::DiskText{buffer->text.to_string(),
                                                     std::move(buffer->read_only_reason)}};
        return DiskRead{DiskRead::Unreadable, std::nullopt};
    }
    // The loader refuses anything but a regular file; tell a vanished file from a replaced one.
    Result<sys::FileStatus> status = sys::file_status(path);
    if (!status) {
        // ENOTDIR means a part of the path before the last is no longer a folder, so the file
        // cannot exist there any more than with ENOENT.
        int code = status.error().os_code();
        return DiskRead{code == ENOENT || code == ENOTDIR ? DiskRead::Gone : DiskRead::Unreadable,
                        std::nullopt};
    }
    return DiskRead{status->type == sys::FileStatus::Type::Regular ? DiskRead::Unreadable
                                                                   : DiskRead::NotAFile,
                    std::nullopt};
}

std::vector<fs::path> changed_files_of(const std::vector<fs::path>& paths) {
    std::set<fs::path> seen;
    std::vector<fs::path> out;
    for (const auto& p : paths) {
        if (!seen.insert(p).second)
            continue;
        std::error_code ec;
        if (!fs::is_regular_file(p, ec))
            continue; // deleted, or a folder
        fs::path r = fs::canonical(p, ec);
        if (ec)
            r = p;
        // The set holds both given and resolved paths, so a link and its target yield one entry in
        // either order. When p is already canonical, its own insert above makes this one fail, and
        // `r == p` lets it through.
        if (seen.insert(r).second || r == p)
            out.push_back(std::move(r));
    }
    return out;
}

FileStamps stamp_files(const std::vector<fs::path>& files) {
    FileStamps out;
    for (const auto& f : files) {
        FileStamp s;
        // A file whose status cannot be read still gets an entry, with the default stamp, so that
        // the next poll has something to compare with.
        if (Result<sys::FileStatus> st = sys::file_status(f)) {
            s.exists = true;
            // Seconds and nanoseconds join into one number: 2 s and 5 ns become 2000000005.
            s.modified_ns = st->modified.tv_sec * 1'000'000'000 + st->modified.tv_nsec;
            s.size = st->size;
            s.inode = st->inode;
        }
        out[f] = s;
    }
    return out;
}

std::vector<fs::path> changed_stamps(const FileStamps& before, const FileStamps& now) {
    std::vector<fs::path> out;
    for (const auto& [path, stamp] : now) {
        auto old = before.find(path);
        // A path with no earlier stamp is not a change. The first poll after a start, or after a
        // file is opened, therefore only sets the value to compare against. Paths found only in
        // `before` are dropped silently.
        if (old != before.end() && old->second != stamp)
            out.push_back(path);
    }
    return out;
}

WatchService::WatchService(BatchFn on_batch, LimitFn on_limit, OpenFilesFn open_files)
    : state_(std::make_shared<State>()) {
    state_->on_batch = std::move(on_batch);
    state_->on_limit = std::move(on_limit);
    state_->open_files = std::move(open_files);
    // The queue and flag exist from the beginning, so changes and request_batch have something to
    // work on before the first start.
    state_->changes = std::make_shared<FileChanges>();
    state_->pending = std::make_shared<std::atomic<bool>>(false);
}

namespace {

// Queues one changed path from a watcher's thread: a comparison of components and an append
// under the queue's lock, nothing more.
// Only the part below `base` is looked at: a project that itself lies in a folder named
// "target" still sees its changes.
auto make_sink(std::shared_ptr<FileChanges> changes, std::shared_ptr<std::atomic<bool>> pending,
               fs::path base) {
    // The sink shares ownership of the queue and flag but not of State. A late call from a
    // watcher's thread after a restart thus lands in the old queue and cannot mix with the new
    // one.
    return [changes = std::move(changes), pending = std::move(pending),
            base = std::move(base)](const fs::path& p) {
        // With an empty base only the file name is tested. With base /home/target/app, the path
        // /home/target/app/src/a.c becomes "src/a.c" and is queued, while one under its
        // node_modules is dropped.
        if (base.empty() ? ignored_change(p.filename())
                         : ignored_change(p.lexically_relative(base)))
            return;
        std::lock_guard lock(changes->mutex);
        changes->paths.push_back(p);
        // Raised after the append, so whoever sees the flag and then takes the lock finds the
        // path.
        pending->store(true);
    };
}

// One poll of the open files on the slower path: their stamps are taken in the background and
// the files whose stamp moved are queued like a watcher's changes.
gui::Task<void> poll_open_files(std::weak_ptr<WatchService::State> weak, std::uint64_t gen,
                                gui::AppRef ref) {
    std::optional<gui::BackgroundTask<FileStamps>> job;
    (void)ref.update([&](gui::App& a) {
        // This strong reference ends with the lambda, so the poll does not keep State alive while
        // the stamps are read.
        auto state = weak.lock();
        if (!state || state->generation != gen || !state->open_files)
            return;
        job.emplace(a.background([files = state->open_files(a)] { return stamp_files(files); }));
    });
    if (!job)
        co_return;
    FileStamps fresh = co_await std::move(*job);
    // The window may have closed or the watcher restarted during the background read, so state and
    // generation are checked again before the stamps are used.
    auto state = weak.lock();
    if (!state || state->generation != gen)
        co_return;
    std::vector<fs::path> changed = changed_stamps(state->stamps, fresh);
    // Stored even when nothing moved, so newly opened files gain a stamp and closed ones drop out.
    // The comparison above has to come first, as `fresh` is moved from here.
    state->stamps = std::move(fresh);
    if (changed.empty())
        co_return;
    std::lock_guard lock(state->changes->mutex);
    for (auto& p : changed)
        state->changes->paths.push_back(std::move(p));
    state->pending->store(true);
}

} // namespace

// Both watchers are built in locals first, so a failure returns the error and leaves the running
// watchers, queue and loop as they were. Without a root only the folder watcher runs.
Status WatchService::start(const std::optional<fs::path>& root, gui::App& app,
                           sys::DirectoryWatcher::Options options) {
    auto changes = std::make_shared<FileChanges>();
    auto pending = std::make_shared<std::atomic<bool>>(false);
    auto folders = sys::FolderWatcher::start(make_sink(changes, pending, {}));
    if (!folders)
        return fail(std::move(folders.error()));
    std::unique_ptr<sys::DirectoryWatcher> tree;
    if (root) {
        options.sink = make_sink(changes, pending, *root);
        auto started = sys::DirectoryWatcher::start(*root, options);
        if (!started)
            return fail(std::move(started.error()));
        tree = std::move(*started);
    }
    state_->watcher = std::move(tree);
    state_->folders = std::move(*folders);
    state_->changes = std::move(changes);
    state_->pending = std::move(pending);
    // The new folder watcher watches nothing yet, so the record must be empty as well. Call
    // reconcile_files after each start to watch the folders of outside files again.
    state_->watched_paths.clear();
    // Clearing these ends polling and lets on_limit report once more for the new run.
    state_->limit_reached = false;
    state_->limit_reported = false;
    state_->stamps.clear();
    // Raising the number makes the loop of an earlier start leave at its next check. The weak
    // pointer keeps this loop from holding State alive.
    const std::uint64_t gen = ++state_->generation;
    std::weak_ptr<State> weak = state_;
    app.spawn([weak, gen](gui::AppRef ref) -> gui::Task<void> {
           gui::Duration since_poll{0};
           for (;;) {
               auto pause = gui::timer(FILE_BATCH_INTERVAL);
               co_await pause;
               std::shared_ptr<State> state = weak.lock();
               if (!state || state->generation != gen)
                   co_return; // the window is gone or the watcher was restarted
               if (state->watcher && state->watcher->watch_limit_reached())
                   state->limit_reached = true;
               bool limit = state->limit_reached && !state->limit_reported;
               if (limit)
                   state->limit_reported = true;
               if (state->limit_reached) {
                   since_poll += FILE_BATCH_INTERVAL;
                   // The round that first sees the limit polls at once rather than after a full
                   // poll interval, which records the first stamps early.
                   if (since_poll >= FILE_POLL_INTERVAL || limit) {
                       since_poll = gui::Duration{0};
                       // The strong reference is let go before waiting, so State can be destroyed
                       // during the poll; it is locked and checked again afterwards.
                       state.reset();
                       auto poll_pass = poll_open_files(weak, gen, ref);
                       co_await std::move(poll_pass);
                       state = weak.lock();
                       if (!state || state->generation != gen)
                           co_return;
                   }
               }
               // The flag is cleared before the queue is emptied. A path added in between is taken
               // now and raises the flag again, costing at most an empty batch; the reverse order
               // could clear the flag of a path still waiting.
               bool pending = state->pending->exchange(false);
               if (!pending && !limit)
                   continue;
               std::vector<fs::path> paths, loading;
               if (pending) {
                   std::lock_guard lock(state->changes->mutex);
                   // The order matters: loading_seen indexes the queue as it stands, so the unseen
                   // tail is copied before the index is reset and the queue emptied. With 5 paths
                   // of which 3 were seen, `loading` gets the last 2 and `paths` all 5.
                   loading = state->changes->loading_paths();
                   state->changes->loading_seen = 0;
                   paths = std::exchange(state->changes->paths, {});
               }
               // The queue's lock is already released, so watcher threads are not held up while
               // the callbacks run.
               auto alive = ref.update([&](gui::App& a) {
                   if (limit && state->on_limit)
                       state->on_limit(a);
                   if (pending && state->on_batch)
                       state->on_batch(std::move(paths), std::move(loading), a);
               });
               if (!alive)
                   co_return;
           }
       })
        .detach();
    return ok();
}

// The queue belongs to the latest start; a pointer kept across a restart no longer receives the
// new watchers' changes.
std::shared_ptr<FileChanges> WatchService::changes() const {
    return state_->changes;
}

void WatchService::reconcile_files(const std::optional<fs::path>& project_root,
                                   const std::vector<fs::path>& open_files) {
    std::optional<fs::path> root;
    if (project_root)
        root = normalize(*project_root);
    std::set<fs::path> wanted;
    for (const auto& file : open_files) {
        if (!file.has_parent_path())
            continue;
        fs::path dir = normalize(file.parent_path());
        // Folders in the project are left to the tree watcher. Both sides were normalised, or the
        // comparison of parts could miss a match.
        if (root && relative_below_or_equal(*root, dir))
            continue;
        wanted.insert(std::move(dir));
    }
    if (!state_->folders)
        return;
    // Stale folders are released before new ones are added, which frees their watches for the step
    // below.
    for (auto it = state_->watched_paths.begin(); it != state_->watched_paths.end();) {
        if (wanted.contains(*it)) {
            ++it;
            continue;
        }
        // A folder that vanished was already dropped by the kernel: not being watched is fine.
        if (Result<bool> stopped = state_->folders->unwatch(*it); !stopped)
            sys::logger("kiv::workspace")
                ->warn("could not stop watching {}: {}", it->string(), stopped.error().alternate());
        // The folder leaves the record even when unwatch failed; the failure is only logged.
        it = state_->watched_paths.erase(it);
    }
    for (const auto& dir : wanted) {
        if (state_->watched_paths.contains(dir))
            continue;
        // A folder that fails is not recorded, so the next call tries it again.
        if (Status s = state_->folders->watch(dir); s) {
            state_->watched_paths.insert(dir);
        } else {
            // Out of watches: the open files are polled instead until a watch succeeds.
            if (s.error().os_code() == ENOSPC)
                state_->limit_reached = true;
            sys::logger("kiv::workspace")
                ->warn("could not watch {}: {}", dir.string(), s.error().alternate());
        }
    }
}

void WatchService::request_batch() {
    // Nothing is queued, so on_batch may be called with empty lists at the next round.
    state_->pending->store(true);
}

const std::set<fs::path>& WatchService::watched_paths() const {
    return state_->watched_paths;
}

bool WatchService::running() const {
    return state_->folders != nullptr;
}

bool WatchService::polling() const {
    return state_->limit_reached;
}

std::uint64_t WatchService::generation() const {
    return state_->generation;
}

// Returns the paths added since the last call and leaves the queue whole for the batch. It takes
// no lock itself, so the caller must hold `mutex`, and loading_seen must not exceed the queue's
// size.
std::vector<std::filesystem::path> FileChanges::loading_paths() {
    std::vector<std::filesystem::path> unseen(paths.begin() + std::ptrdiff_t(loading_seen), paths.end());
    loading_seen = paths.size();
    return unseen;
}

} // namespace kiv::workspace
