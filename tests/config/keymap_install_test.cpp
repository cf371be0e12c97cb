// Installing the key bindings into the UI framework and dispatching through them.
#include "config/keymap.h"

#include "recording_view.h"
#include "ui/key_caption.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace kiv;
using kiv::keymap::UserKeys;

namespace {

// An application with key bindings installed and one window whose view records the dispatched
// actions in `log`. Tests send keystrokes through press() and compare the names it returns;
// focus_editor() and focus_outside() choose which contexts those keystrokes meet.
struct Fixture {
    // Declared before the application and the window, so it is destroyed after both and outlives
    // the view that writes to it.
    std::vector<std::string> log;
    gui::TestApp t;
    gui::WindowRef<kiv::testing::RecordingView> w;

    // Installs the bindings, opens the window and ends with the editor focused, so a test that
    // wants the other focus must ask for it. Without an argument only the defaults are installed.
    explicit Fixture(const UserKeys& keys = {}) {
        errors = keymap::install(keys, t.app());
        w = kiv::testing::open_recording_window(t, log);
        focus_editor();
    }
    // Passes a pointer to member, so that one function can focus either handle of the view.
    void focus_editor() { focus(&kiv::testing::RecordingView::editor_focus); }
    void focus_outside() { focus(&kiv::testing::RecordingView::outer_focus); }
    void focus(gui::FocusHandle kiv::testing::RecordingView::*which) {
        (void)w.update(t.app(), [which](kiv::testing::RecordingView& v, gui::Window& win,
                                        gui::Context<kiv::testing::RecordingView>&) {
            (v.*which).focus(win);
        });
        // Lets pending work finish, so that keys sent next are dispatched with the new focus.
        t.run_until_parked();
    }
    // The actions that the keystrokes dispatched.
    std::vector<std::string> press(std::string_view keys) {
        // Drops what earlier calls recorded, so the result holds only the actions of these keys
        // and one fixture can serve many presses.
        log.clear();
        t.keystrokes(w, keys);
        t.advance_time(gui::Duration(1500)); // lets a pending sequence time out
        t.run_until_parked();
        return log;
    }
    // What install() returned, one message per line of the report. Empty when every entry was
    // accepted.
    std::vector<std::string> errors;
};

using Names = std::vector<std::string>;

} // namespace

TEST(KeymapInstall, every_default_row_installs_and_names_a_catalogue_action) {
    Fixture f;
    EXPECT_EQ(f.errors, Names{});
    std::set<std::string_view> catalogue(actions::catalogue().begin(), actions::catalogue().end());
    // A set, because an action may have several rows; the count below is of distinct actions.
    // Adding a default for an action that had none, or removing its last one, changes that number.
    std::set<std::string_view> bound;
    for (const auto& row : keymap::default_bindings()) {
        EXPECT_TRUE(catalogue.contains(row.action)) << row.action;
        bound.insert(row.action);
    }
    EXPECT_EQ(bound.size(), 213u);
    // Three rows have a second, shifted spelling.
    EXPECT_EQ(f.t.app().keymap().bindings().size(), keymap::platform_defaults().size() + 3);
}

TEST(KeymapInstall, default_keys_dispatch_their_actions_in_their_contexts) {
    Fixture f;
    // Bound for the whole workspace, so it works here and again below with the focus outside the
    // editor. Backspace belongs to the editor only and does nothing there.
    EXPECT_EQ(f.press("ctrl-s"), Names{"workspace::Save"});
    EXPECT_EQ(f.press("ctrl-shift-p"), Names{"workspace::ToggleCommandPalette"});
    // Two strokes form one sequence and give one action; the first stroke dispatches nothing by
    // itself.
    EXPECT_EQ(f.press("ctrl-k ctrl-t"), Names{"workspace::ToggleThemePicker"});
    EXPECT_EQ(f.press("backspace"), Names{"editor::Backspace"});
    f.focus_outside();
    EXPECT_EQ(f.press("backspace"), Names{});
    EXPECT_EQ(f.press("ctrl-s"), Names{"workspace::Save"});
}

