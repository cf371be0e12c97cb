/*
 * Draws the small hint box of a control and the message of a pane without tabs. A control keeps
 * the builder that tooltip returns. Each call of it looks up the action's keys in the current
 * settings and makes a new Tooltip view, whose render later lays out the label with those keys
 * beside it. Both the box and the pane take their colours from a theme through to_color.
 */
#include "ui/views/tooltip.h"

#include "config/keymap.h"
#include "settings/settings.h"
#include "ui/key_caption.h"
#include "ui/views/key_hint.h"
#include "ui/views/theme_colors.h"

#include <gui/window.h>

namespace kiv::ui {

gui::ElementPtr Tooltip::render(gui::Window& window, gui::Context<Tooltip>& cx) {
    const auto theme = settings::Settings::current_theme(cx.app());
    gui::Div row = gui::div();
    row.flex_row().items_center().gap(gui::rem(0.5f)).child(gui::text(label));
    // A missing or unbound action leaves keys empty, and the row then holds the label alone.
    if (keys)
        row.child(key_hint(*theme, *keys));
    gui::Div box = gui::div();
    box.padding_x(gui::rem(0.5f))
        .padding_y(gui::rem(0.25f))
        .rounded(0.375f * window.rem_px())
        .border(1)
        .border_color(to_color(theme->border))
        .bg(to_color(theme->elevated))
        .shadow(gui::ShadowPreset::Medium)
        .text_size(gui::px(12))
        .text_color(to_color(theme->text))
        .child(std::move(row));
    return box;
}

TooltipBuilder tooltip(gui::SharedText label, std::optional<std::string> action) {
    // The lambda owns its label and action, so it may outlive the control that asked for it.
    return [label = std::move(label), action = std::move(action)](gui::Window&, gui::App& app) {
        std::optional<std::string> keys;
        if (action)
            keys = keymap::binding_for(settings::Settings::get(app).config, *action);
        auto view = app.make<Tooltip>([&](gui::Context<Tooltip>&) {
            // The label is copied because the builder can be called again, while the keys belong
            // to this one showing and can be moved.
            return Tooltip{label, std::move(keys)};
        });
        return gui::AnyView::of(view);
    };
}

gui::ElementPtr empty_pane(const theme::Theme& theme) {
    // The hint names the keys of this platform: Ctrl is drawn as such on Linux.
    const std::string hint = pretty_keys("secondary-p") + " to find a file · " +
                             pretty_keys("secondary-shift-p") + " for commands";
    gui::Div lines = gui::div();
    lines.flex_col()
        .items_center()
        .gap(gui::rem(0.25f))
        .child(gui::text("No file open"))
        .child(gui::div().text_size(gui::TextSize::XSmall()).child(gui::text(hint)));
    gui::Div pane = gui::div();
    pane.size_full()
        .flex_col()
        .items_center()
        .justify_center()
        .bg(to_color(theme.editor_background))
        .text_color(to_color(theme.text_placeholder))
        .child(std::move(lines));
    return pane;
}

} // namespace kiv::ui
