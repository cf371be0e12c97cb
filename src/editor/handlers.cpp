// The handlers of the editor actions on an editor's element.
#include "editor/handlers.h"

#include "editor/editor.h"

#include "gui/window.h"

namespace kiv::editor {

// Connects editor actions to the commands of an Editor. handle_editor_actions reads the editor's
// mode and calls one function per group of actions; these register small lambdas through on, which
// wraps them in an update of the editor. The mode decides whether the search actions are bound and
// whether Tab and Backtab are passed on. The name list comes from KIV_HANDLED_EDITOR_ACTIONS while
// the bindings are written out by hand, so a new action needs an entry in both places.
std::span<const std::string_view> handled_editor_actions() {
    using namespace kiv::actions::editor;
    // Static, because the returned span only points at the array and must stay valid after the
    // call. Each entry of the macro list becomes one element: X(Undo) expands to Undo::action_name
    // followed by a comma.
    static constexpr std::string_view names[] = {
#define KIV_HANDLED(Name) Name::action_name,
        KIV_HANDLED_EDITOR_ACTIONS(KIV_HANDLED)
#undef KIV_HANDLED
    };
    return names;
}

namespace {

using Cx = gui::Context<Editor>;
using namespace kiv::actions::editor;

// A handler that runs `body(editor, window, context)` inside an update of the editor.
template <class A, class F> void on(gui::Div& element, const gui::Entity<Editor>& editor, F body) {
    // The handler stores a weak handle and its own copy of body, so the element does not keep the
    // editor alive, and body must not refer to locals of the registering function. A is named by
    // the caller and F is deduced, as in on<Undo>(el, ed, ...).
    element.on_action<A>([weak = editor.weak(), body](const A&, gui::Window& w, gui::App& app) {
        (void)weak.update(app, [&](Editor& e, Cx& cx) { body(e, w, cx); });
    });
}

// Wrapping, scrolling and the character palette.
void handle_view_actions(gui::Div& el, const gui::Entity<Editor>& ed) {
    on<ToggleSoftWrap>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.toggle_soft_wrap(cx); });
    // This one needs the window and not the editor, yet it goes through the same wrapper and so
    // through an update of the editor.
    on<ShowCharacterPalette>(el, ed,
                             [](Editor&, gui::Window& w, Cx&) { w.show_character_palette(); });
    // The sign of the first argument gives the direction, and the flag after it is false for the
    // upward commands and true for the downward ones.
    on<ScrollUp>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.scroll_command(-1, false, cx); });
    on<ScrollDown>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.scroll_command(1, true, cx); });
    on<ScrollPageUp>(el, ed, [](Editor& e, gui::Window&, Cx& cx) {
        // The cast comes before the minus so that the negation is done on a signed number: a page
        // of 30 gives -30 instead of a huge unsigned value. The page size is read when the action
        // runs, so it follows a resized editor.
        e.scroll_command(-static_cast<long long>(e.page_size()), false, cx);
    });
    on<ScrollPageDown>(el, ed, [](Editor& e, gui::Window&, Cx& cx) {
        e.scroll_command(static_cast<long long>(e.page_size()), true, cx);
    });
    on<CenterCursor>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.center_cursor(cx); });
}

// The search bar of a full editor.
void handle_search_actions(gui::Div& el, const gui::Entity<Editor>& ed) {
    // The window is passed along so that open_search can focus an input at once. The flag chooses
    // between the query input and, for Replace below, the replacement input.
    on<Find>(el, ed, [](Editor& e, gui::Window& w, Cx& cx) { e.open_search(false, &w, cx); });
    on<Replace>(el, ed, [](Editor& e, gui::Window& w, Cx& cx) { e.open_search(true, &w, cx); });
    // The same command that Enter in the query input runs.
    on<FindNext>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.find_next_match(cx); });
    on<FindPrevious>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.find_previous(cx); });
    // The same command that Enter in the replacement input runs.
    on<ReplaceNext>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.replace_next_from_bar(cx); });
    on<ReplaceAll>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.replace_all_from_bar(cx); });
}

// Moving between and resolving merge conflicts.
void handle_conflict_actions(gui::Div& el, const gui::Entity<Editor>& ed) {
    // The flag is the direction: true goes to the next conflict, false to the previous one.
    on<NextConflict>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.jump_conflict(true, cx); });
    on<PreviousConflict>(el, ed,
                         [](Editor& e, gui::Window&, Cx& cx) { e.jump_conflict(false, cx); });
    // The flag is the side to accept: true for ours, false for theirs.
    on<AcceptOurs>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.resolve_conflict(true, cx); });
    on<AcceptTheirs>(el, ed,
                     [](Editor& e, gui::Window&, Cx& cx) { e.resolve_conflict(false, cx); });
}

