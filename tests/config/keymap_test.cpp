/*
 * Checks the key-binding rules from the default rows up to the caption a hint shows. The parsers
 * are tested alone first, then the layers built on them: user entries follow the defaults, later
 * rows take keys from earlier ones, and an unbinding is a row of its own. Those layers are mostly
 * fed a small UserKeys map, with checks() deciding which action names exist. Tests that rely on
 * secondary being Ctrl skip themselves on other platforms. Many expectations compare exact rows,
 * messages and order, so changing a default can break several tests at once.
 */
#include "config/keymap.h"

#include "ui/key_caption.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace kiv::keymap {
namespace {

// Every action the defaults name, plus a few the tests bind by hand.
BindingChecks checks() {
    // Built on the first call and kept for the whole run. The transparent std::less<> lets
    // contains() look up a string_view without making a std::string.
    static const std::set<std::string, std::less<>> names = [] {
        std::set<std::string, std::less<>> out = {"app::ToggleTheme", "editor::SortLines"};
        for (const auto& row : default_bindings())
            out.emplace(row.action);
        return out;
    }();
    // The set is static, so the lambda needs no capture and the returned checks stay usable after
    // this function has returned.
    return model_checks([](std::string_view name) { return names.contains(name); });
}

// Asks binding_for with the test's own action names; nullopt means the action has no live keys.
std::optional<std::string> bound(const UserKeys& keys, std::string_view action) {
    return binding_for(keys, action, checks());
}

TEST(Defaults, every_row_parses) {
    // Counted before any platform filtering, so the number holds everywhere. Adding or removing a
    // default row means updating it by hand.
    EXPECT_EQ(default_bindings().size(), 283u);
    EXPECT_EQ(default_bindings().front().action, "app::Quit");
    EXPECT_EQ(default_bindings().back().action, "editor::SelectAll");
    // With no user entries the result holds default rows alone. Comparing the errors with an empty
    // vector, rather than asking empty(), makes a failure print the messages.
    const auto result = bindings({}, checks());
    EXPECT_EQ(result.errors, std::vector<std::string>{});
    // Three default rows have a second, shifted spelling.
    EXPECT_EQ(result.rows.size(), platform_defaults().size() + 3);
}

TEST(Defaults, on_linux_a_ctrl_row_under_a_secondary_row_is_dropped) {
    if (ui::native_key_platform != ui::KeyPlatform::Linux)
        GTEST_SKIP() << "secondary is Ctrl only on Linux";
    // Each row is flattened to "keystrokes action context". A row without a context keeps the
    // trailing space, as in "secondary-h app::Hide ".
    std::vector<std::string> dropped;
    for (const auto& row : dropped_defaults())
        dropped.push_back(std::string(row.keystrokes) + " " + std::string(row.action) + " " +
                          std::string(row.context.value_or("")));
    // The rows whose actions would be left without keys take Linux keys instead (checked where
    // they are installed); ctrl-k only starts sequences.
    const std::vector<std::string> want = {
        "secondary-h app::Hide ",
        "secondary-alt-h app::HideOthers ",
        "ctrl-b editor::MoveLeft Editor",
        "ctrl-f editor::MoveRight Editor",
        "ctrl-p editor::MoveUp Editor",
        "ctrl-n editor::MoveDown Editor",
        "alt-b editor::MoveToPreviousWordStart Editor",
        "alt-f editor::MoveToNextWordEnd Editor",
        "secondary-left editor::MoveToBeginningOfLine Editor",
        "secondary-right editor::MoveToEndOfLine Editor",
        "ctrl-a editor::MoveToBeginningOfLine Editor",
        "secondary-shift-left editor::SelectToBeginningOfLine Editor",
        "secondary-shift-right editor::SelectToEndOfLine Editor",
        "secondary-up editor::MoveToBeginning Editor",
        "secondary-down editor::MoveToEnd Editor",
        "ctrl-v editor::PageDown Editor",
        "alt-v editor::PageUp Editor",
        "ctrl-h editor::Backspace Editor",
        "ctrl-d editor::Delete Editor",
        "ctrl-k editor::DeleteToEndOfLine Editor",
        "ctrl-secondary-space editor::ShowCharacterPalette Editor",
    };
    // Compared as ordered lists, so a different order fails just as a missing or extra row does.
    EXPECT_EQ(dropped, want);
    // Rows whose secondary twin lives in another context keep working where it does not.
    EXPECT_EQ(bound({}, "review::NextSymbol"), "ctrl-]");
    // On Linux ctrl-secondary-space asks for Ctrl twice. With that row dropped the action has no
    // keys left.
    EXPECT_EQ(bound({}, "editor::ShowCharacterPalette"), std::nullopt);
}

TEST(Defaults, on_linux_no_two_rows_of_one_context_share_keys) {
    if (ui::native_key_platform != ui::KeyPlatform::Linux)
        GTEST_SKIP() << "secondary is Ctrl only on Linux";
    // The Linux caption names the physical keys, aliases and modifier order merged.
    std::map<std::pair<std::string, std::string>, std::string> seen;
    for (const auto& row : platform_defaults()) {
        // Contexts are compared as text, so a clash is found only between rows whose context is
        // spelled the same. Two global rows meet under the empty string.
        const std::pair<std::string, std::string> key{std::string(row.context.value_or("")),
                                                      ui::pretty_keys(row.keystrokes)};
        // On a duplicate, emplace leaves the first entry in place, so at->second names the earlier
        // action and row.action the later one in the message.
        auto [at, fresh] = seen.emplace(key, std::string(row.action));
        EXPECT_TRUE(fresh) << key.second << " in \"" << key.first << "\": " << at->second << " and "
                           << row.action;
    }
}

TEST(Defaults, on_linux_keys_the_desktops_take_are_left_to_them) {
    if (ui::native_key_platform != ui::KeyPlatform::Linux)
        GTEST_SKIP() << "the desktops' keys matter only on Linux";
    // Terminal, screen lock, log out, the X session, workspaces and moving the window to one,
    // virtual terminals, window switching and the window menu; and the menu bar's own keys.
    std::set<std::string> taken;
    // Written as captions because the lookup below uses what pretty_keys returns. The modifier
    // order has to match: an entry such as Shift+Ctrl+Alt+Up would match nothing and the check
    // would pass unnoticed.
    for (auto caption : ui::split_keystrokes(
             "Ctrl+Alt+T Ctrl+Alt+L Ctrl+Alt+Delete Ctrl+Alt+Backspace Ctrl+Alt+Left "
             "Ctrl+Alt+Right Ctrl+Alt+Up Ctrl+Alt+Down Ctrl+Alt+Shift+Left Ctrl+Alt+Shift+Right "
             "Ctrl+Alt+Shift+Up Ctrl+Alt+Shift+Down Alt+Tab Alt+Shift+Tab Alt+Space Ctrl+Esc "
             "Alt+F Alt+E Alt+V Alt+G Alt+H F10"))
        taken.emplace(caption);
    // Adds 24 captions, F1 to F12 under both Ctrl+Alt and Ctrl; with Alt alone just the five keys
    // of the next loop are taken.
    for (int f = 1; f <= 12; ++f) {
        taken.insert("Ctrl+Alt+F" + std::to_string(f));
        taken.insert("Ctrl+F" + std::to_string(f));
    }
    for (int f : {1, 2, 4, 7, 8})
        taken.insert("Alt+F" + std::to_string(f));
    for (const auto& row : platform_defaults()) {
        // Every stroke of a sequence reaches the desktop first.
        for (auto stroke : ui::split_keystrokes(row.keystrokes)) {
            const std::string caption = ui::pretty_keys(stroke);
            EXPECT_FALSE(taken.contains(caption)) << row.keystrokes << " " << row.action;
            // Super is refused in any combination, not only in those listed above.
            EXPECT_EQ(caption.find("Super"), std::string::npos)
                << row.keystrokes << " " << row.action;
        }
    }
    const struct {
        const char* action;
        const char* keys;
    } moved[] = {
        {"workspace::ToggleFileHistory", "Ctrl+Shift+H"},
        {"workspace::Push", "Ctrl+Alt+PgUp"},
        {"workspace::Pull", "Ctrl+Alt+PgDn"},
        {"pane::NextTab", "Ctrl+PgDn"},
        {"pane::PreviousTab", "Ctrl+PgUp"},
    };
    for (const auto& m : moved) {
        const auto keys = bound({}, m.action);
        // Stops the test here, because the next line dereferences the optional.
        ASSERT_TRUE(keys) << m.action;
        EXPECT_EQ(ui::pretty_keys(*keys), m.keys) << m.action;
        // Global keys that no view's own binding shadows.
        for (const auto& row : platform_defaults()) {
            // The action's own row is meant to have these keys, so it is left out. Rows of other
            // actions count whatever their context.
            if (row.action != m.action) {
                EXPECT_NE(ui::pretty_keys(row.keystrokes), m.keys) << row.action;
            }
        }
    }
}

TEST(Defaults, on_linux_no_key_hides_the_application) {
    if (ui::native_key_platform != ui::KeyPlatform::Linux)
        GTEST_SKIP() << "hiding the application is a macOS facility";
    // Ctrl+H minimised every window from a picker's query field.
    for (const auto& row : platform_defaults()) {
        // The check is on the action, not on Ctrl+H, so moving either action to other keys on
        // Linux would fail too.
        EXPECT_NE(row.action, "app::Hide") << row.keystrokes;
        EXPECT_NE(row.action, "app::HideOthers") << row.keystrokes;
    }
}

// The prefix is judged before trimming. The leading spaces of "  DiffView:  cmd-k  " cost it the
// context, and the whole text is kept with its ends trimmed; without them the same text splits
// into "DiffView" and "cmd-k". "Picker:" still splits, leaving empty keystrokes, which
// parse_keystrokes refuses.
TEST(ParseUserKey, a_context_needs_a_capital_and_no_space) {
    const struct {
        const char* key;
        ParsedUserKey want;
    } cases[] = {
        {"Editor:cmd-s", {"Editor", "cmd-s"}},
        {"editor:cmd-s", {std::nullopt, "editor:cmd-s"}},
        {"cmd-:", {std::nullopt, "cmd-:"}},
        {"ctrl-x:", {std::nullopt, "ctrl-x:"}},
        {"  DiffView:  cmd-k  ", {std::nullopt, "DiffView:  cmd-k"}},
        {"DiffView:  cmd-k  ", {"DiffView", "cmd-k"}},
        {"Editor :cmd-s", {std::nullopt, "Editor :cmd-s"}},
        {":x", {std::nullopt, ":x"}},
        {"Picker:", {"Picker", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_user_key(c.key), c.want) << c.key;
}

TEST(ContextForAction, by_namespace) {
    EXPECT_EQ(context_for_action("editor::Undo"), "Editor");
    EXPECT_EQ(context_for_action("picker::Confirm"), "Picker");
    EXPECT_EQ(context_for_action("filetree::Rename"), "FileTree");
    EXPECT_EQ(context_for_action("preview::ScrollUp"), "Preview");
    EXPECT_EQ(context_for_action("review::Refresh"), "DiffView && !editing");
    // Without "::" the whole name is taken as the namespace, so a bare "review" gets a context.
    EXPECT_EQ(context_for_action("review"), "DiffView && !editing");
    // No context means the binding is global.
    EXPECT_EQ(context_for_action("workspace::Save"), std::nullopt);
    // Namespaces are matched with case, so a capital E finds nothing.
    EXPECT_EQ(context_for_action("Editor::Undo"), std::nullopt);
    EXPECT_EQ(context_for_action("none"), std::nullopt);
}

// The keys as written come first; the second form drops shift and names the character it gives, so
// secondary-shift-= adds secondary-+. In a sequence only the shifted stroke changes. Letters get
// no second form, nor does shift-}, whose key is already the shifted character. In shift-- the
// last dash is the key, giving "_", while secondary-- has no shift to drop.
TEST(Spellings, shifted_punctuation_gets_a_second_spelling) {
    using S = std::vector<std::string>;
    const struct {
        const char* keys;
        S want;
    } cases[] = {
        {"secondary-shift-]", {"secondary-shift-]", "secondary-}"}},
        {"secondary-shift-=", {"secondary-shift-=", "secondary-+"}},
        {"shift-/", {"shift-/", "?"}},
        {"secondary-k shift-1", {"secondary-k shift-1", "secondary-k !"}},
        {"shift-a", {"shift-a"}},
        {"SHIFT-2", {"SHIFT-2", "@"}},
        {"shift--", {"shift--", "_"}},
        {"secondary--", {"secondary--"}},
        {"shift-}", {"shift-}"}},
        {"alt-shift-`", {"alt-shift-`", "alt-~"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(spellings(c.keys), c.want) << c.keys;
}

TEST(ParseKeystrokes, accepts_the_layer_grammar) {
    // A dash is both separator and key, so "cmd--" and a lone "-" must parse. "é" takes more than
    // one byte in UTF-8 and still counts as one key. Modifiers may be capitalised, as in
    // "Shift-a"; keys may not, as "cmd-S" shows below.
    for (const char* keys : {"secondary-k secondary-t", "cmd--", "-", "ctrl-alt-shift-d", "f2",
                             "f12", "secondary-\\", "Shift-a", "platform-super-fn-insert", "é"})
        EXPECT_TRUE(parse_keystrokes(keys)) << keys;
    const struct {
        const char* keys;
        const char* error;
    } bad[] = {
        {"cmd-foo", "unknown key `foo`"}, {"hyper-x", "unknown modifier `hyper`"},
        {"cmd-", "`cmd-` has no key"},    {"cmd-S", "unknown key `S`"},
        {"f13", "unknown key `f13`"},     {"", "no keystroke given"},
    };
    for (const auto& c : bad) {
        auto parsed = parse_keystrokes(c.keys);
        // error() is read next, so keys that parse by mistake must end the test here.
        ASSERT_FALSE(parsed) << c.keys;
        EXPECT_EQ(parsed.error().alternate(), c.error) << c.keys;
    }
}

TEST(ParseContext, accepts_the_predicates_of_the_defaults) {
    for (const char* context : {"Editor", "SearchBar > Editor", "DiffView && !editing",
                                "(DiffView && !editing) > Editor", "a == b || !(c != d)"})
        EXPECT_TRUE(parse_context(context)) << context;
    // Each of these lacks an operand, a parenthesis or an operator. The empty text is refused as
    // well, which is why a global row has nullopt for its context and not an empty string.
    for (const char* context :
         {"", "Editor &&", "(Editor", "Editor)", "&& Editor", "a ==", "Editor Picker"})
        EXPECT_FALSE(parse_context(context)) << context;
}

TEST(Bindings, user_entries_follow_the_defaults_with_their_contexts) {
    const UserKeys keys = {
        {"Editor:cmd-s", "editor::Undo"}, {"cmd-k", "review::Refresh"},
        {"cmd-j", "workspace::Save"},     {"secondary-shift-/", "editor::ToggleComment"},
        {"secondary-w", "none"},
    };
    const auto result = bindings(keys, checks());
    EXPECT_EQ(result.errors, std::vector<std::string>{});
    // Five entries give six rows, because secondary-shift-/ is also installed as secondary-?. Rows
    // come in the order of the key text, not as written above: cmd-j precedes cmd-k, and "Editor:"
    // leads because capitals sort before small letters.
    const std::vector<BindingRow> user(result.rows.end() - 6, result.rows.end());
    const std::vector<BindingRow> want = {
        {"cmd-s", "editor::Undo", "Editor", true},
        {"cmd-j", "workspace::Save", std::nullopt, true},
        {"cmd-k", "review::Refresh", "DiffView && !editing", true},
        {"secondary-shift-/", "editor::ToggleComment", "Editor", true},
        {"secondary-?", "editor::ToggleComment", "Editor", true},
        {"secondary-w", "", std::nullopt, true},
    };
    // An entry set to "none" still yields a row, with an empty action. That row is what takes the
    // keys away from the defaults before it.
    EXPECT_EQ(user, want);
}

TEST(Bindings, bad_entries_are_reported_and_skipped) {
    const UserKeys keys = {
        {"editor:cmd-s", "editor::Undo"},
        {"secondary-shift-/", "nope::Nope"},
        {"Bad&&:cmd-x", "workspace::Save"},
        {"cmd-y", "workspace::Save"},
    };
    const auto result = bindings(keys, checks());
    // Three bad entries give four messages: secondary-shift-/ has two spellings and each one
    // reports the unknown action. The small "editor:" is no context, so it reaches the keystroke
    // parser and fails there as a modifier.
    const std::vector<std::string> want = {
        "bad context `Bad&&`: expected an identifier at the end",
        "bad keystroke `editor:cmd-s`: unknown modifier `editor:cmd`",
        "unknown action `nope::Nope`: no action named `nope::Nope`",
        "unknown action `nope::Nope`: no action named `nope::Nope`",
    };
    EXPECT_EQ(result.errors, want);
    // The extra parentheses keep the commas of the braced row from splitting the macro's
    // arguments.
    EXPECT_EQ(result.rows.back(), (BindingRow{"cmd-y", "workspace::Save", std::nullopt, true}));
    // Only cmd-y is installed, and it has a single spelling, hence one row more than the defaults.
    EXPECT_EQ(result.rows.size(), bindings({}, checks()).rows.size() + 1);
}

TEST(Bindings, a_users_ctrl_takes_the_keys_over_on_linux) {
    if (ui::native_key_platform != ui::KeyPlatform::Linux)
        GTEST_SKIP() << "secondary is Ctrl only on Linux";
    const auto result = bindings({{"ctrl-s", "app::ToggleTheme"}}, checks());
    // A user's ctrl is rewritten to secondary on Linux, so that the row has the same keystrokes as
    // the default secondary-s and can replace it.
    EXPECT_EQ(result.rows.back().keystrokes, "secondary-s");
    EXPECT_EQ(bound({{"ctrl-s", "app::ToggleTheme"}}, "workspace::Save"), std::nullopt);
    // The answer keeps the user's own spelling although the installed row says secondary-s.
    EXPECT_EQ(bound({{"ctrl-s", "app::ToggleTheme"}}, "app::ToggleTheme"), "ctrl-s");
}

TEST(Listing, defaults_then_user_entries_as_written) {
    const UserKeys keys = {{"Editor:cmd-s", "editor::Undo"},
                           {"cmd-foo", "workspace::Save"},
                           {"cmd-k", "review::Refresh"}};
    const auto rows = listing(keys);
    // The 3 counts the user's entries. Unlike bindings(), the listing adds no rows for second
    // spellings.
    ASSERT_EQ(rows.size(), platform_defaults().size() + 3);
    EXPECT_EQ(rows.front(), (ListingRow{"secondary-q", "app::Quit", ""}));
    EXPECT_EQ(rows[rows.size() - 3], (ListingRow{"cmd-s", "editor::Undo", "Editor"}));
    // This entry never installs, since "foo" is no key, yet it is listed as the user wrote it.
    EXPECT_EQ(rows[rows.size() - 2], (ListingRow{"cmd-foo", "workspace::Save", ""}));
    // The context was not written by the user; it comes from the action's namespace. Global rows
    // show an empty string instead.
    EXPECT_EQ(rows.back(), (ListingRow{"cmd-k", "review::Refresh", "DiffView && !editing"}));
}

TEST(BindingFor, answers_the_last_live_row) {
    EXPECT_EQ(bound({}, "pane::NextTab"), ui::native_key_platform == ui::KeyPlatform::Linux
                                              ? "ctrl-pagedown"
                                              : "secondary-alt-right");
    EXPECT_EQ(bound({}, "workspace::FocusEditor"), "escape");
    // A sequence is answered whole, not just its first stroke.
    EXPECT_EQ(bound({}, "workspace::ToggleThemePicker"), "secondary-k secondary-t");
    // The action is known to checks() but no default row names it.
    EXPECT_EQ(bound({}, "app::ToggleTheme"), std::nullopt);
    EXPECT_EQ(bound({{"cmd-t", "app::ToggleTheme"}}, "app::ToggleTheme"), "cmd-t");
    // The user's entry wins over every default of the action.
    EXPECT_EQ(bound({{"cmd-j", "pane::NextTab"}}, "pane::NextTab"), "cmd-j");
}

TEST(BindingFor, never_answers_keys_a_later_row_took_away) {
    // Unbound by the user: the hint must not show secondary-w.
    EXPECT_EQ(bound({{"secondary-w", "none"}}, "pane::CloseTab"), std::nullopt);
    // An empty action unbinds just as "none" does.
    EXPECT_EQ(bound({{"secondary-w", ""}}, "pane::CloseTab"), std::nullopt);
    // Taken over by another action.
    EXPECT_EQ(bound({{"secondary-p", "workspace::Save"}}, "workspace::ToggleFileFinder"),
              std::nullopt);
    // The action still has its default secondary-s, but the user's row comes later and is answered
    // first.
    EXPECT_EQ(bound({{"secondary-p", "workspace::Save"}}, "workspace::Save"), "secondary-p");
    // Unbinding in a narrower context leaves the global binding alive elsewhere.
    EXPECT_EQ(bound({{"Editor:secondary-w", "none"}}, "pane::CloseTab"), "secondary-w");
    // Each unbinding uncovers the row before it.
    const std::string last =
        ui::native_key_platform == ui::KeyPlatform::Linux ? "ctrl-pageup" : "secondary-alt-left";
    // Fixes the starting point of the chain: the last of the action's three default rows that the
    // next checks take away one by one.
    EXPECT_EQ(bound({}, "pane::PreviousTab"), last);
    EXPECT_EQ(bound({{last, "none"}}, "pane::PreviousTab"), "secondary-shift-[");
    // Unbinding secondary-shift-[ also covers its second spelling, secondary-{, so nothing of that
    // row survives and the one before it answers.
    EXPECT_EQ(bound({{last, "none"}, {"secondary-shift-[", "none"}}, "pane::PreviousTab"),
              "ctrl-shift-tab");
    // Overriding only one spelling keeps the row alive through the other.
    EXPECT_EQ(bound({{last, "none"}, {"secondary-{", "none"}}, "pane::PreviousTab"),
              "secondary-shift-[");
}

TEST(BindingFor, skips_entries_that_do_not_install) {
    // The parser refuses "foo", so the entry adds no row and the default stays the last live one.
    EXPECT_EQ(bound({{"cmd-foo", "workspace::Save"}}, "workspace::Save"), "secondary-s");
    // A bad entry does not take the keys of a default either.
    EXPECT_EQ(bound({{"Bad&&:secondary-w", "none"}}, "pane::CloseTab"), "secondary-w");
    if (ui::native_key_platform == ui::KeyPlatform::Linux) {
        EXPECT_EQ(bound({}, "editor::GoToLine"), "ctrl-g"); // f3 finds the next match
        // On Linux ctrl-w and secondary-w are the same keys, so this unbinds the default.
        // Elsewhere they differ, hence the guard.
        EXPECT_EQ(bound({{"ctrl-w", "none"}}, "pane::CloseTab"), std::nullopt);
    }
}

TEST(BindingCaption, names_the_live_keys_else_the_default_ones) {
    struct Case {
        UserKeys keys;
        std::string_view shown; // the keystrokes the caption draws
    };
    const Case cases[] = {
        {{}, "secondary-alt-m"},
        {{{"Editor:ctrl-shift-j", "editor::NextConflict"}}, "ctrl-shift-j"},
        // Switched off: the hint still names the keys the keymap view lists for it.
        {{{"Editor:secondary-alt-m", "none"}}, "secondary-alt-m"},
    };
    for (const Case& c : cases) {
        // A new Config for each case, so no case sees the keys of the one before.
        Config config;
        config.keys = c.keys;
        // Going through pretty_keys lets the same cases hold on every platform; the Linux check
        // below pins the literal text.
        EXPECT_EQ(binding_caption(config, "editor::NextConflict"), ui::pretty_keys(c.shown));
    }
    if (ui::native_key_platform == ui::KeyPlatform::Linux) {
        EXPECT_EQ(binding_caption(Config{}, "editor::NextConflict"), "Ctrl+Alt+M");
    }
}

} // namespace
} // namespace kiv::keymap
