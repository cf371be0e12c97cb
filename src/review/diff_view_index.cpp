// The index operations of the review diff view: staging and unstaging, the commit panel, revert,
// undo and the reviewed toggle of a hunk. Git work runs on the background pool with copies and
// the shared load; the completions run here, on the main thread.
#include "review/diff_view.h"

#include "base/strings.h"
#include "review/revert.h"
#include "review/staging_view.h"
#include "sys/log.h"

#include <gui/window.h>

namespace kiv::review::diff_view {

namespace {

// Lines of a refused commit's report the error box keeps (it scrolls past 100 px).
constexpr std::size_t COMMIT_ERROR_LINES = 40;

// Runs `step` on the pool and `done(view, result, cx)` on the view when it finishes; dropped
// when the view is gone.
template <class Step, class Done>
void run_index_step(gui::Context<DiffView>& cx, Step step, Done done) {
    // The step goes to the pool and outlives the call that started it, so it must own what it
    // reads. Callers capture copies of the root, message, patch or undo record, and hold the load
    // through its shared pointer, never through `this`.
    auto job = cx.app().background(std::move(step));
    cx.spawn([job = std::move(job), done = std::move(done)](
                 gui::WeakEntity<DiffView> self, gui::AppRef app) mutable -> gui::Task<void> {
          auto result = co_await std::move(job);
          (void)app.update([&](gui::App& a) {
              return self.update(a, [&](DiffView& view, gui::Context<DiffView>& c) {
                  done(view, std::move(result), c);
                  // Runs after every completion, even one that returned early because its
                  // generation was stale. That is why the completions below only push events and
                  // neither flush nor redraw themselves.
                  view.flush_events(c);
                  c.notify();
              });
          });
      }).detach();
}

// Locks the commit message while a commit runs; the completion of `commit_staged` unlocks it.
void set_read_only(gui::Entity<editor::Editor>& editor, bool read_only, gui::App& app) {
    editor.update(app, [&](editor::Editor& e, gui::Context<editor::Editor>& c) {
        e.set_read_only(read_only);
        c.notify();
    });
}

// Git must not run in an untrusted repository: says so, true when refused.
bool refuse_untrusted(DiffView& view, gui::Context<DiffView>& cx) {
    if (view.trusted())
        return false;
    // Flushed here because the caller returns at once, so no completion will follow to send the
    // notice.
    view.push_event(Notice{std::string(NOT_TRUSTED_TO_WORK), true});
    view.flush_events(cx);
    return true;
}

} // namespace

void clear_message(gui::Entity<editor::Editor>& editor, gui::App& app) {
    editor.update(app, [](editor::Editor& e, gui::Context<editor::Editor>& ec) {
        (void)e.replace_whole_text("", ec);
        ec.notify();
    });
}

// Works out the direction from the shown source, so callers pass only what to act on: no `hunk`
// means the whole file. A call that does not fit the view's state is ignored silently; only
// missing trust produces a notice.
void DiffView::apply_index(std::size_t file, std::optional<std::size_t> hunk,
                           gui::Context<DiffView>& cx) {
    const std::optional<bool> side = index_side(source());
    if (!side || state_.index().busy() || loading() || error())
        return;
    if (refuse_untrusted(*this, cx))
        return;
    if (!loaded() || !loaded()->snapshot || !root())
        return;
    // Taken after the last guard, because it makes the view busy: a return between here and
    // `run_index_step` would leave no completion to end the operation.
    const std::uint64_t kept = state_.begin_index_operation();
    run_index_step(
        cx,
        [root = *root(), shown = loaded(), staged = *side, file, hunk] {
            return apply_index_step(root, *shown, staged, file, hunk);
        },
        [kept](DiffView& view, Result<git::undo::Undo> result, gui::Context<DiffView>& c) {
            // False once this generation is no longer current. The result is then dropped whole,
            // error included, and the undo list stays as it is.
            if (!view.state_.end_index_operation(kept))
                return;
            if (!result)
                view.push_event(Notice{result.error().message(), true});
            else
                view.record_undo(std::move(*result));
            // Reloads after a failure too, so the rows are read anew whatever the step managed to
            // do.
            view.refresh(c);
            view.push_event(IndexChanged{});
        });
    cx.notify();
}

// `index_side` is empty for a source that shows no side of the index. An empty optional equals
// neither `false` nor `true`, so there both the stage and the unstage actions do nothing.
void DiffView::stage_hunk(gui::Context<DiffView>& cx) {
    if (index_side(source()) != std::optional(false))
        return;
    // Asked before `active_hunk`: a rendered Markdown file stands for all its hunks, so no single
    // one may be picked from it.
    if (std::optional<std::size_t> file = rendered_file(rows(), active()))
        apply_index(*file, EVERY_HUNK, cx);
    else if (std::optional<HunkIndex> at = active_hunk(rows(), active()))
        apply_index(at->file, at->hunk, cx);
}

// The guard only decides whether the action applies. `apply_index` reads the side again and
// unstages because it is the staged one.
void DiffView::unstage_hunk(gui::Context<DiffView>& cx) {
    if (index_side(source()) != std::optional(true))
        return;
    if (std::optional<std::size_t> file = rendered_file(rows(), active()))
        apply_index(*file, EVERY_HUNK, cx);
    else if (std::optional<HunkIndex> at = active_hunk(rows(), active()))
        apply_index(at->file, at->hunk, cx);
}

void DiffView::stage_file(gui::Context<DiffView>& cx) {
    if (index_side(source()) != std::optional(false))
        return;
    // The file comes from the active row, so this works from any row that belongs to a file; the
    // empty hunk asks for the whole file.
    if (std::optional<std::size_t> file = active_file(rows(), active()))
        apply_index(*file, std::nullopt, cx);
}

void DiffView::unstage_file(gui::Context<DiffView>& cx) {
    if (index_side(source()) != std::optional(true))
        return;
    if (std::optional<std::size_t> file = active_file(rows(), active()))
        apply_index(*file, std::nullopt, cx);
}

// Opens the panel or, if it is already open, focuses the message again; it does not close it.
// Closing goes through `close_commit`.
void DiffView::toggle_commit(gui::Window& window, gui::Context<DiffView>& cx) {
    const bool can_commit = std::holds_alternative<LocalSource>(source()) ||
                            std::holds_alternative<IndexSource>(source()) ||
                            std::holds_alternative<BaselineSource>(source());
    if (!can_commit || state_.index().busy())
        return;
    // A commit takes what is staged, so any other source is switched to the staged side first.
    // `commit_staged` refuses while a load is running.
    if (index_side(source()) != std::optional(true))
        set_source(IndexSource{true}, cx);
    // Made on first use and kept afterwards. `close_commit` leaves it alone, so a half-written
    // message is still there when the panel opens again.
    if (!commit_editor_) {
        commit_editor_ =
            editor::Editor::create(cx.app(), text::Buffer(), syntax::LanguageId::PlainText,
                                   editor::EditorMode::auto_height(6), &window);
        commit_editor_->update(cx.app(), [](editor::Editor& e, gui::Context<editor::Editor>&) {
            e.set_placeholder("Commit message…");
        });
        // The handler is given no window, which `close_commit` needs for the focus. It therefore
        // only records requests, and the redraw it asks for lets `serve_commit_requests` carry
        // them out.
        commit_subscription_ = cx.template subscribe<editor::EditorEvent>(
            *commit_editor_, [](DiffView& view, const gui::Entity<editor::Editor>&,
                                const editor::EditorEvent& event, gui::Context<DiffView>& c) {
                switch (event.kind) {
                case editor::EditorEvent::TextChanged:
                    view.state_.index().set_commit_error(std::nullopt);
                    break;
                case editor::EditorEvent::Submitted:
                    view.state_.index().request_commit();
                    break;
                case editor::EditorEvent::Cancelled:
                    view.state_.index().request_close();
                    break;
                default:
                    // Other editor events change nothing here, so they skip the redraw below.
                    return;
                }
                c.notify();
            });
    }
    state_.index().set_commit_open(true);
    // The comment has to end first: `release_composer` lets the composer's editor go only once its
    // comment has ended.
    state_.comments().stop_composing();
    release_composer();
    window.focus(commit_editor_->read(cx.app()).focus_handle);
    cx.notify();
}

void DiffView::close_commit(gui::Window& window, gui::Context<DiffView>& cx) {
    // A running commit keeps its panel open, so its error has a place to appear.
    if (state_.index().busy())
        return;
    state_.index().set_commit_open(false);
    window.focus(focus_);
    cx.notify();
}

void DiffView::serve_commit_requests(gui::Window& window, gui::Context<DiffView>& cx) {
    // The commit is served first. If it starts, the view is busy and a close requested in the same
    // frame is turned down by `close_commit`.
    if (state_.index().take_commit_request())
        commit_staged(cx);
    if (state_.index().take_close_request())
        close_commit(window, cx);
}

void DiffView::commit_staged(gui::Context<DiffView>& cx) {
    if (state_.index().busy() || loading() || error() || !state_.index().commit_open())
        return;
    if (refuse_untrusted(*this, cx))
        return;
    if (!commit_editor_)
        return;
    std::string message = commit_editor_->read(cx.app()).text();
    // A blank message counts as none: one of three spaces trims to empty and nothing starts. The
    // trimmed text is only for this test; the step receives the message as typed. With nothing
    // staged in the shown snapshot there is nothing to commit either.
    if (!loaded() || !loaded()->snapshot || trim(message).empty() ||
        loaded()->snapshot->staged.empty() || !root())
        return;
    // The commit lands only on its own generation: after trust was withdrawn (and perhaps
    // another operation began) its completion must leave the view's state alone.
    const std::uint64_t kept = state_.begin_index_operation();
    // Notes which generation locked the editor, so that `finish_commit` can recognise its own
    // commit later.
    state_.index().begin_commit(kept);
    state_.index().set_commit_error(std::nullopt);
    // Text typed while the commit runs would not be part of it, and the clearing after a success
    // would wipe it.
    set_read_only(*commit_editor_, true, cx.app());
    run_index_step(
        cx,
        [root = *root(), message = std::move(message), shown = loaded()] {
            return commit_step(root, message, *shown);
        },
        [kept](DiffView& view, Result<std::string> result, gui::Context<DiffView>& c) {
            // Must come before the generation check. Say this commit is 7 and, after trust was
            // withdrawn, operation 8 began: `end_index_operation(7)` fails and returns, and the
            // editor would stay read-only if it had not been unlocked here.
            if (view.state_.index().finish_commit(kept) && view.commit_editor_)
                set_read_only(*view.commit_editor_, false, c.app());
            if (!view.state_.end_index_operation(kept))
                return;
            if (!result) {
                // The box scrolls: a hook's report keeps its lines, bounded in count and length.
                view.state_.index().set_commit_error(
                    sys::shown_lines(result.error().message(), COMMIT_ERROR_LINES, "kiv::review"));
            } else {
                // The records describe changes made before the commit, so they can no longer be
                // taken back one by one.
                view.state_.index().clear_undo();
                // Only a success clears the message; after a refusal it stays for another try.
                if (view.commit_editor_)
                    clear_message(*view.commit_editor_, c.app());
                view.state_.index().set_commit_error(std::nullopt);
                view.push_event(Notice{commit_notice(*result), false});
            }
            // A refused commit reloads as well, since a Git hook can change files before it fails.
            view.refresh(c);
            view.push_event(IndexChanged{});
        });
    cx.notify();
}

void DiffView::revert_hunk(gui::Context<DiffView>& cx) {
    const bool working_tree = std::holds_alternative<LocalSource>(source()) ||
                              std::holds_alternative<BaselineSource>(source());
    // A view that shows a load error shows rows of an older load: the hunk the user sees there
    // may no longer be the one on disk.
    if (loading() || state_.index().busy() || error() || !root() || !working_tree)
        return;
    if (refuse_untrusted(*this, cx))
        return;
    if (!loaded())
        return;
    std::optional<HunkIndex> at = active_hunk(rows(), active());
    // A rendered Markdown file stands for all its hunks.
    const std::optional<std::size_t> rendered = rendered_file(rows(), active());
    if (rendered)
        at = HunkIndex{*rendered, EVERY_HUNK};
    const bool every = rendered.has_value();
    // The file index is tested first because the later tests use it. `EVERY_HUNK` is not a real
    // index, so that case only asks for at least one hunk. A file with 3 hunks accepts 0 to 2;
    // index 3 ends in the notice.
    if (!at || at->file >= loaded()->files.size() ||
        (every ? loaded()->files[at->file].hunks.empty()
               : at->hunk >= loaded()->files[at->file].hunks.size())) {
        state_.push_event(Notice{std::string(MOVE_ONTO_HUNK), true});
        flush_events(cx);
        return;
    }
    const git::diff::FileDiff& file = loaded()->files[at->file];
    std::string patch =
        every ? git::diff::hunks_patch(file) : git::diff::hunk_patch(file, file.hunks[at->hunk]);
    std::vector<std::string> keys = file_hunk_keys(*loaded(), at->file);
    // Narrows the keys to the reverted hunk: from a, b, c with hunk 1 only b is left and `hunks`
    // becomes 1. A rendered file keeps all three.
    if (!every)
        keys = {std::move(keys[at->hunk])};
    // Counted now because `keys` moves into the completion while the step needs the number.
    const std::size_t hunks = keys.size();
    const std::uint64_t kept = state_.begin_index_operation();
    run_index_step(
        cx,
        [root = *root(), patch = std::move(patch), path = progress::file_path(file),
         checkout = loaded()->checkout,
         hunks]() mutable { return revert_step(root, std::move(patch), path, checkout, hunks); },
        [kept, keys = std::move(keys)](DiffView& view, Result<git::undo::Undo> result,
                                       gui::Context<DiffView>& c) {
            if (!view.state_.end_index_operation(kept))
                return;
            if (!result) {
                view.push_event(
                    Notice{std::string(REVERT_FAILED) + result.error().message(), true});
                return;
            }
            // Takes the reverted hunks out of the saved progress before the reload; a key that was
            // not there is simply skipped.
            view.state_.row_model().update_progress([&](progress::Progress& progress) {
                for (const std::string& key : keys)
                    progress.hunks.erase(key);
            });
            view.record_undo(std::move(*result));
            view.refresh(c);
        });
    cx.notify();
}

void DiffView::undo_change(gui::Context<DiffView>& cx) {
    if (state_.index().busy() || loading())
        return;
    if (refuse_untrusted(*this, cx))
        return;
    if (state_.index().undo().empty() || !root())
        return;
    // The step works on a copy of the newest record. The original stays on the list until the undo
    // has succeeded, so a failed one can be tried again.
    const std::uint64_t kept = state_.begin_index_operation();
    run_index_step(
        cx,
        [root = *root(), record = state_.index().undo().back()] { return undo_step(root, record); },
        [kept](DiffView& view, Status result, gui::Context<DiffView>& c) {
            if (!view.state_.end_index_operation(kept))
                return;
            if (!result) {
                view.push_event(Notice{result.error().alternate(), true});
            } else {
                // The generation is still current, so no other index operation has added a record
                // since and the newest is the one just undone.
                view.state_.index().pop_undo();
                view.push_event(Notice{std::string(CHANGE_UNDONE), false});
            }
            view.refresh(c);
            view.push_event(IndexChanged{});
        });
    cx.notify();
}

// Not an index operation: it takes no generation and checks neither busy nor trust. The flush also
// starts writing the progress saves that were queued.
void DiffView::accept_hunk(gui::Context<DiffView>& cx) {
    state_.accept_hunk();
    flush_events(cx);
    cx.notify();
}

} // namespace kiv::review::diff_view