// Line breaks, indentation, comments and formatting; a single-line editor passes Tab on.
void handle_typing_actions(gui::Div& el, const gui::Entity<Editor>& ed, bool single) {
    on<Newline>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.newline(cx); });
    on<NewlineAbove>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.newline_above(cx); });
    on<NewlineBelow>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.newline_below(cx); });
    // Passing the action on lets something other than this editor act on Tab. The mode flag is
    // captured by value, because the handler runs long after this function has returned.
    on<Tab>(el, ed, [single](Editor& e, gui::Window&, Cx& cx) {
        if (single)
            cx->pass_on();
        else
            e.tab(cx);
    });
    // Outside single-line editors this is the same command as Outdent.
    on<Backtab>(el, ed, [single](Editor& e, gui::Window&, Cx& cx) {
        if (single)
            cx->pass_on();
        else
            e.outdent_lines(cx);
    });
    // Unlike Tab and Backtab, these two are not passed on by a single-line editor.
    on<Indent>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.indent_lines(cx); });
    on<Outdent>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.outdent_lines(cx); });
    on<ToggleComment>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.toggle_comment(cx); });
    on<PrettifyJson>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.prettify_json(cx); });
}

// Deleting, duplicating, moving and joining text.
void handle_deletion_actions(gui::Div& el, const gui::Entity<Editor>& ed) {
    using D = Editor::Deletion;
    // The deletions by character, word or line edge share delete_by and differ only in the
    // enumerator that says how far to delete.
    on<Backspace>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.delete_by(D::Backspace, cx); });
    on<Delete>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.delete_by(D::Delete, cx); });
    on<DeleteToNextWordEnd>(
        el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.delete_by(D::NextWordEnd, cx); });
    on<DeleteToPreviousWordStart>(
        el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.delete_by(D::PreviousWordStart, cx); });
    on<DeleteToBeginningOfLine>(
        el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.delete_by(D::BeginningOfLine, cx); });
    on<DeleteToEndOfLine>(el, ed,
                          [](Editor& e, gui::Window&, Cx& cx) { e.delete_by(D::EndOfLine, cx); });
    on<DeleteLine>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.delete_line(cx); });
    on<DuplicateLine>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.duplicate_line(cx); });
    // The number is the direction, -1 for up and 1 for down.
    on<MoveLineUp>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.move_lines(-1, cx); });
    on<MoveLineDown>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.move_lines(1, cx); });
    on<JoinLines>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.join_lines(cx); });
}

// Undo history and the clipboard.
void handle_history_actions(gui::Div& el, const gui::Entity<Editor>& ed) {
    on<Undo>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.undo(cx); });
    on<Redo>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.redo(cx); });
    on<Copy>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.copy(cx.app()); });
    on<Cut>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.cut(cx); });
    on<Paste>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.paste(cx); });
}

