/*
 * Gathers the paths that change on disk and hands them to the window in batches. start builds a
 * recursive watcher for the project and a flat one for single folders, then spawns a loop that
 * drains both on a timer, drops ignored paths and calls the callbacks. The loop reaches the shared
 * State through a weak pointer and compares a generation number, which is how it learns that it
 * has been replaced. reconcile_files decides which outside folders the flat watcher follows, and
 * must run after a start because start clears that set.
 */
#include "workspace/watch.h"

#include "workspace/mod.h"

#include "sys/log.h"

#include <gui/task.h>

#include <spdlog/spdlog.h>

namespace kiv::workspace {

namespace fs = std::filesystem;

namespace {

// Whether `path` is `root` or lies below it, component-wise.
bool relative_below_or_equal(const fs::path& root, const fs::path& path) {
    auto p = path.begin();
    for (const auto& part : root) {
        // A root written with a trailing slash ends in an empty component; skipping it lets
        // "/a/b/" contain "/a/b/c".
        if (part.empty())
            continue;
        // Whole components are compared, so root "/a/b" does not take in "/a/bc": "b" and "bc"
        // differ.
        if (p == path.end() || part != *p)
            return false;
        ++p;
    }
    return true;
}

} // namespace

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
    for (const auto& e : editors) {
        // An editor matches under its path as written or under its normalized form, since a batch
        // may name the file either way. Buffers without a path are passed over.
        const auto& path = e.read(app).buffer.path;
        if (path && (named.contains(path->lexically_normal()) || named.contains(normalize(*path))))
            out.push_back(e);
    }
    return out;
}

WatchService::WatchService(BatchFn on_batch, LimitFn on_limit) : state_(std::make_shared<State>()) {
    state_->on_batch = std::move(on_batch);
    state_->on_limit = std::move(on_limit);
}

Status WatchService::start(const std::optional<fs::path>& root, gui::App& app,
                           sys::DirectoryWatcher::Options options) {
    // Both watchers are started into locals first, so an early return leaves state_ and the
    // watchers already running untouched.
    auto folders = sys::FolderWatcher::start();
    if (!folders)
        return fail(std::move(folders.error()));
    std::unique_ptr<sys::DirectoryWatcher> tree;
    if (root) {
        auto started = sys::DirectoryWatcher::start(*root, options);
        if (!started)
            return fail(std::move(started.error()).context("could not watch " + root->string()));
        tree = std::move(*started);
    }
    state_->watcher = std::move(tree);
    state_->folders = std::move(*folders);
    // The new folder watcher follows nothing yet. A record kept from the old one would make
    // reconcile_files skip folders that are no longer watched.
    state_->watched_paths.clear();
    state_->limit_reported = false;
    const std::uint64_t gen = ++state_->generation;
    std::weak_ptr<State> weak = state_;
    app.spawn([weak, gen](gui::AppRef ref) -> gui::Task<void> {
           for (;;) {
               co_await gui::timer(FILE_BATCH_INTERVAL);
               // The strong pointer lives for one pass and is gone while the loop sleeps, so the
               // loop does not keep the state of a destroyed service alive.
               std::shared_ptr<State> state = weak.lock();
               if (!state || state->generation != gen)
                   co_return; // the window is gone or the watcher was restarted
               std::vector<fs::path> batch;
               std::vector<fs::path> raw;
               if (state->watcher)
                   raw = state->watcher->drain();
               if (state->folders)
                   for (auto& p : state->folders->drain())
                       raw.push_back(std::move(p));
               for (auto& p : raw)
                   if (!ignored_change(p))
                       batch.push_back(std::move(p));
               bool limit = state->watcher && state->watcher->watch_limit_reached() &&
                            !state->limit_reported;
               if (limit)
                   state->limit_reported = true;
               if (batch.empty() && !limit)
                   continue;
               auto alive = ref.update([&](gui::App& a) {
                   if (limit && state->on_limit)
                       state->on_limit(a);
                   if (!batch.empty() && state->on_batch)
                       state->on_batch(std::move(batch), a);
               });
               if (!alive)
                   co_return;
           }
       })
        .detach();
    return ok();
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
        // Folders at or below the root are left to the recursive watcher; following them here too
        // would report their changes twice.
        if (root && relative_below_or_equal(*root, dir))
            continue;
        wanted.insert(std::move(dir));
    }
    if (!state_->folders)
        return;
    for (auto it = state_->watched_paths.begin(); it != state_->watched_paths.end();) {
        if (wanted.contains(*it)) {
            ++it;
            continue;
        }
        // A folder that vanished was already dropped by the kernel: not being watched is fine.
        (void)state_->folders->unwatch(*it);
        it = state_->watched_paths.erase(it);
    }
    for (const auto& dir : wanted) {
        if (state_->watched_paths.contains(dir))
            continue;
        // A folder is recorded once its watch has succeeded, so one that failed is tried again at
        // the next call.
        if (Status s = state_->folders->watch(dir); s)
            state_->watched_paths.insert(dir);
        else
            sys::logger("kiv::workspace")
                ->warn("could not watch {}: {}", dir.string(), s.error().alternate());
    }
}

const std::set<fs::path>& WatchService::watched_paths() const {
    return state_->watched_paths;
}

bool WatchService::running() const {
    return state_->folders != nullptr;
}

std::uint64_t WatchService::generation() const {
    return state_->generation;
}

} // namespace kiv::workspace
