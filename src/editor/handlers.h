// The element hook that routes every editor action of the catalogue that the editor serves to
// an editor entity.
#pragma once

#include "config/actions.h"

#include "gui/element.h"

#include <span>
#include <string_view>

namespace kiv::editor {

class Editor;

// The editor actions handled here: the catalogue's types, kiv::actions::editor::Newline for
// "editor::Newline".
namespace act = kiv::actions::editor;

// The editor actions this module handles (those of the catalogue that edit, move, search,
// scroll or resolve; folding, sorting and the review-side ones belong elsewhere).
#define KIV_HANDLED_EDITOR_ACTIONS(X)                                                              \
    X(ToggleSoftWrap)                                                                              \
    X(ShowCharacterPalette)                                                                        \
    X(ScrollUp) X(ScrollDown) X(ScrollPageUp) X(ScrollPageDown) X(CenterCursor) X(Find) X(         \
        Replace) X(FindNext) X(FindPrevious) X(ReplaceNext) X(ReplaceAll) X(Cancel)                \
        X(NextConflict) X(PreviousConflict) X(AcceptOurs) X(AcceptTheirs) X(Newline) X(            \
            NewlineAbove) X(NewlineBelow) X(Tab) X(Backtab) X(Indent) X(Outdent) X(ToggleComment)  \
            X(PrettifyJson) X(Backspace) X(Delete) X(DeleteToNextWordEnd) X(                       \
                DeleteToPreviousWordStart) X(DeleteToBeginningOfLine) X(DeleteToEndOfLine)         \
                X(DeleteLine) X(DuplicateLine) X(MoveLineUp) X(MoveLineDown) X(JoinLines) X(       \
                    Undo) X(Redo) X(Copy) X(Cut) X(Paste) X(MoveLeft) X(MoveRight) X(SelectLeft)   \
                    X(SelectRight) X(MoveToPreviousWordStart) X(MoveToNextWordEnd) X(              \
                        SelectToPreviousWordStart) X(SelectToNextWordEnd)                          \
                        X(MoveToPreviousParagraph) X(MoveToNextParagraph) X(                       \
                            SelectToPreviousParagraph) X(SelectToNextParagraph)                    \
                            X(MoveToBeginningOfLine) X(MoveToEndOfLine) X(SelectToBeginningOfLine) \
                                X(SelectToEndOfLine) X(MoveToBeginning) X(MoveToEnd)               \
                                    X(SelectToBeginning) X(SelectToEnd) X(SelectAll) X(MoveUp) X(  \
                                        MoveDown) X(SelectUp) X(SelectDown) X(PageUp) X(PageDown)  \
                                        X(SelectPageUp) X(SelectPageDown) X(AddSelectionAbove)     \
                                            X(AddSelectionBelow) X(SelectLine) X(SelectWord)       \
                                                X(SplitSelectionIntoLines) X(NextDiffHunk)         \
                                                    X(PreviousDiffHunk) X(SelectNext)              \
                                                        X(SkipSelectNext) X(SelectPrevious)        \
                                                            X(SelectAllMatches)                    \
                                                                X(SelectLargerSyntaxNode)          \
                                                                    X(SelectSmallerSyntaxNode)

// Their names, "editor::Newline" and so on.
std::span<const std::string_view> handled_editor_actions();

// Registers on `element` a handler for every editor action that `editor`'s mode serves; each runs
// its command inside an update of the editor.
void handle_editor_actions(gui::Div& element, const gui::Entity<Editor>& editor, gui::App& app);

} // namespace kiv::editor
