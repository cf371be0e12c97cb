#include "config/keymap.h"

#include "base/strings.h"
#include "config/actions.h"
#include "ui/key_caption.h"

#include <gui/app.h>
#include <gui/input.h>

#include <algorithm>
#include <fmt/format.h>
#include <set>
#include <utility>

namespace kiv::keymap {

namespace {

// The program's default bindings, in table order; later rows win over earlier ones.
constexpr DefaultBinding kDefaults[] = {
    // global
    {"secondary-q", "app::Quit", std::nullopt},
    {"secondary-h", "app::Hide", std::nullopt},
    {"secondary-alt-h", "app::HideOthers", std::nullopt},
    {"secondary-,", "app::OpenConfig", std::nullopt},
    {"ctrl-alt-shift-d", "app::DebugDump", std::nullopt},
    {"secondary-=", "app::ZoomIn", std::nullopt},
    {"secondary-shift-=", "app::ZoomIn", std::nullopt},
    {"secondary--", "app::ZoomOut", std::nullopt},
    {"secondary-0", "app::ZoomReset", std::nullopt},
    {"secondary-alt-1", "pane::LayoutColumns1", std::nullopt},
    {"secondary-alt-2", "pane::LayoutColumns2", std::nullopt},
    {"secondary-alt-3", "pane::LayoutColumns3", std::nullopt},
    {"secondary-alt-4", "pane::LayoutColumns4", std::nullopt},
    {"secondary-alt-5", "pane::LayoutGrid", std::nullopt},
    {"secondary-alt-8", "pane::LayoutRows2", std::nullopt},
    {"secondary-alt-9", "pane::LayoutRows3", std::nullopt},
    {"secondary-o", "workspace::Open", std::nullopt},
    {"secondary-n", "workspace::NewFile", std::nullopt},
    {"secondary-shift-n", "workspace::NewWindow", std::nullopt},
    {"secondary-s", "workspace::Save", std::nullopt},
    {"secondary-shift-s", "workspace::SaveAs", std::nullopt},
    {"secondary-alt-s", "workspace::SaveAll", std::nullopt},
    {"secondary-p", "workspace::ToggleFileFinder", std::nullopt},
    {"secondary-shift-p", "workspace::ToggleCommandPalette", std::nullopt},
    {"secondary-k secondary-t", "workspace::ToggleThemePicker", std::nullopt},
    {"secondary-b", "workspace::ToggleSidebar", std::nullopt},
    {"secondary-shift-b", "workspace::ToggleBranchPicker", std::nullopt},
    {"secondary-shift-r", "workspace::ToggleReviewPanel", std::nullopt},
    {"secondary-shift-m", "workspace::ToggleMarkdownPreview", std::nullopt},
    {"secondary-alt-v", "workspace::ToggleReadingView", std::nullopt},
    {"secondary-shift-e", "workspace::RevealInFileTree", std::nullopt},
    {"secondary-shift-f", "workspace::ToggleProjectSearch", std::nullopt},
    {"secondary-shift-j", "workspace::ToggleTraceView", std::nullopt},
    {"secondary-alt-b", "workspace::ToggleWorktrees", std::nullopt},
    {"secondary-alt-l", "workspace::ToggleFileHistory", std::nullopt},
    {"secondary-alt-p", "workspace::TogglePlan", std::nullopt},
    {"secondary-shift-w", "workspace::CloseWindow", std::nullopt},
    {"secondary-alt-g", "workspace::ToggleGitStatus", std::nullopt},
    {"secondary-alt-up", "workspace::Push", std::nullopt},
    {"secondary-alt-down", "workspace::Pull", std::nullopt},
    {"secondary-alt-shift-g", "workspace::MarkBaseline", std::nullopt},
    {"ctrl-0", "workspace::FocusSidebar", std::nullopt},
    {"ctrl-1", "workspace::FocusEditor", std::nullopt},
    {"secondary-w", "pane::CloseTab", std::nullopt},
    {"secondary-alt-w", "pane::CloseOtherTabs", std::nullopt},
    {"secondary-k secondary-w", "pane::CloseAllTabs", std::nullopt},
    {"secondary-k w", "pane::ClosePane", std::nullopt},
    {"ctrl-tab", "pane::NextTab", std::nullopt},
    {"ctrl-shift-tab", "pane::PreviousTab", std::nullopt},
    {"secondary-shift-]", "pane::NextTab", std::nullopt},
    {"secondary-shift-[", "pane::PreviousTab", std::nullopt},
    {"secondary-alt-right", "pane::NextTab", std::nullopt},
    {"secondary-alt-left", "pane::PreviousTab", std::nullopt},
    {"secondary-shift-t", "pane::ReopenClosedTab", std::nullopt},
    {"secondary-1", "pane::ActivateTab1", std::nullopt},
    {"secondary-2", "pane::ActivateTab2", std::nullopt},
    {"secondary-3", "pane::ActivateTab3", std::nullopt},
    {"secondary-4", "pane::ActivateTab4", std::nullopt},
    {"secondary-5", "pane::ActivateTab5", std::nullopt},
    {"secondary-6", "pane::ActivateTab6", std::nullopt},
    {"secondary-7", "pane::ActivateTab7", std::nullopt},
    {"secondary-8", "pane::ActivateTab8", std::nullopt},
    {"secondary-9", "pane::ActivateLastTab", std::nullopt},
    {"secondary-\\", "pane::SplitRight", std::nullopt},
    {"secondary-alt-\\", "pane::SplitDown", std::nullopt},
    {"secondary-k right", "pane::SplitRight", std::nullopt},
    {"secondary-k down", "pane::SplitDown", std::nullopt},
    {"secondary-k left", "pane::SplitLeft", std::nullopt},
    {"secondary-k up", "pane::SplitUp", std::nullopt},
    {"secondary-k secondary-right", "pane::ActivatePaneRight", std::nullopt},
    {"secondary-k secondary-left", "pane::ActivatePaneLeft", std::nullopt},
    {"secondary-k secondary-up", "pane::ActivatePaneUp", std::nullopt},
    {"secondary-k secondary-down", "pane::ActivatePaneDown", std::nullopt},
    {"secondary-k shift-enter", "pane::ZoomPane", std::nullopt},
    {"secondary-alt-]", "pane::ActivateNextPane", std::nullopt},
    {"secondary-alt-[", "pane::ActivatePreviousPane", std::nullopt},
    {"secondary-k secondary-m", "pane::MoveTabToNextPane", std::nullopt},
    // Editor
    {"left", "editor::MoveLeft", "Editor"},
    {"right", "editor::MoveRight", "Editor"},
    {"up", "editor::MoveUp", "Editor"},
    {"down", "editor::MoveDown", "Editor"},
    {"ctrl-b", "editor::MoveLeft", "Editor"},
    {"ctrl-f", "editor::MoveRight", "Editor"},
    {"ctrl-p", "editor::MoveUp", "Editor"},
    {"ctrl-n", "editor::MoveDown", "Editor"},
    {"shift-left", "editor::SelectLeft", "Editor"},
    {"shift-right", "editor::SelectRight", "Editor"},
    {"shift-up", "editor::SelectUp", "Editor"},
    {"shift-down", "editor::SelectDown", "Editor"},
    {"alt-left", "editor::MoveToPreviousWordStart", "Editor"},
    {"alt-right", "editor::MoveToNextWordEnd", "Editor"},
    {"alt-b", "editor::MoveToPreviousWordStart", "Editor"},
    {"alt-f", "editor::MoveToNextWordEnd", "Editor"},
    {"alt-shift-left", "editor::SelectToPreviousWordStart", "Editor"},
    {"alt-shift-right", "editor::SelectToNextWordEnd", "Editor"},
    {"secondary-left", "editor::MoveToBeginningOfLine", "Editor"},
    {"secondary-right", "editor::MoveToEndOfLine", "Editor"},
    {"home", "editor::MoveToBeginningOfLine", "Editor"},
    {"end", "editor::MoveToEndOfLine", "Editor"},
    {"ctrl-a", "editor::MoveToBeginningOfLine", "Editor"},
    {"ctrl-e", "editor::MoveToEndOfLine", "Editor"},
    {"secondary-shift-left", "editor::SelectToBeginningOfLine", "Editor"},
    {"secondary-shift-right", "editor::SelectToEndOfLine", "Editor"},
    {"shift-home", "editor::SelectToBeginningOfLine", "Editor"},
    {"shift-end", "editor::SelectToEndOfLine", "Editor"},
    {"secondary-up", "editor::MoveToBeginning", "Editor"},
    {"secondary-down", "editor::MoveToEnd", "Editor"},
    {"secondary-home", "editor::MoveToBeginning", "Editor"},
    {"secondary-end", "editor::MoveToEnd", "Editor"},
    {"secondary-shift-up", "editor::SelectToBeginning", "Editor"},
    {"secondary-shift-down", "editor::SelectToEnd", "Editor"},
    {"ctrl-up", "editor::MoveToPreviousParagraph", "Editor"},
    {"ctrl-down", "editor::MoveToNextParagraph", "Editor"},
    {"ctrl-shift-up", "editor::SelectToPreviousParagraph", "Editor"},
    {"ctrl-shift-down", "editor::SelectToNextParagraph", "Editor"},
    {"pageup", "editor::PageUp", "Editor"},
    {"pagedown", "editor::PageDown", "Editor"},
    {"shift-pageup", "editor::SelectPageUp", "Editor"},
    {"shift-pagedown", "editor::SelectPageDown", "Editor"},
    {"ctrl-v", "editor::PageDown", "Editor"},
    {"alt-v", "editor::PageUp", "Editor"},
    {"ctrl-l", "editor::CenterCursor", "Editor"},
    {"secondary-alt-shift-up", "editor::AddSelectionAbove", "Editor"},
    {"secondary-alt-shift-down", "editor::AddSelectionBelow", "Editor"},
    {"alt-up", "editor::SelectLargerSyntaxNode", "Editor"},
    {"alt-down", "editor::SelectSmallerSyntaxNode", "Editor"},
    {"ctrl-secondary-up", "editor::MoveLineUp", "Editor"},
    {"ctrl-secondary-down", "editor::MoveLineDown", "Editor"},
    {"alt-]", "editor::NextDiffHunk", "Editor"},
    {"alt-[", "editor::PreviousDiffHunk", "Editor"},
    {"secondary-a", "editor::SelectAll", "Editor"},
    {"secondary-l", "editor::SelectLine", "Editor"},
    {"secondary-d", "editor::SelectNext", "Editor"},
    {"secondary-shift-l", "editor::SelectAllMatches", "Editor"},
    {"secondary-k secondary-d", "editor::SkipSelectNext", "Editor"},
    {"alt-shift-i", "editor::SplitSelectionIntoLines", "Editor"},
    {"escape", "editor::Cancel", "Editor"},
    {"backspace", "editor::Backspace", "Editor"},
    {"shift-backspace", "editor::Backspace", "Editor"},
    {"ctrl-h", "editor::Backspace", "Editor"},
    {"delete", "editor::Delete", "Editor"},
    {"ctrl-d", "editor::Delete", "Editor"},
    {"alt-backspace", "editor::DeleteToPreviousWordStart", "Editor"},
    {"alt-delete", "editor::DeleteToNextWordEnd", "Editor"},
    {"secondary-backspace", "editor::DeleteToBeginningOfLine", "Editor"},
    {"secondary-delete", "editor::DeleteToEndOfLine", "Editor"},
    {"ctrl-k", "editor::DeleteToEndOfLine", "Editor"},
    {"secondary-shift-k", "editor::DeleteLine", "Editor"},
    {"secondary-alt-m", "editor::NextConflict", "Editor"},
    {"secondary-alt-shift-m", "editor::PreviousConflict", "Editor"},
    {"secondary-alt-y", "editor::AcceptOurs", "Editor"},
    {"secondary-alt-t", "editor::AcceptTheirs", "Editor"},
    {"enter", "editor::Newline", "Editor"},
    {"secondary-enter", "editor::NewlineBelow", "Editor"},
    {"secondary-shift-enter", "editor::NewlineAbove", "Editor"},
    {"tab", "editor::Tab", "Editor"},
    {"shift-tab", "editor::Backtab", "Editor"},
    {"secondary-]", "editor::Indent", "Editor"},
    {"secondary-[", "editor::Outdent", "Editor"},
    {"secondary-z", "editor::Undo", "Editor"},
    {"secondary-shift-z", "editor::Redo", "Editor"},
    {"secondary-x", "editor::Cut", "Editor"},
    {"secondary-c", "editor::Copy", "Editor"},
    {"secondary-v", "editor::Paste", "Editor"},
    {"secondary-shift-d", "editor::DuplicateLine", "Editor"},
    {"secondary-/", "editor::ToggleComment", "Editor"},
    {"alt-shift-f", "editor::PrettifyJson", "Editor"},
    {"ctrl-j", "editor::JoinLines", "Editor"},
    {"alt-z", "editor::ToggleSoftWrap", "Editor"},
    {"ctrl-secondary-space", "editor::ShowCharacterPalette", "Editor"},
    {"secondary-f", "editor::Find", "Editor"},
    {"secondary-alt-f", "editor::Replace", "Editor"},
    {"secondary-g", "editor::FindNext", "Editor"},
    {"secondary-shift-g", "editor::FindPrevious", "Editor"},
    // SearchBar > Editor
    {"enter", "editor::FindNext", "SearchBar > Editor"},
    {"shift-enter", "editor::FindPrevious", "SearchBar > Editor"},
    {"secondary-enter", "editor::ReplaceNext", "SearchBar > Editor"},
    {"secondary-alt-enter", "editor::ReplaceAll", "SearchBar > Editor"},
    // Editor
    {"ctrl-g", "editor::GoToLine", "Editor"},
    // Picker
    {"up", "picker::SelectPrevious", "Picker"},
    {"down", "picker::SelectNext", "Picker"},
    {"ctrl-p", "picker::SelectPrevious", "Picker"},
    {"ctrl-n", "picker::SelectNext", "Picker"},
    {"shift-tab", "picker::SelectPrevious", "Picker"},
    {"tab", "picker::SelectNext", "Picker"},
    {"home", "picker::SelectFirst", "Picker"},
    {"end", "picker::SelectLast", "Picker"},
    {"enter", "picker::Confirm", "Picker"},
    {"secondary-enter", "picker::ConfirmSplit", "Picker"},
    {"escape", "picker::Dismiss", "Picker"},
    // About
    {"escape", "about::Close", "About"},
    {"secondary-w", "about::Close", "About"},
    // Licenses
    {"escape", "licenses::Close", "Licenses"},
    {"secondary-w", "licenses::Close", "Licenses"},
    {"secondary-f", "licenses::FocusSearch", "Licenses"},
    // FileTree
    {"up", "picker::SelectPrevious", "FileTree"},
    {"down", "picker::SelectNext", "FileTree"},
    {"left", "filetree::Collapse", "FileTree"},
    {"right", "filetree::Expand", "FileTree"},
    {"enter", "filetree::OpenSelected", "FileTree"},
    {"space", "filetree::OpenSelected", "FileTree"},
    {"secondary-n", "filetree::NewFileHere", "FileTree"},
    {"secondary-shift-n", "filetree::NewFolderHere", "FileTree"},
    {"f2", "filetree::Rename", "FileTree"},
    {"secondary-backspace", "filetree::Trash", "FileTree"},
    {"secondary-c", "filetree::CopyPath", "FileTree"},
    {"secondary-alt-c", "filetree::CopyRelativePath", "FileTree"},
    {"secondary-alt-r", "filetree::RevealInFinder", "FileTree"},
    {"escape", "workspace::FocusEditor", "FileTree"},
    // DiffView && !editing
    {"]", "review::NextHunk", "DiffView && !editing"},
    {"[", "review::PreviousHunk", "DiffView && !editing"},
    {"}", "review::NextFile", "DiffView && !editing"},
    {"{", "review::PreviousFile", "DiffView && !editing"},
    {"n", "review::NextComment", "DiffView && !editing"},
    {"p", "review::PreviousComment", "DiffView && !editing"},
    {"down", "review::NextHunk", "DiffView && !editing"},
    {"up", "review::PreviousHunk", "DiffView && !editing"},
    // Only while the code scrolls sideways; otherwise the keys pass on (a file history's
    // Left and Right step through its commits).
    {"left", "review::ScrollLeft", "DiffView && !editing"},
    {"right", "review::ScrollRight", "DiffView && !editing"},
    {"c", "review::AddComment", "DiffView && !editing"},
    {"v", "review::ToggleViewed", "DiffView && !editing"},
    {"t", "review::ToggleLayout", "DiffView && !editing"},
    {"d", "review::ToggleResult", "DiffView && !editing"},
    {"b", "review::PreviewBefore", "DiffView && !editing"},
    // DiffView && preview
    {"escape", "review::EndPreview", "DiffView && preview"},
    // preview > Editor
    {"escape", "review::EndPreview", "preview > Editor"},
    // (DiffView && !editing) > Editor
    {"secondary-z", "review::UndoChange", "(DiffView && !editing) > Editor"},
    // DiffView && !editing
    {",", "review::ToggleOptions", "DiffView && !editing"},
    {"w", "review::ToggleWhitespace", "DiffView && !editing"},
    {"r", "review::Refresh", "DiffView && !editing"},
    {"o", "review::OpenInBrowser", "DiffView && !editing"},
    {"f", "review::ToggleFileList", "DiffView && !editing"},
    {"s", "review::ToggleSymbols", "DiffView && !editing"},
    {"m", "review::ToggleRendered", "DiffView && !editing"},
    {"ctrl-]", "review::NextSymbol", "DiffView && !editing"},
    {"a", "review::AcceptHunk", "DiffView && !editing"},
    {"shift-a", "review::StageHunk", "DiffView && !editing"},
    {"secondary-z", "review::UndoChange", "DiffView && !editing"},
    {"u", "review::UnstageHunk", "DiffView && !editing"},
    {"shift-s", "review::StageFile", "DiffView && !editing"},
    {"shift-u", "review::UnstageFile", "DiffView && !editing"},
    {"secondary-enter", "review::ToggleCommit", "DiffView && !editing"},
    // CommitEditor
    {"secondary-enter", "review::CommitStaged", "CommitEditor"},
    {"escape", "review::CloseCommit", "CommitEditor"},
    // DiffView && !editing
    {"x", "review::RevertHunk", "DiffView && !editing"},
    {"e", "review::ExportNotes", "DiffView && !editing"},
    {"ctrl-[", "review::PreviousSymbol", "DiffView && !editing"},
    // DiffView
    {"secondary-shift-enter", "review::SubmitReview", "DiffView"},
    // CommentEditor
    {"secondary-enter", "review::SubmitComment", "CommentEditor"},
    {"escape", "review::CancelComment", "CommentEditor"},
    // ReviewPanel
    {"secondary-shift-enter", "review::SubmitReview", "ReviewPanel"},
    {"escape", "review::CancelComment", "ReviewPanel"},
    // ProjectSearch
    {"up", "picker::SelectPrevious", "ProjectSearch"},
    {"down", "picker::SelectNext", "ProjectSearch"},
    {"enter", "picker::Confirm", "ProjectSearch"},
    // TraceView
    {"up", "picker::SelectPrevious", "TraceView"},
    {"down", "picker::SelectNext", "TraceView"},
    {"ctrl-n", "picker::SelectNext", "TraceView"},
    {"ctrl-p", "picker::SelectPrevious", "TraceView"},
    {"enter", "picker::Confirm", "TraceView"},
    {"escape", "workspace::FocusEditor", "TraceView"},
    // HistoryView
    {"left", "history::Older", "HistoryView"},
    {"right", "history::Newer", "HistoryView"},
    {"home", "history::Oldest", "HistoryView"},
    {"end", "history::Newest", "HistoryView"},
    // WorktreeView
    {"up", "picker::SelectPrevious", "WorktreeView"},
    {"down", "picker::SelectNext", "WorktreeView"},
    {"ctrl-n", "picker::SelectNext", "WorktreeView"},
    {"ctrl-p", "picker::SelectPrevious", "WorktreeView"},
    {"enter", "picker::Confirm", "WorktreeView"},
    {"secondary-enter", "picker::ConfirmSplit", "WorktreeView"},
    {"r", "review::Refresh", "WorktreeView"},
    {"escape", "workspace::FocusEditor", "WorktreeView"},
    // PrList
    {"up", "picker::SelectPrevious", "PrList"},
    {"down", "picker::SelectNext", "PrList"},
    {"enter", "picker::Confirm", "PrList"},
    {"r", "review::Refresh", "PrList"},
    // Preview
    {"up", "preview::ScrollUp", "Preview"},
    {"down", "preview::ScrollDown", "Preview"},
    {"pageup", "preview::ScrollUp", "Preview"},
    {"pagedown", "preview::ScrollDown", "Preview"},
    {"secondary-c", "editor::Copy", "Preview"},
    {"secondary-a", "editor::SelectAll", "Preview"},
};

// Modifier bits of a parsed keystroke as the keyboard sees them on this platform.
enum : unsigned { kCtrl = 1, kAlt = 2, kShift = 4, kSuper = 8, kFn = 16, kSecondary = 32 };

std::optional<unsigned> modifier_bit(std::string_view name) {
    using Name = gui::Keystroke::ModifierName;
    const std::optional<Name> modifier = gui::Keystroke::modifier_named(name);
    if (!modifier)
        return std::nullopt;
    switch (*modifier) {
    case Name::Control:
        return kCtrl;
    case Name::Alt:
        return kAlt;
    case Name::Shift:
        return kShift;
    case Name::Super:
        return kSuper;
    case Name::Function:
        return kFn;
    case Name::Secondary:
        return kSecondary;
    }
    return std::nullopt;
}

// Keystrokes in one form per physical key sequence on this platform: on Linux the
// secondary modifier is Ctrl, so "secondary-s" and "ctrl-s" are the same keys.
std::optional<std::string> canonical_keys(std::string_view keystrokes) {
    std::string canonical;
    for (auto stroke : gui::Keystroke::split_sequence(keystrokes)) {
        if (!gui::Keystroke::parse_explained(stroke))
            return std::nullopt;
        const auto parts = gui::Keystroke::split(stroke);
        unsigned modifiers = 0;
        for (auto modifier : parts.modifiers)
            modifiers |= *modifier_bit(modifier);
        if (ui::native_key_platform == ui::KeyPlatform::Linux && (modifiers & kSecondary))
            modifiers = (modifiers & ~kSecondary) | kCtrl;
        if (!canonical.empty())
            canonical += ' ';
        static constexpr std::pair<unsigned, std::string_view> order[] = {
            {kCtrl, "ctrl-"},   {kAlt, "alt-"}, {kShift, "shift-"},
            {kSuper, "super-"}, {kFn, "fn-"},   {kSecondary, "secondary-"}};
        for (const auto& [bit, text] : order)
            if (modifiers & bit)
                canonical += text;
        canonical += parts.key;
    }
    return canonical;
}

// Which of the two spellings of Ctrl a keystrokes text uses.
bool spells_ctrl(std::string_view keystrokes) {
    for (auto stroke : gui::Keystroke::split_sequence(keystrokes))
        for (auto modifier : gui::Keystroke::split(stroke).modifiers)
            if (ascii_iequals(modifier, "ctrl"))
                return true;
    return false;
}

bool spells_secondary(std::string_view keystrokes) {
    for (auto stroke : gui::Keystroke::split_sequence(keystrokes))
        for (auto modifier : gui::Keystroke::split(stroke).modifiers)
            if (modifier_bit(modifier) == kSecondary)
                return true;
    return false;
}

// On Linux a user's "ctrl-" means the same key as "secondary-"; spelling it the secondary
// way lets the entry take the keys over from a default, as later rows must.
std::string user_spelling(std::string_view keystrokes) {
    if (ui::native_key_platform != ui::KeyPlatform::Linux || !spells_ctrl(keystrokes))
        return std::string(keystrokes);
    std::string out;
    for (auto stroke : gui::Keystroke::split_sequence(keystrokes)) {
        const auto parts = gui::Keystroke::split(stroke);
        if (!out.empty())
            out += ' ';
        bool secondary = false;
        for (auto modifier : parts.modifiers) {
            const bool ctrl_key =
                ascii_iequals(modifier, "ctrl") || modifier_bit(modifier) == kSecondary;
            if (ctrl_key && secondary)
                continue;
            out += ctrl_key ? std::string_view("secondary") : modifier;
            out += '-';
            secondary = secondary || ctrl_key;
        }
        out += parts.key;
    }
    return out;
}

// The Linux differences: default rows whose keys Linux gives another meaning, with the keys
// they take there instead (empty keys leave the row out), and rows only Linux has (empty
// `keystrokes`; bound just before the action's first row of the context, so that the
// action's caption keeps its own key). Each row says why.
//
// Keys the common Linux desktops (GNOME, KDE Plasma, Xfce, Cinnamon, MATE) take before any
// window sees them, so that no default row binds them:
//   Ctrl+Alt+T (terminal), Ctrl+Alt+L (lock screen), Ctrl+Alt+Delete (log out),
//   Ctrl+Alt+Backspace (end the X session), Ctrl+Alt+Left/Right/Up/Down (switch workspace),
//   Ctrl+Alt+Shift+Left/Right/Up/Down (move the window to another workspace),
//   Ctrl+Alt+F1 to F12 (switch virtual terminal), Ctrl+F1 to F12 (Xfce workspaces),
//   Alt+Tab, Alt+F1, Alt+F2, Alt+F4, Alt+F7, Alt+F8, Alt+Space (window menu and moves),
//   Ctrl+Esc, Print, and every Super+ key.
// Alt+F, Alt+E, Alt+V, Alt+G and Alt+H open the menus, and F10 the menu bar.
constexpr LinuxKey kLinuxKeys[] = {
    // Hiding the application only minimises every window on Linux, and Ctrl+H is Replace: the
    // menu leaves hiding out, and so do the keys.
    {"secondary-h", "app::Hide", std::nullopt, ""},
    {"secondary-alt-h", "app::HideOthers", std::nullopt, ""},
    // Ctrl+H replaces, as in Linux editors; the Emacs Ctrl+H (Backspace) gives way.
    {"secondary-alt-f", "editor::Replace", "Editor", "secondary-h"},
    {"ctrl-h", "editor::Backspace", "Editor", ""},
    {"ctrl-0", "workspace::FocusSidebar", std::nullopt, "alt-0"},
    {"ctrl-1", "workspace::FocusEditor", std::nullopt, "alt-1"},
    // Ctrl+Alt+L locks the screen, Ctrl+Alt+arrows switch workspaces and Ctrl+Alt+Shift+arrows
    // move the window to another one.
    {"secondary-alt-l", "workspace::ToggleFileHistory", std::nullopt, "secondary-shift-h"},
    {"secondary-alt-up", "workspace::Push", std::nullopt, "secondary-alt-pageup"},
    {"secondary-alt-down", "workspace::Pull", std::nullopt, "secondary-alt-pagedown"},
    {"secondary-alt-shift-up", "editor::AddSelectionAbove", "Editor", "alt-shift-up"},
    {"secondary-alt-shift-down", "editor::AddSelectionBelow", "Editor", "alt-shift-down"},
    // Ctrl+PageUp and Ctrl+PageDown go between tabs, as in Linux editors and browsers.
    {"secondary-alt-right", "pane::NextTab", std::nullopt, "ctrl-pagedown"},
    {"secondary-alt-left", "pane::PreviousTab", std::nullopt, "ctrl-pageup"},
    // Ctrl+Alt+T opens a terminal.
    {"secondary-alt-t", "editor::AcceptTheirs", "Editor", "secondary-alt-shift-t"},
    // Ctrl moves and deletes by word; Home and End reach the line's ends (the first press of
    // Home its indentation), Ctrl+Home and Ctrl+End the file's.
    {"alt-left", "editor::MoveToPreviousWordStart", "Editor", "ctrl-left"},
    {"alt-right", "editor::MoveToNextWordEnd", "Editor", "ctrl-right"},
    {"alt-shift-left", "editor::SelectToPreviousWordStart", "Editor", "ctrl-shift-left"},
    {"alt-shift-right", "editor::SelectToNextWordEnd", "Editor", "ctrl-shift-right"},
    {"alt-backspace", "editor::DeleteToPreviousWordStart", "Editor", "ctrl-backspace"},
    {"alt-delete", "editor::DeleteToNextWordEnd", "Editor", "ctrl-delete"},
    {"secondary-left", "editor::MoveToBeginningOfLine", "Editor", ""},
    {"secondary-right", "editor::MoveToEndOfLine", "Editor", ""},
    {"secondary-shift-left", "editor::SelectToBeginningOfLine", "Editor", ""},
    {"secondary-shift-right", "editor::SelectToEndOfLine", "Editor", ""},
    // Deleting to the line's ends keeps keys of its own beside the word deletions.
    {"secondary-backspace", "editor::DeleteToBeginningOfLine", "Editor", "ctrl-shift-backspace"},
    {"secondary-delete", "editor::DeleteToEndOfLine", "Editor", "ctrl-shift-delete"},
    // Alt+F and Alt+V open the File and View menus; the Emacs word and page keys give way.
    {"alt-b", "editor::MoveToPreviousWordStart", "Editor", ""},
    {"alt-f", "editor::MoveToNextWordEnd", "Editor", ""},
    {"alt-v", "editor::PageUp", "Editor", ""},
    {"secondary-up", "editor::MoveToBeginning", "Editor", ""},
    {"secondary-down", "editor::MoveToEnd", "Editor", ""},
    {"secondary-shift-up", "editor::SelectToBeginning", "Editor", "secondary-shift-home"},
    {"secondary-shift-down", "editor::SelectToEnd", "Editor", "secondary-shift-end"},
    {"ctrl-l", "editor::CenterCursor", "Editor", "alt-l"},
    // Alt+Up and Alt+Down move lines; growing and shrinking the selection by syntax take
    // Alt+Shift+Right and Alt+Shift+Left, the word selections being on Ctrl+Shift.
    {"alt-up", "editor::SelectLargerSyntaxNode", "Editor", "alt-shift-right"},
    {"alt-down", "editor::SelectSmallerSyntaxNode", "Editor", "alt-shift-left"},
    {"ctrl-secondary-up", "editor::MoveLineUp", "Editor", "alt-up"},
    {"ctrl-secondary-down", "editor::MoveLineDown", "Editor", "alt-down"},
    // The character palette is macOS's, and Ctrl+Space switches input methods.
    {"ctrl-secondary-space", "editor::ShowCharacterPalette", "Editor", ""},
    // Ctrl+Y redoes as well as Ctrl+Shift+Z.
    {"", "editor::Redo", "Editor", "ctrl-y"},
    // F3 and Shift+F3 find the next and previous match; Ctrl+G goes to a line.
    {"secondary-g", "editor::FindNext", "Editor", "f3"},
    {"secondary-shift-g", "editor::FindPrevious", "Editor", "shift-f3"},
    // The query field keeps home and end for its caret, and the picker's keys come before the
    // field's: the ends of the list move to ctrl-home and ctrl-end, which mean the same as home
    // and end in a one-line field.
    {"home", "picker::SelectFirst", "Picker", "secondary-home"},
    {"end", "picker::SelectLast", "Picker", "secondary-end"},
    // Delete moves the selected file to the Trash, as file managers do.
    {"secondary-backspace", "filetree::Trash", "FileTree", "delete"},
};

// Lists where a Linux user moves with Ctrl+P and Ctrl+N, as in other lists: their ctrl-p and
// ctrl-n rows stay although the workspace binds the same keys (secondary-p, secondary-n). The
// list's context is deeper, so its row wins while the list or its field has the focus, and the
// workspace's everywhere else.
constexpr std::string_view kListContexts[] = {"Picker", "TraceView", "WorktreeView"};

bool is_list_context(const std::optional<std::string_view>& context) {
    return context && std::find(std::begin(kListContexts), std::end(kListContexts), *context) !=
                          std::end(kListContexts);
}

struct PlatformTable {
    std::vector<DefaultBinding> kept;
    std::vector<DefaultBinding> dropped;
};

// The first keystroke of a sequence, or none for a single keystroke.
std::optional<std::string_view> first_of_sequence(std::string_view keystrokes) {
    const auto strokes = gui::Keystroke::split_sequence(keystrokes);
    if (strokes.size() < 2)
        return std::nullopt;
    return strokes.front();
}

const PlatformTable& platform_table() {
    static const PlatformTable table = [] {
        PlatformTable out;
        if (ui::native_key_platform != ui::KeyPlatform::Linux) {
            out.kept.assign(std::begin(kDefaults), std::end(kDefaults));
            return out;
        }
        // Each row with the keys it has here; none when Linux leaves it out.
        std::vector<std::pair<DefaultBinding, bool>> all;
        std::set<const LinuxKey*> added;
        for (const auto& row : kDefaults) {
            for (const auto& extra : kLinuxKeys)
                if (extra.keystrokes.empty() && extra.action == row.action &&
                    extra.context == row.context && added.insert(&extra).second)
                    all.emplace_back(
                        DefaultBinding{extra.linux_keystrokes, extra.action, extra.context}, true);
            const auto* moved =
                std::find_if(std::begin(kLinuxKeys), std::end(kLinuxKeys), [&](const LinuxKey& l) {
                    return l.keystrokes == row.keystrokes && l.action == row.action &&
                           l.context == row.context;
                });
            if (moved == std::end(kLinuxKeys))
                all.emplace_back(row, true);
            else if (moved->linux_keystrokes.empty())
                all.emplace_back(row, false);
            else
                all.emplace_back(DefaultBinding{moved->linux_keystrokes, row.action, row.context},
                                 true);
        }
        for (const auto& extra : kLinuxKeys)
            if (extra.keystrokes.empty() && !added.contains(&extra))
                all.emplace_back(
                    DefaultBinding{extra.linux_keystrokes, extra.action, extra.context}, true);
        std::vector<DefaultBinding> rows;
        for (const auto& [row, kept] : all)
            if (kept)
                rows.push_back(row);
        // Keys of the secondary rows and first keys of sequences, by context ("" global).
        std::set<std::pair<std::string, std::string>> secondary, prefixes;
        for (const auto& row : rows) {
            const std::string context(row.context.value_or(""));
            if (!spells_ctrl(row.keystrokes) && spells_secondary(row.keystrokes))
                if (auto keys = canonical_keys(row.keystrokes))
                    secondary.emplace(context, *keys);
            if (auto first = first_of_sequence(row.keystrokes))
                if (auto keys = canonical_keys(*first))
                    prefixes.emplace(context, *keys);
        }
        // Where the row holds, so does a row of its own context or a global one.
        auto held = [](const auto& set, const DefaultBinding& row, const std::string& keys) {
            return set.contains({"", keys}) ||
                   (row.context && set.contains({std::string(*row.context), keys}));
        };
        // A list's ctrl- row outranks a global secondary row by its depth.
        auto outranked = [&](const DefaultBinding& row, const std::string& keys) {
            if (is_list_context(row.context))
                return secondary.contains({std::string(*row.context), keys});
            return held(secondary, row, keys);
        };
        for (const auto& [row, kept] : all) {
            if (!kept) {
                out.dropped.push_back(row);
                continue;
            }
            const auto keys = canonical_keys(row.keystrokes);
            // A secondary row always outranks a ctrl- row of the same keys; and a key that
            // starts sequences, bound alone as well, would wait for the sequence timeout.
            const bool dead =
                keys && ((spells_ctrl(row.keystrokes) && outranked(row, *keys)) ||
                         (!first_of_sequence(row.keystrokes) && held(prefixes, row, *keys)));
            (dead ? out.dropped : out.kept).push_back(row);
        }
        return out;
    }();
    return table;
}

// One entry (default row or user entry) with the context its rows are bound in.
struct Entry {
    std::string keystrokes;
    std::string action;
    std::optional<std::string> context;
    bool from_user = false;
};

void append_user_entries(const UserKeys& keys, std::vector<Entry>& out) {
    for (const auto& [key, action] : keys) {
        auto parsed = parse_user_key(key);
        std::optional<std::string> context = std::move(parsed.context);
        if (!context)
            if (auto fallback = context_for_action(action))
                context = std::string(*fallback);
        out.push_back({std::move(parsed.keystrokes), action, std::move(context), true});
    }
}

std::vector<Entry> entries(const UserKeys& keys) {
    std::vector<Entry> out;
    for (const auto& row : platform_defaults())
        out.push_back({std::string(row.keystrokes), std::string(row.action),
                       row.context ? std::optional<std::string>(*row.context) : std::nullopt,
                       false});
    append_user_entries(keys, out);
    return out;
}

// A problem met, with the index of the entry it belongs to.
struct Problem {
    std::size_t entry = 0;
    std::string text;
};

// The rows of every entry, each tagged with the index of the entry it came from.
std::vector<std::pair<BindingRow, std::size_t>> checked_rows(const std::vector<Entry>& all,
                                                             const BindingChecks& checks,
                                                             std::vector<Problem>* errors) {
    std::vector<std::pair<BindingRow, std::size_t>> rows;
    for (std::size_t index = 0; index < all.size(); ++index) {
        const Entry& entry = all[index];
        for (const auto& spelling : spellings(entry.keystrokes)) {
            std::optional<std::string> problem;
            if (!is_unbind(entry.action)) {
                if (auto built = checks.action(entry.action); !built)
                    problem = fmt::format("unknown action `{}`: {}", entry.action,
                                          built.error().alternate());
            }
            if (!problem && entry.context) {
                if (auto parsed = checks.context(*entry.context); !parsed)
                    problem = fmt::format("bad context `{}`: {}", *entry.context,
                                          parsed.error().alternate());
            }
            if (!problem) {
                if (auto parsed = checks.keystrokes(spelling); !parsed)
                    problem =
                        fmt::format("bad keystroke `{}`: {}", spelling, parsed.error().alternate());
            }
            if (problem) {
                if (errors)
                    errors->push_back({index, std::move(*problem)});
                continue;
            }
            BindingRow row;
            row.keystrokes = entry.from_user ? user_spelling(spelling) : spelling;
            row.action = is_unbind(entry.action) ? std::string() : entry.action;
            row.context = entry.context;
            row.from_user = entry.from_user;
            rows.emplace_back(std::move(row), index);
        }
    }
    return rows;
}

} // namespace

std::span<const DefaultBinding> default_bindings() {
    return kDefaults;
}

std::span<const LinuxKey> linux_keys() {
    return kLinuxKeys;
}

std::span<const DefaultBinding> platform_defaults() {
    return platform_table().kept;
}

std::vector<DefaultBinding> dropped_defaults() {
    return platform_table().dropped;
}

bool is_unbind(std::string_view action) {
    return action.empty() || action == "none" || action == "null";
}

Status parse_keystrokes(std::string_view keystrokes) {
    const auto strokes = gui::Keystroke::split_sequence(keystrokes);
    if (strokes.empty())
        return fail("no keystroke given");
    for (auto stroke : strokes)
        if (auto parsed = gui::Keystroke::parse_explained(stroke); !parsed)
            return fail(parsed.error().message);
    return ok();
}

Status parse_context(std::string_view context) {
    if (auto parsed = gui::ContextPredicate::parse_explained(context); !parsed)
        return fail(parsed.error().message);
    return ok();
}

BindingChecks model_checks(std::function<bool(std::string_view)> is_action) {
    BindingChecks checks;
    checks.action = [is_action = std::move(is_action)](std::string_view name) -> Status {
        if (is_action(name))
            return ok();
        return fail(fmt::format("no action named `{}`", name));
    };
    checks.context = parse_context;
    checks.keystrokes = parse_keystrokes;
    return checks;
}

ParsedUserKey parse_user_key(std::string_view key) {
    const auto colon = key.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view before = key.substr(0, colon);
        const bool has_space =
            std::any_of(before.begin(), before.end(), [](char c) { return is_space(c); });
        if (!before.empty() && !has_space && before.front() >= 'A' && before.front() <= 'Z')
            return {std::string(trim(before)), std::string(trim(key.substr(colon + 1)))};
    }
    return {std::nullopt, std::string(trim(key))};
}

