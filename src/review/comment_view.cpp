// The composer of line comments, saving and deleting drafts, and the review panel.
#include "base/utf8.h"
#include "review/comments.h"
#include "review/diff_view.h"

#include <gui/window.h>

namespace kiv::review::diff_view {

// Creates an empty Markdown editor with automatic height. It serves both the comment composer and
// the review summary, which differ only in line count and placeholder. The caller must store the
// returned handle and set the focus.
gui::Entity<editor::Editor> DiffView::make_markdown_editor(gui::Window& window, gui::App& app,
                                                           unsigned lines,
                                                           std::string placeholder) {
    auto editor = editor::Editor::create(app, text::Buffer(), syntax::LanguageId::Markdown,
                                         editor::EditorMode::auto_height(lines), &window);
    editor.update(app, [&](editor::Editor& e, gui::Context<editor::Editor>&) {
        e.set_placeholder(std::move(placeholder));
    });
    return editor;
}

// Opens a composer for the active row. Comments attach to source lines, so the view first leaves
// its read and rendered modes, then finds the target, creates the editor and rebuilds the rows to
// include it.
void DiffView::add_comment(gui::Window& window, gui::Context<DiffView>& cx) {
    end_before(window, cx, false);
    if (state_.layout().read_result()) {
        state_.layout().set_rendered_markdown(false);
        state_.layout().set_read_result(false);
        rebuild_rows();
    }
    // Checked after the rebuild above, since that can change the number of rows.
    if (!loaded() || active() >= rows().size())
        return;
    if (const auto* rendered = rows()[active()].as<Row::Rendered>()) {
        // Notes sit on lines of the source: the file is shown as text, at its first open hunk.
        const std::size_t file = rendered->file;
        // The file number was copied first because the rebuild replaces the rows that rendered
        // points into.
        state_.layout().set_rendered_markdown(false);
        rebuild_rows();
        bool found = false;
        for (std::size_t i = 0; i < rows().size() && !found; ++i)
            if (const auto* hunk = rows()[i].as<Row::Hunk>(); hunk && hunk->file == file) {
                state_.row_model().set_active(i);
                found = true;
            }
        // With no hunk row for this file there is nothing to attach to. The switch to source text
        // stays, and no composer opens.
        if (!found) {
            cx.notify();
            return;
        }
    }
    std::optional<CommentTarget> target =
        comment_target(rows(), active(), *loaded(), state_.layout().shows_unified());
    if (!target)
        return;
    auto editor = make_markdown_editor(window, cx.app(), 12,
                                       target->reply_to ? "Reply\u2026" : "Leave a comment\u2026");
    // Must come before the subscription below: it clears the whole subscription list and both
    // request flags, so running it later would disconnect the new editor.
    release_composer();
    comment_subscriptions_.push_back(cx.template subscribe<editor::EditorEvent>(
        editor, [](DiffView& view, const gui::Entity<editor::Editor>&,
                   const editor::EditorEvent& event, gui::Context<DiffView>& c) {
            // Only a flag is set here. Calling submit_comment or cancel_comment directly would
            // release the editor and clear this subscription while its own callback is running.
            if (event.kind == editor::EditorEvent::Submitted)
                view.comment_submit_requested_ = true;
            else if (event.kind == editor::EditorEvent::Cancelled)
                view.comment_cancel_requested_ = true;
            else
                return;
            c.notify();
        }));
    window.focus(editor.read(cx.app()).focus_handle);
    composer_ = editor;
    state_.comments().compose(Composing{target->reply_to, target->anchor});
    rebuild_rows();
    // The editor row exists only after compose and the rebuild, so its position is searched for
    // now.
    for (std::size_t i = 0; i < rows().size(); ++i)
        if (rows()[i].as<Row::CommentEditor>()) {
            list_view_.reveal_item(i);
            break;
        }
    cx.notify();
}

void DiffView::submit_comment(gui::Window& window, gui::Context<DiffView>& cx) {
    // Nothing is added while a review is being submitted. The composer stays open with its text,
    // so the comment can be saved afterwards.
    if (state_.comments().submitting()) {
        cx.emit(DiffViewEvent(Notice{std::string(SAVE_WHILE_SUBMITTING), true}));
        return;
    }
    const std::optional<Composing>& composing = state_.comments().composing();
    if (!composing || !composer_)
        return;
    std::string body(text::utf8::trim(composer_->read(cx.app()).text()));
    // A body of nothing but whitespace is ignored and the composer stays open.
    if (body.empty())
        return;
    // composing refers into the comment state, so its anchor and reply target are copied before
    // stop_composing ends it.
    CommentTarget target{composing->anchor, composing->reply_to};
    state_.comments().add(make_draft(target, std::move(body), loaded().get()), loaded());
    state_.comments().stop_composing();
    release_composer();
    cx.emit(DiffViewEvent(Notice{
        std::string(std::holds_alternative<RequestSource>(source()) ? SAVED_PENDING : SAVED_NOTE),
        false}));
    window.focus(focus_);
    rebuild_rows();
    cx.notify();
}

// Closes one thing per call: an open composer first, and the review panel only when no comment is
// being written.
void DiffView::cancel_comment(gui::Window& window, gui::Context<DiffView>& cx) {
    if (state_.comments().composing()) {
        state_.comments().stop_composing();
        release_composer();
        window.focus(focus_);
        rebuild_rows();
        cx.notify();
        return;
    }
    if (state_.comments().review_open()) {
        state_.comments().set_review_open(false);
        window.focus(focus_);
        cx.notify();
    }
}

// Drops the editor and its subscription but leaves the comment state alone, so callers that end a
// comment also call stop_composing.
void DiffView::release_composer() {
    composer_.reset();
    comment_subscriptions_.clear();
    // A cancel the editor asked for in the frame its comment ended is not a cancel of the review
    // panel.
    comment_submit_requested_ = false;
    comment_cancel_requested_ = false;
}

void DiffView::remove_draft(std::size_t index, gui::Context<DiffView>& cx) {
    // While a review is being submitted, the short circuit keeps remove from being called at all.
    if (state_.comments().submitting() || !state_.comments().remove(index))
        return;
    rebuild_rows();
    cx.notify();
}

// The panel exists only for request sources; for others this does nothing.
void DiffView::toggle_review_panel(gui::Window& window, gui::Context<DiffView>& cx) {
    if (!std::holds_alternative<RequestSource>(source()))
        return;
    state_.comments().set_review_open(!state_.comments().review_open());
    if (!state_.comments().review_open()) {
        window.focus(focus_);
    } else {
        // The summary editor is created on first opening and not reset on closing here, so text
        // typed earlier is still there when the panel reopens.
        if (!review_editor_)
            review_editor_ =
                make_markdown_editor(window, cx.app(), 10, "Review summary (optional)");
        window.focus(review_editor_->read(cx.app()).focus_handle);
    }
    cx.notify();
}

} // namespace kiv::review::diff_view
