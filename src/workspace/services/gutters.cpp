/*
 * Marks the lines of open editors that differ from their file at HEAD. A refresh captures an
 * editor's text and a key on the app's side, diffs them in a background job, then applies the
 * hunks if the editor still has the captured revision. Two routes lead there: one waits for a
 * pause after the last change, the other goes through a list of editors at once and skips those
 * whose key was already applied. Both share one State, which holds the change counters, the
 * applied keys and the latest head, and tasks keep it alive while they work.
 */
#include "workspace/services/gutters.h"

#include "base/strings.h"
#include "git/blobs.h"
#include "instrument/trace.h"
#include "text/diff.h"

#include <gui/task.h>

namespace kiv::workspace {

namespace fs = std::filesystem;
using editor::DiffHunk;
using editor::DiffHunkKind;

namespace {

// Drops a CR only when an LF follows directly: "a\r\nb" becomes "a\nb", while a lone CR, also at
// the very end, stays.
std::string without_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

struct Snapshot {
    gui::WeakEntity<editor::Editor> editor;
    gui::EntityId id;
    // Says what the marks were computed from; once they are applied it becomes the editor's entry
    // in `applied`.
    GutterService::Key key;
    text::Rope text; // shares the buffer's storage; flattened off the UI thread
    instrument::trace::StreamId stream = 0;
};

// Applies a result on the main thread: only to the revision it was computed from, and without
// a redraw when the marks did not change.
void apply(const std::shared_ptr<GutterService::State>& state, const Snapshot& snap,
           std::vector<DiffHunk> hunks, gui::App& app) {
    (void)snap.editor.update(app, [&](editor::Editor& e, gui::Context<editor::Editor>& cx) {
        // Returning before `applied` is written keeps a dropped result from counting as done, so
        // refresh_all will still diff this revision.
        if (e.buffer().revision != snap.key.revision)
            return;
        state->applied[snap.id] = snap.key;
        if (e.show_diff_hunks(std::move(hunks)))
            cx.notify();
        if (instrument::trace::active())
            instrument::trace::record("gutter.diff.completed", snap.stream, snap.key.revision,
                                      instrument::trace::Clock::now(), {});
    });
}

// None for a buffer without a path or a file not below `toplevel`; callers then start no job.
std::optional<Snapshot> take_snapshot(const gui::Entity<editor::Editor>& editor,
                                      const fs::path& toplevel, const std::string& head,
                                      gui::App& app) {
    const editor::Editor& e = editor.read(app);
    if (!e.buffer().path)
        return std::nullopt;
    std::optional<fs::path> rel = relative_below(toplevel, *e.buffer().path);
    if (!rel)
        return std::nullopt;
    return Snapshot{editor.weak(),
                    editor.id(),
                    {e.buffer().revision, head, toplevel, *rel},
                    e.buffer().text,
                    e.highlighter().stream()};
}

using Job = gui::BackgroundTask<std::optional<std::vector<DiffHunk>>>;

Job start_job(GutterService::State& state, const Snapshot& snap, gui::App& app) {
    ++state.computations;
    // The job captures its own copies, so the caller may move or drop the snapshot while it runs.
    // The key's head is not among them: compute_gutter asks git for the HEAD version itself.
    return app.background([top = snap.key.toplevel, rel = snap.key.relative, text = snap.text,
                           stream = snap.stream, revision = snap.key.revision] {
        instrument::trace::Span span("gutter.diff", stream, revision);
        return compute_gutter(top, rel, text.to_string());
    });
}

// The parameters are taken by value because they must live in the coroutine across the wait, after
// the caller's own variables are gone.
gui::Task<void> await_and_apply(std::shared_ptr<GutterService::State> state, Snapshot snap, Job job,
                                gui::AppRef ref) {
    std::optional<std::vector<DiffHunk>> hunks = co_await std::move(job);
    if (!hunks)
        co_return; // no HEAD version, or git failed: the marks shown stay
    (void)ref.update([&](gui::App& a) { apply(state, snap, std::move(*hunks), a); });
}

} // namespace

std::vector<DiffHunk> gutter_hunks_between(std::string_view head, std::string_view text) {
    // The views in `a` point into this string, so it must outlive the diff.
    std::string old_text = without_crlf(head);
    // Lines keep their ends: a last line without one differs from the same line with one.
    std::vector<std::string_view> a = split_lines(old_text, LineEnds::keep_lf);
    std::vector<std::string_view> b = split_lines(text, LineEnds::keep_lf);
    text::Diff diff = text::diff_sequences<std::string_view>(a, b);
    std::vector<DiffHunk> out;
    for (const text::DiffOp& op : diff.ops) {
        switch (op.tag) {
        case text::DiffTag::Equal:
            break;
        case text::DiffTag::Insert:
            // The end is exclusive: two lines inserted at 5 give {5, 7}.
            out.push_back({op.new_start, op.new_start + op.new_len, DiffHunkKind::Added});
            break;
        case text::DiffTag::Delete:
            // Deleted lines have no place in the new text, so the range is empty and only marks
            // where they were.
            out.push_back({op.new_start, op.new_start, DiffHunkKind::Deleted});
            break;
        case text::DiffTag::Replace:
            // Only the new side counts: three old lines replaced by one at 4 give {4, 5}.
            out.push_back({op.new_start, op.new_start + op.new_len, DiffHunkKind::Modified});
            break;
        }
    }
    return out;
}

// Compares names only and resolves no links or "..". With "/a/b/" as toplevel, "/a/b/c.txt" gives
// "c.txt", while "/a/bc" fails at "bc" and "/a/b" itself leaves nothing, so both give none.
std::optional<fs::path> relative_below(const fs::path& toplevel, const fs::path& path) {
    auto p = path.begin();
    for (const auto& part : toplevel) {
        if (part.empty())
            continue; // a trailing separator
        if (p == path.end() || part != *p)
            return std::nullopt;
        ++p;
    }
    fs::path rel;
    for (; p != path.end(); ++p)
        rel /= *p;
    if (rel.empty())
        return std::nullopt;
    return rel;
}

std::optional<std::vector<DiffHunk>>
compute_gutter(const fs::path& toplevel, const fs::path& relative, std::string_view text) {
    // None and an empty list differ: none leaves the shown marks alone, while an empty list means
    // no differences and replaces them.
    std::optional<std::string> head = git::show_head(toplevel, relative);
    if (!head)
        return std::nullopt;
    return gutter_hunks_between(*head, text);
}

GutterService::GutterService() : state_(std::make_shared<State>()) {}

void GutterService::schedule(const gui::Entity<editor::Editor>& editor,
                             const std::optional<fs::path>& toplevel, gui::App& app) {
    if (!toplevel)
        return;
    const editor::Editor& e = editor.read(app);
    if (!e.buffer().path || !relative_below(*toplevel, *e.buffer().path))
        return;
    // Each call makes the earlier waiting tasks stale. Three quick changes take numbers 1, 2 and
    // 3; after their pauses the first two find 3 and stop, and only the third computes.
    const std::uint64_t gen = ++state_->generations[editor.id()];
    // Held weakly so that a task still waiting does not keep the state alive after the service is
    // destroyed.
    std::weak_ptr<State> weak = state_;
    app.spawn([weak, weak_editor = editor.weak(), id = editor.id(), gen,
               top = *toplevel](gui::AppRef ref) -> gui::Task<void> {
           auto pause = gui::timer(GUTTER_DELAY);
           co_await pause;
           std::shared_ptr<State> state = weak.lock();
           if (!state || state->generations[id] != gen)
               co_return; // the window is gone, or a newer change scheduled its own refresh
           std::optional<Snapshot> snap;
           std::optional<Job> job;
           (void)ref.update([&](gui::App& a) {
               // The text is captured after the pause, with the head last given to refresh_all,
               // which is empty before its first call.
               if (auto ed = weak_editor.lock())
                   snap = take_snapshot(*ed, top, state->head, a);
               if (snap)
                   job.emplace(start_job(*state, *snap, a));
           });
           if (!job)
               co_return;
           // A change made from here on is caught by the revision check in apply, not by the
           // generation.
           auto applying = await_and_apply(state, std::move(*snap), std::move(*job), ref);
           co_await std::move(applying);
       })
        .detach();
}

void GutterService::refresh_all(const std::vector<gui::Entity<editor::Editor>>& editors,
                                const std::optional<fs::path>& toplevel, const std::string& head,
                                gui::App& app) {
    if (!toplevel)
        return;
    // Stored for the delayed refreshes too, which read it when their pause ends.
    state_->head = head;
    for (const auto& editor : editors) {
        std::optional<Snapshot> snap = take_snapshot(editor, *toplevel, head, app);
        if (!snap)
            continue;
        // A computation that gave none never reached `applied`, so it is tried again at the next
        // refresh.
        auto it = state_->applied.find(snap->id);
        if (it != state_->applied.end() && it->second == snap->key)
            continue; // nothing it depends on changed since its marks were computed
        // Must come before the spawn below, which moves the snapshot away.
        Job job = start_job(*state_, *snap, app);
        app.spawn(
               [state = state_, s = std::move(*snap), j = std::move(job)](gui::AppRef ref) mutable {
                   return await_and_apply(state, std::move(s), std::move(j), ref);
               })
            .detach();
    }
}

std::uint64_t GutterService::generation(gui::EntityId editor) const {
    // Looks the editor up without adding an entry, unlike the indexing in schedule.
    auto it = state_->generations.find(editor);
    return it == state_->generations.end() ? 0 : it->second;
}

std::uint64_t GutterService::computations() const {
    // Counts jobs when they start, so those whose result was dropped are included.
    return state_->computations;
}

} // namespace kiv::workspace
