// Tooltips with the live key binding of their action, and the empty-pane placeholder.
#include "ui/views/tooltip.h"

#include "host_view.h"
#include "ui/key_caption.h"
#include "ui/views/theme_colors.h"

#include <gtest/gtest.h>

using namespace kiv;

namespace {

using Strings = std::vector<std::string>;

// A button with a tooltip; the pointer rests on it until the tooltip shows.
struct Hovered {
    // Declared before the window reference, since the constructor opens the window through it.
    kiv::testing::HostApp host;
    gui::WindowRef<kiv::testing::HostView> w;

    // The builder is captured by value because the render callback is kept by the window and runs
    // after the constructor's argument is gone.
    explicit Hovered(ui::TooltipBuilder builder) {
        w = host.open({400, 300}, [builder](gui::Window&, gui::App&) -> gui::ElementPtr {
            return gui::div().size_full().child(
                gui::div().id("button").width(gui::px(40)).height(gui::px(20)).tooltip(builder));
        });
    }
    // Moves the pointer off the button first, so that each call starts a new hover and a second
    // call on the same object shows the tooltip afresh. The button has no text of its own, so the
    // texts returned are the tooltip's.
    Strings show() {
        host.t.mouse_move(w, {300, 200});
        host.t.run_until_parked();
        host.t.mouse_move(w, {10, 10});
        // The tooltip waits for the pointer to rest, so the test clock is moved on only after the
        // pointer is over the button. The work this wakes must then run before the scene is read.
        host.t.advance_time(gui::Duration(600));
        host.t.run_until_parked();
        return host.t.scene(w).texts();
    }
};

} // namespace

TEST(Tooltip, shows_the_label_and_the_caption_of_the_bound_keys) {
    Hovered hovered(ui::tooltip("Save", "workspace::Save"));
    const auto texts = hovered.show();
    // Collects the single-colour sprites, which would be the modifier icons. On Linux the
    // modifiers are written out as text, so there must be none; elsewhere only the key itself is
    // text.
    Strings icons;
    for (auto* sprite : hovered.host.t.scene(hovered.w).all<gui::MonoSprite>())
        icons.push_back(sprite->path);
    if (ui::native_key_platform == ui::KeyPlatform::Linux) {
        EXPECT_EQ(texts, (Strings{"Save", "Ctrl+S"}));
        EXPECT_EQ(icons, Strings{});
    } else {
        EXPECT_EQ(texts, (Strings{"Save", "S"}));
    }
    // The box: elevated background, a 1 px border, rounded, with a drop shadow; 12 px text.
    const auto& scene = hovered.host.t.scene(hovered.w);
    const auto theme = hovered.host.settings().theme;
    // The box has no id to look it up by, so it is recognised by its background colour. The
    // assertion after the loop stops the test before a null pointer is read.
    const gui::Quad* box = nullptr;
    for (auto* quad : scene.all<gui::Quad>())
        if (quad->background == ui::to_color(theme->elevated))
            box = quad;
    ASSERT_TRUE(box);
    EXPECT_EQ(box->borders, gui::Sides<float>::all(1));
    EXPECT_EQ(box->border_color, ui::to_color(theme->border));
    EXPECT_EQ(box->radii, gui::Corners<float>::all(6));
    EXPECT_FALSE(scene.all<gui::ShadowPrim>().empty());
    auto label = hovered.host.t.find_text(hovered.w, "Save");
    ASSERT_EQ(label.size(), 1u);
    // Only the label's run is held to this size and colour; the key caption may differ.
    for (auto* run : scene.all<gui::GlyphRun>())
        if (run->text == "Save") {
            EXPECT_FLOAT_EQ(run->size, 12);
            EXPECT_EQ(run->color, ui::to_color(theme->text));
        }
    // Shown below the pointer.
    EXPECT_GE(box->bounds.top(), 10 + 20 - 0.5f);
}

// Covers both ways to have no keys: an action is named but nothing is bound to it, and no action
// is named at all.
TEST(Tooltip, an_action_without_binding_shows_only_the_label) {
    Hovered hovered(ui::tooltip("Toggle theme", "app::ToggleTheme"));
    EXPECT_EQ(hovered.show(), Strings{"Toggle theme"});
    Hovered plain(ui::tooltip("Just a label"));
    EXPECT_EQ(plain.show(), Strings{"Just a label"});
}

