// The paint probe of the visible Corvane tests: the one pending case waits for a paint of the
// test editor that shows its revision, parsed. Every editor paint reports here; outside that
// mode no probe exists and the report costs one global lookup.
#pragma once

#include "base/result.h"

#include <gui/app.h>
#include <gui/task.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

namespace kiv::instrument::corvane_visible {

// What the probe sends when the awaited paint has happened.
using PaintDone = std::monostate;

// The application global that exists only while the visible tests run.
struct PaintProbe {
    gui::EntityId editor;
    // The sender of the case waiting for its paint, and the revision that paint must show.
    std::optional<std::pair<gui::OneshotSender<PaintDone>, std::uint64_t>> pending;
};

// Installs the probe for the test editor, nothing pending.
void install_probe(gui::EntityId editor, gui::App& app);

// Registers the one pending case: the receiver completes with the first paint of the test
// editor at revision `key` with its highlighting current.
Result<gui::OneshotReceiver<PaintDone>> arm(std::uint64_t key, gui::App& app);

// Called by the editor element after every paint of any editor: `rows` text rows were drawn at
// buffer `revision`, `ready` when its syntax tree reflected the latest edits.
void painted(gui::EntityId editor, std::uint64_t revision, std::size_t rows, bool ready,
             gui::App& app);

} // namespace kiv::instrument::corvane_visible
