// The paint probe of the release benchmark: one pending sample waits for the paint of the target
// editor that shows what its input produced. Every editor paint and every finished file open
// reports here; outside a benchmark run no probe exists and a report costs one global lookup.
#pragma once

#include "base/result.h"

#include <gui/app.h>
#include <gui/task.h>
#include <gui/text.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kiv::instrument::benchmark {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// What the matching paint reports: the input's time to paint and, for the first sample of the
// run, the time from the fixture's open request to that paint.
struct Observation {
    std::optional<double> file_open_to_paint_ms;
    double input_to_paint_ms = 0;
};

// Where a painted view starts: the byte offset of its first row and its horizontal scroll.
struct View {
    std::uint64_t first_start = 0;
    double scroll_x = 0;
};

// Whether `now` lies past `from`: its first row starts later, or at the same byte further right
// (a long line scrolled sideways keeps its first row's start for a while).
bool past(View now, View from);

// A revision sample completes with a paint of that buffer revision; a scroll sample with a paint
// whose view lies past the one before its input.
enum class SampleKind { Revision, Scroll };

struct PendingSample {
    SampleKind kind = SampleKind::Revision;
    std::uint64_t expected = 0; // the revision of a revision sample
    View from;                  // the view before a scroll sample's input
    Instant started;
    gui::OneshotSender<Observation> sender;
};

// The application global of a benchmark run.
struct Probe {
    std::optional<PendingSample> pending;
    std::optional<Instant> opened_at;
    std::optional<gui::EntityId> target;
    bool first_paint = true;
};

// Milliseconds from `from` to `to`, 0 when the clock went backwards.
double elapsed_ms(Instant from, Instant to);

// Installs the probe with the start-up sample pending (revision 0, started at `launched`);
// returns its receiver.
gui::OneshotReceiver<Observation> install(Instant launched, gui::App& app);

// Starts a pending sample now, of the buffer revision `expected` or of a scroll away from the
// view `from`; fails when one is pending already or no probe exists.
Result<gui::OneshotReceiver<Observation>> arm(std::uint64_t expected, gui::App& app);
Result<gui::OneshotReceiver<Observation>> arm_scroll(View from, gui::App& app);

// A file open finished with `editor`; `requested_at` is when its open request started (taken
// only while a probe exists). True when the editor became the benchmark's target: the caller
// then puts its caret where the workload types.
bool opened(gui::EntityId editor, std::optional<Instant> requested_at, gui::App& app);

// The instant to note for an open request starting now: now while a probe exists, else none.
std::optional<Instant> open_requested(gui::App& app);

// Called at the end of every editor paint with the painted revision, its view (the first row's
// start 0 when none) and the number of painted rows.
void painted(gui::EntityId editor, std::uint64_t revision, View view, std::uint64_t rows,
             gui::App& app);

// The family the text system resolves for `font`; "could not identify the resolved benchmark
// font" when it names none.
Result<std::string> resolved_font_family(const gui::Font& font, gui::TextSystem& text_system);

} // namespace kiv::instrument::benchmark
