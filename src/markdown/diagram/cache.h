// The process-wide cache of laid-out diagrams, keyed by source text: each distinct text is parsed
// and laid out once. Flowcharts are placed on the background pool while their entry is pending;
// the windows are refreshed when it is done.
#pragma once

#include "markdown/diagram/paint.h"

#include <algorithm>
#include <coroutine>
#include <gui/task.h>

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace gui {
class App;
class TextSystem;
} // namespace gui

namespace kiv::markdown::diagram {

// A flowchart layout still running; shared by its cache entry, the completion and the waiters.
struct PendingLayout {
    std::mutex mutex; // guards both fields
    std::vector<gui::Waker> wakers;
    bool done = false;
};

// A cache entry: pending, a laid-out diagram, or the message shown in its place.
using Cached =
    std::variant<std::shared_ptr<PendingLayout>, std::shared_ptr<const Diagram>, std::string>;

// The entry of `source` laid out with `text_system`, made on a miss. UI thread only: parsing and
// all text measuring happen here; a flowchart's placement runs on the pool.
std::shared_ptr<const Cached> cached_layout(std::string_view source, gui::TextSystem& text_system,
                                            gui::App& app);

// Starts the layouts of every source and returns a job that ends once none of them is pending.
gui::BackgroundTask<void> prepare(std::span<const std::string> sources,
                                  gui::TextSystem& text_system, gui::App& app);

// Suspends until the layout is done (a pending layout wakes its waiters once).
// public data: a coroutine awaiter: the language calls its await_ready, await_suspend and
// await_resume as members, and co_await fills its one field
struct WaitForLayout {
    std::shared_ptr<PendingLayout> pending;

    bool await_ready() const {
        std::lock_guard lock(pending->mutex);
        return pending->done;
    }
    template <class P> bool await_suspend(std::coroutine_handle<P> handle) {
        std::lock_guard lock(pending->mutex);
        if (pending->done)
            return false;
        gui::Waker waker = gui::Waker::of(handle);
        if (std::find(pending->wakers.begin(), pending->wakers.end(), waker) ==
            pending->wakers.end())
            pending->wakers.push_back(std::move(waker));
        return true;
    }
    void await_resume() const {}
};

// How many entries the cache holds (for tests).
std::size_t cache_size();

} // namespace kiv::markdown::diagram