TEST(KeymapInstall, user_entries_override_and_unbind) {
    // Three kinds of entry: a new action for default keys, `none` to switch keys off, and a
    // context before the colon that limits the binding to editors.
    Fixture f({{"secondary-s", "app::ToggleTheme"},
               {"secondary-w", "none"},
               {"Editor:cmd-j", "editor::Undo"}});
    EXPECT_EQ(f.errors, Names{});
    EXPECT_EQ(f.press("ctrl-s"), Names{"app::ToggleTheme"});
    EXPECT_EQ(f.press("ctrl-w"), Names{});
    // The entry was written with `cmd` and answers to Ctrl here. With the focus outside the
    // editor, the same keys do nothing.
    EXPECT_EQ(f.press("ctrl-j"), Names{"editor::Undo"});
    f.focus_outside();
    EXPECT_EQ(f.press("ctrl-j"), Names{});
    // Once its keys are switched off, an action must not be shown with them in hints either, so
    // the lookup gives nothing.
    EXPECT_EQ(keymap::binding_for(UserKeys{{"secondary-w", "none"}}, "pane::CloseTab"),
              std::nullopt);
}

TEST(KeymapInstall, a_users_ctrl_spelling_overrides_a_secondary_default) {
    // The default is spelled `secondary-s` and the user's entry `ctrl-s`. Both mean the same keys
    // here, so the override has to work on the keys and not on the spelling.
    Fixture f(UserKeys{{"ctrl-s", "app::ToggleTheme"}});
    EXPECT_EQ(f.press("ctrl-s"), Names{"app::ToggleTheme"});
}

TEST(KeymapInstall, a_global_unbinding_leaves_a_narrower_binding_of_the_keys_alone) {
    // ctrl-e moves to the line end in editors; switching it off globally must not reach in.
    const UserKeys keys = {{"ctrl-e", "none"}};
    // The entry has no context and so applies globally, while the default for these keys is bound
    // in the editor, which is the narrower context and wins.
    Fixture f(keys);
    EXPECT_EQ(f.press("ctrl-e"), Names{"editor::MoveToEndOfLine"});
    // The hint must agree with the dispatch above: the keys still work in the editor, so they are
    // still named.
    EXPECT_EQ(keymap::binding_for(keys, "editor::MoveToEndOfLine"), "ctrl-e");
}

TEST(KeymapInstall, reinstalling_replaces_every_binding) {
    Fixture f(UserKeys{{"secondary-s", "app::ToggleTheme"}});
    // A second install starts from the defaults again. Were the bindings added to the old ones,
    // the user's override from the first install could still answer to ctrl-s.
    EXPECT_EQ(keymap::install(UserKeys{}, f.t.app()), Names{});
    EXPECT_EQ(f.press("ctrl-s"), Names{"workspace::Save"});
}

TEST(KeymapInstall, bad_entries_give_the_framework_messages_and_are_skipped) {
    // Three bad entries, each wrong in a different part, and a good one that must still be
    // installed.
    Fixture f({{"cmd-y", "nope::Nope"},
               {"Bad&&:cmd-x", "workspace::Save"},
               {"cmd-!!", "workspace::Save"},
               {"cmd-u", "workspace::Save"}});
    // Asserted because the lines below index the vector. The messages do not follow the order
    // written above: `cmd-y` comes first there, but its message is last. That matches the byte
    // order of the keys, `Bad&&:cmd-x`, `cmd-!!`, `cmd-y`.
    ASSERT_EQ(f.errors.size(), 3u);
    EXPECT_TRUE(f.errors[0].starts_with("bad context `Bad&&`: ")) << f.errors[0];
    EXPECT_TRUE(f.errors[1].starts_with("bad keystroke `cmd-!!`: ")) << f.errors[1];
    EXPECT_EQ(f.errors[2], "unknown action `nope::Nope`: no action named `nope::Nope`");
    EXPECT_EQ(f.press("ctrl-u"), Names{"workspace::Save"});
}