TEST(Tooltip, looks_the_binding_up_at_every_showing) {
    // The hint's text: the key alone where the modifiers are icons.
    auto hint = [](std::string keys) {
        // Cuts off "secondary-", which is ten characters, so "secondary-s" becomes "s" before it
        // is labelled. The helper therefore works only for keys with that single modifier.
        return ui::native_key_platform == ui::KeyPlatform::Linux ? ui::pretty_keys(keys)
                                                                 : ui::key_label(keys.substr(10));
    };
    // One builder serves all three showings. Only the settings change in between, so a caption
    // stored when the builder was made would fail the second check.
    Hovered hovered(ui::tooltip("Save", "workspace::Save"));
    EXPECT_EQ(hovered.show(), (Strings{"Save", hint("secondary-s")}));
    hovered.host.t.app().modify_global<settings::Settings>([](settings::Settings& s, gui::App&) {
        Config config = s.config;
        // Assigning replaces the whole list of configured keys, not just one entry.
        config.keys = {{"secondary-j", "workspace::Save"}};
        s.set_config(config, std::nullopt, true);
    });
    EXPECT_EQ(hovered.show(), (Strings{"Save", hint("secondary-j")}));
    // Switched off: the hint goes with it.
    hovered.host.t.app().modify_global<settings::Settings>([](settings::Settings& s, gui::App&) {
        Config config = s.config;
        // This also drops the "secondary-j" entry set above, and "none" takes the action off
        // "secondary-s", so no binding remains to show.
        config.keys = {{"secondary-s", "none"}};
        s.set_config(config, std::nullopt, true);
    });
    EXPECT_EQ(hovered.show(), Strings{"Save"});
}

TEST(Tooltip, a_builder_without_an_action_needs_no_settings) {
    gui::TestApp t; // no settings global: a lookup would abort
    auto w = t.open_window<kiv::testing::HostView>({100, 100}, [](gui::Window&, gui::App& app) {
        return app.make<kiv::testing::HostView>([](gui::Context<kiv::testing::HostView>&) {
            return kiv::testing::HostView{
                [](gui::Window&, gui::App&) -> gui::ElementPtr { return gui::div(); }};
        });
    });
    auto builder = ui::tooltip("Label");
    (void)w.update(t.app(), [&](kiv::testing::HostView&, gui::Window& window,
                                gui::Context<kiv::testing::HostView>& cx) {
        // The builder is called directly, without a hover, so that nothing but its own code could
        // ask for the settings.
        auto view = builder(window, cx.app());
        EXPECT_TRUE(bool(view.entity));
    });
}

TEST(EmptyPane, says_no_file_is_open_and_how_to_go_on) {
    kiv::testing::HostApp host;
    const auto theme = host.settings().theme;
    auto w = host.open({600, 400}, [&](gui::Window&, gui::App&) { return ui::empty_pane(*theme); });
    const auto texts = host.t.scene(w).texts();
    // The hint spells its keys with pretty_keys on every platform, unlike the tooltip, which may
    // use icons.
    const std::string hint = ui::pretty_keys("secondary-p") + " to find a file · " +
                             ui::pretty_keys("secondary-shift-p") + " for commands";
    EXPECT_EQ(texts, (Strings{"No file open", hint}));
    if (ui::native_key_platform == ui::KeyPlatform::Linux) {
        // Pins the literal wording once, since the expected text above is itself made with
        // pretty_keys.
        EXPECT_EQ(hint, "Ctrl+P to find a file · Ctrl+Shift+P for commands");
    }
    auto quads = host.t.scene(w).all<gui::Quad>();
    ASSERT_FALSE(quads.empty());
    // The first quad painted lies behind everything else, so it must be the background and cover
    // the full 600 by 400 window.
    EXPECT_EQ(quads.front()->background, ui::to_color(theme->editor_background));
    EXPECT_EQ(quads.front()->bounds.size, (gui::Size{600, 400}));
    for (auto* run : host.t.scene(w).all<gui::GlyphRun>())
        EXPECT_EQ(run->color, ui::to_color(theme->text_placeholder));
    // The hint is in the extra-small size, centred under the title.
    auto title = host.t.find_text(w, "No file open");
    // Looks for a part of the hint, which is enough to find its one line whatever the platform's
    // key names are.
    auto keys = host.t.find_text(w, "to find a file");
    ASSERT_EQ(title.size(), 1u);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_LT(title[0].bounds.top(), keys[0].bounds.top());
    // Half of the 600 px width, give or take a pixel; checking both lines shows that each is
    // centred by itself, though their widths differ.
    EXPECT_NEAR(title[0].bounds.center().x, 300, 1);
    EXPECT_NEAR(keys[0].bounds.center().x, 300, 1);
}
