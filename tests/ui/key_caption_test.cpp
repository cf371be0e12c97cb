/*
 * Checks how the text of a key binding, such as "cmd-k cmd-s", becomes the caption a user reads:
 * glyphs run together for macOS, names joined by plus for Linux. The tables pass the platform
 * explicitly, so both styles are tested wherever the tests run. Further tests cover the smaller
 * steps, which split one stroke into modifiers and key and label a single key or modifier. The
 * tests share no state and can run in any order.
 */
#include "ui/key_caption.h"

#include <gtest/gtest.h>

namespace kiv::ui {
namespace {

TEST(KeyCaption, macos_glyphs) {
    // A minus both separates and is a key: in "cmd--" the last one is the key, in "cmd-" no key
    // follows and only the modifier shows. The names secondary, super and win all mean Command
    // here, so "secondary-super-k" shows a single ⌘. An unknown modifier such as "hyper" is
    // written as it stands.
    const struct {
        const char* keys;
        const char* caption;
    } cases[] = {
        {"cmd-shift-p", "⌘⇧P"},
        {"ctrl-alt-delete", "⌃⌥⌦"},
        {"cmd--", "⌘-"},
        {"secondary-super-k", "⌘K"},
        {"fn-f12", "fnF12"},
        {"cmd-k cmd-s", "⌘K ⌘S"},
        {"cmd-", "⌘"},
        {"-", "-"},
        {"", ""},
        {"  \t ", ""},
        {"escape", "⎋"},
        {"secondary-k\u00a0shift-enter", "⌘K ⇧↩"},
        {"hyper-x", "hyperX"},
        {"win-pageup", "⌘PgUp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pretty_keys(c.keys, KeyPlatform::Mac), c.caption) << c.keys;
}

TEST(KeyCaption, linux_writes_the_keys_really_pressed_joined_by_plus) {
    // Modifiers come out as Ctrl, Alt, Shift, Super whatever their order in the text, and
    // duplicates collapse: in "ctrl-secondary-up" both names mean Ctrl, which is written once.
    // Names without a caption, such as "insert", keep their spelling. A no-break space separates
    // keystrokes just as a plain one does.
    const struct {
        const char* keys;
        const char* caption;
    } cases[] = {
        // Modifiers: secondary and cmd are the Ctrl key; the desktop's order whatever the text's.
        {"secondary-shift-p", "Ctrl+Shift+P"},
        {"shift-cmd-p", "Ctrl+Shift+P"},
        {"ctrl-secondary-up", "Ctrl+Up"}, // one Ctrl key
        {"alt-up", "Alt+Up"},
        {"super-k", "Super+K"}, // the Super key is not Ctrl on Linux
        {"secondary-super-k", "Ctrl+Super+K"},
        {"shift-super-alt-ctrl-f5", "Ctrl+Alt+Shift+Super+F5"},
        {"fn-f12", "Fn+F12"},
        {"hyper-x", "hyper+X"},
        // Named keys.
        {"secondary-enter", "Ctrl+Enter"},
        {"escape", "Esc"},
        {"alt-backspace", "Alt+Backspace"},
        {"secondary-delete", "Ctrl+Delete"},
        {"ctrl-tab", "Ctrl+Tab"},
        {"ctrl-secondary-space", "Ctrl+Space"},
        {"down", "Down"},
        {"secondary-alt-left", "Ctrl+Alt+Left"},
        {"right", "Right"},
        {"shift-pageup", "Shift+PgUp"},
        {"pagedown", "PgDn"},
        {"secondary-home", "Ctrl+Home"},
        {"shift-end", "Shift+End"},
        {"f2", "F2"},
        {"insert", "insert"},
        // Punctuation, the minus key included.
        {"secondary--", "Ctrl+-"},
        {"secondary-=", "Ctrl+="},
        {"secondary-shift-[", "Ctrl+Shift+["},
        {"secondary-\\", "Ctrl+\\"},
        {"secondary-,", "Ctrl+,"},
        {"-", "-"},
        {"]", "]"},
        // Sequences of keystrokes.
        {"secondary-k secondary-t", "Ctrl+K Ctrl+T"},
        {"secondary-k\u00a0shift-enter", "Ctrl+K Shift+Enter"},
        {"secondary-k w", "Ctrl+K W"},
        {"", ""},
        {"  \t ", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pretty_keys(c.keys, KeyPlatform::Linux), c.caption) << c.keys;
    // Comparing two calls instead of a fixed caption lets this hold on every platform.
    EXPECT_EQ(pretty_keys("secondary-p"), pretty_keys("secondary-p", native_key_platform));
    // Linux names need a slash between them to stay readable; the macOS glyphs are simply put side
    // by side.
    EXPECT_EQ(pretty_alternatives({"up", "down"}, KeyPlatform::Linux), "Up/Down");
    EXPECT_EQ(pretty_alternatives({"up", "down"}, KeyPlatform::Mac), "↑↓");
}

// The search compares bytes, which is sound in UTF-8: a hit can only be the whole glyph, never
// parts of two neighbours.
TEST(KeyCaption, linux_captions_hold_no_macos_glyphs) {
    // Every key and modifier name of the default keymap, written for Linux.
    for (const char* keys :
         {"ctrl-alt-shift-super-fn-a", "enter", "escape", "tab", "backspace", "delete", "space",
          "up", "down", "left", "right", "home", "end", "pageup", "pagedown", "cmd-x"})
        for (const char* glyph :
             {"⌘", "⌃", "⇧", "⌥", "↩", "⎋", "⇥", "⌫", "⌦", "␣", "↑", "↓", "←", "→", "❖"})
            EXPECT_EQ(pretty_keys(keys, KeyPlatform::Linux).find(glyph), std::string::npos)
                << keys << " " << glyph;
}

TEST(KeyCaption, split_stroke_merges_aliases_in_first_order) {
    // "secondary" turns into "cmd", the real "cmd" after it is dropped as a duplicate, and "shift"
    // stays first because it was written first. The display order is not applied at this step.
    EXPECT_EQ(split_stroke("shift-secondary-cmd-x"), (SplitStroke{{"shift", "cmd"}, "x"}));
    EXPECT_EQ(split_stroke("cmd--"), (SplitStroke{{"cmd"}, "-"}));
    EXPECT_EQ(split_stroke("-"), (SplitStroke{{}, "-"}));
    EXPECT_EQ(split_stroke("a"), (SplitStroke{{}, "a"}));
    // For Linux "cmd" becomes "ctrl" and merges with the one before it. The calls above name no
    // platform and expect the macOS reading.
    EXPECT_EQ(split_stroke("ctrl-cmd-x", KeyPlatform::Linux), (SplitStroke{{"ctrl"}, "x"}));
}

TEST(KeyCaption, key_labels) {
    // An "f" followed by a number counts as a function key and is capitalised, whereas "fx" is
    // left alone. A single ASCII letter is capitalised too, but "é" stays as it is.
    const struct {
        const char* key;
        const char* label;
    } cases[] = {
        {"F5", "F5"},         {"f5", "F5"},   {"f12", "F12"},     {"fx", "fx"},   {"f", "F"},
        {"insert", "insert"}, {"p", "P"},     {"-", "-"},         {"/", "/"},     {"", ""},
        {"tab", "⇥"},         {"enter", "↩"}, {"backspace", "⌫"}, {"space", "␣"}, {"home", "Home"},
        {"pagedown", "PgDn"}, {"left", "←"},  {"é", "é"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(key_label(c.key), c.label) << c.key;
    EXPECT_EQ(modifier_label("fn"), "fn");
    EXPECT_EQ(modifier_label("meta"), "meta");
}

} // namespace
} // namespace kiv::ui
