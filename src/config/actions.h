// The action catalogue: every user command of the program as a named action type without
// data ("editor::Backspace"), declared here once and registered by name before main runs,
// so key bindings, menus, buttons and the command palette can reach any of them.
#pragma once

#include <gui/input.h>

#include <span>
#include <string_view>

// The type names of each namespace, in byte order.
#define KIV_ACTIONS_EDITOR(X)                                                                      \
    X(AcceptOurs)                                                                                  \
    X(AcceptTheirs)                                                                                \
    X(AddSelectionAbove)                                                                           \
    X(AddSelectionBelow)                                                                           \
    X(Backspace)                                                                                   \
    X(Backtab)                                                                                     \
    X(Cancel)                                                                                      \
    X(CenterCursor)                                                                                \
    X(Copy)                                                                                        \
    X(Cut)                                                                                         \
    X(Delete)                                                                                      \
    X(DeleteLine)                                                                                  \
    X(DeleteToBeginningOfLine)                                                                     \
    X(DeleteToEndOfLine)                                                                           \
    X(DeleteToNextWordEnd)                                                                         \
    X(DeleteToPreviousWordStart)                                                                   \
    X(DuplicateLine)                                                                               \
    X(Find)                                                                                        \
    X(FindNext)                                                                                    \
    X(FindPrevious)                                                                                \
    X(FoldSelection)                                                                               \
    X(GoToLine)                                                                                    \
    X(Indent)                                                                                      \
    X(JoinLines)                                                                                   \
    X(MoveDown)                                                                                    \
    X(MoveLeft)                                                                                    \
    X(MoveLineDown)                                                                                \
    X(MoveLineUp)                                                                                  \
    X(MoveRight)                                                                                   \
    X(MoveToBeginning)                                                                             \
    X(MoveToBeginningOfLine)                                                                       \
    X(MoveToEnd)                                                                                   \
    X(MoveToEndOfLine)                                                                             \
    X(MoveToNextParagraph)                                                                         \
    X(MoveToNextWordEnd)                                                                           \
    X(MoveToPreviousParagraph)                                                                     \
    X(MoveToPreviousWordStart)                                                                     \
    X(MoveUp)                                                                                      \
    X(Newline)                                                                                     \
    X(NewlineAbove)                                                                                \
    X(NewlineBelow)                                                                                \
    X(NextConflict)                                                                                \
    X(NextDiffHunk)                                                                                \
    X(OpenLink)                                                                                    \
    X(Outdent)                                                                                     \
    X(PageDown)                                                                                    \
    X(PageUp)                                                                                      \
    X(Paste)                                                                                       \
    X(PrettifyJson)                                                                                \
    X(PreviousConflict)                                                                            \
    X(PreviousDiffHunk)                                                                            \
    X(Redo)                                                                                        \
    X(Replace)                                                                                     \
    X(ReplaceAll)                                                                                  \
    X(ReplaceNext)                                                                                 \
    X(RevertHunk)                                                                                  \
    X(ScrollDown)                                                                                  \
    X(ScrollPageDown)                                                                              \
    X(ScrollPageUp)                                                                                \
    X(ScrollUp)                                                                                    \
    X(SelectAll)                                                                                   \
    X(SelectAllMatches)                                                                            \
    X(SelectDown)                                                                                  \
    X(SelectLargerSyntaxNode)                                                                      \
    X(SelectLeft)                                                                                  \
    X(SelectLine)                                                                                  \
    X(SelectNext)                                                                                  \
    X(SelectPageDown)                                                                              \
    X(SelectPageUp)                                                                                \
    X(SelectPrevious)                                                                              \
    X(SelectRight)                                                                                 \
    X(SelectSmallerSyntaxNode)                                                                     \
    X(SelectToBeginning)                                                                           \
    X(SelectToBeginningOfLine)                                                                     \
    X(SelectToEnd)                                                                                 \
    X(SelectToEndOfLine)                                                                           \
    X(SelectToNextParagraph)                                                                       \
    X(SelectToNextWordEnd)                                                                         \
    X(SelectToPreviousParagraph)                                                                   \
    X(SelectToPreviousWordStart)                                                                   \
    X(SelectUp)                                                                                    \
    X(SelectWord)                                                                                  \
    X(ShowCharacterPalette)                                                                        \
    X(SkipSelectNext)                                                                              \
    X(SortLines)                                                                                   \
    X(SplitSelectionIntoLines)                                                                     \
    X(Tab)                                                                                         \
    X(ToggleCase)                                                                                  \
    X(ToggleComment)                                                                               \
    X(ToggleInlineDiff)                                                                            \
    X(ToggleSoftWrap)                                                                              \
    X(Transpose)                                                                                   \
    X(Undo)                                                                                        \
    X(Unfold)