TEST(KeymapInstall, many_bad_entries_give_the_first_five_and_a_count) {
    UserKeys keys;
    // Makes `alt-f1` to `alt-f7`, each bound to an unknown action with the same digit, so that the
    // messages show which entries were reported.
    for (char n = '1'; n <= '7'; ++n)
        keys.emplace(std::string("alt-f") + n, std::string("nope::Nope") + n);
    keys.emplace("secondary-shift-/", "nope::Shifted"); // two spellings, one entry
    keys.emplace("cmd-u", "workspace::Save");
    Fixture f(keys);
    // Seven function keys and the shifted entry make eight bad entries. Five are spelled out and
    // three counted; counting both spellings of the shifted one would give four.
    const Names want = {
        "unknown action `nope::Nope1`: no action named `nope::Nope1`",
        "unknown action `nope::Nope2`: no action named `nope::Nope2`",
        "unknown action `nope::Nope3`: no action named `nope::Nope3`",
        "unknown action `nope::Nope4`: no action named `nope::Nope4`",
        "unknown action `nope::Nope5`: no action named `nope::Nope5`",
        "… and 3 more invalid key bindings",
    };
    EXPECT_EQ(f.errors, want);
    // The good entry works although the bad ones outnumber it and the report was cut short.
    EXPECT_EQ(f.press("ctrl-u"), Names{"workspace::Save"});
}

namespace {

// Whether the framework holds a binding of `action` to exactly these keys.
bool installed(const gui::App& app, std::string_view action, std::string_view keys) {
    auto built = gui::ActionRegistry::build(action);
    // The placeholder action is never run. Building a binding is a way to get the keys parsed, so
    // that strokes are compared and not two spellings of them.
    auto wanted = gui::KeyBinding::make(keys, std::make_unique<gui::Unbound>());
    if (!built || !wanted)
        return false;
    // An action can have several bindings, and it is enough that one of them has the wanted
    // strokes.
    for (const auto* binding : app.bindings_for(**built))
        if (binding->keystrokes() == wanted->keystrokes())
            return true;
    return false;
}

// For a hint of a global or editor binding: whether those keys, pressed where the binding
// holds, reach the action first.
bool wins_where_it_holds(const gui::App& app, const UserKeys& keys, std::string_view action,
                         const std::string& hint) {
    // Filled from the listing row that has both this action and this hint. An empty string stands
    // for a global binding.
    std::optional<std::string> context;
    for (const auto& row : keymap::listing(keys))
        if (row.action == action && row.keystrokes == hint)
            context = row.context;
    // Contexts run from the outermost to the innermost, so the editor goes after the workspace. A
    // global binding is tried with the workspace alone.
    std::vector<gui::KeyContext> stack = {gui::KeyContext::parse("Workspace")};
    if (context == "Editor")
        stack.push_back(gui::KeyContext::parse("Editor"));
    else if (context != "")
        return true; // views of other areas; covered by `installed`
    auto built = gui::ActionRegistry::build(action);
    auto strokes = gui::Keystroke::parse_sequence(hint);
    if (!built || !strokes)
        return false;
    // Being among the candidates is not enough: the first one is what the keys run, so another
    // action ahead of it makes the hint misleading.
    auto match = app.keymap().match(*strokes, stack);
    return !match.candidates.empty() && match.candidates.front()->action().equals(**built);
}

} // namespace

