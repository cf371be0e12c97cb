// Truncated text on the test platform: 10 px text, every code point 6 px wide, "…" too.
#include "ui/views/truncated_text.h"

#include "host_view.h"

#include <gtest/gtest.h>

using namespace kiv;

namespace {

// The texts painted when `text` gets a box `width` pixels wide.
std::vector<std::string> shown(std::string text, float width) {
    kiv::testing::HostApp host;
    auto w = host.open({400, 100}, [&](gui::Window&, gui::App&) -> gui::ElementPtr {
        return gui::div()
            .flex_row()
            .text_size(gui::px(10))
            .child(gui::div().width(gui::px(width)).flex_none().child(ui::truncated_text(text)));
    });
    return host.t.scene(w).texts();
}

using Texts = std::vector<std::string>;

} // namespace

TEST(TruncatedText, cuts_with_an_ellipsis_only_when_too_wide) {
    const struct {
        const char* text;
        float width;
        Texts want;
    } cases[] = {
        {"hello", 40, {"hello"}},
        {"hello", 30, {"hello"}}, // exactly as wide as the room
        {"hello", 29.9f, {"hel…"}},
        {"hello", 24, {"hel…"}},
        {"hello", 23.9f, {"he…"}},
        {"hello", 6, {"…"}}, // exactly the ellipsis
        {"hello", 5.9f, {}}, // narrower than the ellipsis: nothing
        {"", 0, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(c.text, c.width), c.want) << c.text << " in " << c.width;
}

TEST(TruncatedText, cuts_only_between_grapheme_clusters) {
    // e + combining acute: one cluster of one 6 px glyph and a zero-width one.
    const std::string accented = "e\u0301e\u0301e\u0301";
    EXPECT_EQ(shown(accented, 18), Texts{accented});
    EXPECT_EQ(shown(accented, 17), Texts{"e\u0301…"});
    // A family emoji joined by zero-width joiners is one cluster.
    const std::string family = "ab\U0001F469\u200D\U0001F467";
    const auto cut = shown(family, 31); // room for "ab", the woman, the joiner and "…"
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0], "ab…");
}

TEST(TruncatedText, line_breaks_and_tabs_show_as_one_space_each) {
    EXPECT_EQ(shown("a\nb\tc", 100), Texts{"a b c"});
    EXPECT_EQ(shown("a\r\nb", 100), Texts{"a  b"});
}

TEST(TruncatedText, a_row_partly_scrolled_out_is_cut_at_the_visible_edge) {
    kiv::testing::HostApp host;
    auto w = host.open({400, 100}, [&](gui::Window&, gui::App&) -> gui::ElementPtr {
        return gui::div()
            .flex_row()
            .text_size(gui::px(10))
            .child(gui::div()
                       .width(gui::px(30))
                       .flex_none()
                       .overflow_hidden()
                       .child(gui::div()
                                  .width(gui::px(60))
                                  .flex_none()
                                  .child(ui::truncated_text("abcdefghij"))));
    });
    EXPECT_EQ(host.t.scene(w).texts(), Texts{"abcd…"});
}

TEST(TruncatedText, measures_its_natural_width_and_one_line_height) {
    kiv::testing::HostApp host;
    auto w = host.open({400, 100}, [&](gui::Window&, gui::App&) -> gui::ElementPtr {
        return gui::div()
            .flex_col()
            .items_start()
            .text_size(gui::px(10))
            .line_height(gui::px(14))
            .child(gui::div().id("box").child(ui::truncated_text("abc")))
            .child(gui::div().id("min").width(gui::px(0)).child(ui::truncated_text("abc")));
    });
    auto box = host.t.bounds_of(w, {"box"});
    ASSERT_TRUE(box);
    EXPECT_EQ(box->size, (gui::Size{18, 14}));
    auto min = host.t.bounds_of(w, {"min"});
    ASSERT_TRUE(min);
    EXPECT_EQ(min->size.height, 14);
}

TEST(TruncatedText, keeps_an_unchanged_text_without_copying_it) {
    gui::SharedText text("plain name");
    ui::TruncatedText element(text);
    EXPECT_EQ(&element.text().str(), &text.str());
    ui::TruncatedText flattened(gui::SharedText("a\tb"));
    EXPECT_EQ(flattened.text().str(), "a b");
}
