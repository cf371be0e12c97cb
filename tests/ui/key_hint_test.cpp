// Key hints drawn as boxes of modifier icons and key captions.
#include "ui/views/key_hint.h"

#include "host_view.h"
#include "ui/key_caption.h"
#include "ui/views/theme_colors.h"

#include <gtest/gtest.h>

using namespace kiv;

namespace {

// What one hint painted, copied out as strings because the window and its scene are gone once draw
// returns.
struct Drawn {
    std::vector<std::string> icons; // icon paths in paint order
    std::vector<std::string> texts;
    size_t boxes = 0;
};

// Renders one hint in a fresh test window and sorts the painted primitives by kind. The checks on
// colour and size run inside it, so each test that calls it makes them too.
Drawn draw(std::string_view keys) {
    kiv::testing::HostApp host;
    const auto theme = host.settings().theme;
    auto w = host.open({400, 100}, [&](gui::Window&, gui::App&) -> gui::ElementPtr {
        return gui::div().flex_row().child(ui::key_hint(*theme, keys));
    });
    Drawn out;
    const auto& scene = host.t.scene(w);
    for (auto* sprite : scene.all<gui::MonoSprite>()) {
        out.icons.push_back(sprite->path);
        EXPECT_EQ(sprite->color, ui::to_color(theme->text_muted));
        EXPECT_EQ(sprite->bounds.size, (gui::Size{11, 11}));
    }
    for (auto* run : scene.all<gui::GlyphRun>()) {
        out.texts.push_back(run->text);
        EXPECT_EQ(run->color, ui::to_color(theme->text_muted));
        EXPECT_FLOAT_EQ(run->size, 12); // 0.75 rem
    }
    // A box is recognised by its background colour alone; quads of another colour are not counted.
    for (auto* quad : scene.all<gui::Quad>())
        if (quad->background == ui::to_color(theme->element_hover))
            ++out.boxes;
    return out;
}

using Strings = std::vector<std::string>;

} // namespace

TEST(KeyHint, linux_writes_each_keystroke_out_in_its_own_box) {
    // key_hint takes no platform, unlike pretty_keys, so the Linux form can only be tested on
    // Linux.
    if (ui::native_key_platform != ui::KeyPlatform::Linux)
        GTEST_SKIP() << "key names are written out only on Linux";
    auto shift_p = draw("cmd-shift-p");
    EXPECT_EQ(shift_p.icons, Strings{});
    EXPECT_EQ(shift_p.texts, Strings{"Ctrl+Shift+P"});
    EXPECT_EQ(shift_p.boxes, 1u);

    // The sequence is split at the space first, which gives one box and one text for each
    // keystroke.
    auto chord = draw("secondary-k secondary-s");
    EXPECT_EQ(chord.icons, Strings{});
    EXPECT_EQ(chord.texts, (Strings{"Ctrl+K", "Ctrl+S"}));
    EXPECT_EQ(chord.boxes, 2u);

    auto alt = draw("ctrl-alt-delete");
    EXPECT_EQ(alt.texts, Strings{"Ctrl+Alt+Delete"});
    auto enter = draw("secondary-enter");
    EXPECT_EQ(enter.texts, Strings{"Ctrl+Enter"});
}

TEST(KeyHint, modifiers_without_an_icon_are_written_out) {
    const bool linux_names = ui::native_key_platform == ui::KeyPlatform::Linux;
    auto function = draw("fn-f12");
    EXPECT_EQ(function.icons, Strings{});
    // Linux writes the stroke as one joined text; elsewhere "fn" and the key are two separate
    // runs, and neither form draws an icon.
    EXPECT_EQ(function.texts, linux_names ? Strings{"Fn+F12"} : (Strings{"fn", "F12"}));
    auto plain = draw("escape");
    EXPECT_EQ(plain.texts, Strings{linux_names ? "Esc" : "⎋"});
    EXPECT_EQ(plain.boxes, 1u);
}

// Blank text holds no keystroke, so not even an empty box may appear.
TEST(KeyHint, an_empty_sequence_draws_no_box) {
    auto empty = draw("  ");
    EXPECT_EQ(empty.boxes, 0u);
    EXPECT_EQ(empty.texts, Strings{});
}
