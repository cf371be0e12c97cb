/*
 * Builds the common parts of list views, from the root column and header bar to text lines and row
 * frames, and works out which row a selection step lands on. A view takes a `Style` first and
 * passes it to `root`, whose size, colour and font are set on the column holding the rest. Nothing
 * is stored here: the selection, the load generation and the error belong to the view.
 */
#include "ui/views/list_panel.h"

#include "settings/settings.h"
#include "ui/views/icons.h"
#include "ui/views/theme_colors.h"

namespace kiv::ui::list_panel {

using namespace gui;

Style style(App& app) {
    Style st;
    st.theme = settings::Settings::theme_or_default(app);
    st.ui_size = settings::ui_text_size(13.0f, 0);
    // Without installed settings the editor fields keep the defaults of `Style`, and the empty
    // family makes `root` set no font.
    if (const auto* s = app.find_global<settings::Settings>()) {
        st.ui_size = s->ui_text_size();
        st.ui_family = s->ui_font().family;
        st.editor_size = s->editor_text_size();
        st.editor_line = s->editor_line_height();
        st.editor_family = s->editor_font().family;
    }
    return st;
}

// `background` picks a field of whichever theme is current, and null paints none. `style.theme`
// must be set, as it is read without a check.
Div root(std::string_view key_context, const FocusHandle& focus, const Style& style,
         theme::Hsla theme::Theme::*background) {
    Div el;
    if (!key_context.empty())
        el.key_context(std::string(key_context));
    el.track_focus(focus)
        .flex_col()
        .size_full()
        .text_size(px(style.ui_size))
        .text_color(to_color(style.theme->text));
    if (background)
        el.bg(to_color((*style.theme).*background));
    if (!style.ui_family.empty())
        el.font_family(style.ui_family);
    return el;
}

Div bar(Length gap) {
    Div el;
    el.flex_row().flex_none().items_center().gap(gap);
    return el;
}

Div header(const char* icon, std::string title, const HeaderLayout& layout, const theme::Theme& t) {
    // Qualified because the variable `bar` hides the function of that name.
    Div bar = list_panel::bar(layout.gap);
    bar.padding_x(layout.padding_x);
    if (layout.height)
        bar.height(px(*layout.height));
    if (layout.border)
        bar.border_sides({0, 0, 1, 0}).border_color(to_color(t.*layout.border));
    Div name;
    name.font_weight(600);
    if (layout.nowrap_title)
        name.whitespace_nowrap();
    // A minimum width of 0 lets the title shrink below its content, without which the ellipsis
    // would not appear.
    if (layout.title_gives_way)
        name.min_width(px(0)).overflow_hidden().text_ellipsis();
    name.child(SharedText(std::move(title)));
    bar.child(icon_sized(icon, to_color(t.text_muted), 14)).child(std::move(name));
    return bar;
}

Div note(std::string text, Color color) {
    Div line;
    line.flex_none().text_color(color).child(SharedText(std::move(text)));
    return line;
}

Div status_note(std::string text, bool is_error, const theme::Theme& t) {
    return note(std::move(text), to_color(is_error ? t.error : t.text_muted));
}

Div row(std::size_t index, float height) {
    Div el;
    el.id(ElementId(static_cast<std::uint64_t>(index)))
        .flex_row()
        .items_center()
        .height(px(height));
    return el;
}

// The view keeps the returned number with its load and compares it on arrival: after a step from 4
// to 5, a result carrying 4 is out of date.
std::uint64_t start_loading(std::uint64_t& generation, bool& loading,
                            std::optional<std::string>& error) {
    loading = true;
    error.reset();
    return ++generation;
}

std::optional<std::size_t> step(std::optional<std::size_t> from, std::size_t count, Direction dir,
                                Wrap wrap) {
    // Comes first, as `% count` and `count - 1` below need at least one row.
    if (count == 0)
        return std::nullopt;
    const bool next = dir == Direction::Next;
    if (wrap == Wrap::Around) {
        if (!from)
            return next ? 0 : count - 1;
        // Adding `count` before taking 1 keeps the unsigned value from wrapping: from 0 of 5, (0 +
        // 5 - 1) % 5 = 4.
        return next ? (*from + 1) % count : (*from + count - 1) % count;
    }
    if (!from)
        return 0;
    if (next)
        return std::min(*from + 1, count - 1);
    // Row 0 is handled apart, since 0 - 1 would wrap and land on the last row. The outer minimum
    // brings a selection left over from a longer list back in range: 9 of 5 gives 4.
    return std::min(*from == 0 ? 0 : *from - 1, count - 1);
}

std::optional<std::size_t> step_over(std::optional<std::size_t> from, std::size_t count,
                                     Direction dir,
                                     const std::function<bool(std::size_t)>& selectable) {
    if (dir == Direction::Next) {
        for (std::size_t r = from ? *from + 1 : 0; r < count; ++r)
            if (selectable(r))
                return r;
        return std::nullopt;
    }
    if (!from)
        return std::nullopt;
    // The test comes before the decrement, so the rows from `*from - 1` down to 0 are tried, and
    // none from row 0.
    for (std::size_t r = std::min(*from, count); r-- > 0;)
        if (selectable(r))
            return r;
    return std::nullopt;
}

} // namespace kiv::ui::list_panel