TEST(KeymapInstall, every_hint_names_keys_that_are_really_bound) {
    // The second table takes keys away from some actions and gives others new ones, which is where
    // a hint could go on naming keys that now do something else.
    const UserKeys tables[] = {
        {},
        {{"secondary-w", "none"}, {"secondary-p", "workspace::Save"}, {"ctrl-tab", "none"}},
    };
    for (const auto& keys : tables) {
        // A new application for each table, so that no binding of the previous one can make a hint
        // look valid.
        gui::TestApp t;
        ASSERT_EQ(keymap::install(keys, t.app()), Names{});
        int hinted = 0;
        for (auto action : actions::catalogue()) {
            // No hint is a valid answer, for an action without keys or with its keys switched off;
            // such actions are skipped here.
            auto hint = keymap::binding_for(keys, action);
            if (!hint)
                continue;
            ++hinted;
            EXPECT_TRUE(installed(t.app(), action, *hint)) << action << " " << *hint;
            EXPECT_TRUE(wins_where_it_holds(t.app(), keys, action, *hint))
                << action << " " << *hint;
        }
        // Keeps the test from passing on nothing: if the lookup stopped giving hints, every action
        // would be skipped above and no check would run.
        EXPECT_GT(hinted, 150);
    }
}

TEST(KeymapInstall, the_quick_look_up_answers_as_the_full_listing_does) {
    // The tables stress the places where a shortcut could differ from the full check: keys taken
    // over by another action, unknown actions, a context that does not parse, two keys for one
    // action, and a key written with a trailing space.
    const UserKeys tables[] = {
        {},
        {{"secondary-w", "none"}, {"secondary-p", "workspace::Save"}, {"ctrl-e", "none"}},
        {{"Editor:cmd-s", "editor::Undo"}, {"cmd-k", "review::Refresh"}, {"cmd-j", "nope::Nope"}},
        {{"secondary-alt-left", "none"}, {"secondary-{", "none"}, {"Bad&&:cmd-x", "app::Quit"}},
        {{"cmd-1", "pane::NextTab"}, {"cmd-2", "pane::NextTab"}, {"cmd-1 ", "none"}},
    };
    // Goes through the whole catalogue for each table, not only the actions it names, since an
    // entry also affects the actions whose default keys it takes.
    for (const auto& keys : tables)
        for (auto action : actions::catalogue())
            EXPECT_EQ(keymap::binding_for(keys, action),
                      keymap::binding_for(keys, action, keymap::gui_checks()))
                << action;
}

// Works in three steps: every default action of this platform has some binding, no two actions
// share the same keys in the same context, and no single key is also the start of a sequence where
// both would hold.
TEST(KeymapInstall, every_defaulted_action_keeps_keys_that_clash_with_no_other_default) {
    gui::TestApp t;
    ASSERT_EQ(keymap::install(UserKeys{}, t.app()), Names{});
    for (const auto& row : keymap::default_bindings()) {
        auto built = gui::ActionRegistry::build(row.action);
        ASSERT_TRUE(built) << row.action;
        // What this platform leaves out altogether (hiding the application on Linux).
        if (std::ranges::none_of(keymap::platform_defaults(),
                                 [&](const auto& r) { return r.action == row.action; }))
            continue;
        EXPECT_FALSE(t.app().bindings_for(**built).empty()) << row.action << " has no keys";
    }
    // The installed bindings follow the checked rows one for one; the rows know the contexts.
    const auto rows = keymap::bindings(UserKeys{}, keymap::gui_checks()).rows;
    // From here on this name hides the helper function above; it is the list of bindings that the
    // framework holds.
    const auto& installed = t.app().keymap().bindings();
    // The loop below pairs rows and bindings by index, so with different sizes it would read past
    // the end or compare unrelated entries.
    ASSERT_EQ(rows.size(), installed.size());
    // Maps context and full keys to the action, with an empty context for global rows. `starts`
    // holds the same kind of pair for the first stroke of each longer sequence.
    std::map<std::pair<std::string, std::string>, std::string> single;
    std::set<std::pair<std::string, std::string>> starts;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string context = rows[i].context.value_or("");
        const auto& strokes = installed[i].keystrokes();
        const std::string keys = installed[i].keystrokes_text();
        // Takes the text up to the first space, so `ctrl-k ctrl-t` gives `ctrl-k`. It is built
        // into a binding again to get the framework's own spelling, the one used for the keys it
        // is compared with.
        if (strokes.size() > 1) {
            starts.emplace(context, gui::KeyBinding::make(
                                        rows[i].keystrokes.substr(0, rows[i].keystrokes.find(' ')),
                                        std::make_unique<gui::Unbound>())
                                        ->keystrokes_text());
        }
        // emplace leaves an existing entry alone, so when `fresh` is false `at` still names the
        // earlier action and the message can show both.
        auto [at, fresh] = single.emplace(std::pair(context, keys), rows[i].action);
        EXPECT_TRUE(fresh) << keys << " in `" << context << "`: " << at->second << " and "
                           << rows[i].action;
    }
    // A key that starts sequences, bound alone where they hold, would wait for the timeout.
    for (const auto& [where, action] : single) {
        const auto& [context, keys] = where;
        // Looks in two places: a sequence without a context holds everywhere, so it clashes with a
        // key in any context, while one with a context is checked against keys of that same
        // context.
        EXPECT_FALSE(starts.contains({"", keys}) || starts.contains({context, keys}))
            << keys << " (" << action << ") in `" << context << "` also starts sequences";
    }
}

