// The editor's named actions and the element hook that routes each one to an editor.
#pragma once

#include "gui/element.h"
#include "gui/input.h"

#include <string_view>

namespace kiv::editor {

// A forward declaration is enough here, because the header names the class just as the parameter
// of a gui::Entity taken by reference. Code that includes this header for the action types
// therefore does not pull in the editor's full definition.
class Editor;

// Every editor action, by the name after "editor::".
#define KIV_EDITOR_ACTIONS(X)                                                                      \
    X(ToggleSoftWrap)                                                                              \
    X(ShowCharacterPalette)                                                                        \
    X(ScrollUp)                                                                                    \
    X(ScrollDown)                                                                                  \
    X(ScrollPageUp)                                                                                \
    X(ScrollPageDown)                                                                              \
    X(CenterCursor)                                                                                \
    X(Find)                                                                                        \
    X(Replace)                                                                                     \
    X(FindNext)                                                                                    \
    X(FindPrevious)                                                                                \
    X(ReplaceNext)                                                                                 \
    X(ReplaceAll)                                                                                  \
    X(Cancel)                                                                                      \
    X(NextConflict)                                                                                \
    X(PreviousConflict)                                                                            \
    X(AcceptOurs)                                                                                  \
    X(AcceptTheirs)                                                                                \
    X(Newline)                                                                                     \
    X(NewlineAbove)                                                                                \
    X(NewlineBelow)                                                                                \
    X(Tab)                                                                                         \
    X(Backtab)                                                                                     \
    X(Indent)                                                                                      \
    X(Outdent)                                                                                     \
    X(ToggleComment)                                                                               \
    X(PrettifyJson)                                                                                \
    X(Backspace)                                                                                   \
    X(Delete)                                                                                      \
    X(DeleteToNextWordEnd)                                                                         \
    X(DeleteToPreviousWordStart)                                                                   \
    X(DeleteToBeginningOfLine)                                                                     \
    X(DeleteToEndOfLine)                                                                           \
    X(DeleteLine)                                                                                  \
    X(DuplicateLine)                                                                               \
    X(MoveLineUp)                                                                                  \
    X(MoveLineDown)                                                                                \
    X(JoinLines)                                                                                   \
    X(Undo)                                                                                        \
    X(Redo)                                                                                        \
    X(Copy)                                                                                        \
    X(Cut)                                                                                         \
    X(Paste)                                                                                       \
    X(MoveLeft)                                                                                    \
    X(MoveRight)                                                                                   \
    X(SelectLeft)                                                                                  \
    X(SelectRight)                                                                                 \
    X(MoveToPreviousWordStart)                                                                     \
    X(MoveToNextWordEnd)                                                                           \
    X(SelectToPreviousWordStart)                                                                   \
    X(SelectToNextWordEnd)                                                                         \
    X(MoveToPreviousParagraph)                                                                     \
    X(MoveToNextParagraph)                                                                         \
    X(SelectToPreviousParagraph)                                                                   \
    X(SelectToNextParagraph)                                                                       \
    X(MoveToBeginningOfLine)                                                                       \
    X(MoveToEndOfLine)                                                                             \
    X(SelectToBeginningOfLine)                                                                     \
    X(SelectToEndOfLine)                                                                           \
    X(MoveToBeginning)                                                                             \
    X(MoveToEnd)                                                                                   \
    X(SelectToBeginning)                                                                           \
    X(SelectToEnd)                                                                                 \
    X(SelectAll)                                                                                   \
    X(MoveUp)                                                                                      \
    X(MoveDown)                                                                                    \
    X(SelectUp)                                                                                    \
    X(SelectDown)                                                                                  \
    X(PageUp)                                                                                      \
    X(PageDown)                                                                                    \
    X(SelectPageUp)                                                                                \
    X(SelectPageDown)                                                                              \
    X(AddSelectionAbove)                                                                           \
    X(AddSelectionBelow)                                                                           \
    X(SelectLine)                                                                                  \
    X(SelectWord)                                                                                  \
    X(SplitSelectionIntoLines)                                                                     \
    X(NextDiffHunk)                                                                                \
    X(PreviousDiffHunk)                                                                            \
    X(SelectNext)                                                                                  \
    X(SkipSelectNext)                                                                              \
    X(SelectPrevious)                                                                              \
    X(SelectAllMatches)                                                                            \
    X(SelectLargerSyntaxNode)                                                                      \
    X(SelectSmallerSyntaxNode)

// The action types, kiv::editor::Newline for "editor::Newline"; registered by actions.cpp.
#define KIV_DECLARE_EDITOR_ACTION(Name)                                                            \
    struct Name : ::gui::ActionBase<Name> {                                                        \
        static constexpr std::string_view action_name = "editor::" #Name;                          \
        bool operator==(const Name&) const { return true; }                                        \
    };
// Expands the list into one empty struct per entry: Newline becomes a struct deriving from
// gui::ActionBase<Newline> whose action_name is "editor::Newline", the stringized name joined to
// the prefix. The structs hold no fields, so two values of the same action compare equal. Renaming
// an entry changes the type and the name string together, so text that refers to the old name no
// longer matches. The helper macro is dropped right after use, while KIV_EDITOR_ACTIONS stays
// defined so that other code can expand the same list.
KIV_EDITOR_ACTIONS(KIV_DECLARE_EDITOR_ACTION)
#undef KIV_DECLARE_EDITOR_ACTION

// Number of editor actions defined here.
std::size_t editor_action_count();

// Registers on `element` a handler for every editor action that `editor`'s mode serves; each runs
// its command inside an update of the editor.
void handle_editor_actions(gui::Div& element, const gui::Entity<Editor>& editor, gui::App& app);

} // namespace kiv::editor
