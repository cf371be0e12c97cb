// Action buttons, deferred dispatch, the options menu and the staging controls.
#include "review/controls.h"

#include "config/keymap.h"
#include "review/diff_view.h"
#include "settings/settings.h"
#include "syntax/language.h"
#include "ui/key_caption.h"
#include "ui/views/theme_colors.h"
#include "ui/views/tooltip.h"

#include <gui/window.h>

namespace kiv::review::diff_view {

using gui::px;
using gui::rem;
using ui::to_color;

namespace controls {

// Looks the binding up in the settings at each call, so a menu built after a rebind shows the new
// keys. Without settings or a binding the empty string leaves the caption cell of `options_menu`
// blank.
std::string key_caption(gui::App& app, std::string_view action) {
    const auto* settings = app.find_global<settings::Settings>();
    if (!settings)
        return "";
    std::optional<std::string> keys = keymap::binding_for(settings->config, action);
    return keys ? ui::pretty_keys(*keys) : "";
}

// Keeps the window's id and a weak view handle rather than references, because either may be gone
// by the time the deferred callback runs. A closed window ends the dispatch; a view that is gone
// merely skips the first step, and the action is still delivered.
void dispatch(gui::Window& window, gui::WeakEntity<DiffView> view, std::string action) {
    const std::uint64_t window_id = window.id();
    window.app().defer([window_id, view, action = std::move(action)](gui::App& app) {
        gui::Window* w = app.window(window_id);
        if (!w)
            return;
        (void)view.update(app, [&](DiffView& v, gui::Context<DiffView>& cx) {
            // These steps come before the delivery because the action follows the window's focus.
            // The options menu has a focus handle of its own, so an action sent while it still had
            // focus would start from the menu instead of the view.
            v.state().layout().close_options();
            w->focus(v.focus_handle());
            cx.notify();
        });
        // The name is resolved last, so even an unknown action has closed the menu and moved the
        // focus by now.
        auto built = gui::ActionRegistry::build(action);
        if (!built)
            return;
        w->deliver_action(std::move(*built));
    });
}

// Sets up the look both states share, then splits: the disabled button returns early with faded
// text and no hover style, while the enabled one sends its press through `dispatch`. `enabled` is
// read while building, so a change of state shows with the next build.
gui::ElementPtr action_button(std::string id, std::string label, std::string action, bool enabled,
                              const theme::Theme& t, gui::WeakEntity<DiffView> view) {
    gui::Div b = gui::div();
    b.id(gui::ElementId(std::move(id)))
        .flex_row()
        .flex_none()
        .items_center()
        .gap(rem(0.25f))
        .padding_y(rem(0.125f))
        .padding_x(rem(0.5f))
        .rounded(6)
        .border(1)
        .border_color(to_color(t.border))
        .text_size(gui::TextSize::XSmall())
        .tooltip(ui::tooltip(gui::SharedText(label), action))
        .child(gui::SharedText(label));
    if (!enabled) {
        b.text_color(to_color(t.text_muted).faded(0.5f));
        // A disabled button still swallows the press: it must not reach the row below.
        b.on_mouse_down(gui::MouseButton::Left, [](const gui::MouseDown&, gui::Window&,
                                                   gui::App& app) { app.stop_propagation(); });
        return b;
    }
    b.text_color(to_color(t.text_muted))
        .cursor(gui::CursorStyle::PointingHand)
        .hover([bg = to_color(t.element_hover), fg = to_color(t.text)](gui::Style& s) {
            s.background = bg;
            s.text.color = fg;
        })
        .on_mouse_down(gui::MouseButton::Left,
                       [view, action](const gui::MouseDown&, gui::Window& w, gui::App& app) {
                           // Stopped before the dispatch is queued, so that the press doesn't also
                           // act on the row under the button.
                           app.stop_propagation();
                           dispatch(w, view, action);
                       });
    return b;
}

// The position in this list is what `Layout::options_index` refers to, and both `options_key` and
// `options_menu` rebuild the list for themselves. The same view state must therefore give the same
// rows in the same order. Optional rows shift the ones after them: "Refresh" is at index 5 without
// the Markdown row and at 6 with it.
std::vector<OptionRow> options(const DiffView& view) {
    std::vector<OptionRow> rows;
    rows.push_back({"Split diff", "review::ToggleLayout", !view.state().layout().unified()});
    rows.push_back({"File list", "review::ToggleFileList", view.state().layout().show_file_list()});
    rows.push_back({"Symbols", "review::ToggleSymbols", view.state().layout().show_symbols()});
    // One Markdown file is enough to offer the row, so the search stops at the first. The old path
    // is the fallback, which lets a file without a new path count too. Before anything is loaded
    // the row is left out.
    bool markdown = false;
    if (view.loaded())
        for (const auto& file : view.loaded()->files) {
            const std::optional<std::string>& path = file.new_path ? file.new_path : file.old_path;
            if (path && syntax::language_for_path(*path) == syntax::LanguageId::Markdown) {
                markdown = true;
                break;
            }
        }
    if (markdown)
        rows.push_back({"Rendered Markdown", "review::ToggleRendered",
                        view.state().layout().rendered_markdown()});
    // These rows are plain commands without an on or off state, so they carry no check mark.
    rows.push_back({"Expand files", "review::ExpandAll", false});
    rows.push_back({"Collapse files", "review::CollapseAll", false});
    rows.push_back({"Refresh", "review::Refresh", false});
    if (std::holds_alternative<LocalSource>(view.source()) ||
        std::holds_alternative<BaselineSource>(view.source())) {
        rows.push_back({"Mark baseline", "workspace::MarkBaseline", false});
        rows.push_back({"Export notes", "review::ExportNotes", false});
    }
    return rows;
}

// Works on the index kept in `Layout`, which the mouse handlers in `options_menu` move as well, so
// keyboard and pointer share one highlight. A key it knows returns true even if it changed
// nothing; the caller uses that to stop the event.
bool options_key(DiffView& view, std::string_view key, gui::Window& window,
                 gui::Context<DiffView>& cx) {
    const std::vector<OptionRow> rows = options(view);
    const std::size_t n = rows.size();
    Layout& layout = view.state().layout();
    const std::size_t at = layout.options_index();
    // Adding `n` before subtracting keeps the unsigned index from wrapping: with 6 rows and the
    // highlight at 0, (0 + 6 - 1) % 6 gives 5, the last row. `n` can't be zero, because `options`
    // adds six rows unconditionally.
    if (key == "up")
        layout.highlight_option((at + n - 1) % n);
    else if (key == "down")
        layout.highlight_option((at + 1) % n);
    else if (key == "home")
        layout.highlight_option(0);
    else if (key == "end")
        layout.highlight_option(n - 1);
    else if (key == "enter" || key == "space") {
        // The list may have become shorter since the row was highlighted, for instance when a
        // refresh removed the last Markdown file, so an index past the end runs nothing.
        if (layout.options_open() && at < n)
            dispatch(window, cx.weak(), std::string(rows[at].action));
    } else if (key == "escape" || key == "tab") {
        // No `dispatch` follows here to move the focus, so it is handed back to the view directly.
        layout.close_options();
        window.focus(view.focus_handle());
    } else {
        // Returns before the redraw, since nothing changed, and lets the event go on to other
        // handlers.
        return false;
    }
    cx.notify();
    return true;
}

// Builds the overlay from the current state: one element per row of `options`, with the check
// mark, the label and the key caption. The handlers hold a weak handle, so they do nothing to a
// view that has gone away.
gui::ElementPtr options_menu(const DiffView& view, const theme::Theme& t,
                             gui::WeakEntity<DiffView> handle, gui::App& app) {
    gui::Div menu = gui::div();
    menu.id("review-options-menu")
        .key_context("ReviewOptions")
        .track_focus(view.options_focus_handle())
        .absolute()
        .top(px(40))
        .right(rem(0.75f))
        .width(px(260))
        .padding_y(rem(0.25f))
        .rounded(6)
        .bg(to_color(t.surface))
        .border(1)
        .border_color(to_color(t.border))
        .shadow(gui::ShadowPreset::Large)
        .mouse_opaque()
        .on_key_down([handle](const gui::KeyDownEvent& event, gui::Phase phase, gui::Window& w,
                              gui::App& a) {
            // The handler is told the phase of each event; acting in the bubble phase alone keeps
            // one press from moving the highlight more than once.
            if (phase != gui::Phase::Bubble)
                return;
            // Stays false when the view no longer exists, and the key then passes on untouched.
            bool handled = false;
            (void)handle.update(a, [&](DiffView& v, gui::Context<DiffView>& cx) {
                handled = options_key(v, event.keystroke.key, w, cx);
            });
            if (handled) {
                a.prevent_default();
                a.stop_propagation();
            }
        })
        .on_mouse_down_outside([handle](const gui::MouseDown&, gui::Window& w, gui::App& a) {
            (void)handle.update(a, [&](DiffView& v, gui::Context<DiffView>& cx) {
                // Without this test, a press outside after the menu had already closed would pull
                // the focus back to the view.
                if (!v.state().layout().options_open())
                    return;
                v.state().layout().close_options();
                w.focus(v.focus_handle());
                cx.notify();
            });
        });
    const std::vector<OptionRow> rows = options(view);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const OptionRow& row = rows[i];
        gui::Div line = gui::div();
        line.id(gui::ElementId("review-option", i))
            .flex_row()
            .items_center()
            .gap(rem(0.5f))
            .height(px(28))
            .padding_x(rem(0.75f))
            .text_size(gui::TextSize::XSmall())
            .cursor(gui::CursorStyle::PointingHand)
            .hover([c = to_color(t.element_hover)](gui::Style& s) { s.background = c; })
            .child(gui::div().width(px(12)).flex_none().child(
                gui::SharedText(row.checked ? "\u2713" : "")))
            .child(gui::div().flex_1().min_width(px(0)).child(gui::SharedText(row.label)))
            .child(gui::div()
                       .text_color(to_color(t.text_muted))
                       .child(gui::SharedText(key_caption(app, row.action))))
            .on_mouse_move([handle, i](const gui::MouseMove&, gui::Window&, gui::App& a) {
                (void)handle.update(a, [&](DiffView& v, gui::Context<DiffView>& cx) {
                    // Move events arrive in quick succession, so a redraw is requested just when
                    // the pointer enters another row.
                    if (v.state().layout().options_index() != i) {
                        v.state().layout().highlight_option(i);
                        cx.notify();
                    }
                });
            })
            .on_mouse_down(gui::MouseButton::Left,
                           [handle, action = std::string(row.action)](const gui::MouseDown&,
                                                                      gui::Window& w, gui::App& a) {
                               // The menu isn't closed here: `dispatch` does that after the
                               // current event, before it delivers the action.
                               a.stop_propagation();
                               dispatch(w, handle, action);
                           });
        if (i == view.state().layout().options_index())
            line.bg(to_color(t.element_selected));
        menu.child(std::move(line));
    }
    return menu;
}

// Differs from `action_button` in running a callback on the view directly, inside the mouse event,
// instead of dispatching a named action. It moves no focus and closes no menu, so `click` has to
// do such things itself where they are needed.
gui::ElementPtr
control(std::string id, std::string label, bool enabled, bool selected, const theme::Theme& t,
        gui::WeakEntity<DiffView> view,
        std::function<void(DiffView&, gui::Window&, gui::Context<DiffView>&)> click) {
    gui::Div c = gui::div();
    c.id(gui::ElementId(std::move(id)))
        .padding_y(rem(0.25f))
        .padding_x(rem(0.5f))
        .rounded(6)
        .text_size(gui::TextSize::XSmall())
        .flex_none()
        .child(gui::SharedText(std::move(label)));
    if (selected)
        c.text_color(to_color(t.accent)).bg(to_color(t.accent).faded(0.15f));
    else
        c.text_color(to_color(t.text_muted));
    if (enabled)
        c.cursor(gui::CursorStyle::PointingHand)
            .hover([bg = to_color(t.element_hover), fg = to_color(t.text)](gui::Style& s) {
                s.background = bg;
                s.text.color = fg;
            });
    else
        c.opacity(0.4f);
    // One handler serves both states, and it stops the press before looking at `enabled`, so a
    // press on a disabled control ends here too. `enabled` is the value from when the control was
    // built.
    c.on_mouse_down(
        gui::MouseButton::Left, [view, enabled, click = std::move(click)](
                                    const gui::MouseDown&, gui::Window& w, gui::App& a) {
            a.stop_propagation();
            if (!enabled)
                return;
            (void)view.update(a, [&](DiffView& v, gui::Context<DiffView>& cx) { click(v, w, cx); });
        });
    return c;
}

} // namespace controls