// X is the name of a function-like macro. Passed without parentheses it stays unexpanded until the
// list is rescanned and X(AcceptHunk) becomes a call, which lets the same list produce
// declarations, registrations and table entries. The list puts no separator between entries, so
// the macro given as X has to bring its own: the struct's closing semicolon here in the header, a
// semicolon for registrations and a comma in the name table.
#define KIV_ACTIONS_REVIEW(X)                                                                      \
    X(AcceptHunk)                                                                                  \
    X(AddComment)                                                                                  \
    X(Approve)                                                                                     \
    X(CancelComment)                                                                               \
    X(Checkout)                                                                                    \
    X(CloseCommit)                                                                                 \
    X(CollapseAll)                                                                                 \
    X(CommitStaged)                                                                                \
    X(EndPreview)                                                                                  \
    X(ExpandAll)                                                                                   \
    X(ExportNotes)                                                                                 \
    X(NextComment)                                                                                 \
    X(NextFile)                                                                                    \
    X(NextHunk)                                                                                    \
    X(NextSymbol)                                                                                  \
    X(OpenInBrowser)                                                                               \
    X(PreviewBefore)                                                                               \
    X(PreviousComment)                                                                             \
    X(PreviousFile)                                                                                \
    X(PreviousHunk)                                                                                \
    X(PreviousSymbol)                                                                              \
    X(Refresh)                                                                                     \
    X(RequestChanges)                                                                              \
    X(RevertHunk)                                                                                  \
    X(ScrollLeft)                                                                                  \
    X(ScrollRight)                                                                                 \
    X(ShowReview)                                                                                  \
    X(ShowStaging)                                                                                 \
    X(StageFile)                                                                                   \
    X(StageHunk)                                                                                   \
    X(SubmitComment)                                                                               \
    X(SubmitReview)                                                                                \
    X(ToggleCommit)                                                                                \
    X(ToggleFileList)                                                                              \
    X(ToggleLayout)                                                                                \
    X(ToggleOptions)                                                                               \
    X(ToggleRendered)                                                                              \
    X(ToggleResult)                                                                                \
    X(ToggleSymbols)                                                                               \
    X(ToggleViewed)                                                                                \
    X(ToggleWhitespace)                                                                            \
    X(UndoChange)                                                                                  \
    X(UnstageFile)                                                                                 \
    X(UnstageHunk)

