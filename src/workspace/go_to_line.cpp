/*
 * Turns typed text such as "12:5" into a jump in the active tab's editor. The editor's place is
 * saved before the prompt opens, because each query that parses moves the editor at once, while
 * one that does not parse leaves it alone. Confirming jumps once more or, if the text does not
 * parse, puts the saved place back.
 */
#include "workspace/go_to_line.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "workspace/mod.h"
#include "workspace/picker.h"

#include <fmt/format.h>

namespace kiv::workspace {

using namespace gui;

namespace {

// An optional plus sign, then decimal digits whose value fits in 64 bits; blanks around it.
std::optional<std::uint64_t> parse_number(std::string_view part) {
    return read_decimal(text::utf8::trim(part));
}

// The editor's primary selection and scroll position, to put back.
struct SavedPlace {
    text::Selection selection;
    std::size_t scroll_line = 0, scroll_row = 0;
    float scroll_offset = 0;
};

// The column may be absent, and neither number is checked against the buffer here.
void go_to(const Entity<editor::Editor>& editor, const LineCol& at, App& app) {
    editor.update(app, [&](editor::Editor& e, Context<editor::Editor>& c) {
        e.go_to_line(at.first, at.second, c);
    });
}

void restore(const Entity<editor::Editor>& editor, const SavedPlace& place, App& app) {
    editor.update(app, [&](editor::Editor& e, Context<editor::Editor>& c) {
        e.selections.set_single(place.selection);
        // Must come before autoscroll is cleared and the scroll fields are set, so that nothing it
        // does to them outlasts the restore.
        e.selection_changed(c);
        // The saved scroll position stands, not one scrolled to the caret.
        e.autoscroll = false;
        e.scroll_line = place.scroll_line;
        e.scroll_row = place.scroll_row;
        e.scroll_offset = place.scroll_offset;
        c.notify();
    });
}

} // namespace

std::optional<LineCol> parse_line_col(std::string_view text) {
    text = text::utf8::trim(text);
    if (text.empty())
        return std::nullopt;
    std::size_t colon = text.find(':');
    // Without a colon the length is npos, so substr takes the whole text.
    auto line = parse_number(text.substr(0, colon));
    if (!line)
        return std::nullopt;
    std::optional<std::uint64_t> column;
    if (colon != std::string_view::npos) {
        std::string_view rest = text.substr(colon + 1);
        // A second colon ends the column: "12:5:9" leaves "5:9" here and yields 5.
        column = parse_number(rest.substr(0, rest.find(':')));
    }
    return LineCol{*line, column};
}

// Empty when there is no active tab or its item is not an editor.
std::optional<Entity<editor::Editor>> Workspace::active_tab_editor(const App& app) const {
    const ItemView* tab = active_pane().read(app).active_item();
    return tab ? tab->item.as<editor::Editor>() : std::nullopt;
}

void Workspace::go_to_line(Window& window, Context<Workspace>& cx) {
    if (modal()) {
        dismiss_modal(window, cx);
        return;
    }
    App& app = cx.app();
    std::optional<Entity<editor::Editor>> found = active_tab_editor(app);
    if (!found)
        return;
    Entity<editor::Editor> editor = *found;
    const editor::Editor& e = editor.read(app);
    const text::Point caret = e.buffer().offset_to_point(e.selections.primary().head);
    const std::size_t lines = e.buffer().line_count();
    SavedPlace place{e.selections.primary(), e.scroll_line, e.scroll_row, e.scroll_offset};

    // The prompt has no rows, so the row callback is empty and confirming works on the typed text.
    auto picker =
        Picker::make(app, window, fmt::format("Go to line (1\u2013{}) or line:column", lines), {},
                     [](std::size_t, bool, const std::string&, Window&, App&) {});
    picker.update(app, [&](Picker& p, Context<Picker>&) {
        p.with_query_change([editor](const std::string& query, Window&, App& a) {
             if (auto at = parse_line_col(query))
                 go_to(editor, *at, a);
         }).with_confirm_text([editor, place](const std::string& query, Window&, App& a) {
            if (auto at = parse_line_col(query))
                go_to(editor, *at, a);
            else
                restore(editor, place, a);
        });
        p.title = fmt::format("Line {}, column {}", caret.line + 1, caret.column + 1);
    });
    show_picker(picker, window, cx);
}

} // namespace kiv::workspace