bool openable_url(std::string_view url) {
    if (!(url.starts_with("https://") || url.starts_with("http://")))
        return false;
    // The bytes are read as unsigned, since as negative signed values the bytes of non-ASCII text
    // would fall below 0x21 and be refused. The bound 0x21 excludes the space, 0x20, along with
    // the control characters; 0x7f is the one control character above it.
    for (unsigned char c : url)
        if (c < 0x21 || c == 0x7f)
            return false;
    return true;
}

gui::ElementPtr staging_strip(const DiffView& view, const theme::Theme& t,
                              gui::WeakEntity<DiffView> handle) {
    // Three states in one value: empty for all changes, false for the unstaged side, true for the
    // staged side. The buttons and the hint below depend on it.
    const std::optional<bool> side = index_side(view.source());
    // A record that carries a baseline age counts as well, so this can be true whatever `side`
    // holds.
    const bool baseline = std::holds_alternative<BaselineSource>(view.source()) ||
                          (view.loaded() && view.loaded()->baseline_age);
    gui::Div group = gui::div();
    // In a pane narrower than the three controls, the group wraps inside its frame rather than
    // running past the pane's edge.
    group.flex_row()
        .flex_wrap()
        .items_center()
        .padding(px(2))
        .gap(px(2))
        .rounded(6)
        .border(1)
        .border_color(to_color(t.border))
        .bg(to_color(t.editor_background))
        .grow(0)
        .shrink()
        .min_width(px(0));
    group.child(controls::control("review-all", baseline ? "Since baseline" : "All changes",
                                  !view.index_busy(), !side, t, handle,
                                  [](DiffView& v, gui::Window& w, gui::Context<DiffView>& cx) {
                                      v.show_all_changes(w, cx);
                                  }));
    struct Tab {
        bool staged;
        const char* label;
        const char* id;
    };
    for (Tab tab :
         {Tab{false, "Unstaged", "unstaged-tab"}, Tab{true, "Next commit", "staged-tab"}}) {
        // The pair holds the unstaged count first and the staged count second: (3, 1) gives
        // "Unstaged (3)" and "Next commit (1)". Until the counts are there, the labels stand
        // alone.
        std::string label = tab.label;
        if (view.state().index().counts())
            label += " (" +
                     std::to_string(tab.staged ? view.state().index().counts()->second
                                               : view.state().index().counts()->first) +
                     ")";
        // An empty `side` equals neither tab's value, so with all changes shown neither tab is lit
        // and "review-all" is.
        group.child(controls::control(
            tab.id, std::move(label), !view.index_busy(), side == std::optional(tab.staged), t,
            handle, [staged = tab.staged](DiffView& v, gui::Window& w, gui::Context<DiffView>& cx) {
                v.show_side(staged, w, cx);
            }));
    }
    // The side is tested before the baseline because both can apply at once; the advice about
    // staging then takes precedence.
    std::string hint;
    if (side == std::optional(false))
        hint = "Stage a file or hunk to include it in your next commit.";
    else if (side == std::optional(true))
        hint = "Only these changes go into your next commit.";
    else if (baseline)
        hint = "Every change since the baseline. Stage from Unstaged.";
    else
        hint = "Every change to tracked files. New files appear in Unstaged.";
    gui::Div strip = gui::div();
    strip.flex_row()
        .flex_wrap()
        .items_center()
        .gap(rem(0.75f))
        .padding_x(rem(1))
        .padding_y(rem(0.5f))
        .border_sides({0, 0, 1, 0})
        .border_color(to_color(t.border))
        .bg(to_color(t.surface))
        .child(std::move(group));
    // Where code cannot even wrap, the hint's lines would leave the diff no room.
    if (!view.state().layout().sideways())
        strip.child(gui::div()
                        .text_size(gui::TextSize::XSmall())
                        .text_color(to_color(t.text_muted))
                        .child(gui::SharedText(std::move(hint))));
    // The empty flexible child takes up the spare width and pushes the commit button to the far
    // end of the strip.
    return strip.child(gui::div().flex_1())
        .child(controls::control(
            "open-commit", "Commit\u2026", !view.index_busy() && !view.loading() && !view.error(),
            true, t, handle, [](DiffView& v, gui::Window& w, gui::Context<DiffView>& cx) {
                v.toggle_commit(w, cx);
            }));
}

} // namespace kiv::review::diff_view