std::optional<std::string_view> context_for_action(std::string_view action) {
    const auto separator = action.find("::");
    const std::string_view ns = action.substr(0, separator);
    if (ns == "editor")
        return "Editor";
    if (ns == "picker")
        return "Picker";
    if (ns == "filetree")
        return "FileTree";
    if (ns == "preview")
        return "Preview";
    if (ns == "review")
        return "DiffView && !editing";
    return std::nullopt;
}

std::vector<std::string> spellings(std::string_view keystrokes) {
    static constexpr std::pair<char, char> shifted[] = {
        {'\'', '"'}, {',', '<'}, {'-', '_'}, {'.', '>'}, {'/', '?'},  {'0', ')'}, {'1', '!'},
        {'2', '@'},  {'3', '#'}, {'4', '$'}, {'5', '%'}, {'6', '^'},  {'7', '&'}, {'8', '*'},
        {'9', '('},  {';', ':'}, {'=', '+'}, {'[', '{'}, {'\\', '|'}, {']', '}'}, {'`', '~'},
    };
    std::vector<std::string> out{std::string(keystrokes)};
    std::string rewritten;
    bool changed = false;
    for (auto stroke : gui::Keystroke::split_sequence(keystrokes)) {
        if (!rewritten.empty())
            rewritten += ' ';
        const auto parts = gui::Keystroke::split(stroke);
        const bool has_shift = std::any_of(parts.modifiers.begin(), parts.modifiers.end(),
                                           [](auto m) { return ascii_iequals(m, "shift"); });
        const auto* pair = parts.key.size() == 1
                               ? std::find_if(std::begin(shifted), std::end(shifted),
                                              [&](auto p) { return p.first == parts.key[0]; })
                               : std::end(shifted);
        if (!has_shift || pair == std::end(shifted)) {
            rewritten += stroke;
            continue;
        }
        changed = true;
        for (auto modifier : parts.modifiers) {
            if (ascii_iequals(modifier, "shift"))
                continue;
            rewritten += modifier;
            rewritten += '-';
        }
        rewritten += pair->second;
    }
    if (changed)
        out.push_back(std::move(rewritten));
    return out;
}

