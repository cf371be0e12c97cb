// The editor view's element tree: the focusable root with the editor actions, the find and
// replace bar of document editors, and the editor element.
#include "editor/view.h"

#include "editor/element.h"
#include "editor/handlers.h"
#include "sys/log.h"
#include "ui/views/tooltip.h"

#include <cassert>
#include <cmath>
#include <string>

namespace kiv::editor {

namespace {

using element::color;

// Builds the elements that show an editor, afresh at each layout pass, from the editor's current
// state, the theme and the zoomed font sizes. EditorView asks render_editor for the tree, keeps
// it, and forwards the later prepaint and paint passes to it. The find bar's inputs are editors
// themselves and go through the same path, nested inside the outer tree. Presses on the bar's
// buttons come back as updates of the editor that owns the bar. Rendering also has a side effect:
// it publishes the focused editor's selection as the primary selection.
struct Sizes {
    float editor_text = 14, editor_line = 21, ui_text = 13, input_height = 27;
};

Sizes sizes_of(gui::App& app) {
    const auto& s = settings_of(app);
    Sizes z;
    z.editor_text = element::editor_font_size(s.config.font_size, s.zoom_steps);
    z.editor_line = element::editor_row_height(s.config.line_height, z.editor_text);
    // The floor of 6 applies to the configured size, before zoom. Each step multiplies by 1.04 and
    // only the final product is rounded, so the steps do not add up rounding errors: 13 at five
    // steps is 15.8 and becomes 16.
    z.ui_text = std::round(std::max(s.config.ui_font_size, 6.0f) *
                           std::pow(1.04f, static_cast<float>(s.zoom_steps)));
    // Derived from the zoomed row height so that the bar's inputs grow with their text; a row of
    // 21 gives 27.
    z.input_height = z.editor_line + 6;
    return z;
}

using Press = std::function<void(Editor&, gui::Window&, gui::Context<Editor>&)>;

// Runs `f` inside an update of the editor on a left press.
gui::MouseFn<gui::MouseDown> on_press(const gui::Entity<Editor>& editor, Press f) {
    // The handler is stored in the element tree, so it holds a weak handle and does not keep the
    // editor alive by itself. The window and the event's app are borrowed only for the duration of
    // the update.
    auto weak = editor.weak();
    return [weak, f = std::move(f)](const gui::MouseDown&, gui::Window& w, gui::App& app) {
        (void)weak.update(app, [&](Editor& e, gui::Context<Editor>& cx) { f(e, w, cx); });
    };
}

// The shared tooltip: the label and, for an action, the keys bound to it.
void with_tooltip(gui::Div& element, const char* label, const char* action) {
    // A null action must take the label-only form, because building a std::string from a null
    // pointer is undefined.
    element.tooltip(action ? ui::tooltip(label, std::string(action)) : ui::tooltip(label));
}

gui::Div input_box(const std::optional<gui::Entity<Editor>>& input, const theme::Theme& theme,
                   const Sizes& z, float rem) {
    gui::Div box = gui::div();
    box.flex_1()
        .min_width(gui::px(160))
        .max_width(gui::fraction(1))
        .height(gui::px(z.input_height))
        .padding_x(gui::rem(0.5f))
        .flex_row()
        .items_center()
        .rounded(0.375f * rem)
        .bg(color(theme.editor_background))
        .border(1)
        .border_color(color(theme.border));
    // Without an input entity the box is still drawn, only empty, so the row keeps its layout.
    // With one, a complete editor view is nested here and renders through render_editor like the
    // outer one.
    if (input)
        box.child(editor_view(*input));
    return box;
}

// Draws one search option as a button. The `on` argument only picks the colours for this pass; a
// press hands the member pointer to the editor, which changes the option itself. The label doubles
// as the element id, so toggles placed side by side need different labels.
gui::Div toggle(const gui::Entity<Editor>& editor, const char* label, const char* tip, bool on,
                bool SearchState::*flag, const theme::Theme& theme, float rem) {
    gui::Div button = gui::div();
    button.id(label)
        .flex_none()
        .padding_x(gui::rem(0.375f))
        .padding_y(gui::rem(0.125f))
        .rounded(0.25f * rem)
        .cursor(gui::CursorStyle::PointingHand)
        .text_color(color(on ? theme.text_accent : theme.text_muted));
    with_tooltip(button, tip, nullptr);
    if (on)
        button.bg(color(theme.element_selected));
    gui::Color hover = color(theme.element_hover);
    // Captures the colour by value, since the callback outlives this function and its theme
    // reference may not.
    button.hover([hover](gui::Style& s) { s.background = hover; });
    button.on_mouse_down(gui::MouseButton::Left, on_press(editor, [flag](Editor& e, gui::Window&,
                                                                         gui::Context<Editor>& cx) {
                             e.toggle_search_option(flag, cx);
                         }));
    button.child(label);
    return button;
}

// The action name feeds nothing but the tooltip, while a press runs `f` directly. Whoever changes
// one has to change the other, or the tooltip will show the keys of a different command.
gui::Div icon_button(const gui::Entity<Editor>& editor, const char* id, const char* glyph,
                     const char* tip, const char* action, Press f, const theme::Theme& theme,
                     float rem) {
    gui::Div button = gui::div();
    gui::Color hover = color(theme.element_hover);
    button.id(id)
        .flex_none()
        .padding_x(gui::rem(0.375f))
        .rounded(0.25f * rem)
        .cursor(gui::CursorStyle::PointingHand)
        .hover([hover](gui::Style& s) { s.background = hover; })
        .on_mouse_down(gui::MouseButton::Left, on_press(editor, std::move(f)))
        .child(glyph);
    with_tooltip(button, tip, action);
    return button;
}

gui::Div text_button(const gui::Entity<Editor>& editor, const char* id, const char* label,
                     const char* tip, const char* action, Press f, const theme::Theme& theme,
                     float rem) {
    gui::Div button = gui::div();
    // The button already rests on the hover colour, so hovering moves it to the active colour to
    // stay visible.
    gui::Color active = color(theme.element_active);
    button.id(id)
        .flex_none()
        .padding_x(gui::rem(0.5f))
        .padding_y(gui::rem(0.125f))
        .rounded(0.25f * rem)
        .cursor(gui::CursorStyle::PointingHand)
        .bg(color(theme.element_hover))
        .hover([active](gui::Style& s) { s.background = active; })
        .on_mouse_down(gui::MouseButton::Left, on_press(editor, std::move(f)))
        .child(label);
    with_tooltip(button, tip, action);
    return button;
}

gui::Div row_layout() {
    gui::Div row = gui::div();
    row.flex_row().flex_wrap().items_center().gap(gui::rem(0.5f));
    return row;
}

// Stacks up to three rows: the find row, then the pattern error if there is one, then the replace
// row if it is open. It reads the editor and changes nothing; the buttons get the entity handle
// rather than the reference `e`, because their handlers run after this pass.
gui::Div search_bar(const gui::Entity<Editor>& editor, const Editor& e, const theme::Theme& theme,
                    const Sizes& z, gui::App& app, float rem) {
    const auto& config = settings_of(app).config;
    gui::Div bar = gui::div();
    bar.key_context("SearchBar")
        .w_full()
        .flex_none()
        .flex_col()
        .gap(gui::rem(0.25f))
        .padding(gui::rem(0.5f))
        .bg(color(theme.surface))
        .border_sides({0, 0, 1, 0})
        .border_color(color(theme.border))
        .font_family(config.ui_font_family)
        .text_size(gui::px(z.ui_text))
        .text_color(color(theme.text));

    gui::Div find = row_layout();
    find.child(input_box(e.query_input, theme, z, rem));
    gui::Div options = gui::div();
    options.flex_row().flex_none().gap(gui::rem(0.25f));
    options.child(toggle(editor, "Aa", "Match case", e.search.match_case, &SearchState::match_case,
                         theme, rem));
    options.child(toggle(editor, "ab", "Whole word", e.search.whole_word, &SearchState::whole_word,
                         theme, rem));
    options.child(toggle(editor, ".*", "Regex", e.search.regex, &SearchState::regex, theme, rem));
    find.child(std::move(options));
    gui::Div counter = gui::div();
    // The minimum width and right alignment keep the buttons after the counter from shifting while
    // its text is short.
    counter.min_width(gui::px(70))
        .flex_none()
        .text_color(color(theme.text_muted))
        .text_align(gui::TextAlign::Right)
        .child(e.match_counter());
    find.child(std::move(counter));
    find.child(icon_button(
        editor, "prev", "\xE2\x86\x91", "Previous match", "editor::FindPrevious",
        [](Editor& ed, gui::Window&, gui::Context<Editor>& cx) { ed.find_previous(cx); }, theme,
        rem));
    find.child(icon_button(
        editor, "next", "\xE2\x86\x93", "Next match", "editor::FindNext",
        [](Editor& ed, gui::Window&, gui::Context<Editor>& cx) { ed.find_next_match(cx); }, theme,
        rem));
    find.child(icon_button(
        editor, "close", "\xC3\x97", "Close find", "editor::Cancel",
        [](Editor& ed, gui::Window& w, gui::Context<Editor>& cx) { ed.close_search(&w, cx); },
        theme, rem));
    bar.child(std::move(find));

    if (e.search.error) {
        gui::Div error = gui::div();
        error.id("search-error")
            .w_full()
            .max_height(gui::px(4 * z.ui_text))
            .overflow_x_hidden()
            .overflow_y_scroll()
            .text_color(color(theme.deleted))
            .child(*e.search.error);
        bar.child(std::move(error));
    }
    if (e.replace_open) {
        gui::Div replace = row_layout();
        replace.child(input_box(e.replacement_input, theme, z, rem));
        replace.child(text_button(
            editor, "replace", "Replace", "Replace next match", "editor::ReplaceNext",
            [](Editor& ed, gui::Window&, gui::Context<Editor>& cx) {
                ed.replace_next_from_bar(cx);
            },
            theme, rem));
        replace.child(text_button(
            editor, "replace-all", "All", "Replace all matches", "editor::ReplaceAll",
            [](Editor& ed, gui::Window&, gui::Context<Editor>& cx) { ed.replace_all_from_bar(cx); },
            theme, rem));
        bar.child(std::move(replace));
    }
    return bar;
}

} // namespace

gui::LayoutNode EditorView::request_layout(gui::Window& window, gui::App& app) {
    // The tree is replaced at each layout and kept in tree_, because prepaint and paint must work
    // on the same elements that were laid out. Both do nothing if no layout has run yet.
    tree_ = element::render_editor(editor_, window, app);
    return tree_->request_layout(window, app);
}

void EditorView::prepaint(gui::Rect bounds, gui::Window& window, gui::App& app) {
    if (tree_)
        tree_->prepaint(bounds, window, app);
}

void EditorView::paint(gui::Rect bounds, gui::Window& window, gui::App& app) {
    if (tree_)
        tree_->paint(bounds, window, app);
}

gui::ElementPtr editor_view(const gui::Entity<Editor>& editor) {
    return std::make_unique<EditorView>(editor);
}

} // namespace kiv::editor

