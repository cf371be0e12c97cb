/*
 * Shows the worktree rows as a list that refreshes itself, and turns clicks and keys into events
 * for whoever subscribes; it opens no window and creates no worktree itself. Every refresh takes a
 * new generation number, runs gather in the background and hands the result to apply, which
 * accepts only the newest generation. Changes of trust, source or location therefore just update
 * the fields and call refresh, and results from older inputs fall away by themselves. Rendering
 * reads the stored rows, the selection, the loading flag and the last error.
 */
#include "workspace/worktrees/worktrees_view.h"

#include "base/path.h"
#include "base/utf8.h"
#include "config/actions.h"
#include "git/command.h"
#include "settings/settings.h"
#include "sys/file_primitives.h"
#include "sys/log.h"
#include "ui/key_caption.h"
#include "ui/views/icons.h"
#include "ui/views/list_panel.h"
#include "ui/views/theme_colors.h"
#include "workspace/panes/item.h"
#include "workspace/services/normalize.h"

#include <fmt/format.h>

#include <cmath>

namespace kiv::workspace::worktrees {

using namespace gui;
using ui::to_color;
namespace fs = std::filesystem;

// Empty until something assigns it, and calling an empty std::function throws, so it has to be set
// before the first call.
std::function<void(const fs::path&, bool, App&)> open_window;

namespace {

// Given to every row alike; the name line and the detail line both have to fit in it.
constexpr float ROW_HEIGHT = 58;

// Read anew on each refresh, so changed settings count from the next gather on. Without a settings
// global the default command-line tools are used.
requests::forge::Clis forge_settings(App& app) {
    if (const auto* s = app.find_global<settings::Settings>())
        return s->forge();
    return {};
}

// Path bytes needn't be valid UTF-8, so they are sanitized before they become text. The result is
// for showing only, not for opening files.
std::string display(const fs::path& p) {
    return text::utf8::sanitize(p.native());
}

} // namespace

// The order of the checks matters. An empty list that is loading says so even if the last gather
// failed, while a list with rows keeps its count or error during a refresh, so the periodic
// refresh doesn't make the header flicker. One row gives "1 worktree", none gives "0 worktrees".
std::string summary_text(std::size_t rows, bool loading, const std::optional<std::string>& error) {
    if (rows == 0 && loading)
        return "Loading…";
    if (error)
        return *error;
    return fmt::format("{} worktree{}", rows, rows == 1 ? "" : "s");
}

// Builds the badges in display order, which also decides which are cut first in a narrow pane: the
// last ones. Colours are pointers to theme members, so nothing here depends on the active theme.
std::vector<Badge> badges(const WorktreeInfo& row) {
    using T = theme::Theme;
    std::vector<Badge> out;
    if (row.current)
        out.push_back({"current", &T::text_accent});
    if (row.main)
        out.push_back({"main", &T::text_muted});
    // Zero changes give no badge, whereas a missing count gets its own, so that a failed status
    // query isn't taken for an unchanged worktree.
    if (row.changed && *row.changed != 0)
        out.push_back({fmt::format("●{} changed", *row.changed), &T::modified});
    if (!row.changed)
        out.push_back({"changes unknown", &T::text_muted});
    // Both numbers are shown as soon as one isn't zero: 2 ahead and 0 behind reads "↑2 ↓0".
    if (row.ahead != 0 || row.behind != 0)
        out.push_back({fmt::format("↑{} ↓{}", row.ahead, row.behind), &T::text_muted});
    if (const auto& r = row.request) {
        const std::string& d = r->reviewDecision;
        // Tested before the review decision, so a draft that is already approved still reads
        // "Draft". A decision not named below leaves the bare reference.
        if (r->isDraft)
            out.push_back({fmt::format("{} · {}", r->reference, "Draft"), &T::text_muted});
        else if (d == "CHANGES_REQUESTED")
            out.push_back({fmt::format("{} · {}", r->reference, "Changes requested"), &T::error});
        else if (d == "REVIEW_REQUIRED")
            out.push_back({fmt::format("{} · {}", r->reference, "Review required"), &T::warning});
        else if (d == "APPROVED")
            out.push_back({fmt::format("{} · {}", r->reference, "Approved"), &T::success});
        else
            out.push_back({r->reference, &T::info});
    }
    return out;
}

// A request's title takes the place of the commit subject. Without a request, an empty age means
// the last commit couldn't be read, and the path stands alone.
std::string detail_line(const WorktreeInfo& row) {
    const std::string path = display(row.path);
    if (row.request)
        return fmt::format("{} · {} · {}", row.request->title, row.age, path);
    if (!row.age.empty())
        return fmt::format("{} · {} · {}", row.age, row.subject, path);
    return path;
}

// Sets the fields and leaves the first refresh and the poller to a deferred call. The poller holds
// the view weakly, so it doesn't keep a closed view alive, and its loop ends at the first tick
// that can't reach the view.
WorktreeView WorktreeView::create(fs::path repo_root, fs::path source, bool trusted,
                                  Context<WorktreeView>& cx) {
    WorktreeView v;
    v.repo_root_ = std::move(repo_root);
    v.source_ = std::move(source);
    v.trusted_ = trusted;
    v.focus_handle_ = cx->new_focus_handle();
    // The first refresh runs once the entity exists (refresh needs its handle).
    cx.defer([](WorktreeView& me, Context<WorktreeView>& c) {
        me.refresh(c);
        me.poller_started_ = true;
        c.spawn([](WeakEntity<WorktreeView> weak, AppRef app) -> Task<void> {
             for (;;) {
                 auto pause = gui::timer(REFRESH_PERIOD);
                 co_await pause;
                 auto alive = app.update([&](App& a) {
                     return weak.update(a, [](WorktreeView& w, Context<WorktreeView>& c2) {
                         // A gather still running covers this tick.
                         if (w.gathers_running_ == 0)
                             w.refresh(c2);
                     });
                 });
                 // The outer result tells whether the app could be updated, the inner one whether
                 // the view still exists; either failing ends the poller.
                 if (!alive || !*alive)
                     co_return;
             }
         }).detach();
    });
    return v;
}

// Starts a gather without waiting for one already running, so a user's refresh may overlap the
// poller's. If generation 6 starts while 5 is running, the result of 5 is dropped whichever
// finishes first.
void WorktreeView::refresh(Context<WorktreeView>& cx) {
    const std::uint64_t gen = ++generation_;
    loading_ = true;
    ++gathers_running_;
    // The job gets copies of its inputs, because the view's fields may change while it runs in the
    // background.
    auto job = cx->background([repo = repo_root_, src = source_, forge = forge_settings(cx.app()),
                               trust = trusted_] { return gather(repo, src, forge, trust); });
    cx.spawn([gen, job = std::move(job)](WeakEntity<WorktreeView> weak,
                                         AppRef app) mutable -> Task<void> {
          auto result = co_await std::move(job);
          (void)app.update([&](App& a) {
              (void)weak.update(a, [&](WorktreeView& w, Context<WorktreeView>& c) {
                  // Counted down here and not in apply, which returns early for an outdated
                  // result. A missed decrement would keep the count above zero, and the poller
                  // would never refresh again.
                  --w.gathers_running_;
                  w.apply(gen, std::move(result), c);
              });
          });
      }).detach();
    // Redraws at once, so that an empty list shows that it is loading.
    cx.notify();
}

void WorktreeView::apply(std::uint64_t for_generation, Result<std::vector<WorktreeInfo>> result,
                         Context<WorktreeView>& cx) {
    // An outdated result must not clear loading_ either, since a newer gather is still to report.
    if (for_generation != generation_)
        return;
    loading_ = false;
    // On failure the old rows and the selection stay; only the summary changes to the error.
    if (!result) {
        error_ = sys::shown_line(git::command::shown_message(result.error().message()),
                                 "kiv::workspace");
        cx.notify();
        return;
    }
    // The selection is kept by path because indices shift between gathers. With rows a, b, c and c
    // selected, removing b moves the selection from 2 to 1. Must be read before the rows are
    // replaced.
    std::optional<fs::path> remembered;
    if (selected_ < worktrees_.size())
        remembered = worktrees_[selected_].path;
    worktrees_ = std::move(*result);
    std::optional<std::size_t> pick;
    if (remembered)
        for (std::size_t i = 0; i < worktrees_.size() && !pick; ++i)
            if (same_path(worktrees_[i].path, *remembered))
                pick = i;
    // Runs only if the remembered row is gone or there was none, as on the first load. Without a
    // current row either, the first one is selected.
    for (std::size_t i = 0; i < worktrees_.size() && !pick; ++i)
        if (worktrees_[i].current)
            pick = i;
    selected_ = pick.value_or(0);
    error_.reset();
    cx.notify();
}

// Withdrawing trust removes the requests already shown right away instead of waiting for the next
// gather. The refresh is needed in both directions: it also makes a gather begun under the old
// setting outdated, so its requests can't reappear.
void WorktreeView::set_trusted(bool value, Context<WorktreeView>& cx) {
    if (value == trusted_)
        return;
    trusted_ = value;
    if (!trusted_)
        for (auto& row : worktrees_)
            row.request.reset();
    refresh(cx);
}

// The rows keep their old current marks until the new gather arrives. One still running for the
// previous source is discarded.
void WorktreeView::set_source(fs::path root, Context<WorktreeView>& cx) {
    if (same_path(source_, root))
        return;
    source_ = std::move(root);
    refresh(cx);
}

// Follows a move of the path `from` to `to`, where no `to` means there is no new place. A source
// without a moved path falls back to the parent of `from`: "/work/repo/sub" gives "/work/repo".
// The repository root falls back to the new source, so it is worked out second.
void WorktreeView::relocate_source(const fs::path& from, const std::optional<fs::path>& to,
                                   Context<WorktreeView>& cx) {
    const fs::path old_source = normalize(source_);
    fs::path new_source;
    if (auto moved = sys::file_primitives::moved_path(old_source, from, to))
        new_source = *moved;
    else
        new_source = from.has_parent_path() ? from.parent_path() : from;
    fs::path new_repo;
    // An empty root is passed on as it is rather than normalized.
    const fs::path old_repo = repo_root_.empty() ? repo_root_ : normalize(repo_root_);
    if (auto moved = sys::file_primitives::moved_path(old_repo, from, to))
        new_repo = *moved;
    else
        new_repo = new_source;
    // Compared before anything is cleared, so an event that changes neither path costs no reload
    // and keeps the selection.
    if (same_path(new_source, source_) && same_path(new_repo, repo_root_))
        return;
    source_ = std::move(new_source);
    repo_root_ = std::move(new_repo);
    // The old rows may name paths that no longer exist. Clearing them also leaves apply no path to
    // remember, so the selection goes to the current row.
    worktrees_.clear();
    selected_ = 0;
    refresh(cx);
}

// Clamp stops the selection at the first and last row instead of wrapping round. Without a target
// row, nothing is redrawn.
void WorktreeView::step(ui::list_panel::Direction dir, Context<WorktreeView>& cx) {
    auto to = ui::list_panel::step(selected_, worktrees_.size(), dir, ui::list_panel::Wrap::Clamp);
    if (!to)
        return;
    selected_ = *to;
    scroll_handle_.bring_into_view(selected_);
    cx.notify();
}

void WorktreeView::select_next(Context<WorktreeView>& cx) {
    step(ui::list_panel::Direction::Next, cx);
}

void WorktreeView::select_previous(Context<WorktreeView>& cx) {
    step(ui::list_panel::Direction::Previous, cx);
}

// The index comes from the row as it was drawn, and a gather may have shortened the list since,
// hence the range check. Every valid click selects the row and takes the focus; the primary
// modifier opens a new window on the first click, and is tested before the double click that
// switches this window.
void WorktreeView::click_row(std::size_t row, const MouseDown& event, Window& window,
                             Context<WorktreeView>& cx) {
    if (row >= worktrees_.size())
        return;
    selected_ = row;
    focus_handle_.focus(window);
    const fs::path path = worktrees_[row].path;
    if (event.mods.primary())
        cx.emit(WorktreeEvent{OpenWindow{path}});
    else if (event.click_count >= 2)
        cx.emit(WorktreeEvent{SwitchWindow{path}});
    cx.notify();
}

// The keyboard's counterpart to click_row, acting on the selection. With an empty list selected_
// is 0 and the check returns without an event.
void WorktreeView::confirm(bool split, Context<WorktreeView>& cx) {
    if (selected_ >= worktrees_.size())
        return;
    const fs::path& path = worktrees_[selected_].path;
    if (split)
        cx.emit(WorktreeEvent{OpenWindow{path}});
    else
        cx.emit(WorktreeEvent{SwitchWindow{path}});
}

namespace {

Div badge_element(const Badge& b, const theme::Theme& t) {
    theme::Hsla c = t.*(b.color);
    theme::Hsla half = c;
    // The border uses the text colour at half its opacity, so an alpha of 0.8 becomes 0.4.
    half.a *= 0.5f;
    return std::move(div()
                         .flex_none()
                         .padding_x(rem(0.375f))
                         .rounded(9999)
                         .text_size(TextSize::XSmall())
                         .text_color(to_color(c))
                         .border(1)
                         .border_color(to_color(half))
                         .whitespace_nowrap()
                         .child(SharedText(b.text)));
}

// Builds one row from the values passed in. The click handler holds the view weakly along with the
// row's index, so a click after the view has gone does nothing, and click_row checks the index
// again.
Div row_element(std::size_t index, const WorktreeInfo& row, bool selected, bool focused,
                const theme::Theme& t, WeakEntity<WorktreeView> me) {
    // In a narrow pane the name and the branch end in an ellipsis inside the row, and the
    // badges that no longer fit are cut at its edge.
    Div line1;
    line1.flex_row().items_center().gap(rem(0.5f)).min_width(px(0)).overflow_hidden();
    line1.child(div()
                    .font_weight(600)
                    .min_width(px(0))
                    .whitespace_nowrap()
                    .overflow_hidden()
                    .text_ellipsis()
                    .child(SharedText(row.name)));
    // A worktree without a branch, as with a detached HEAD, shows its shortened commit in
    // parentheses, such as "(1a2b3c4d)".
    line1.child(div()
                    .text_color(to_color(t.text_muted))
                    .min_width(px(0))
                    .whitespace_nowrap()
                    .overflow_hidden()
                    .text_ellipsis()
                    .child(SharedText(row.branch ? *row.branch : "(" + row.head + ")")));
    for (const Badge& b : badges(row))
        line1.child(badge_element(b, t));
    Div texts;
    texts.flex_col()
        .flex_1()
        .min_width(px(0))
        .gap(rem(0.125f))
        .child(std::move(line1))
        .child(div()
                   .text_size(TextSize::XSmall())
                   .text_color(to_color(t.text_muted))
                   .whitespace_nowrap()
                   .overflow_hidden()
                   .text_ellipsis()
                   .child(SharedText(detail_line(row))));
    Div el = ui::list_panel::row(index, ROW_HEIGHT);
    el.padding_x(rem(1))
        .gap(rem(0.75f))
        .border_sides({0, 0, 1, 0})
        .border_color(to_color(t.border_variant))
        .hover([c = to_color(t.ghost_element_hover)](Style& st) { st.background = c; })
        .on_mouse_down(MouseButton::Left,
                       [me, index](const MouseDown& e, Window& w, App& a) {
                           (void)me.update(a, [&](WorktreeView& v, Context<WorktreeView>& c) {
                               v.click_row(index, e, w, c);
                           });
                       })
        .child(ui::icon_sized("branch", to_color(row.current ? t.text_accent : t.text_muted), 16))
        .child(std::move(texts));
    // The selected row stays visible without focus, but in the hover colour, so it is clear that
    // keys go elsewhere.
    if (selected)
        el.bg(to_color(focused ? t.element_selected : t.element_hover));
    return el;
}

} // namespace

// Rebuilds the whole element tree from the current fields, which is why the methods that change
// them call notify. Key bindings and buttons go through the same methods, so both routes behave
// alike.
ElementPtr WorktreeView::render(Window& window, Context<WorktreeView>& cx) {
    namespace lp = ui::list_panel;
    const lp::Style style = lp::style(cx.app());
    auto th = style.theme;
    const theme::Theme& t = *th;
    using Self = WorktreeView;
    namespace pa = actions::picker;

    Div root = lp::root("WorktreeView", focus_handle_, style, &theme::Theme::editor_background);
    lp::bind_stepping(root, cx);
    lp::bind<pa::Confirm>(root, cx,
                          [](Self& v, Window&, Context<Self>& c) { v.confirm(false, c); });
    lp::bind<pa::ConfirmSplit>(root, cx,
                               [](Self& v, Window&, Context<Self>& c) { v.confirm(true, c); });
    // Unlike the poller, the key and the button refresh even while a gather is running.
    lp::bind<actions::review::Refresh>(root, cx,
                                       [](Self& v, Window&, Context<Self>& c) { v.refresh(c); });

    Div new_button;
    new_button.id("new-worktree")
        .flex_none()
        .whitespace_nowrap()
        .flex_row()
        .items_center()
        .gap(rem(0.25f))
        .padding_x(rem(0.5f))
        .padding_y(rem(0.25f))
        .rounded(6)
        .bg(to_color(t.element_hover))
        .active([c = to_color(t.element_active)](Style& st) { st.background = c; })
        .text_size(TextSize::XSmall())
        .on_mouse_down(MouseButton::Left,
                       cx.handler([](Self&, const MouseDown&, Window&, Context<Self>& c) {
                           // Only announces the wish; the list shows a new worktree once a later
                           // gather finds it.
                           c.emit(WorktreeEvent{NewWorktree{}});
                       }))
        .child(ui::icon_sized("plus", to_color(t.text_muted), 12))
        .child(SharedText("New worktree"));
    Div refresh_button;
    refresh_button.id("refresh")
        .padding(rem(0.25f))
        .rounded(4)
        .hover([c = to_color(t.element_hover)](Style& st) { st.background = c; })
        .on_mouse_down(MouseButton::Left, cx.handler([](Self& v, const MouseDown&, Window&,
                                                        Context<Self>& c) { v.refresh(c); }))
        .child(ui::icon_sized("refresh", to_color(t.text_muted), 14));
    // In a narrow pane the title and the button keep their words whole; the summary gives way.
    root.child(
        lp::header("tree", "Worktrees", {44, rem(1), rem(0.5f), &theme::Theme::border, true}, t)
            .child(div()
                       .text_size(TextSize::XSmall())
                       .text_color(to_color(t.text_muted))
                       .min_width(px(0))
                       .overflow_hidden()
                       .text_ellipsis()
                       .whitespace_nowrap()
                       .child(SharedText(summary_text(worktrees_.size(), loading_, error_))))
            .child(div().flex_1())
            .child(std::move(new_button))
            .child(std::move(refresh_button)));
    // The key names are written out here and not looked up, so they have to be changed together
    // with the bindings.
    root.child(lp::note(fmt::format("{} switch this window · {} open in a new window · {} refresh",
                                    ui::pretty_keys("enter"), ui::pretty_keys("secondary-enter"),
                                    ui::pretty_keys("r")),
                        to_color(t.text_muted))
                   .padding_x(rem(1))
                   .padding_y(rem(0.25f))
                   .text_size(TextSize::XSmall()));
    // Worked out once per render and handed to the row callback, as it is the same for all rows.
    const bool focused = focus_handle_.is_focused(window);
    // The callbacks read the rows and the selection from the view they are given, not from copies
    // made here, so count and contents come from the same state.
    root.child(lp::fixed_rows(
                   ElementId("worktrees"), worktrees_.size(), cx.weak(),
                   [](const Self& v) { return v.worktrees_.size(); },
                   [th, focused, me = cx.weak()](const Self& v, std::size_t i) {
                       return row_element(i, v.worktrees_[i], i == v.selected_, focused, *th, me);
                   })
                   .track(scroll_handle_)
                   .flex_1()
                   .min_height(px(0)));
    return root;
}

} // namespace kiv::workspace::worktrees