Bindings bindings(const UserKeys& keys, const BindingChecks& checks) {
    Bindings out;
    std::vector<Problem> problems;
    for (auto& [row, index] : checked_rows(entries(keys), checks, &problems))
        out.rows.push_back(std::move(row));
    out.errors.reserve(problems.size());
    for (auto& problem : problems)
        out.errors.push_back(std::move(problem.text));
    return out;
}

std::vector<ListingRow> listing(const UserKeys& keys) {
    std::vector<ListingRow> rows;
    for (auto& entry : entries(keys))
        rows.push_back({std::move(entry.keystrokes), std::move(entry.action),
                        entry.context.value_or(std::string())});
    return rows;
}

std::optional<std::string> binding_for(const UserKeys& keys, std::string_view action,
                                       const BindingChecks& checks) {
    const auto all = entries(keys);
    const auto rows = checked_rows(all, checks, nullptr);

    // A row is live while no later row binds the same keys in the same context: with equal
    // contexts the later binding wins the dispatch, whatever its action (or an unbinding).
    std::map<std::pair<std::string, std::string>, std::size_t> last_row;
    std::vector<std::optional<std::string>> canonical(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        canonical[i] = canonical_keys(rows[i].first.keystrokes);
        if (canonical[i])
            last_row[{rows[i].first.context.value_or(""), *canonical[i]}] = i;
    }
    for (std::size_t i = rows.size(); i > 0; --i) {
        const auto& [row, index] = rows[i - 1];
        if (row.action != action || !canonical[i - 1])
            continue;
        if (last_row.at({row.context.value_or(""), *canonical[i - 1]}) == i - 1)
            return all[index].keystrokes;
    }
    return std::nullopt;
}