namespace kiv::editor::element {

namespace {

// A selection larger than this is not copied out to the primary selection: every change of it
// would copy the text again.
constexpr std::size_t kMaxPrimarySelection = 8 << 20;

// What the user selects in the focused editor becomes the desktop's primary selection, once per
// change of the selection (at most once a frame); the clipboard is left alone.
void publish_primary_selection(const Editor& e, gui::Window& window, gui::App& app) {
    if (!e.focus_handle || !e.focus_handle.is_focused(window))
        return;
    const text::Selection s = e.selections.primary();
    const std::size_t len = e.buffer().len();
    // Both ends are clamped to the buffer length, so a selection reaching past the text cannot ask
    // for bytes beyond it.
    const std::size_t start = std::min(s.start(), len), end = std::min(s.end(), len);
    if (start == end) {
        // Forgetting the mark on an empty selection means that selecting the same range again
        // publishes it again.
        e.published_primary.reset();
        return;
    }
    // The revision is part of the mark because an edit can change the text under an unchanged
    // start and end.
    const std::array<std::size_t, 3> mark{start, end, e.buffer().revision};
    if (e.published_primary == mark)
        return;
    // Set before the size test, so an oversized selection is also marked as handled. Exactly
    // 8,388,608 bytes are still copied; one more leaves the primary selection as it was.
    e.published_primary = mark;
    if (end - start <= kMaxPrimarySelection)
        app.write_primary_selection(e.buffer().text.text_in(start, end));
}

} // namespace

// Publishes the selection first, then builds a focusable column: the optional find bar on top and
// the text area below. The font settings are placed on the root, and the find bar sets its own UI
// font over them.
gui::ElementPtr render_editor(const gui::Entity<Editor>& editor, gui::Window& window,
                              gui::App& app) {
    const Editor& e = editor.read(app);
    publish_primary_selection(e, window, app);
    auto theme = current_theme(app);
    Sizes z = sizes_of(app);
    const auto& config = settings_of(app).config;
    float rem = window.rem_px();

    gui::Div root = gui::div();
    // A single-line editor is a field of the view around it (a picker's query, a search box):
    // that view's keys come first, the field keeps the rest.
    root.key_context(gui::KeyContext::parse("Editor").text_field(e.mode().is_single_line()));
    if (e.focus_handle)
        root.track_focus(e.focus_handle);
    else {
        // Debug builds stop here. With asserts compiled out, the error is logged and the editor is
        // still drawn, but without focus tracking.
        assert(false && "editor without a focus handle");
        kiv::sys::logger("kiv::editor::element")->error("editor without a focus handle");
    }
    root.relative()
        .overflow_hidden()
        .size_full()
        .min_height(gui::px(0))
        .flex_col()
        .font_family(config.font_family)
        .text_size(gui::px(z.editor_text))
        .line_height(gui::px(z.editor_line))
        .text_color(color(theme->text));
    handle_editor_actions(root, editor, app);

    // Limiting the bar to full editors also ends the nesting: the bar contains editors, and a
    // single-line input among them draws no bar of its own.
    if (e.mode().is_full() && e.search_open)
        root.child(search_bar(editor, e, *theme, z, app, rem));

    gui::Div area = gui::div();
    // Takes the height the find bar leaves over, and the zero minimum lets it shrink below its
    // content. Centring matters when the editor element is shorter than the area, as one row in a
    // taller input box is.
    area.flex_1().min_height(gui::px(0)).w_full().flex_col().justify_center();
    area.child(editor_element(editor));
    root.child(std::move(area));
    return root;
}

} // namespace kiv::editor::element
