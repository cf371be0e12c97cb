/*
 * Draws the About window and keeps it to one instance. The open function looks through the
 * application's windows and activates an About window it finds; otherwise it creates one, and the
 * creation callback fills the view with a focus handle and the icon. Those two fields are the
 * view's own state. Theme, font and update status are read afresh in each render, so a redraw is
 * enough to show a change in them, and the update button relies on this by acting first and then
 * asking for a refresh.
 */
#include "app/about.h"

#include "assets/assets.h"
#include "config/actions.h"
#include "config/theme.h"
#include "settings/settings.h"
#include "ui/views/theme_colors.h"
#include "update/build_settings.h"
#include "update/updater.h"

#include <gui/window.h>

namespace kiv::about {

using namespace gui;
using ui::to_color;

namespace {

// The title bar is transparent and the window controls sit at (9, 10) over the content, so the 44
// px of top padding in render belongs with these values. The size is fixed, so longer text in
// render has to fit within 340 by 480.
WindowOptions window_options() {
    WindowOptions o;
    o.size = Size{340, 480};
    o.centered = true;
    o.title = "About Kiv";
    o.transparent_titlebar = true;
    o.controls_position = Point{9, 10};
    o.focus = true;
    o.show = true;
    o.movable = true;
    o.resizable = false;
    o.minimizable = false;
    o.menu_bar = false;
    o.app_id = "kiv";
    return o;
}

} // namespace

Color accent(bool dark) {
    return rgb(dark ? 0xd6ff3d : 0x2f5f0c);
}

std::string_view version() {
    return build::VERSION;
}

ElementPtr About::render(Window&, Context<About>& cx) {
    App& app = cx.app();
    auto th = settings::Settings::theme_or_default(app);
    const theme::Theme& t = *th;
    const Color link_color = accent(t.appearance == theme::Appearance::Dark);
    // Taken once per render, so the detail text and the button's label come from the same state of
    // the updater.
    const updater::Presentation shown = updater::presentation(app);

    Div root;
    root.key_context("About")
        .track_focus(focus_handle)
        .size_full()
        .flex_col()
        .items_center()
        .bg(to_color(t.background))
        .text_color(to_color(t.text))
        .padding_top(px(44))
        .padding_x(px(24));
    // Without a settings global the font family is simply left unset, while the theme above has
    // its own fallback.
    if (const auto* s = app.find_global<settings::Settings>())
        root.font_family(s->ui_font().family);
    root.on_action<actions::about::Close>(
        [](const actions::about::Close&, Window& w, App&) { w.close(); });

    // The box keeps its 128 px even when there is no icon, so the text below stays in the same
    // place.
    Div icon_box;
    icon_box.width(px(128)).height(px(128)).shrink(0);
    if (icon)
        icon_box.child(image(icon).size_full());
    root.child(std::move(icon_box));

    Div name;
    name.margin_top(px(12)).text_size(px(22)).font_weight(600).child(SharedText("Kiv"));
    root.child(std::move(name));

    Div line;
    line.margin_top(px(2))
        .text_size(px(13))
        .text_color(to_color(t.text_muted))
        .child(SharedText("Version " + std::string(version())));
    root.child(std::move(line));

    Div description;
    description.margin_top(px(14))
        .text_size(px(12))
        .text_color(to_color(t.text_muted))
        .text_align(TextAlign::Center)
        .child(SharedText(std::string(DESCRIPTION)));
    root.child(std::move(description));

    Div site;
    site.margin_top(px(18))
        .text_size(px(13))
        .text_color(link_color)
        .cursor(CursorStyle::PointingHand)
        .hover([](Style& st) { st.text.underline = UnderlineStyle{}; })
        .on_mouse_down(MouseButton::Left,
                       [](const MouseDown&, Window&, App& a) { a.open_url(build::WEBSITE_URL); })
        .child(SharedText(std::string(build::WEBSITE_HOST)));
    root.child(std::move(site));

    Div detail;
    detail.margin_top(px(18))
        .text_size(px(12))
        .text_color(to_color(t.text_muted))
        .text_align(TextAlign::Center)
        .child(SharedText(shown.detail));
    root.child(std::move(detail));

    Div button;
    button.id(ElementId("update-action"))
        .margin_top(px(10))
        .text_size(px(13))
        .text_color(link_color)
        .bg(to_color(t.element_hover))
        .padding_y(px(6))
        .padding_x(px(12))
        .rounded(6)
        .cursor(CursorStyle::PointingHand)
        .on_mouse_down(MouseButton::Left,
                       [](const MouseDown&, Window& w, App& a) {
                           // The order matters: the updater acts first, then the refresh makes
                           // render fetch a new presentation with the resulting detail and label.
                           updater::activate(a);
                           w.refresh();
                       })
        .child(SharedText(std::string(shown.label)));
    root.child(std::move(button));
    return root;
}

void open(App& app) {
    for (const auto& w : app.windows())
        if (w.downcast<About>(app)) {
            // The window may not be obtainable even though its handle matched. The function still
            // returns then, and no second window is opened.
            if (Window* window = w.get(app))
                window->activate();
            return;
        }
    (void)app.open_window<About>(window_options(), [](Window& window, App& a) {
        return a.make<About>([&](Context<About>&) {
            About view;
            view.focus_handle = a.new_focus_handle();
            // A missing asset or a failed decode leaves the icon empty, and the window opens
            // without it.
            if (auto png = Assets::get("app-icons/png/macos-256.png"))
                if (auto decoded = decode_image(a, std::as_bytes(*png)))
                    view.icon = *decoded;
            // This is the handle that render tracks on the root element, so the focus starts where
            // the "About" key context and the Close handler are.
            window.focus(view.focus_handle);
            return view;
        });
    });
}

} // namespace kiv::about