namespace {

// On Linux `secondary` is the Ctrl key, and the framework ranks a binding spelled with it
// above one spelled `ctrl-`, before the depth of their contexts. Binding every row in the one
// spelling leaves context depth, then bind order, to decide, as the rows assume.
std::string framework_spelling(std::string_view keystrokes) {
    return user_spelling(keystrokes);
}

} // namespace

BindingChecks gui_checks() {
    BindingChecks checks;
    checks.action = [](std::string_view name) -> Status {
        auto built = gui::ActionRegistry::build(name);
        if (!built)
            return fail(built.error().message);
        return ok();
    };
    checks.context = [](std::string_view context) -> Status {
        auto parsed = gui::ContextPredicate::parse(context);
        if (!parsed)
            return fail(parsed.error().message);
        return ok();
    };
    checks.keystrokes = [](std::string_view keystrokes) -> Status {
        auto parsed = gui::Keystroke::parse_sequence(keystrokes);
        if (!parsed)
            return fail(parsed.error().message);
        return ok();
    };
    return checks;
}

namespace {

// Enough of the problems to show what is wrong without flooding a log or a message: the first
// problem of each of the first few bad entries, then how many more entries are bad.
std::vector<std::string> summary(std::vector<Problem> problems, std::size_t entries) {
    constexpr std::size_t shown = 5;
    std::vector<std::string> out;
    std::vector<bool> seen(entries);
    std::size_t more = 0;
    for (auto& problem : problems) {
        if (seen[problem.entry])
            continue;
        seen[problem.entry] = true;
        if (out.size() < shown)
            out.push_back(std::move(problem.text));
        else
            ++more;
    }
    if (more > 0)
        out.push_back(fmt::format("… and {} more invalid key bindings", more));
    return out;
}

} // namespace

