// The scaffolding the list views share: the theme and fonts they draw with, their root with its
// key context and focus, a header bar with an icon and a title, the lines of text shown above or
// in place of the rows (empty, loading and error states, key hints), the virtual list that
// builds only the rows in view, the key bindings that walk the selection, and the stepping
// itself under each view's wrap rule.
#pragma once

#include "config/actions.h"
#include "config/theme.h"

#include <gui/app.h>
#include <gui/element.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kiv::ui::list_panel {

// The theme and the interface and editor fonts of the settings (defaults where none are
// installed, as in tests of a view on its own).
struct Style {
    std::shared_ptr<const theme::Theme> theme;
    float ui_size = 13;
    std::string ui_family;
    float editor_size = 13;
    float editor_line = 18;
    std::string editor_family;
};
Style style(gui::App& app);

// A column filling its place in the interface font, with the view's key context (none when
// empty) and focus, on `background` of the theme where one is named.
gui::Div root(std::string_view key_context, const gui::FocusHandle& focus, const Style& style,
              theme::Hsla theme::Theme::*background);

// How a header bar is laid out: its height (none: as tall as its content), side padding, gap
// between items and bottom border (none: no border).
struct HeaderLayout {
    std::optional<float> height;
    gui::Length padding_x;
    gui::Length gap;
    theme::Hsla theme::Theme::*border = nullptr;
    // Whether the title keeps to one line.
    bool nowrap_title = false;
    // Whether the title gives way (to an ellipsis) before what follows it on the bar.
    bool title_gives_way = false;
};
// A row of items centred across it that keeps its height, `gap` between them.
gui::Div bar(gui::Length gap);

// A row that keeps its height: `icon` in the muted colour and `title` in bold; the view adds
// what follows.
gui::Div header(const char* icon, std::string title, const HeaderLayout& layout,
                const theme::Theme& theme);

// A line of the panel's own text (a count, an empty, loading or error state, a key hint) that
// keeps its height; the view sets its padding and size.
gui::Div note(std::string text, gui::Color color);
// `note` in the error colour when `is_error`, else muted.
gui::Div status_note(std::string text, bool is_error, const theme::Theme& theme);

// The frame of row `index` of a list: named by its index, its content in a row centred across
// `height`.
gui::Div row(std::size_t index, float height);

// Starts a load: the earlier one's result is stale from now on, the error is dropped and the
// panel says it is loading. Returns the generation of the new load.
std::uint64_t start_loading(std::uint64_t& generation, bool& loading,
                            std::optional<std::string>& error);

enum class Direction { Previous, Next };
enum class Wrap {
    // Stops on the first and the last row; without a selection a step lands on the first row.
    Clamp,
    // Past the last row comes the first, before the first the last.
    Around,
};
// The row a step from `from` lands on among `count` rows; none when there are no rows.
std::optional<std::size_t> step(std::optional<std::size_t> from, std::size_t count, Direction dir,
                                Wrap wrap);
// The row a step from `from` lands on among the rows `selectable` takes, passing over the others
// and stopping at the ends; none when no such row lies that way, and so the selection stays.
// Without a selection a step forward lands on the first such row, a step back nowhere.
std::optional<std::size_t> step_over(std::optional<std::size_t> from, std::size_t count,
                                     Direction dir,
                                     const std::function<bool(std::size_t)>& selectable);

// One item of a list grouped under headers: the index of the item in the view's own list.
struct ItemRow {
    std::size_t index = 0;
    friend bool operator==(const ItemRow&, const ItemRow&) = default;
};
template <class Header> using GroupedRow = std::variant<Header, ItemRow>;

// The rows of `count` items grouped under a header where each run of items that belong together
// starts: `together(a, b)` says whether items a and b do, `header(first, n)` makes the header of
// the run of `n` items from `first`, and `open(first)` whether the run's items are listed.
template <class Header, class Together, class MakeHeader, class Open>
std::vector<GroupedRow<Header>> grouped_rows(std::size_t count, Together together,
                                             MakeHeader header, Open open) {
    std::vector<GroupedRow<Header>> rows;
    for (std::size_t i = 0; i < count;) {
        std::size_t end = i + 1;
        while (end < count && together(i, end))
            ++end;
        rows.emplace_back(header(i, end - i));
        if (open(i))
            for (std::size_t k = i; k < end; ++k)
                rows.emplace_back(ItemRow{k});
        i = end;
    }
    return rows;
}

