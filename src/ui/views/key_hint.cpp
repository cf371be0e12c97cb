#include "ui/views/key_hint.h"

#include "ui/key_caption.h"
#include "ui/views/icons.h"
#include "ui/views/theme_colors.h"

namespace kiv::ui {

namespace {

// The icons of the modifiers that have one.
std::optional<std::string_view> modifier_icon(std::string_view modifier) {
    if (modifier == "shift")
        return "arrow-big-up";
    if (modifier == "ctrl")
        return "chevron-up";
    if (modifier == "alt")
        return "option";
    if (modifier == "cmd")
        return "command";
    return std::nullopt;
}

constexpr float kRem = 16; // corner radii are pixels; the hint is drawn at the default rem

} // namespace

gui::ElementPtr key_hint(const theme::Theme& theme, std::string_view keystrokes) {
    const gui::Color muted = to_color(theme.text_muted);
    gui::Div row = gui::div();
    row.flex_row().items_center().gap(gui::rem(0.25f));
    for (auto stroke : split_keystrokes(keystrokes)) {
        gui::Div box = gui::div();
        box.flex_row()
            .items_center()
            .padding_x(gui::rem(0.25f))
            .rounded(0.25f * kRem)
            .bg(to_color(theme.element_hover))
            .text_color(muted)
            .text_size(gui::TextSize::XSmall());
        // Linux desktops write keys out ("Ctrl+Shift+P"); the icons are macOS key caps.
        if (native_key_platform == KeyPlatform::Linux) {
            box.child(gui::text(stroke_caption(stroke, KeyPlatform::Linux)));
            row.child(std::move(box));
            continue;
        }
        const auto split = split_stroke(stroke, KeyPlatform::Mac);
        for (auto modifier : split.modifiers) {
            if (auto icon = modifier_icon(modifier))
                box.child(icon_sized(*icon, muted, 11));
            else
                box.child(gui::text(std::string(modifier_label(modifier))));
        }
        box.child(gui::text(key_label(split.key)));
        row.child(std::move(box));
    }
    return row;
}

} // namespace kiv::ui
