/*
 * Reads the repository and changes its review baseline in background jobs. A refresh takes a
 * number from the shared state, reads the repository off the main thread, and hands over its
 * result only if that state still exists and its number is still the latest. The timer loop starts
 * its refreshes the same way, so timed and requested ones replace each other.
 */
#include "workspace/repository.h"

#include <gui/task.h>

namespace kiv::workspace {

namespace fs = std::filesystem;

namespace {

void start_refresh(const std::shared_ptr<RepositoryRefresh::State>& state,
                   const std::optional<fs::path>& root, gui::App& app) {
    // Counted before the job starts: with refreshes 1 and 2 in flight the counter is 2, so the
    // result of 1 is dropped even when it arrives last.
    const std::uint64_t gen = ++state->generation;
    auto job = app.background([root]() -> std::optional<git::RepoInfo> {
        if (!root)
            return std::nullopt;
        auto info = git::repo_info(*root);
        // A failed read ends as the same nullopt as a missing root, so the callback cannot tell
        // them apart.
        if (!info)
            return std::nullopt;
        return std::move(*info);
    });
    std::weak_ptr<RepositoryRefresh::State> weak = state;
    app.spawn([weak, gen, job = std::move(job)](gui::AppRef ref) mutable -> gui::Task<void> {
           std::optional<git::RepoInfo> info = co_await std::move(job);
           auto s = weak.lock();
           if (!s || s->generation != gen)
               co_return; // the window is gone or a newer refresh started
           (void)ref.update([&](gui::App& a) {
               if (s->on_result)
                   s->on_result(std::move(info), a);
           });
       })
        .detach();
}

} // namespace

RepositoryRefresh::RepositoryRefresh(ResultFn on_result) : state_(std::make_shared<State>()) {
    state_->on_result = std::move(on_result);
}

void RepositoryRefresh::refresh(const std::optional<fs::path>& project_root, gui::App& app) {
    start_refresh(state_, project_root, app);
}

void RepositoryRefresh::start_ticks(std::function<std::optional<fs::path>()> root, gui::App& app) {
    std::weak_ptr<State> weak = state_;
    app.spawn([weak, root = std::move(root)](gui::AppRef ref) -> gui::Task<void> {
           for (;;) {
               co_await gui::timer(REPOSITORY_TICK);
               auto s = weak.lock();
               if (!s)
                   co_return;
               // The root is asked for again at each tick, so a changed project root needs no new
               // loop.
               auto alive = ref.update([&](gui::App& a) { start_refresh(s, root(), a); });
               if (!alive)
                   co_return;
           }
       })
        .detach();
}

gui::BackgroundTask<Result<std::string>> start_mark_baseline(gui::App& app, fs::path repo) {
    return app.background([repo = std::move(repo)] { return git::mark_baseline(repo); });
}

gui::BackgroundTask<Status> start_clear_baseline(gui::App& app, fs::path repo) {
    return app.background([repo = std::move(repo)] { return git::clear_baseline(repo); });
}

std::string baseline_marked_message(std::string_view commit) {
    // substr clamps, so an id shorter than 7 characters is shown whole.
    return "Review baseline marked at " + std::string(commit.substr(0, 7));
}

std::uint64_t RepositoryRefresh::generation() const {
    return state_->generation;
}

} // namespace kiv::workspace
