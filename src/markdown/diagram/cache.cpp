/*
 * Keeps one process-wide cache of diagram layouts, keyed by source text and text system. On a
 * miss, cached_layout parses the source; a flow graph is measured at once but painted in a
 * background job, so the caller first gets a pending entry, while other diagrams and errors are
 * finished before it returns. complete() later swaps the result into the cache, wakes those
 * waiting and refreshes the windows. prepare() starts a batch and returns a task that ends when
 * its pending layouts are done.
 */
#include "markdown/diagram/cache.h"

#include "markdown/diagram/app_measure.h"
#include "markdown/diagram/diagram_layout.h"
#include "markdown/diagram/flow_text.h"
#include "markdown/diagram/flowchart_draw.h"
#include "markdown/diagram/parse.h"
#include "markdown/siphash.h"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <gui/app.h>
#include <unordered_map>

namespace kiv::markdown::diagram {

namespace {

// The source text is kept beside its entry and compared on every hit, so two texts whose keys
// collide never show each other's diagram.
struct Slot {
    std::string source;
    std::shared_ptr<const Cached> entry;
};

struct LayoutCache {
    std::mutex mutex; // guards `entries`; never held while parsing or laying out
    std::unordered_map<std::uint64_t, Slot> entries;
};

LayoutCache CACHE;

// Above this many entries a miss first drops every finished one.
constexpr std::size_t KEEP_AT_MOST = 255;

using LaidOut = std::expected<std::shared_ptr<const Diagram>, std::string>;

std::uint64_t key_of(std::string_view source, const gui::TextSystem& text_system) {
    SipHasher hasher(0, 0, 1, 3);
    hasher.write(source);
    // The byte 0xff never occurs in valid UTF-8, so it marks where the text ends and the address
    // begins.
    hasher.write(std::string_view("\xff", 1));
    hasher.write_u64_le(reinterpret_cast<std::uintptr_t>(&text_system));
    return hasher.finish();
}

bool is_pending(const Cached& entry) {
    return std::holds_alternative<std::shared_ptr<PendingLayout>>(entry);
}

void insert(std::uint64_t key, std::string source, const std::shared_ptr<const Cached>& entry) {
    std::lock_guard lock(CACHE.mutex);
    // Pending entries survive the sweep, so a repeated request shares the running job and
    // complete() can still find its slot. The limit is therefore soft: with 256 pending entries
    // nothing is dropped and the map grows.
    if (CACHE.entries.size() > KEEP_AT_MOST)
        std::erase_if(CACHE.entries,
                      [](const auto& item) { return !is_pending(*item.second.entry); });
    CACHE.entries.insert_or_assign(key, Slot{std::move(source), entry});
}

// The parameters are taken by value because the coroutine outlives the call that started it, and
// its frame must own them across the co_await.
gui::Task<void> complete(std::uint64_t key, std::string source,
                         std::shared_ptr<PendingLayout> pending, gui::BackgroundTask<LaidOut> job,
                         gui::AppRef cx) {
    LaidOut result = co_await std::move(job);
    auto entry = std::make_shared<const Cached>(result ? Cached{std::move(*result)}
                                                       : Cached{std::move(result.error())});
    {
        std::lock_guard lock(CACHE.mutex);
        auto it = CACHE.entries.find(key);
        // Another text with the same key may have taken the slot meanwhile; its entry must not be
        // overwritten.
        if (it != CACHE.entries.end() && it->second.source == source)
            it->second.entry = entry;
    }
    std::vector<gui::Waker> wakers;
    {
        // The cache already holds the result here, so a woken waiter that asks again finds it.
        // Setting `done` and taking the wakers under one lock leaves no gap between the two, and
        // waking after the unlock lets a waiter take the mutex itself.
        std::lock_guard lock(pending->mutex);
        pending->done = true;
        wakers.swap(pending->wakers);
    }
    for (const gui::Waker& waker : wakers)
        waker.wake();
    (void)cx.update([](gui::App& app) {
        if (!app.is_quitting())
            app.refresh_all_windows();
    });
}

// The jobs are already running, so waiting for them in turn takes about as long as the slowest
// one.
gui::Task<void> wait_for_all(std::vector<std::shared_ptr<PendingLayout>> pendings) {
    // A named awaiter: g++ 12 destroys a temporary awaiter of a co_await in a loop twice, which
    // released its shared pointer twice.
    for (std::shared_ptr<PendingLayout>& pending : pendings) {
        WaitForLayout wait{pending};
        co_await wait;
    }
}

} // namespace

std::shared_ptr<const Cached> cached_layout(std::string_view source, gui::TextSystem& text_system,
                                            gui::App& app) {
    const std::uint64_t key = key_of(source, text_system);
    {
        std::lock_guard lock(CACHE.mutex);
        auto it = CACHE.entries.find(key);
        if (it != CACHE.entries.end() && it->second.source == source)
            return it->second.entry;
    }
    AppMeasure measure(text_system);
    parse::ParseResult parsed = parse::parse(source);
    std::shared_ptr<const Cached> entry;
    // Errors are cached like diagrams, so a source that fails to parse is not parsed again on each
    // request.
    if (!parsed) {
        entry = std::make_shared<const Cached>(std::move(parsed.error()));
    } else if (auto* flow = std::get_if<parse::FlowGraph>(&*parsed)) {
        // Measuring needs the text system, so it happens here; the job gets only the graph and the
        // prepared text, both moved into it.
        layout::FlowText text = layout::prepare_flow(*flow, measure);
        auto job = app.background([graph = std::move(*flow), text = std::move(text)]() -> LaidOut {
            auto laid = layout::paint_flow(graph, text);
            if (!laid)
                return std::unexpected(std::move(laid.error()));
            std::shared_ptr<Diagram> diagram = Diagram::create(std::move(*laid));
            diagram->build_all_meshes();
            return diagram;
        });
        auto pending = std::make_shared<PendingLayout>();
        app.spawn([key, text = std::string(source), pending,
                   job = std::move(job)](gui::AppRef cx) mutable {
               return complete(key, std::move(text), pending, std::move(job), cx);
           })
            .detach();
        entry = std::make_shared<const Cached>(std::move(pending));
    } else {
        auto laid = layout::layout(*parsed, measure);
        entry = laid ? std::make_shared<const Cached>(
                           std::shared_ptr<const Diagram>(Diagram::create(std::move(*laid))))
                     : std::make_shared<const Cached>(std::move(laid.error()));
    }
    // A pending entry must be in the map before complete() looks for it, or the result would find
    // no slot and the entry would stay pending.
    insert(key, std::string(source), entry);
    return entry;
}

gui::BackgroundTask<void> prepare(std::span<const std::string> sources,
                                  gui::TextSystem& text_system, gui::App& app) {
    std::vector<std::shared_ptr<PendingLayout>> pendings;
    for (const std::string& source : sources) {
        std::shared_ptr<const Cached> entry = cached_layout(source, text_system, app);
        // Finished entries need no wait. A source listed twice hits the cache the second time, so
        // the same pending layout may be collected twice.
        if (const auto* pending = std::get_if<std::shared_ptr<PendingLayout>>(entry.get()))
            pendings.push_back(*pending);
    }
    return app.background(
        [pendings = std::move(pendings)]() mutable { return wait_for_all(std::move(pendings)); });
}

// Counts pending entries and cached errors as well as finished diagrams.
std::size_t cache_size() {
    std::lock_guard lock(CACHE.mutex);
    return CACHE.entries.size();
}

} // namespace kiv::markdown::diagram
