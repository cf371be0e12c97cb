#include "ui/key_caption.h"

#include <gtest/gtest.h>

namespace kiv::ui {
namespace {

TEST(KeyCaption, macos_glyphs) {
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

TEST(KeyCaption, linux_draws_the_ctrl_key_that_is_bound) {
    const struct {
        const char* keys;
        const char* caption;
    } cases[] = {
        {"secondary-shift-p", "⌃⇧P"},
        {"secondary-k secondary-t", "⌃K ⌃T"},
        {"ctrl-secondary-up", "⌃↑"}, // one Ctrl key
        {"cmd-alt-[", "⌃⌥["},
        {"super-k", "❖K"}, // the Super key is not Ctrl on Linux
        {"ctrl-tab", "⌃⇥"},
        {"secondary-super-k", "⌃❖K"},
        {"ctrl-alt-shift-super-f5", "⌃⌥⇧❖F5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pretty_keys(c.keys, KeyPlatform::Linux), c.caption) << c.keys;
    EXPECT_EQ(pretty_keys("secondary-p"), pretty_keys("secondary-p", native_key_platform));
}

TEST(KeyCaption, split_stroke_merges_aliases_in_first_order) {
    EXPECT_EQ(split_stroke("shift-secondary-cmd-x"), (SplitStroke{{"shift", "cmd"}, "x"}));
    EXPECT_EQ(split_stroke("cmd--"), (SplitStroke{{"cmd"}, "-"}));
    EXPECT_EQ(split_stroke("-"), (SplitStroke{{}, "-"}));
    EXPECT_EQ(split_stroke("a"), (SplitStroke{{}, "a"}));
    EXPECT_EQ(split_stroke("ctrl-cmd-x", KeyPlatform::Linux), (SplitStroke{{"ctrl"}, "x"}));
}

TEST(KeyCaption, key_labels) {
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