TEST(KeymapInstall, ctrl_k_in_an_editor_only_starts_sequences) {
    gui::TestApp t;
    ASSERT_EQ(keymap::install(UserKeys{}, t.app()), Names{});
    const std::vector<gui::KeyContext> stack = {gui::KeyContext::parse("Workspace"),
                                                gui::KeyContext::parse("Editor")};
    // Sends only the first stroke of the sequences to the matcher, with no timeout involved, to
    // see the state between two strokes.
    auto match = t.app().keymap().match(*gui::Keystroke::parse_sequence("ctrl-k"), stack);
    // More strokes are awaited and no action is ready. A candidate here would mean that a lone
    // ctrl-k is bound too and has to wait until the sequence times out.
    EXPECT_TRUE(match.pending);
    EXPECT_TRUE(match.candidates.empty());
}

TEST(KeymapInstall, linux_keys_replace_the_macos_ctrl_keys_that_clash) {
    if (ui::native_key_platform != ui::KeyPlatform::Linux)
        GTEST_SKIP() << "secondary is Ctrl only on Linux";
    Fixture f;
    // An empty action means that the keys must dispatch nothing. All rows are pressed with the
    // editor focused, as the fixture leaves it.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"alt-up", "editor::MoveLineUp"},
        {"alt-down", "editor::MoveLineDown"},
        {"alt-shift-right", "editor::SelectLargerSyntaxNode"},
        {"ctrl-up", "editor::MoveToPreviousParagraph"},
        {"ctrl-shift-down", "editor::SelectToNextParagraph"},
        {"ctrl-home", "editor::MoveToBeginning"},
        {"ctrl-shift-end", "editor::SelectToEnd"},
        {"ctrl-g", "editor::GoToLine"},
        {"ctrl-i", ""},
        {"f3", "editor::FindNext"},
        {"alt-l", "editor::CenterCursor"},
        {"ctrl-k", ""},
        {"alt-0", "workspace::FocusSidebar"},
        {"ctrl-0", "app::ZoomReset"},
        // Ctrl works by word, Home and End by line.
        {"ctrl-left", "editor::MoveToPreviousWordStart"},
        {"ctrl-shift-right", "editor::SelectToNextWordEnd"},
        {"ctrl-backspace", "editor::DeleteToPreviousWordStart"},
        {"ctrl-delete", "editor::DeleteToNextWordEnd"},
        {"ctrl-shift-backspace", "editor::DeleteToBeginningOfLine"},
        {"home", "editor::MoveToBeginningOfLine"},
        {"shift-end", "editor::SelectToEndOfLine"},
        {"ctrl-h", "editor::Replace"},
        {"ctrl-y", "editor::Redo"},
        {"ctrl-shift-z", "editor::Redo"},
        // Alt+F and Alt+V are the menus'.
        {"alt-f", ""},
        {"alt-v", ""},
    };
    for (const auto& [keys, action] : cases)
        EXPECT_EQ(f.press(keys), action.empty() ? Names{} : Names{std::string(action)}) << keys;
}