std::vector<std::string> install(const UserKeys& keys, gui::App& app) {
    const auto all = entries(keys);
    std::vector<Problem> problems;
    const auto rows = checked_rows(all, gui_checks(), &problems);
    std::vector<gui::KeyBinding> made;
    made.reserve(rows.size());
    for (const auto& [row, index] : rows) {
        std::unique_ptr<gui::Action> action;
        if (row.action.empty()) {
            action = std::make_unique<gui::Unbound>();
        } else {
            auto built = gui::ActionRegistry::build(row.action);
            if (!built) {
                problems.push_back({index, fmt::format("unknown action `{}`: {}", row.action,
                                                       built.error().message)});
                continue;
            }
            action = std::move(*built);
        }
        std::optional<std::string_view> context;
        if (row.context)
            context = *row.context;
        auto binding =
            gui::KeyBinding::make(framework_spelling(row.keystrokes), std::move(action), context);
        if (!binding) {
            problems.push_back({index, fmt::format("bad keystroke `{}`: {}", row.keystrokes,
                                                   binding.error().message)});
            continue;
        }
        made.push_back(std::move(*binding));
    }
    app.remove_all_key_bindings();
    app.add_key_bindings(std::move(made));
    return summary(std::move(problems), all.size());
}

namespace {

// One checked row reduced to what decides whether it still fires.
struct LiveRow {
    std::string context;
    std::optional<std::string> canonical;
    std::string action;
    std::size_t entry = 0;
};

std::vector<LiveRow> live_rows(const std::vector<Entry>& all) {
    std::vector<LiveRow> out;
    for (auto& [row, index] : checked_rows(all, gui_checks(), nullptr))
        out.push_back({row.context.value_or(""), canonical_keys(row.keystrokes),
                       std::move(row.action), index});
    return out;
}

// The default rows never change while the program runs (the catalogue and the parsers are
// fixed), so they are checked once; every look-up then checks only the user's entries.
struct CheckedDefaults {
    std::vector<Entry> entries;
    std::vector<LiveRow> rows;
    // For each (context, keys), the last default row binding them.
    std::map<std::pair<std::string, std::string>, std::size_t, std::less<>> last;
};

const CheckedDefaults& checked_defaults() {
    static const CheckedDefaults defaults = [] {
        CheckedDefaults out;
        out.entries = entries({});
        out.rows = live_rows(out.entries);
        for (std::size_t i = 0; i < out.rows.size(); ++i)
            if (out.rows[i].canonical)
                out.last[{out.rows[i].context, *out.rows[i].canonical}] = i;
        return out;
    }();
    return defaults;
}

} // namespace

