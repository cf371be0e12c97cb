// The paint probe of diagnostics runs: a bounded paint history per editor, fed by the editor
// element at the end of every paint, and the instant of the workspace's first paint. Without the
// probe global both hooks do nothing.
#pragma once

#include <gui/app.h>
#include <gui/task.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>

namespace kiv::instrument::diagnostics {

using Instant = std::chrono::steady_clock::time_point;

// Records kept per editor; older ones are dropped and counted.
inline constexpr std::size_t MAX_PAINTS = 256;

// One painted frame of an editor.
struct PaintRecord {
    Instant painted_at;
    std::uint64_t revision = 0;
    std::uint64_t stamp = 0;
    std::uint64_t first_line = 0;
    std::uint64_t visible_rows = 0;
    std::uint64_t visible_start = 0;
    std::uint64_t visible_end = 0;
    bool settled = false;

    // Whether the frame showed `offset` (both ends included).
    bool contains(std::uint64_t offset) const {
        return visible_rows != 0 && offset >= visible_start && offset <= visible_end;
    }
};

// One laid-out row as the element reports it: its top in the element, its line and bytes.
struct PaintedRow {
    float top = 0;
    std::uint64_t line = 0, start = 0, end = 0;
};

// The application global of a diagnostics run.
struct Probe {
    std::map<gui::EntityId, std::deque<PaintRecord>> paints;
    std::uint64_t dropped = 0;
    std::optional<gui::OneshotSender<Instant>> workspace_painted;
};

// Installs the probe; the receiver gets the instant of the first workspace paint.
gui::OneshotReceiver<Instant> install_probe(gui::App& app);

// The editor element's hook: appends the frame to the editor's history.
void editor_painted(gui::EntityId editor, std::uint64_t revision, std::uint64_t stamp, bool settled,
                    std::span<const PaintedRow> rows, float line_height, float viewport_top,
                    float viewport_bottom, gui::App& app);

// The record a frame makes of its rows (exposed for tests).
PaintRecord record_of(Instant now, std::uint64_t revision, std::uint64_t stamp, bool settled,
                      std::span<const PaintedRow> rows, float line_height, float viewport_top,
                      float viewport_bottom);

// Whether the workspace's first paint is still awaited; the workspace adds its paint hook then.
bool workspace_paint_awaited(gui::App& app);
// The workspace's paint hook: the first call sends the instant and prints the first-paint line.
void workspace_painted(gui::App& app);

// The history of an editor, none without one.
const std::deque<PaintRecord>* paints_of(gui::EntityId editor, gui::App& app);
// Forgets an editor's history, so that later searches see only later frames.
void forget_paints(gui::EntityId editor, gui::App& app);
// Records discarded because a history was full.
std::uint64_t dropped_paints(gui::App& app);

} // namespace kiv::instrument::diagnostics