// An action carries no data, so a numbered command needs one type per number: ActivateTab1 to
// ActivateTab9, LayoutColumns1 to LayoutColumns4, LayoutRows2 and LayoutRows3. Byte order compares
// characters and not numbers, so an ActivateTab10 would belong between ActivateTab1 and
// ActivateTab2.
#define KIV_ACTIONS_PANE(X)                                                                        \
    X(ActivateLastTab)                                                                             \
    X(ActivateNextPane)                                                                            \
    X(ActivatePaneDown)                                                                            \
    X(ActivatePaneLeft)                                                                            \
    X(ActivatePaneRight)                                                                           \
    X(ActivatePaneUp)                                                                              \
    X(ActivatePreviousPane)                                                                        \
    X(ActivateTab1)                                                                                \
    X(ActivateTab2)                                                                                \
    X(ActivateTab3)                                                                                \
    X(ActivateTab4)                                                                                \
    X(ActivateTab5)                                                                                \
    X(ActivateTab6)                                                                                \
    X(ActivateTab7)                                                                                \
    X(ActivateTab8)                                                                                \
    X(ActivateTab9)                                                                                \
    X(CloseAllTabs)                                                                                \
    X(CloseOtherTabs)                                                                              \
    X(ClosePane)                                                                                   \
    X(CloseTab)                                                                                    \
    X(LayoutColumns1)                                                                              \
    X(LayoutColumns2)                                                                              \
    X(LayoutColumns3)                                                                              \
    X(LayoutColumns4)                                                                              \
    X(LayoutGrid)                                                                                  \
    X(LayoutRows2)                                                                                 \
    X(LayoutRows3)                                                                                 \
    X(MoveTabToNextPane)                                                                           \
    X(NextTab)                                                                                     \
    X(PreviousTab)                                                                                 \
    X(ReopenClosedTab)                                                                             \
    X(SplitDown)                                                                                   \
    X(SplitLeft)                                                                                   \
    X(SplitRight)                                                                                  \
    X(SplitUp)                                                                                     \
    X(ZoomPane)

// In byte order a name comes before the longer names it begins, hence Open before OpenFolder, and
// Save before SaveAll and SaveAs. The Toggle entries carry no wanted state, as no action here has
// a data member; whatever handles one has to know the current state to decide which way to switch.
#define KIV_ACTIONS_WORKSPACE(X)                                                                   \
    X(ClearBaseline)                                                                               \
    X(CloseWindow)                                                                                 \
    X(FocusEditor)                                                                                 \
    X(FocusSidebar)                                                                                \
    X(InstallTerminalCommand)                                                                      \
    X(MarkBaseline)                                                                                \
    X(NewFile)                                                                                     \
    X(NewWindow)                                                                                   \
    X(Open)                                                                                        \
    X(OpenFolder)                                                                                  \
    X(Pull)                                                                                        \
    X(Push)                                                                                        \
    X(RevealInFileTree)                                                                            \
    X(Save)                                                                                        \
    X(SaveAll)                                                                                     \
    X(SaveAs)                                                                                      \
    X(ToggleBranchPicker)                                                                          \
    X(ToggleCommandPalette)                                                                        \
    X(ToggleFileFinder)                                                                            \
    X(ToggleFileHistory)                                                                           \
    X(ToggleGitStatus)                                                                             \
    X(ToggleMarkdownPreview)                                                                       \
    X(TogglePlan)                                                                                  \
    X(ToggleProjectSearch)                                                                         \
    X(ToggleReadingView)                                                                           \
    X(ToggleReviewPanel)                                                                           \
    X(ToggleSidebar)                                                                               \
    X(ToggleThemePicker)                                                                           \
    X(ToggleTraceView)                                                                             \
    X(ToggleWorktrees)

// The position of this macro among the lists has no effect on the catalogue: app comes first there
// because actions.cpp expands this list first. About and Licenses are types, app::About and
// app::Licenses, and differ by case from the namespaces about and licenses, which hold actions of
// their own.
#define KIV_ACTIONS_APP(X)                                                                         \
    X(About)                                                                                       \
    X(CheckForUpdates)                                                                             \
    X(DebugDump)                                                                                   \
    X(Hide)                                                                                        \
    X(HideOthers)                                                                                  \
    X(Licenses)                                                                                    \
    X(OpenConfig)                                                                                  \
    X(Quit)                                                                                        \
    X(ReloadConfig)                                                                                \
    X(RestartToUpdate)                                                                             \
    X(ShowAll)                                                                                     \
    X(ShowKeymap)                                                                                  \
    X(ToggleTheme)                                                                                 \
    X(UserGuide)                                                                                   \
    X(ZoomIn)                                                                                      \
    X(ZoomOut)                                                                                     \
    X(ZoomReset)

