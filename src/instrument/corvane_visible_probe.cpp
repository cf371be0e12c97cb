/*
 * Tells a waiting test case that the chosen editor has painted the revision it asked for. The
 * probe must be installed before arm parks a sender with its revision; painted then compares
 * paints with both and answers the one that fits.
 */
#include "instrument/corvane_visible_probe.h"

namespace kiv::instrument::corvane_visible {

void install_probe(gui::EntityId editor, gui::App& app) {
    app.set_global(PaintProbe{editor, std::nullopt});
}

Result<gui::OneshotReceiver<PaintDone>> arm(std::uint64_t key, gui::App& app) {
    auto [sender, receiver] = gui::oneshot<PaintDone>();
    auto* probe = app.find_global<PaintProbe>();
    if (!probe)
        return fail("the visible paint probe is not installed");
    if (probe->pending)
        return fail("a visible case is already pending");
    probe->pending.emplace(std::move(sender), key);
    return std::move(receiver);
}

void painted(gui::EntityId editor, std::uint64_t revision, std::size_t rows, bool ready,
             gui::App& app) {
    auto* probe = app.find_global<PaintProbe>();
    if (!probe)
        return;
    PaintProbe& p = *probe;
    if (editor != p.editor || !ready || rows == 0)
        return;
    // The revision must be equal, not merely reached: a case for 7 stays pending when 8 is
    // painted.
    if (!p.pending || p.pending->second != revision)
        return;
    auto taken = std::move(*p.pending);
    // The slot is freed before the send, so a new case can be armed.
    p.pending.reset();
    // The waiting case may have timed out and gone: nothing to tell then.
    (void)taken.first.send(PaintDone{});
}

} // namespace kiv::instrument::corvane_visible