namespace {

// The context stack where a row of `context` holds: a focused editor for editor rows, the
// focused view itself for the others.
std::vector<gui::KeyContext> stack_for(std::optional<std::string_view> context) {
    // The innermost context comes last. A global row has none, so its stack ends at the pane.
    std::vector<gui::KeyContext> stack = {gui::KeyContext::parse("Workspace"),
                                          gui::KeyContext::parse("Pane")};
    if (context)
        stack.push_back(gui::KeyContext::parse(*context));
    return stack;
}

// The action the keys reach first in `stack`, empty when none.
std::string reached(const gui::App& app, std::string_view keys,
                    const std::vector<gui::KeyContext>& stack) {
    // Takes the first candidate, which is the one the keys would run. The sequence is dereferenced
    // unchecked, so callers must pass keys that parse.
    auto m = app.keymap().match(*gui::Keystroke::parse_sequence(keys), stack);
    return m.candidates.empty() ? "" : std::string(m.candidates.front()->action().name());
}

} // namespace

TEST(KeymapInstall, every_linux_difference_holds_where_its_row_does) {
    if (ui::native_key_platform != ui::KeyPlatform::Linux)
        GTEST_SKIP() << "the table is the Linux one";
    gui::TestApp t;
    ASSERT_EQ(keymap::install(UserKeys{}, t.app()), Names{});
    // Guards against a table that is empty or badly cut, with which the loop below would pass
    // without checking much.
    ASSERT_GT(keymap::linux_keys().size(), 40u);
    // Either side of a row can be empty: without macOS keys there is nothing that must have
    // stopped working, and without Linux keys the action only loses its old ones.
    for (const auto& row : keymap::linux_keys()) {
        const auto stack = stack_for(row.context);
        const std::string what = std::string(row.keystrokes) + " " + std::string(row.action);
        // The Linux keys reach the action.
        if (!row.linux_keystrokes.empty()) {
            EXPECT_EQ(reached(t.app(), row.linux_keystrokes, stack), row.action) << what;
        }
        // The macOS keys no longer do, unless Linux gives them to the action again.
        const bool rebound = std::ranges::any_of(keymap::linux_keys(), [&](const auto& other) {
            // Looks through the whole table, since the keys may come back through a different row
            // of the same action. In that case they rightly still reach it.
            return other.action == row.action && other.linux_keystrokes == row.keystrokes;
        });
        if (!row.keystrokes.empty() && !rebound) {
            // Only this action is ruled out. The keys may well run another one now, which is often
            // why they were changed.
            EXPECT_NE(reached(t.app(), row.keystrokes, stack), row.action) << what;
        }
        // A one-line field in the row's view reaches the same action.
        if (row.context == "Editor" && !row.linux_keystrokes.empty()) {
            // Builds a picker with its query field: workspace, pane, picker and, innermost, an
            // editor marked as a text field.
            auto field_stack = stack_for("Picker");
            field_stack.push_back(gui::KeyContext::parse("Editor"));
            field_stack.back().text_field();
            const std::string in_field = reached(t.app(), row.linux_keystrokes, field_stack);
            // The picker may claim the keys for itself, which is allowed. Only when an editor
            // action answers must it be the one of this row.
            if (in_field.starts_with("editor::")) {
                EXPECT_EQ(in_field, row.action) << what << " in a one-line field";
            }
        }
    }
}