// Caret motions, with and without extending the selection.
void handle_motion_actions(gui::Div& el, const gui::Entity<Editor>& ed) {
    using M = Editor::Motion;
    // The tag is passed only for its type, which decltype recovers, because a generic lambda is
    // awkward to call with explicit template arguments. m and extend are copied into the stored
    // handler; the references to el and ed are used only while registering.
    auto motion = [&](auto tag, M m, bool extend) {
        using A = decltype(tag);
        on<A>(el, ed, [m, extend](Editor& e, gui::Window&, Cx& cx) { e.move_by(m, extend, cx); });
    };
    // Each of these motions is bound twice, with false to move the caret and with true to extend
    // the selection. A new motion normally needs both lines.
    motion(MoveLeft{}, M::Left, false);
    motion(MoveRight{}, M::Right, false);
    motion(SelectLeft{}, M::Left, true);
    motion(SelectRight{}, M::Right, true);
    motion(MoveToPreviousWordStart{}, M::PreviousWordStart, false);
    motion(MoveToNextWordEnd{}, M::NextWordEnd, false);
    motion(SelectToPreviousWordStart{}, M::PreviousWordStart, true);
    motion(SelectToNextWordEnd{}, M::NextWordEnd, true);
    motion(MoveToPreviousParagraph{}, M::PreviousParagraph, false);
    motion(MoveToNextParagraph{}, M::NextParagraph, false);
    motion(SelectToPreviousParagraph{}, M::PreviousParagraph, true);
    motion(SelectToNextParagraph{}, M::NextParagraph, true);
    motion(MoveToBeginningOfLine{}, M::BeginningOfLine, false);
    motion(MoveToEndOfLine{}, M::EndOfLine, false);
    motion(SelectToBeginningOfLine{}, M::BeginningOfLine, true);
    motion(SelectToEndOfLine{}, M::EndOfLine, true);
    // The first flag picks the edge, true for the end of the document, and the second extends the
    // selection: SelectToEnd passes true and true.
    on<MoveToBeginning>(
        el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.move_to_document_edge(false, false, cx); });
    on<MoveToEnd>(
        el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.move_to_document_edge(true, false, cx); });
    on<SelectToBeginning>(
        el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.move_to_document_edge(false, true, cx); });
    on<SelectToEnd>(
        el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.move_to_document_edge(true, true, cx); });
    on<SelectAll>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.select_all(cx); });
    // When the editor reports that it did not use the key, the action is passed on so that
    // something else can.
    on<MoveUp>(el, ed, [](Editor& e, gui::Window&, Cx& cx) {
        if (!e.move_up_down(-1, cx))
            cx->pass_on();
    });
    on<MoveDown>(el, ed, [](Editor& e, gui::Window&, Cx& cx) {
        if (!e.move_up_down(1, cx))
            cx->pass_on();
    });
    // Extending goes straight to move_vertically and, unlike MoveUp and MoveDown, does not pass
    // the action on.
    on<SelectUp>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.move_vertically(-1, true, cx); });
    on<SelectDown>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.move_vertically(1, true, cx); });
    // The first argument is the direction and the second tells whether the selection is extended.
    on<PageUp>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.page(-1, false, cx); });
    on<PageDown>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.page(1, false, cx); });
    on<SelectPageUp>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.page(-1, true, cx); });
    on<SelectPageDown>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.page(1, true, cx); });
}

// Multiple selections, syntax-node selections and diff hunks.
void handle_selection_actions(gui::Div& el, const gui::Entity<Editor>& ed) {
    // The number is the side on which the selection is added, -1 above and 1 below.
    on<AddSelectionAbove>(
        el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.add_selection_vertically(-1, cx); });
    on<AddSelectionBelow>(
        el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.add_selection_vertically(1, cx); });
    on<SelectLine>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.select_line(cx); });
    on<SelectWord>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.select_word(cx); });
    on<SplitSelectionIntoLines>(
        el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.split_selection_into_lines(cx); });
    // The flag is the direction, as for the conflicts: true goes forward.
    on<NextDiffHunk>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.jump_diff_hunk(true, cx); });
    on<PreviousDiffHunk>(el, ed,
                         [](Editor& e, gui::Window&, Cx& cx) { e.jump_diff_hunk(false, cx); });

    on<SelectNext>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.select_next(cx); });
    on<SkipSelectNext>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.skip_select_next(cx); });
    on<SelectPrevious>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.select_previous(cx); });
    on<SelectAllMatches>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.select_all_matches(cx); });
    on<SelectLargerSyntaxNode>(
        el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.select_larger_syntax_node(cx); });
    on<SelectSmallerSyntaxNode>(
        el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.select_smaller_syntax_node(cx); });
}

} // namespace

// The mode is read once, at registration. If it changes, the handlers already on an element keep
// the old choice until they are registered anew.
void handle_editor_actions(gui::Div& el, const gui::Entity<Editor>& ed, gui::App& app) {
    const Editor& current = ed.read(app);
    const bool full = current.mode().is_full();
    const bool single = current.mode().is_single_line();

    handle_view_actions(el, ed);
    // Other editors get no search actions, so the bar's own single-line inputs cannot open a bar
    // of their own.
    if (full)
        handle_search_actions(el, ed);
    // Bound in each mode: a single-line editor answers it with a Cancelled event, which is how
    // Escape-like input in the bar's fields reaches close_search.
    on<Cancel>(el, ed, [](Editor& e, gui::Window&, Cx& cx) { e.cancel(cx); });
    handle_conflict_actions(el, ed);
    handle_typing_actions(el, ed, single);
    handle_deletion_actions(el, ed);
    handle_history_actions(el, ed);
    handle_motion_actions(el, ed);
    handle_selection_actions(el, ed);
}

} // namespace kiv::editor