// `step_over` among grouped rows: only items are selected, headers are passed over.
template <class Header>
std::optional<std::size_t> step_over_headers(const std::vector<GroupedRow<Header>>& rows,
                                             std::optional<std::size_t> from, Direction dir) {
    return step_over(from, rows.size(), dir,
                     [&](std::size_t r) { return std::holds_alternative<ItemRow>(rows[r]); });
}

// Moves a view's `selected` row one step over its grouped `rows`, headers passed over, and has
// `reveal(row)` scroll the row it lands on into view. A step that finds no item leaves
// everything as it was.
template <class Header, class View, class Reveal>
void step_items(const std::vector<GroupedRow<Header>>& rows, std::optional<std::size_t>& selected,
                Direction dir, gui::Context<View>& cx, Reveal reveal) {
    if (auto to = step_over_headers(rows, selected, dir)) {
        selected = *to;
        reveal(*to);
        cx.notify();
    }
}

// What a view does with its input line's events: the text changed, Enter, Escape.
template <class View> struct InputRoutes {
    void (*changed)(View&, gui::Context<View>&);
    void (*submitted)(View&, gui::Context<View>&);
    void (*cancelled)(View&, gui::Context<View>&);
};
// Hands the input line's event `ev` to its route; other events change nothing.
template <class View, class Event>
void route_input(View& view, const Event& ev, gui::Context<View>& cx,
                 const InputRoutes<View>& routes) {
    if (ev.kind == Event::TextChanged)
        routes.changed(view, cx);
    else if (ev.kind == Event::Submitted)
        routes.submitted(view, cx);
    else if (ev.kind == Event::Cancelled)
        routes.cancelled(view, cx);
}

// Binds the list keys to the view's `select_previous` and `select_next`.
template <class View> void bind_stepping(gui::Div& root, gui::Context<View>& cx) {
    namespace pa = actions::picker;
    root.on_action<pa::SelectPrevious>(
        cx.handler([](View& v, const pa::SelectPrevious&, gui::Window&, gui::Context<View>& c) {
            v.select_previous(c);
        }));
    root.on_action<pa::SelectNext>(cx.handler([](View& v, const pa::SelectNext&, gui::Window&,
                                                 gui::Context<View>& c) { v.select_next(c); }));
}

// Binds action `A` to `f(view, window, cx)`.
template <class A, class View, class F> void bind(gui::Div& root, gui::Context<View>& cx, F f) {
    root.on_action<A>(cx.handler([f = std::move(f)](View& v, const A&, gui::Window& w,
                                                    gui::Context<View>& c) { f(v, w, c); }));
}

// The rows of a list of rows of one height. They are built during layout, for the visible range
// only, from the view as it then is: `live_count(view)` is how many rows it has by then and
// `row(view, index)` builds one. A view that is gone shows none.
template <class View, class Count, class Row>
gui::FixedRowList fixed_rows(gui::ElementId id, std::size_t count, gui::WeakEntity<View> view,
                             Count live_count, Row row) {
    auto render = [view = std::move(view), live_count = std::move(live_count),
                   row = std::move(row)](gui::Range range, gui::Window&, gui::App& app) {
        std::vector<gui::ElementPtr> out;
        auto entity = view.lock();
        if (!entity)
            return out;
        const View& v = entity->read(app);
        const std::size_t n = live_count(v);
        for (std::size_t i = range.start; i < range.end && i < n; ++i)
            out.push_back(row(v, i));
        return out;
    };
    return gui::fixed_row_list(std::move(id), count, std::move(render));
}

// The rows of a list of rows of their own heights, built as `fixed_rows` builds them; an index
// past the view's rows builds an empty element.
template <class View, class Count, class Row>
gui::VariableList variable_rows(gui::VariableListState state, gui::WeakEntity<View> view,
                                Count live_count, Row row) {
    auto render = [view = std::move(view), live_count = std::move(live_count),
                   row = std::move(row)](std::size_t i, gui::Window&,
                                         gui::App& app) -> gui::ElementPtr {
        auto entity = view.lock();
        if (!entity)
            return gui::div();
        const View& v = entity->read(app);
        if (i >= live_count(v))
            return gui::div();
        return row(v, i);
    };
    return gui::variable_list(std::move(state), std::move(render));
}

} // namespace kiv::ui::list_panel