// CollapseAll also stands in the review list, which is allowed because each list expands in its
// own namespace: the two become filetree::CollapseAll and review::CollapseAll. Within one list a
// repeated name would define the same struct twice and fail to compile.
#define KIV_ACTIONS_FILETREE(X)                                                                    \
    X(Collapse)                                                                                    \
    X(CollapseAll)                                                                                 \
    X(CopyPath)                                                                                    \
    X(CopyRelativePath)                                                                            \
    X(Expand)                                                                                      \
    X(NewFileHere)                                                                                 \
    X(NewFolderHere)                                                                               \
    X(OpenSelected)                                                                                \
    X(Rename)                                                                                      \
    X(RevealInFinder)                                                                              \
    X(Trash)

// SelectNext and SelectPrevious are editor actions too, so the bare name does not identify a
// command. Whatever looks one up by text needs the qualified form, "picker::SelectNext" as against
// "editor::SelectNext".
#define KIV_ACTIONS_PICKER(X)                                                                      \
    X(Confirm)                                                                                     \
    X(ConfirmSplit)                                                                                \
    X(Dismiss)                                                                                     \
    X(SelectFirst)                                                                                 \
    X(SelectLast)                                                                                  \
    X(SelectNext)                                                                                  \
    X(SelectPrevious)

// OpenLink, ScrollDown and ScrollUp repeat names of the editor list, yet they are separate types
// with separate action names, so code that deals with editor::ScrollDown does not thereby deal
// with preview::ScrollDown.
#define KIV_ACTIONS_PREVIEW(X)                                                                     \
    X(CopyCode)                                                                                    \
    X(OpenLink)                                                                                    \
    X(ScrollDown)                                                                                  \
    X(ScrollUp)                                                                                    \
    X(ToggleSync)

// The sequence is byte order and not a scale of time: Newer precedes Newest because "r" sorts
// before "s", and Older precedes Oldest for the same reason. The catalogue shows them in this
// sequence.
#define KIV_ACTIONS_HISTORY(X)                                                                     \
    X(Newer)                                                                                       \
    X(Newest)                                                                                      \
    X(Older)                                                                                       \
    X(Oldest)

// Each entry but the last ends in a backslash, which must be the very last character of its line.
// To append after FocusSearch, give that line a backslash as well; otherwise the macro ends there
// and the new entry is left outside it as stray code.
#define KIV_ACTIONS_LICENSES(X)                                                                    \
    X(Close)                                                                                       \
    X(FocusSearch)

// With a single entry the list fits on the line of its definition and needs no continuation. A
// second entry can follow X(Close) after a space, or on a new line once this one ends in a
// backslash.
#define KIV_ACTIONS_ABOUT(X) X(Close)

// Declares the data-less action type `ns::Name`.
#define KIV_DECLARE_ACTION(ns, Name)                                                               \
    struct Name final : ::gui::ActionBase<Name> {                                                  \
        static constexpr std::string_view action_name = #ns "::" #Name;                            \
        bool operator==(const Name&) const { return true; }                                        \
    };