TEST(KeymapInstall, a_focused_lists_keys_win_over_its_field_and_the_workspace_on_linux) {
    if (ui::native_key_platform != ui::KeyPlatform::Linux)
        GTEST_SKIP() << "secondary is Ctrl only on Linux";
    gui::TestApp t;
    ASSERT_EQ(keymap::install(UserKeys{}, t.app()), Names{});
    auto ctx = [](std::string_view c) { return gui::KeyContext::parse(c); };
    // A one-line field is an editor context with an extra mark. The trace input below goes without
    // the mark, and that is why Enter confirms in the query but breaks the line there.
    gui::KeyContext field = ctx("Editor");
    field.text_field();
    using Stack = std::vector<gui::KeyContext>;
    // In each stack the last context is the focused one. Here that is the field, yet ctrl-p must
    // go to the picker around it and not to the workspace's file finder.
    const Stack query = {ctx("Workspace"), ctx("Pane"), ctx("Picker"), field};
    const Stack trace_list = {ctx("Workspace"), ctx("Pane"), ctx("TraceView")};
    const Stack trace_input = {ctx("Workspace"), ctx("Pane"), ctx("TraceView"), ctx("Editor")};
    const Stack worktrees = {ctx("Workspace"), ctx("Pane"), ctx("WorktreeView")};
    const Stack editor = {ctx("Workspace"), ctx("Pane"), ctx("Editor")};
    const Stack tree = {ctx("Workspace"), ctx("FileTree")};
    // `where` only names the stack in failure messages; `stack` points at one of the locals above,
    // which outlive the loop.
    const struct {
        const Stack* stack;
        const char* where;
        const char* keys;
        const char* action;
    } cases[] = {
        {&query, "query", "ctrl-p", "picker::SelectPrevious"},
        {&query, "query", "ctrl-n", "picker::SelectNext"},
        {&query, "query", "up", "picker::SelectPrevious"},
        {&query, "query", "tab", "picker::SelectNext"},
        {&query, "query", "enter", "picker::Confirm"},
        {&query, "query", "ctrl-enter", "picker::ConfirmSplit"},
        {&query, "query", "escape", "picker::Dismiss"},
        {&query, "query", "ctrl-home", "picker::SelectFirst"},
        {&query, "query", "ctrl-end", "picker::SelectLast"},
        // The field keeps the keys it edits with.
        {&query, "query", "home", "editor::MoveToBeginningOfLine"},
        {&query, "query", "end", "editor::MoveToEndOfLine"},
        {&query, "query", "backspace", "editor::Backspace"},
        {&query, "query", "ctrl-shift-p", "workspace::ToggleCommandPalette"},
        {&trace_list, "trace list", "ctrl-p", "picker::SelectPrevious"},
        {&trace_list, "trace list", "ctrl-n", "picker::SelectNext"},
        {&trace_list, "trace list", "enter", "picker::Confirm"},
        {&trace_list, "trace list", "escape", "workspace::FocusEditor"},
        // The trace input is a full editor: line breaks and caret moves stay its own.
        {&trace_input, "trace input", "enter", "editor::Newline"},
        {&trace_input, "trace input", "up", "editor::MoveUp"},
        {&trace_input, "trace input", "ctrl-enter", "editor::NewlineBelow"},
        {&trace_input, "trace input", "ctrl-n", "picker::SelectNext"},
        {&worktrees, "worktrees", "ctrl-p", "picker::SelectPrevious"},
        {&worktrees, "worktrees", "ctrl-n", "picker::SelectNext"},
        {&worktrees, "worktrees", "ctrl-enter", "picker::ConfirmSplit"},
        {&worktrees, "worktrees", "r", "review::Refresh"},
        // Elsewhere the same keys stay the workspace's.
        {&editor, "editor", "ctrl-p", "workspace::ToggleFileFinder"},
        {&editor, "editor", "ctrl-n", "workspace::NewFile"},
        {&tree, "tree", "ctrl-n", "filetree::NewFileHere"},
        {&tree, "tree", "ctrl-p", "workspace::ToggleFileFinder"},
    };
    for (const auto& c : cases) {
        auto m = t.app().keymap().match(*gui::Keystroke::parse_sequence(c.keys), *c.stack);
        // Ends the test for want of a candidate, because the next line reads the first one.
        ASSERT_FALSE(m.candidates.empty()) << c.keys << " in the " << c.where;
        EXPECT_EQ(m.candidates.front()->action().name(), c.action)
            << c.keys << " in the " << c.where;
    }
}
