// When a window writes or removes the crash-recovery snapshot of an editor: 1.5 seconds after
// its last change, and at least every 5 seconds while changes keep coming, off the UI thread.
#pragma once

#include "editor/editor.h"
#include "recovery/recovery.h"

#include <gui/app.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace kiv::workspace {

// How long an editor must stay unchanged before its snapshot is written.
inline constexpr gui::Duration SNAPSHOT_DELAY{1500};
// The longest a change waits for its snapshot when typing never pauses for SNAPSHOT_DELAY.
inline constexpr gui::Duration SNAPSHOT_MAX_DELAY{5000};

// The recovery writer id of an editor entity.
recovery::WriterId writer_id_of(gui::EntityId editor);

// Whether an editor holds changes a snapshot must keep.
bool needs_snapshot(const editor::Editor& editor);

// A snapshot as the UI thread takes it: the texts stay ropes, whose copies share the editor's
// tree, so taking one copies no text; the record is made on the thread that writes it.
struct Capture {
    recovery::Snapshot record; // everything but the two texts
    text::Rope text;
    text::Rope base;

    // The record with both texts copied out.
    recovery::Snapshot snapshot() const;
};

// The capture of an editor: its key, owner, path, text, line ends and saved text.
Capture capture_of(const editor::Editor& editor, std::string key,
                   std::optional<std::filesystem::path> project_root);

// The snapshot of an editor: its capture with the texts copied, so it can be written on another
// thread.
recovery::Snapshot snapshot_of(const editor::Editor& editor, std::string key,
                               std::optional<std::filesystem::path> project_root);

// The snapshot scheduling of one window. The workspace owns one and calls `schedule` for every
// change an editor reports.
class RecoverySchedule {
public:
    RecoverySchedule();

    // The project root a snapshot records, read when the snapshot is taken.
    using RootOf = std::function<std::optional<std::filesystem::path>(const gui::App&)>;

    // SNAPSHOT_DELAY after the last call for `editor`, or SNAPSHOT_MAX_DELAY after the first
    // call since its last snapshot if that comes sooner: writes its snapshot when it is dirty,
    // else removes the one it left. Every failed write is logged; the first of a run of failures
    // goes to the failure handler as well.
    void schedule(const gui::Entity<editor::Editor>& editor, RootOf root_of, gui::App& app);
    // The same with a fixed project root.
    void schedule(const gui::Entity<editor::Editor>& editor,
                  std::optional<std::filesystem::path> project_root, gui::App& app);
    // Told the reason when a snapshot write fails after the last one succeeded (or after none).
    using FailureHandler = std::function<void(const std::string& reason, gui::App&)>;
    void on_failure(FailureHandler handler) { state_->on_failure = std::move(handler); }
    // Changes scheduled so far for an editor (0 before the first).
    std::uint64_t generation(gui::EntityId editor) const;
    // Writes and removals performed so far (for tests and diagnostics).
    std::uint64_t writes() const;
    std::uint64_t removals() const;

    struct State {
        std::map<gui::EntityId, std::uint64_t> generations;
        // Per editor: the generation of its last write or removal, and the time of the first
        // change after it (absent while nothing waits).
        std::map<gui::EntityId, std::uint64_t> decided;
        std::map<gui::EntityId, gui::Instant> waiting_since;
        std::uint64_t writes = 0;
        std::uint64_t removals = 0;
        FailureHandler on_failure;
        // Whether the last write failed: the user hears of a run of failures once.
        bool failing = false;
    };

private:
    std::shared_ptr<State> state_;
};

} // namespace kiv::workspace
