/*
 * Keeps a rolling record of what each editor showed in its recent frames, and announces the first
 * workspace paint once. Paint hooks feed the global Probe: editor_painted condenses a frame's rows
 * through record_of and appends the result, which paints_of then exposes for searching. The probe
 * must be installed first, or the hooks return without recording.
 */
#include "instrument/diagnostics_probe.h"

#include <cstdio>

namespace kiv::instrument::diagnostics {

gui::OneshotReceiver<Instant> install_probe(gui::App& app) {
    auto [sender, receiver] = gui::oneshot<Instant>();
    Probe probe;
    probe.workspace_painted = std::move(sender);
    app.set_global(std::move(probe));
    return std::move(receiver);
}

PaintRecord record_of(Instant now, std::uint64_t revision, std::uint64_t stamp, bool settled,
                      std::span<const PaintedRow> rows, float line_height, float viewport_top,
                      float viewport_bottom) {
    auto visible = [&](const PaintedRow& r) {
        // A row counts when any part of it is inside; touching an edge is not enough. With line
        // height 20 and a viewport from 100 to 300, tops of 80 and 300 are out, 81 and 299 are in.
        return r.top < viewport_bottom && r.top + line_height > viewport_top;
    };
    PaintRecord record{now, revision, stamp, 0, 0, 0, 0, settled};
    const PaintedRow* first = nullptr;
    const PaintedRow* last = nullptr;
    for (const auto& r : rows)
        if (visible(r)) {
            ++record.visible_rows;
            if (!first)
                first = &r;
        }
    // Searching from the back finds the last visible row, so the byte range is right only if the
    // rows come in top to bottom order. With no visible row the line and range stay 0, and
    // contains rejects every offset.
    for (auto it = rows.rbegin(); it != rows.rend() && !last; ++it)
        if (visible(*it))
            last = &*it;
    if (first) {
        record.first_line = first->line;
        record.visible_start = first->start;
        record.visible_end = last ? last->end : first->end;
    }
    return record;
}

void editor_painted(gui::EntityId editor, std::uint64_t revision, std::uint64_t stamp, bool settled,
                    std::span<const PaintedRow> rows, float line_height, float viewport_top,
                    float viewport_bottom, gui::App& app) {
    auto* probe = app.find_global<Probe>();
    if (!probe)
        return;
    auto& history = probe->paints[editor];
    // Evicting before the append keeps the history at MAX_PAINTS or fewer. The drop count is
    // shared by all editors and is not lowered by forget_paints.
    if (history.size() >= MAX_PAINTS) {
        history.pop_front();
        ++probe->dropped;
    }
    history.push_back(record_of(std::chrono::steady_clock::now(), revision, stamp, settled, rows,
                                line_height, viewport_top, viewport_bottom));
}

bool workspace_paint_awaited(gui::App& app) {
    auto* probe = app.find_global<Probe>();
    return probe && probe->workspace_painted;
}

void workspace_painted(gui::App& app) {
    auto* probe = app.find_global<Probe>();
    if (!probe || !probe->workspace_painted)
        return;
    auto sender = std::move(*probe->workspace_painted);
    // Clearing the sender makes later calls return early, so the instant and the line go out once.
    probe->workspace_painted.reset();
    (void)sender.send(std::chrono::steady_clock::now());
    std::fputs("KIV_BENCHMARK_FIRST_PAINT\n", stdout);
    std::fflush(stdout);
}

// The pointer leads into the probe's own map: later paints change the deque behind it, and
// forget_paints for this editor leaves it dangling.
const std::deque<PaintRecord>* paints_of(gui::EntityId editor, gui::App& app) {
    auto* probe = app.find_global<Probe>();
    if (!probe)
        return nullptr;
    auto found = probe->paints.find(editor);
    return found == probe->paints.end() ? nullptr : &found->second;
}

void forget_paints(gui::EntityId editor, gui::App& app) {
    if (auto* probe = app.find_global<Probe>())
        probe->paints.erase(editor);
}

std::uint64_t dropped_paints(gui::App& app) {
    auto* probe = app.find_global<Probe>();
    return probe ? probe->dropped : 0;
}

} // namespace kiv::instrument::diagnostics
