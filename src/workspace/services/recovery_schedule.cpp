/*
 * Writes or removes an editor's recovery record once its changes pause, or once the oldest
 * unwritten change has waited its longest. Each call to schedule starts a task that sleeps and
 * then uses the shared per-editor state to tell whether it is the one to act. The acting task
 * looks at the editor on the UI side, and hands the disk work to the background executor.
 */
#include "workspace/services/recovery_schedule.h"

#include "sys/log.h"

#include <gui/task.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>

namespace kiv::workspace {

namespace fs = std::filesystem;

recovery::WriterId writer_id_of(gui::EntityId editor) {
    // The slot fills the high half and the generation the low one: slot 5 with generation 3 gives
    // 0x500000003. The cast comes first so that the shift is done in the wider type.
    return (static_cast<recovery::WriterId>(editor.slot) << 32) | editor.generation;
}

bool needs_snapshot(const editor::Editor& editor) {
    return editor.buffer().is_modified();
}

recovery::Snapshot Capture::snapshot() const {
    // The costly half of a capture: both texts are flattened into strings here, whereas capture_of
    // takes them as ropes.
    recovery::Snapshot s = record;
    s.text = text.to_string();
    s.base = base.to_string();
    return s;
}

Capture capture_of(const editor::Editor& editor, std::string key,
                   std::optional<fs::path> project_root) {
    instrument::trace::Span span("recovery.capture", editor.highlighter().stream(),
                                 editor.buffer().revision);
    Capture c;
    c.record.key = std::move(key);
    c.record.owner = editor.document().recovery_owner();
    c.record.path = editor.buffer().path;
    c.record.project_root = std::move(project_root);
    c.record.crlf = editor.buffer().had_crlf;
    c.text = editor.buffer().text;
    c.base = editor.buffer().saved_text;
    return c;
}

recovery::Snapshot snapshot_of(const editor::Editor& editor, std::string key,
                               std::optional<fs::path> project_root) {
    return capture_of(editor, std::move(key), std::move(project_root)).snapshot();
}

// Tasks hold this state only weakly between wake-ups, so one that wakes after the state is gone
// ends without touching the disk.
RecoverySchedule::RecoverySchedule() : state_(std::make_shared<State>()) {}

void RecoverySchedule::schedule(const gui::Entity<editor::Editor>& editor,
                                std::optional<fs::path> project_root, gui::App& app) {
    schedule(
        editor, [root = std::move(project_root)](const gui::App&) { return root; }, app);
}

void RecoverySchedule::schedule(const gui::Entity<editor::Editor>& editor, RootOf root_of,
                                gui::App& app) {
    // Raising the count makes every earlier task for this editor outdated; counts start at 1, so
    // the 0 that a fresh entry in decided holds never matches one.
    const std::uint64_t gen = ++state_->generations[editor.id()];
    const gui::Instant now = app.now();
    // try_emplace keeps an existing time, so this is when the oldest change not yet decided on was
    // made, not the newest.
    const gui::Instant since = state_->waiting_since.try_emplace(editor.id(), now).first->second;
    // The usual delay, cut short by what is left of the limit: were they 2 s and 10 s, a change 9
    // s after the first would wait 1 s. Rounding up matters, as a wait rounded down would end just
    // before the limit and at_limit would be false.
    const gui::Duration wait = std::min(
        SNAPSHOT_DELAY, std::chrono::ceil<gui::Duration>(since + SNAPSHOT_MAX_DELAY - now));
    // This task ends at the longest wait of the changes since the last snapshot.
    const bool at_limit = now + wait >= since + SNAPSHOT_MAX_DELAY;
    std::weak_ptr<State> weak = state_;
    app.spawn([weak, weak_editor = editor.weak(), id = editor.id(), gen, wait, since, at_limit,
               root_of = std::move(root_of)](gui::AppRef ref) -> gui::Task<void> {
           auto pause = gui::timer(wait);
           co_await pause;
           std::shared_ptr<State> state = weak.lock();
           if (!state)
               co_return;
           // A newer change restarts the wait, unless the oldest unwritten change has waited
           // its longest; whichever task comes first then decides for all of them.
           const bool latest = state->generations[id] == gen;
           auto waiting = state->waiting_since.find(id);
           // Comparing the start time ties the task to its own waiting period; if another task has
           // decided meanwhile, the entry is gone or holds a later time.
           const bool overdue =
               at_limit && waiting != state->waiting_since.end() && waiting->second == since;
           // Say tasks 7 and 8 both end at the limit. Task 7 wakes first, is overdue and decides
           // for count 8; task 8 is then the latest, but finds 8 already decided and stops.
           if (!(latest && state->decided[id] != gen) && !overdue)
               co_return;
           // Stores the current count rather than gen, since the editor is read as it is now and
           // so covers newer changes too. Erasing the waiting entry lets the next change start a
           // new period.
           state->decided[id] = state->generations[id];
           if (waiting != state->waiting_since.end())
               state->waiting_since.erase(waiting);
           // The decision is taken from the editor as it is now, not as it was at the change.
           std::optional<gui::BackgroundTask<Status>> write;
           instrument::trace::StreamId stream = 0;
           std::uint64_t revision = 0;
           (void)ref.update([&](gui::App& a) {
               // A closed editor gets neither a write nor a removal from this task.
               auto ed = weak_editor.lock();
               if (!ed)
                   return;
               const editor::Editor& e = ed->read(a);
               const recovery::WriterId writer = writer_id_of(id);
               // Taken before the background work is queued and passed to write and removal alike,
               // so it reflects when the choice was made and not when the job happens to run.
               const recovery::Decision decided = recovery::next_decision();
               stream = e.highlighter().stream();
               revision = e.buffer().revision;
               if (needs_snapshot(e)) {
                   ++state->writes;
                   // Only the ropes' trees are shared here: the record is written from their
                   // chunks on the background thread, so a keystroke never waits for it and no
                   // copy of either text is made.
                   write.emplace(a.background(
                       [capture = capture_of(e, e.document().recovery_key(), root_of(a)), writer,
                        decided, revision, stream] {
                           return recovery::write_with_trace(
                               recovery::RopeSnapshot{capture.record, capture.text, capture.base},
                               writer, decided, revision, stream);
                       }));
               } else {
                   ++state->removals;
                   // Detached: a removal still queued when the program ends is made all the same.
                   a.background([key = e.document().recovery_key(),
                                 owner = e.document().recovery_owner(), writer, decided] {
                        recovery::remove_for_editor(key, owner, writer, decided);
                    }).detach();
               }
           });
           // Stays empty after a removal or for a closed editor. The wait happens out here because
           // the update callback is a plain function and can't suspend.
           if (write) {
               Status done = co_await std::move(*write);
               if (!done) {
                   sys::logger("kiv::workspace")
                       ->warn("recovery snapshot failed: {}", done.error().alternate());
                   // Only the first failure in a row reaches on_failure, though each is logged; a
                   // successful write rearms it. The flag is shared by all editors of this
                   // schedule.
                   if (!std::exchange(state->failing, true) && state->on_failure)
                       (void)ref.update(
                           [&](gui::App& a) { state->on_failure(done.error().alternate(), a); });
                   co_return;
               }
               state->failing = false;
               if (instrument::trace::active())
                   instrument::trace::record("recovery.write.completed", stream, revision,
                                             instrument::trace::Clock::now(), {});
           }
       })
        .detach();
}

std::uint64_t RecoverySchedule::generation(gui::EntityId editor) const {
    // Looks up without inserting, so an editor that was never scheduled reports 0.
    auto it = state_->generations.find(editor);
    return it == state_->generations.end() ? 0 : it->second;
}

std::uint64_t RecoverySchedule::writes() const {
    return state_->writes;
}
std::uint64_t RecoverySchedule::removals() const {
    return state_->removals;
}

} // namespace kiv::workspace