namespace kiv::actions {

namespace app {
// Adapts the two-parameter KIV_DECLARE_ACTION to the lists, which pass a name alone. The word app
// is used only for the text of action_name; the type's real scope comes from the enclosing
// namespace block. The two must be kept equal by hand, since a mismatch would still compile and
// yield a type whose action name points to another namespace.
#define KIV_DECLARE_IN_NAMESPACE(Name) KIV_DECLARE_ACTION(app, Name)
// Becomes one struct per entry. For Quit this is `struct Quit final`, derived from
// ::gui::ActionBase<Quit>, with action_name "app::Quit": #ns gives "app", #Name gives "Quit", and
// the adjacent literals join around "::". No semicolon follows the call, because each struct
// brings its own. The whole expansion counts as one source line, so a compiler error in any of
// these types is reported here.
KIV_ACTIONS_APP(KIV_DECLARE_IN_NAMESPACE)
#undef KIV_DECLARE_IN_NAMESPACE
} // namespace app

namespace editor {
// The adapter's name is reused in each block with a different body. The preprocessor does not
// accept such a redefinition while the former one stands, so the #undef that closes each block has
// to stay, and so does its place after the expansion.
#define KIV_DECLARE_IN_NAMESPACE(Name) KIV_DECLARE_ACTION(editor, Name)
// The equality each type receives returns true without looking at anything, which is right for a
// type without data: any two editor::Backspace values mean the same command. An action that gained
// a data member could not keep this operator, as values with different data would still compare
// equal.
KIV_ACTIONS_EDITOR(KIV_DECLARE_IN_NAMESPACE)
#undef KIV_DECLARE_IN_NAMESPACE
} // namespace editor

namespace pane {
// Name passes through this macro before KIV_DECLARE_ACTION turns it into text, so it is
// macro-expanded on the way. If an included header defined a macro called SplitUp, say, both the
// struct and its action_name would take the replacement instead of the listed word.
#define KIV_DECLARE_IN_NAMESPACE(Name) KIV_DECLARE_ACTION(pane, Name)
// Each struct hands itself to its base as a template argument and is still incomplete when that
// base is instantiated. The base can therefore use members such as action_name inside its member
// function bodies, but not in its own member declarations that need the complete type.
KIV_ACTIONS_PANE(KIV_DECLARE_IN_NAMESPACE)
#undef KIV_DECLARE_IN_NAMESPACE
} // namespace pane

namespace workspace {
// Moving this line to another block means changing the word workspace as well as the list name
// below it. The list macro does not know its namespace, so nothing would stop KIV_ACTIONS_PANE
// from being expanded here and giving pane's entries names such as "workspace::SplitUp".
#define KIV_DECLARE_IN_NAMESPACE(Name) KIV_DECLARE_ACTION(workspace, Name)
// action_name is a static constexpr member and so implicitly inline: the header can be included in
// many source files without a separate definition, and the name is a constant expression. That is
// what lets actions.cpp fill its constexpr table straight from workspace::Save::action_name and
// its neighbours.
KIV_ACTIONS_WORKSPACE(KIV_DECLARE_IN_NAMESPACE)
#undef KIV_DECLARE_IN_NAMESPACE
} // namespace workspace

namespace review {
// The name reaches users of the action system as text, "review::Approve" for instance. Renaming
// either half changes that text along with the type, so a key binding that spells the old name no
// longer matches, and the compiler cannot point this out as it does for uses of the type.
#define KIV_DECLARE_IN_NAMESPACE(Name) KIV_DECLARE_ACTION(review, Name)
// RevertHunk from this list and RevertHunk from the editor list are unrelated types. The operator
// declared in each struct takes its own type, so it offers no comparison between the two; telling
// them apart at run time is a matter of action_name, "review::RevertHunk" or "editor::RevertHunk".
KIV_ACTIONS_REVIEW(KIV_DECLARE_IN_NAMESPACE)
#undef KIV_DECLARE_IN_NAMESPACE
} // namespace review

namespace filetree {
// The prefix is written as one lower-case word, and kNamespaces in actions.cpp repeats it as a
// separate string literal. Code that matches the part of an action name before "::" against
// namespaces() depends on both spellings being identical, which no check enforces.
#define KIV_DECLARE_IN_NAMESPACE(Name) KIV_DECLARE_ACTION(filetree, Name)
// A struct's name is in scope as soon as its class head begins, so ActionBase<Rename> in the base
// clause already means the filetree type being declared and not some Rename from an outer scope.
KIV_ACTIONS_FILETREE(KIV_DECLARE_IN_NAMESPACE)
#undef KIV_DECLARE_IN_NAMESPACE
} // namespace filetree

namespace picker {
// The base is written ::gui::ActionBase with a leading "::", so lookup starts at the global
// namespace. A namespace called gui added inside kiv or kiv::actions would not capture it.
#define KIV_DECLARE_IN_NAMESPACE(Name) KIV_DECLARE_ACTION(picker, Name)
// The types are final, so picker::Confirm cannot be extended by deriving a variant with data from
// it. A variant such as ConfirmSplit is an entry of its own in the list, with its own name,
// registration and place in the catalogue.
KIV_ACTIONS_PICKER(KIV_DECLARE_IN_NAMESPACE)
#undef KIV_DECLARE_IN_NAMESPACE
} // namespace picker

namespace preview {
// The adapter is expanded later, by the list macro on the next line, and not where it is defined.
// It only has to exist at that point, as does KIV_DECLARE_ACTION, which is why both stand above
// the expansion.
#define KIV_DECLARE_IN_NAMESPACE(Name) KIV_DECLARE_ACTION(preview, Name)
// Adding an entry to the preview list is enough for a new action: this line declares its type, and
// the matching lines of actions.cpp register it and add its name to the table. What the action
// does is not decided in this header.
KIV_ACTIONS_PREVIEW(KIV_DECLARE_IN_NAMESPACE)
#undef KIV_DECLARE_IN_NAMESPACE
} // namespace preview

namespace history {
// The namespace history holds nothing but what the list below puts there, so short names like
// Newer and Older do not clash with types elsewhere in the program unless a using directive brings
// them together.
#define KIV_DECLARE_IN_NAMESPACE(Name) KIV_DECLARE_ACTION(history, Name)
// Expands to four types, from history::Newer to history::Oldest. They share no common base apart
// from what ActionBase itself may have, as each derives from a different instantiation of that
// template.
KIV_ACTIONS_HISTORY(KIV_DECLARE_IN_NAMESPACE)
#undef KIV_DECLARE_IN_NAMESPACE
} // namespace history

namespace licenses {
// Here the word licenses becomes the prefix in "licenses::Close". It is taken literally: an
// argument used only with # is not macro-expanded first, unlike Name, which has already passed
// through this adapter.
#define KIV_DECLARE_IN_NAMESPACE(Name) KIV_DECLARE_ACTION(licenses, Name)
// licenses::Close and about::Close differ only by namespace. A using directive for both in one
// scope would make a bare Close ambiguous, so code that deals with both has to qualify the name.
KIV_ACTIONS_LICENSES(KIV_DECLARE_IN_NAMESPACE)
#undef KIV_DECLARE_IN_NAMESPACE
} // namespace licenses

namespace about {
// A further namespace follows the same pattern in five places: a list macro, a block like this
// one, and in actions.cpp a registration block, a section of kCatalogue and an entry in
// kNamespaces. Leaving out one of the last three still compiles; the actions would then be
// unregistered, absent from catalogue(), or under a prefix that namespaces() does not report.
#define KIV_DECLARE_IN_NAMESPACE(Name) KIV_DECLARE_ACTION(about, Name)
// Declares about::Close alone, whose name is the last entry of the catalogue. The list macros stay
// defined after this point because actions.cpp expands them again; only the adapter is removed.
KIV_ACTIONS_ABOUT(KIV_DECLARE_IN_NAMESPACE)
#undef KIV_DECLARE_IN_NAMESPACE
} // namespace about

// The eleven namespaces of the catalogue.
std::span<const std::string_view> namespaces();

// Every action name of the catalogue, namespace by namespace.
std::span<const std::string_view> catalogue();

namespace detail {
// Defined beside the registrations: referring to it from every user of this header keeps the
// registering object in any program that uses an action, static library or not.
int link_catalogue();
// An inline variable is one object however many files include the header, but each of them refers
// to link_catalogue to initialise it. A linker takes a member out of a static library only to
// resolve a symbol, and this reference makes it take the one with the registrations. The function
// therefore has to stay in actions.cpp and must not become constexpr or inline here, or the
// reference would vanish. The stored count is not read in this header, hence maybe_unused.
[[maybe_unused]] inline const int catalogue_linked = link_catalogue();
} // namespace detail

} // namespace kiv::actions
