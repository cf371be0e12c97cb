#include "workspace/watch.h"

#include "workspace/mod.h"

#include <gui/task.h>

namespace kiv::workspace {

namespace fs = std::filesystem;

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

Status WatchService::start(const fs::path& root, gui::App& app,
                           sys::DirectoryWatcher::Options options) {
    auto started = sys::DirectoryWatcher::start(root, options);
    if (!started)
        return fail(std::move(started.error()).context("could not watch " + root.string()));
    state_->watcher = std::move(*started);
    state_->limit_reported = false;
    const std::uint64_t gen = ++state_->generation;
    std::weak_ptr<State> weak = state_;
    app.spawn([weak, gen](gui::AppRef ref) -> gui::Task<void> {
           for (;;) {
               co_await gui::timer(FILE_BATCH_INTERVAL);
               std::shared_ptr<State> state = weak.lock();
               if (!state || state->generation != gen || !state->watcher)
                   co_return; // the window is gone or the watcher was restarted
               std::vector<fs::path> batch;
               for (auto& p : state->watcher->drain())
                   if (!ignored_change(p))
                       batch.push_back(std::move(p));
               bool limit = state->watcher->watch_limit_reached() && !state->limit_reported;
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

bool WatchService::running() const {
    return state_->watcher != nullptr;
}

std::uint64_t WatchService::generation() const {
    return state_->generation;
}

} // namespace kiv::workspace
