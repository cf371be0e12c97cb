#include "workspace/keymap_view/keymap_view.h"

#include "config/config.h"
#include "config/settings.h"
#include "sys/paths.h"
#include "text/utf8.h"
#include "ui/key_hint.h"
#include "ui/theme_colors.h"

#include <fmt/format.h>

#include <algorithm>

namespace kiv::workspace::keymap_view {

using namespace gui;
using ui::to_color;

namespace {

constexpr float ROW_HEIGHT = 26;
constexpr float KEYS_WIDTH = 180;
constexpr float CONTEXT_WIDTH = 120;

} // namespace

std::vector<keymap::ListingRow> sorted_rows(std::vector<keymap::ListingRow> rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const keymap::ListingRow& a, const keymap::ListingRow& b) {
                         if (a.context != b.context)
                             return a.context < b.context;
                         return a.action < b.action;
                     });
    return rows;
}

std::string header_text(std::size_t count, std::string_view config_file) {
    return fmt::format("{} bindings · override in {} under [keys]", count, config_file);
}

std::string config_file_caption() {
    auto dir = Config::dir();
    if (!dir)
        return "config.toml";
    std::filesystem::path file = *dir / "config.toml";
    if (auto home = sys::home_dir(); home && !home->empty()) {
        auto rel = file.lexically_relative(*home);
        if (!rel.empty() && *rel.begin() != "..")
            return text::utf8::sanitize(("~" / rel).native());
    }
    return text::utf8::sanitize(file.native());
}

KeymapView KeymapView::create(Context<KeymapView>& cx) {
    KeymapView v;
    keymap::UserKeys keys;
    if (const auto* s = cx.app().find_global<settings::Settings>())
        keys = s->config.keys;
    v.rows = sorted_rows(keymap::listing(keys));
    v.focus_handle = cx->new_focus_handle();
    v.config_file = config_file_caption();
    return v;
}

ElementPtr KeymapView::render(Window&, Context<KeymapView>& cx) {
    App& app = cx.app();
    auto th = settings::Settings::theme_or_default(app);
    std::string editor_family;
    if (const auto* s = app.find_global<settings::Settings>())
        editor_family = s->editor_font().family;

    Div root;
    root.track_focus(focus_handle)
        .flex_col()
        .size_full()
        .bg(to_color(th->editor_background))
        .text_color(to_color(th->text));
    root.child(div()
                   .flex_none()
                   .padding_x(rem(1))
                   .padding_y(rem(0.5f))
                   .text_color(to_color(th->text_muted))
                   .child(SharedText(header_text(rows.size(), config_file))));
    auto shared = std::make_shared<const std::vector<keymap::ListingRow>>(rows);
    auto render_rows = [shared, th, editor_family](Range range, Window&,
                                                   App&) -> std::vector<ElementPtr> {
        std::vector<ElementPtr> out;
        for (std::size_t i = range.start; i < range.end && i < shared->size(); ++i) {
            const keymap::ListingRow& r = (*shared)[i];
            Div keys;
            keys.flex_none()
                .width(px(KEYS_WIDTH))
                .text_size(TextSize::Small())
                .child(ui::key_hint(*th, r.keystrokes));
            if (!editor_family.empty())
                keys.font_family(editor_family);
            Div row;
            row.id(ElementId(static_cast<std::uint64_t>(i)))
                .flex_row()
                .items_center()
                .height(px(ROW_HEIGHT))
                .padding_x(rem(1))
                .gap(rem(1))
                .child(std::move(keys))
                .child(div()
                           .flex_none()
                           .width(px(CONTEXT_WIDTH))
                           .text_color(to_color(th->text_muted))
                           .whitespace_nowrap()
                           .overflow_hidden()
                           .child(SharedText(r.context.empty() ? "global" : r.context)))
                .child(div().flex_1().min_width(px(0)).whitespace_nowrap().overflow_hidden().child(
                    SharedText(r.action)));
            if (i % 2 == 1) {
                theme::Hsla c = th->surface;
                c.a *= 0.5f;
                row.bg(to_color(c));
            }
            out.push_back(std::move(row));
        }
        return out;
    };
    root.child(fixed_row_list(ElementId("keymap"), shared->size(), std::move(render_rows))
                   .flex_1()
                   .min_height(px(0)));
    return root;
}

} // namespace kiv::workspace::keymap_view
