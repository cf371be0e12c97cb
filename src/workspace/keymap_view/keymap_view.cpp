/*
 * Lists the key bindings as a table of keys, context and action. create takes a snapshot of the
 * settings' bindings, sorts it and works out the file name for the header; render then only draws
 * from those members. The rows therefore stay as they were at creation until something replaces
 * them.
 */
#include "workspace/keymap_view/keymap_view.h"

#include "base/utf8.h"
#include "config/config.h"
#include "settings/settings.h"
#include "sys/paths.h"
#include "ui/views/key_hint.h"
#include "ui/views/list_panel.h"
#include "ui/views/theme_colors.h"

#include <fmt/format.h>

#include <algorithm>

namespace kiv::workspace::keymap_view {

using namespace gui;
using ui::to_color;
namespace lp = ui::list_panel;

// Context decides first and action only breaks ties, so the rows of one context stand together,
// with the empty context, drawn as "global", at the top.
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
    // Without a configuration folder the bare file name still tells the user what to look for.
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
    // With no settings registered, keys stays default-constructed and the listing is made from
    // that.
    if (const auto* s = cx.app().find_global<settings::Settings>())
        keys = s->config.keys;
    v.rows = sorted_rows(keymap::listing(keys));
    v.focus_handle = cx->new_focus_handle();
    v.config_file = config_file_caption();
    return v;
}

namespace {

constexpr float ROW_HEIGHT = 26;
// The keys and context columns keep these widths while the row has room; in a narrow pane they
// give way to their share of the row, so the action column always keeps the rest.
constexpr float KEYS_WIDTH = 180;
// With these shares both columns reach their caps at a width of 600: 0.3 * 600 = 180 and 0.2 * 600
// = 120. At 400 they shrink to 120 and 80.
constexpr float CONTEXT_WIDTH = 120;
constexpr float KEYS_SHARE = 0.3f;
constexpr float CONTEXT_SHARE = 0.2f;

} // namespace

ElementPtr KeymapView::render(Window&, Context<KeymapView>& cx) {
    const lp::Style st = lp::style(cx.app());
    const auto th = st.theme;

    Div root = lp::root({}, focus_handle, st, &theme::Theme::editor_background);
    root.child(lp::note(header_text(rows.size(), config_file), to_color(th->text_muted))
                   .padding_x(rem(1))
                   .padding_y(rem(0.5f)));
    // This closure is handed to the list, so it copies what it needs from the local style. The
    // rows are read through the view passed in, not captured, so it draws the view's current data.
    auto render_row = [th, editor_family = st.editor_family](const KeymapView& view,
                                                             std::size_t i) {
        const keymap::ListingRow& r = view.rows[i];
        Div keys;
        keys.flex_none()
            .width(fraction(KEYS_SHARE))
            .max_width(px(KEYS_WIDTH))
            .overflow_hidden()
            .whitespace_nowrap()
            .text_size(TextSize::Small())
            .child(ui::key_hint(*th, r.keystrokes));
        if (!editor_family.empty())
            keys.font_family(editor_family);
        // Every row gets the same fixed height, as the fixed-row list below expects.
        Div row = lp::row(i, ROW_HEIGHT);
        row.padding_x(rem(1))
            .gap(rem(1))
            .child(std::move(keys))
            .child(div()
                       .flex_none()
                       .width(fraction(CONTEXT_SHARE))
                       .max_width(px(CONTEXT_WIDTH))
                       .text_color(to_color(th->text_muted))
                       .whitespace_nowrap()
                       .overflow_hidden()
                       .child(SharedText(r.context.empty() ? "global" : r.context)))
            .child(div()
                       .flex_1()
                       .min_width(px(0))
                       .whitespace_nowrap()
                       .overflow_hidden()
                       .text_ellipsis()
                       .child(SharedText(r.action)));
        // Every other row is shaded so the eye keeps to a row across the wide columns.
        if (i % 2 == 1) {
            // A copy, so halving the alpha leaves the shared theme colour untouched.
            theme::Hsla c = th->surface;
            c.a *= 0.5f;
            row.bg(to_color(c));
        }
        return row;
    };
    // The list asks the view for its row count through the second callback, and render_row indexes
    // rows without a check of its own, so both must refer to the same vector.
    root.child(lp::fixed_rows(
                   ElementId("keymap"), rows.size(), cx.weak(),
                   [](const KeymapView& view) { return view.rows.size(); }, std::move(render_row))
                   .flex_1()
                   .min_height(px(0)));
    return root;
}

} // namespace kiv::workspace::keymap_view