std::optional<std::string> binding_for(const UserKeys& keys, std::string_view action) {
    const CheckedDefaults& defaults = checked_defaults();
    std::vector<Entry> user;
    append_user_entries(keys, user);
    const auto rows = live_rows(user);
    auto taken_by_user_after = [&](std::size_t first, const LiveRow& row) {
        for (std::size_t k = first; k < rows.size(); ++k)
            if (rows[k].canonical == row.canonical && rows[k].context == row.context)
                return true;
        return false;
    };
    // Same rule as the generic look-up: the last row of the action whose keys no later row
    // binds in the same context.
    for (std::size_t j = rows.size(); j > 0; --j) {
        const LiveRow& row = rows[j - 1];
        if (row.action == action && row.canonical && !taken_by_user_after(j, row))
            return user[row.entry].keystrokes;
    }
    for (std::size_t i = defaults.rows.size(); i > 0; --i) {
        const LiveRow& row = defaults.rows[i - 1];
        if (row.action != action || !row.canonical)
            continue;
        if (defaults.last.find(std::pair(row.context, *row.canonical))->second == i - 1 &&
            !taken_by_user_after(0, row))
            return defaults.entries[row.entry].keystrokes;
    }
    return std::nullopt;
}

std::string binding_caption(const Config& config, std::string_view action) {
    if (std::optional<std::string> keys = binding_for(config, action))
        return ui::pretty_keys(*keys);
    // The last default row of the action is the one the table means to win.
    const auto defaults = platform_defaults();
    for (auto row = defaults.rbegin(); row != defaults.rend(); ++row)
        if (row->action == action)
            return ui::pretty_keys(row->keystrokes);
    return std::string(action);
}

} // namespace kiv::keymap
