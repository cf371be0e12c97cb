/*
 * Times how long an input takes to reach the screen. A sample is parked in the application's
 * global Probe by install, arm or arm_scroll, and painted completes it once the target editor
 * shows what the sample waits for, sending the figures to the receiver that the parking call
 * returned. The target must be set through opened first, because no paint matches before that.
 */
#include "instrument/benchmark_probe.h"

#include <cstdio>

namespace kiv::instrument::benchmark {

double elapsed_ms(Instant from, Instant to) {
    if (to <= from)
        return 0;
    return std::chrono::duration<double, std::milli>(to - from).count();
}

gui::OneshotReceiver<Observation> install(Instant launched, gui::App& app) {
    auto [sender, receiver] = gui::oneshot<Observation>();
    Probe probe;
    probe.pending = PendingSample{SampleKind::Revision, 0, {}, launched, std::move(sender)};
    app.set_global(std::move(probe));
    return std::move(receiver);
}

// The vertical position decides alone unless it is equal: from {100, 40}, the view {120, 0} is
// past, while {80, 90} and {100, 40} itself are not.
bool past(View now, View from) {
    if (now.first_start != from.first_start)
        return now.first_start > from.first_start;
    return now.scroll_x > from.scroll_x;
}

namespace {
Result<gui::OneshotReceiver<Observation>> start(SampleKind kind, std::uint64_t expected, View from,
                                                gui::App& app) {
    auto* probe = app.find_global<Probe>();
    if (!probe)
        return fail("the benchmark probe is not installed");
    // Refusing here keeps the earlier sample and its sender intact, so its receiver can still
    // complete.
    if (probe->pending)
        return fail("another benchmark sample is pending");
    auto [sender, receiver] = gui::oneshot<Observation>();
    probe->pending = PendingSample{kind, expected, from, Clock::now(), std::move(sender)};
    return std::move(receiver);
}
} // namespace

Result<gui::OneshotReceiver<Observation>> arm(std::uint64_t expected, gui::App& app) {
    return start(SampleKind::Revision, expected, {}, app);
}

Result<gui::OneshotReceiver<Observation>> arm_scroll(View from, gui::App& app) {
    return start(SampleKind::Scroll, 0, from, app);
}

std::optional<Instant> open_requested(gui::App& app) {
    if (!app.has_global<Probe>())
        return std::nullopt;
    return Clock::now();
}

bool opened(gui::EntityId editor, std::optional<Instant> requested_at, gui::App& app) {
    auto* probe = app.find_global<Probe>();
    // The first open that carries a request instant wins; later ones return false and leave target
    // and opened_at alone.
    if (!requested_at || !probe || probe->target)
        return false;
    probe->target = editor;
    probe->opened_at = requested_at;
    return true;
}

void painted(gui::EntityId editor, std::uint64_t revision, View view, std::uint64_t rows,
             gui::App& app) {
    auto* probe = app.find_global<Probe>();
    if (!probe || probe->target != editor || rows == 0 || !probe->pending)
        return;
    const PendingSample& pending = *probe->pending;
    // A revision must match exactly: a sample expecting 5 stays pending through a paint of 4 or 6.
    bool matches = pending.kind == SampleKind::Revision ? revision == pending.expected
                                                        : past(view, pending.from);
    if (!matches)
        return;
    Instant now = Clock::now();
    // This empties the object that `pending` refers to, so only `taken` may be used from here on.
    // Clearing the slot before the send lets the next sample be armed.
    PendingSample taken = std::move(*probe->pending);
    probe->pending.reset();
    Observation observation;
    observation.input_to_paint_ms = elapsed_ms(taken.started, now);
    // The flag falls only on a matching paint, so the open time goes with the first completed
    // sample, however many paints came before it.
    bool first = std::exchange(probe->first_paint, false);
    if (first && probe->opened_at)
        observation.file_open_to_paint_ms = elapsed_ms(*probe->opened_at, now);
    // The waiting run may have timed out and gone: nothing to tell then.
    (void)taken.sender.send(observation);
    if (first) {
        std::fputs("KIV_BENCHMARK_FIRST_PAINT\n", stdout);
        std::fflush(stdout);
    }
}

Result<std::string> resolved_font_family(const gui::Font& font, gui::TextSystem& text_system) {
    std::string family = text_system.resolved_family(font);
    if (family.empty())
        return fail("could not identify the resolved benchmark font");
    return family;
}

} // namespace kiv::instrument::benchmark
