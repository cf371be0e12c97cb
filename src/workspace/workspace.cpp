/*
 * Builds and runs one editor window: its panes, sidebar, status bar, modals and toasts.
 * with_recovery_scope assembles the window and subscribes to its parts; afterwards pane events,
 * status bar events and bound actions arrive as method calls that change the pane tree, the
 * overlays or the settings and ask for a redraw. render begins with run_deferred, which carries
 * out work that had to wait for a Window, and then builds the elements from the resulting state.
 * Toast expiry and the open dialog run in spawned tasks that hold the workspace weakly, so a
 * closed window ends them quietly. debug_dump writes much of the same state as JSON.
 */
#include "workspace/workspace.h"

#include "update/updater.h"

#include "instrument/diagnostics_probe.h"
#include "sys/environment.h"

#include "base/utf8.h"
#include "config/actions.h"
#include "sys/log.h"
#include "workspace/action_binding.h"
#include "workspace/pickers/picker.h"
#include "workspace/request_list_item.h"
#include "workspace/panes/settings_link.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <fstream>

namespace kiv::workspace {

using namespace gui;
using status_bar::StatusBar;
using status_bar::StatusBarEvent;

namespace {
// The reference points into the theme the settings hold now. Do not keep it across
// modify_settings, which may replace that theme.
const theme::Theme& theme_of(App& app) {
    return *settings(app).theme;
}

// How long a toast stays over the window.
constexpr Duration TOAST_LIFETIME{4000};
// The pass that removes one toast also takes those shown up to this much after it, so that a
// burst of toasts leaves at once rather than one by one.
constexpr Duration TOAST_GROUPING{100};
} // namespace

// Stores the first pane and the status bar and nothing more. The root, subscriptions, watcher and
// focus handles are added by with_recovery_scope, so a workspace made by this constructor alone
// does not react to its panes.
Workspace::Workspace(Entity<Pane> first, Entity<StatusBar> bar)
    : status_bar_(std::move(bar)), pane_tree_(std::move(first)) {}

Workspace Workspace::create(std::optional<std::filesystem::path> project_root, Window& window,
                            Context<Workspace>& cx) {
    // The scope is derived from the root before the root is moved away in the call below. Without
    // a project it stays at its defaults.
    GitTrustScope scope;
    if (project_root)
        scope.root = normalize(*project_root);
    return with_recovery_scope(std::move(project_root), std::move(scope), window, cx);
}

Workspace Workspace::with_recovery(std::optional<std::filesystem::path> project_root,
                                   bool trust_required, Window& window, Context<Workspace>& cx) {
    GitTrustScope scope;
    // When trust is required the scope carries that flag and no root, even if a project root was
    // given; otherwise this does the same as create.
    if (trust_required)
        scope.required = true;
    else if (project_root)
        scope.root = normalize(*project_root);
    return with_recovery_scope(std::move(project_root), std::move(scope), window, cx);
}

Workspace Workspace::with_recovery_scope(std::optional<std::filesystem::path> project_root,
                                         GitTrustScope scope, Window& window,
                                         Context<Workspace>& cx) {
    App& app = cx.app();
    const auto& s = settings(app);
    auto first = app.make<Pane>([](Context<Pane>& c) { return Pane(c); });
    auto bar = app.make<StatusBar>([](Context<StatusBar>& c) { return StatusBar(c); });
    Workspace ws(first, bar);
    // The root is set before the steps below because they are not passed one: the file tree, the
    // watcher and the recovery data are set up for the project stored here.
    ws.project_root_ = std::move(project_root);
    ws.create_file_tree(window, cx);
    ws.subscribe_file_operations(window, cx);
    ws.sidebar_.set_width(s.config.sidebar_width);
    ws.sidebar_.set_visible(s.config.show_sidebar);
    ws.start_fs_watcher(cx);
    ws.focus_handle_ = app.new_focus_handle();
    ws.window_id_ = window.id();
    ws.menu_bar.focus_handle = app.new_focus_handle();
    ws.menu_bar.menus = app.menus();
    // The trust scope goes in before start_repository_refresh further down, so the first refresh
    // already runs under it.
    ws.repository_.set_trust_scope(std::move(scope));
    ws.documents_.replace_recovery(recovery::load_for(ws.project_root_));
    // The menu bar closes when the focus moves out of it. The redraw is asked for when close
    // reports that something was open, so ordinary focus changes cost nothing.
    ws.menu_focus_listener = cx.when_focus_leaves(ws.menu_bar.focus_handle, window,
                                                  [](Workspace& w, Window&, Context<Workspace>& c) {
                                                      if (w.menu_bar.close())
                                                          c.notify();
                                                  });
    // With autosave on, leaving the window writes every dirty file that has a path; untitled
    // buffers keep waiting for a name.
    ws.autosave_listener =
        cx.on_activation_changed(window, [](Workspace& w, Window& win, Context<Workspace>& c) {
            if (!win.is_active() && settings(c.app()).config.autosave_on_focus_change)
                w.save_all(c);
        });
    // The first pane gets the same subscriptions as panes added later; without this call its
    // events and focus changes would go unheard.
    ws.subscribe_pane(first, window, cx);
    ws.start_repository_refresh(cx);
    ws.rebuild_index(cx);
    ws.status_bar_subscription = cx.template subscribe_with_window<StatusBarEvent>(
        bar, window,
        [](Workspace& w, const Entity<StatusBar>&, const StatusBarEvent& e, Window& win,
           Context<Workspace>& c) {
            // The toggle case returns early because toggle_sidebar_visibility has already asked
            // for a redraw; the other cases share the call after the switch.
            switch (e) {
            case StatusBarEvent::OpenBranchPicker:
                w.toggle_branch_picker_action(win, c);
                break;
            case StatusBarEvent::GoToLine:
                w.go_to_line(win, c);
                break;
            case StatusBarEvent::OpenLanguagePicker:
                w.language_picker(win, c);
                break;
            case StatusBarEvent::ToggleSidebar:
                w.toggle_sidebar_visibility(c);
                return;
            }
            c.notify();
        });
    return ws;
}

// The pane returned is neither subscribed nor part of the tree. Callers follow up with
// subscribe_pane and then place it through a split or a relayout.
Entity<Pane> Workspace::new_pane(Context<Workspace>& cx) {
    return cx->make<Pane>([](Context<Pane>& c) { return Pane(c); });
}

// Makes two subscriptions, one for the pane's events and one for focus entering it, and gives both
// to the pane tree to hold. Call it once per new pane, since a second call would handle its events
// twice.
void Workspace::subscribe_pane(const Entity<Pane>& pane, Window& window, Context<Workspace>& cx) {
    auto sub = cx.template subscribe_with_window<PaneEvent>(
        pane, window,
        [](Workspace& w, const Entity<Pane>& p, const PaneEvent& e, Window& win,
           Context<Workspace>& c) { w.on_pane_event(p, e, win, c); });
    pane_tree_.adopt(pane, std::move(sub));
    // The pane that holds the keyboard focus is the active pane, however the focus got there:
    // otherwise typing goes to one pane while the status bar and Ctrl+P serve another.
    auto focus = cx.when_focus_enters(pane.read(cx.app()).focus_handle, window,
                                      [pane](Workspace& w, Window&, Context<Workspace>& c) {
                                          // The focus callback holds the pane itself and can still
                                          // run after the pane has left the tree, so membership is
                                          // checked before it is made active.
                                          if (w.pane_tree_.contains(pane))
                                              w.set_active_pane(pane, c);
                                      });
    pane_tree_.adopt(pane, std::move(focus));
}

void Workspace::on_pane_event(const Entity<Pane>& pane, const PaneEvent& e, Window& window,
                              Context<Workspace>& cx) {
    switch (e.kind) {
    // The pane has refused a first close. The text depends on what would be lost: an editor's
    // edits, review notes, or recovered changes when neither flag is set. They are shown as
    // errors, which also writes them to the log.
    case PaneEvent::Kind::CloseBlocked:
        if (e.editor)
            toast(fmt::format("{} has unsaved changes: close again to discard them, or save",
                              e.title),
                  true, cx);
        else if (e.review)
            toast(fmt::format("{} has review notes: close again to discard them, or keep this tab",
                              e.title),
                  true, cx);
        else
            toast(fmt::format(
                      "{} has recovered changes: close again to discard them, or keep this tab",
                      e.title),
                  true, cx);
        break;
    case PaneEvent::Kind::Focused:
        set_active_pane(pane, cx);
        break;
    case PaneEvent::Kind::ItemsChanged:
        // The shown editor may have closed: never keep a closed editor in the status bar.
        update_status_editor(cx);
        // Opening or closing a tab changes the set of open files, so the folders watched outside
        // the project are worked out again.
        reconcile_file_watches(cx);
        cx.notify();
        break;
    case PaneEvent::Kind::Emptied:
        // An emptied pane is removed while another remains; the last one stays, so the window
        // keeps a pane to open files in.
        if (tree_panes().size() >= 2)
            remove_pane(pane, cx);
        update_status_editor(cx);
        cx.notify();
        break;
    case PaneEvent::Kind::Split:
        split(pane, e.direction, window, cx);
        break;
    case PaneEvent::Kind::ActiveItemChanged:
        // A pane in the background can change its active tab too. The status bar follows the
        // active pane alone, so such a change must not touch it.
        if (pane.id() == active_pane().id())
            update_status_editor(cx);
        mark_active_looked_at(cx);
        cx.notify();
        break;
    case PaneEvent::Kind::ListTabs:
        tab_list(pane, window, cx);
        break;
    }
}

void Workspace::tab_list(const Entity<Pane>& pane, Window& window, Context<Workspace>& cx) {
    // An open modal is dismissed first, so that the list does not open on top of it and the focus
    // starts from the editor.
    if (modal())
        dismiss_modal(window, cx);
    App& app = cx.app();
    std::vector<PickerItem> rows;
    // Runs parallel to rows: position i in both describes the same tab. Both vectors must grow
    // together, or picking a row would activate another tab.
    std::vector<std::uint64_t> ids;
    const Pane& p = pane.read(app);
    for (std::size_t i = 0; i < p.items.size(); ++i) {
        PickerItem row;
        row.label = p.items[i].item.title(app);
        row.icon = p.items[i].item.icon(app).value_or("file");
        if (i == p.active)
            row.detail = "current";
        rows.push_back(std::move(row));
        ids.push_back(p.items[i].id);
    }
    // Rows name tabs by id: a tab closed while the list is open is simply not found.
    auto picker =
        Picker::make(app, window, "Tabs", std::move(rows),
                     [pane, ids](std::size_t row, bool, const std::string&, Window& w, App& a) {
                         // The row comes from the picker, so it is checked against the ids before
                         // it is used as an index.
                         if (row >= ids.size())
                             return;
                         // The tabs are searched again at the moment of choice, because their
                         // positions may have shifted since the list was built. With ids 4, 7, 9
                         // and tab 4 closed meanwhile, picking row 1 finds id 7 at position 0.
                         pane.update(a, [&](Pane& q, Context<Pane>& c) {
                             for (std::size_t i = 0; i < q.items.size(); ++i)
                                 if (q.items[i].id == ids[row])
                                     q.activate(i, true, w, c);
                         });
                     });
    show_picker(picker, window, cx);
}

void Workspace::set_active_pane(const Entity<Pane>& pane, Context<Workspace>& cx) {
    // A false from the tree ends the call without touching the status bar or asking for a redraw.
    if (!pane_tree_.activate(pane))
        return;
    update_status_editor(cx);
    cx.notify();
}

void Workspace::update_status_editor(Context<Workspace>& cx) {
    // Stays empty when the pane has no tab or shows something other than an editor, which clears
    // the editor from the status bar.
    std::optional<Item> editor;
    if (auto* tab = active_pane().read(cx.app()).active_item())
        if (tab->item.kind() == ItemKind::Editor)
            editor = tab->item;
    status_bar_.update(cx.app(), [&](StatusBar& sb, Context<StatusBar>& c) {
        sb.set_editor(std::move(editor), c);
    });
}

void Workspace::activate_pane_offset(int offset, Window& window, Context<Workspace>& cx) {
    auto list = tree_panes();
    if (list.size() < 2)
        return;
    // Falls back to the first pane if the active one is not found in the list. Signed arithmetic
    // is needed because the offset can be negative.
    std::ptrdiff_t i = 0;
    for (std::size_t k = 0; k < list.size(); ++k)
        if (list[k].id() == active_pane().id())
            i = std::ptrdiff_t(k);
    std::ptrdiff_t n = std::ptrdiff_t(list.size());
    // The remainder of a negative number is negative in C++, so n is added before the second
    // remainder. With three panes, i = 0 and offset -1: -1 % 3 is -1, plus 3 is 2, the last pane.
    auto target = list[std::size_t(((i + offset) % n + n) % n)];
    // The keyboard focus moves first and the pane is then made active explicitly, so the result
    // does not depend on when the focus listener runs.
    target.update(cx.app(), [&](Pane& p, Context<Pane>& c) { p.focus_active(window, c); });
    set_active_pane(target, cx);
}

void Workspace::activate_pane_in_direction(SplitDirection d, Window& window,
                                           Context<Workspace>& cx) {
    // Chooses by geometry rather than by tree order: among the panes whose centre lies on the
    // wanted side and whose extent meets the active pane's on the other axis, the one with the
    // nearest centre wins.
    auto list = tree_panes();
    auto own = active_pane().read(cx.app()).bounds();
    // Without bounds for the active pane there is no geometry to compare, so the call moves on to
    // the next pane in list order whatever the direction.
    if (!own) {
        activate_pane_offset(1, window, cx);
        return;
    }
    Point ca = own->center();
    // Half sizes are enough: two panes overlap or touch along an axis when their centres are no
    // further apart than the sum of their halves.
    float hw = own->size.width / 2, hh = own->size.height / 2;
    std::optional<Entity<Pane>> best;
    float best_d = 0;
    for (auto& p : list) {
        if (p.id() == active_pane().id())
            continue;
        // A candidate without bounds cannot be placed and is left out of the comparison.
        auto b = p.read(cx.app()).bounds();
        if (!b)
            continue;
        Point cp = b->center();
        float dx = cp.x - ca.x, dy = cp.y - ca.y;
        float phw = b->size.width / 2, phh = b->size.height / 2;
        bool ok = false;
        switch (d) {
        case SplitDirection::Left:
            // The margin of one pixel keeps panes whose centres line up, apart from rounding, from
            // counting as left or right of each other. The vertical test admits panes that share
            // some height or touch at a corner.
            ok = dx < -1 && std::abs(dy) <= phh + hh;
            break;
        case SplitDirection::Right:
            ok = dx > 1 && std::abs(dy) <= phh + hh;
            break;
        case SplitDirection::Up:
            ok = dy < -1 && std::abs(dx) <= phw + hw;
            break;
        case SplitDirection::Down:
            ok = dy > 1 && std::abs(dx) <= phw + hw;
            break;
        }
        // Squared distance orders the panes as the true distance would. In a grid of 400 by 300
        // panes, going right from the top left, the right neighbour scores 160000 and the diagonal
        // one 400² + 300² = 250000, so the neighbour wins.
        float dist = dx * dx + dy * dy;
        // The strict comparison keeps the earlier pane in list order when two are equally near.
        if (ok && (!best || dist < best_d)) {
            best = p;
            best_d = dist;
        }
    }
    // At the window's edge no pane lies that way, and the focus stays where it is.
    if (!best)
        return;
    best->update(cx.app(), [&](Pane& p, Context<Pane>& c) { p.focus_active(window, c); });
    set_active_pane(*best, cx);
}

void Workspace::split(const Entity<Pane>& target, SplitDirection d, Window& window,
                      Context<Workspace>& cx) {
    auto pane = new_pane(cx);
    // Subscribed before it enters the tree, so that the focus change at the end of the split is
    // already being listened to.
    subscribe_pane(pane, window, cx);
    if (!pane_tree_.split(target, pane, d))
        return;
    (void)pane_tree_.activate(pane);
    // The keyboard goes with the new active pane, so nothing typed lands in the old one.
    pane.update(cx.app(), [&](Pane& p, Context<Pane>& c) { p.focus_active(window, c); });
    update_status_editor(cx);
    cx.notify();
}

void Workspace::set_layout(LayoutKind kind, std::size_t count, Window& window,
                           Context<Workspace>& cx) {
    // Reshapes the window to a fixed number of panes in three steps: surplus panes hand over their
    // tabs and are let go, missing panes are created, and the tree is laid out anew. No tab is
    // closed on the way.
    auto list = tree_panes();
    // A grid is four panes whatever count says, and a count of 0 is raised to 1. So kept holds at
    // least one pane later, and kept.back() and kept.front() are valid.
    std::size_t want = kind == LayoutKind::Grid ? 4 : std::max<std::size_t>(count, 1);
    std::vector<Entity<Pane>> kept(list.begin(),
                                   list.begin() + std::ptrdiff_t(std::min(want, list.size())));
    // Tabs of the surplus panes go to the last kept pane. Going from four panes to two columns,
    // the tabs of panes 2 and 3 are appended, in that order, to pane 1.
    for (std::size_t k = kept.size(); k < list.size(); ++k) {
        auto& surplus = list[k];
        // The subscriptions are dropped along with the tabs, so the old pane stops reacting to
        // items it no longer holds. The exchange leaves its list empty and yields the tabs by
        // value.
        auto tabs = surplus.update(cx.app(), [](Pane& p, Context<Pane>&) {
            p.item_subscriptions.clear();
            return std::exchange(p.items, {});
        });
        pane_tree_.let_go(surplus);
        kept.back().update(cx.app(), [&](Pane& p, Context<Pane>& c) {
            for (auto& t : tabs)
                p.add_item(std::move(t), false, window, c);
        });
    }
    // New panes are subscribed here but enter the tree with the relayout below, which takes the
    // complete list.
    while (kept.size() < want) {
        auto p = new_pane(cx);
        subscribe_pane(p, window, cx);
        kept.push_back(p);
    }
    if (kind == LayoutKind::Columns)
        pane_tree_.relayout(split::Member::axis_of(split::Axis::Horizontal, kept), kept.front());
    else if (kind == LayoutKind::Rows)
        pane_tree_.relayout(split::Member::axis_of(split::Axis::Vertical, kept), kept.front());
    else {
        // The grid is a vertical axis holding two horizontal ones: kept[0] and kept[1] on top,
        // kept[2] and kept[3] beneath. The indexes are valid because want was 4.
        std::vector<split::Member> rows;
        rows.push_back(split::Member::axis_of(split::Axis::Horizontal, {kept[0], kept[1]}));
        rows.push_back(split::Member::axis_of(split::Axis::Horizontal, {kept[2], kept[3]}));
        pane_tree_.relayout(split::Member(split::PaneAxis(split::Axis::Vertical, std::move(rows))),
                            kept.front());
    }
    // The active pane is asked for again after the relayout, because the one active before may
    // have been a surplus pane that was let go.
    active_pane().update(cx.app(), [&](Pane& p, Context<Pane>& c) { p.focus_active(window, c); });
    update_status_editor(cx);
    cx.notify();
}

void Workspace::move_tab_to_next_pane(Window& window, Context<Workspace>& cx) {
    auto list = tree_panes();
    // The position is taken before the tab leaves its pane, from the same list that the target is
    // later picked from.
    std::size_t i = 0;
    for (std::size_t k = 0; k < list.size(); ++k)
        if (list[k].id() == active_pane().id())
            i = k;
    auto source = active_pane();
    // The tab is taken out before a target is chosen, so an empty pane ends the call without a
    // needless split.
    auto tab = source.update(
        cx.app(), [&](Pane& p, Context<Pane>& c) { return p.take_item(p.active, window, c); });
    if (!tab)
        return;
    Entity<Pane> target;
    // With a single pane there is no next one, so a new pane is split off to its right and
    // receives the tab.
    if (list.size() == 1) {
        target = new_pane(cx);
        subscribe_pane(target, window, cx);
        (void)pane_tree_.split(source, target, SplitDirection::Right);
    } else {
        // Wraps around: from the last of three panes, (2 + 1) % 3 gives the first.
        target = list[(i + 1) % list.size()];
    }
    target.update(cx.app(),
                  [&](Pane& p, Context<Pane>& c) { p.add_item(std::move(*tab), true, window, c); });
    set_active_pane(target, cx);
}

void Workspace::zoom_pane(Context<Workspace>& cx) {
    // Only the zoom state changes here. render reads it through zoomed_pane() and then draws that
    // pane alone in place of the whole tree.
    pane_tree_.toggle_zoom();
    cx.notify();
}

void Workspace::close_pane(Window& window, Context<Workspace>& cx) {
    const Pane& p = active_pane().read(cx.app());
    // The whole pane is checked before anything is closed, so a refusal leaves the tabs as they
    // were instead of closing some of them.
    for (auto& t : p.items)
        if (t.item.is_dirty(cx.app())) {
            toast("Pane has unsaved changes", true, cx);
            return;
        }
    // With another pane left, this one is removed together with its tabs and the focus goes to the
    // pane the tree has made active. The last pane of a window is emptied instead.
    if (tree_panes().size() >= 2) {
        remove_pane(active_pane(), cx);
        active_pane().update(cx.app(),
                             [&](Pane& q, Context<Pane>& c) { q.focus_active(window, c); });
        return;
    }
    // Closing from the front shortens the list, so index 0 names the next tab each time round and
    // no position has to be adjusted.
    active_pane().update(cx.app(), [&](Pane& q, Context<Pane>& c) {
        while (!q.items.empty())
            q.close_item(0, window, c);
    });
}

void Workspace::remove_pane(const Entity<Pane>& pane, Context<Workspace>& cx) {
    if (!pane_tree_.remove(pane))
        return;
    // The active pane and the set of open files may both have changed with the removal, hence the
    // status bar and the folder watches are brought up to date.
    update_status_editor(cx);
    reconcile_file_watches(cx);
    cx.notify();
}

// Collects Markdown previews from all panes, in pane order and then tab order. The items are
// copies, so the result can be used after the panes change.
std::vector<Item> Workspace::previews(const App& app) const {
    std::vector<Item> out;
    for (auto& p : tree_panes())
        for (auto& t : p.read(app).items)
            if (t.item.kind() == ItemKind::MarkdownPreview)
                out.push_back(t.item);
    return out;
}

// Opens the item in the active pane. new_item_view wraps it for use as a tab, so callers pass the
// bare item.
void Workspace::add_item(Item item, Window& window, Context<Workspace>& cx) {
    active_pane().update(cx.app(), [&](Pane& p, Context<Pane>& c) {
        p.add_item(new_item_view(std::move(item)), true, window, c);
    });
}

void Workspace::toast(std::string text, bool error, Context<Workspace>& cx) {
    // A message may carry a whole server answer or file line: laying that out froze the window.
    std::string shown = text::utf8::one_line(text, TOAST_LIMIT);
    // The log receives the full text, not the shortened one. Errors are logged in any case; other
    // messages only when shortening changed them, since the toast then no longer tells everything.
    if (error)
        sys::logger("kiv::workspace")->error("{}", text);
    else if (shown != text)
        sys::logger("kiv::workspace")->info("{}", text);
    overlays_.add_toast(Toast{std::move(shown), cx->now(), error});
    cx.notify();
    // One task per toast. It holds the workspace weakly, so a window closed during the pause is
    // not kept open by its toasts.
    cx.spawn([](WeakEntity<Workspace> me, AppRef app) -> Task<void> {
          auto pause = timer(TOAST_LIFETIME);
          co_await pause;
          (void)app.update([&](App& a) {
              (void)me.update(a, [](Workspace& w, Context<Workspace>& c) {
                  Instant now = c->now();
                  // The age limit passed is 4000 - 100 = 3900 ms. A toast shown 80 ms after this
                  // one is 3920 ms old by now and leaves with it; one shown 150 ms later is 3850
                  // ms old and waits for its own task.
                  w.overlays_.expire_toasts(now, TOAST_LIFETIME - TOAST_GROUPING);
                  c.notify();
              });
          });
      }).detach();
}

bool Workspace::shows_toast(std::string_view text) const {
    // The text is cut the same way as in toast, so a caller can ask with the full message and
    // still find the shortened one.
    const std::string shown = text::utf8::one_line(text, TOAST_LIMIT);
    return std::any_of(toasts().begin(), toasts().end(),
                       [&](const Toast& t) { return t.text == shown; });
}

void Workspace::queue_request(requests::forge::Request request, Context<Workspace>& cx) {
    tools_.request_pull_request(std::move(request));
    cx.notify();
}

void Workspace::clear_toasts(Context<Workspace>& cx) {
    overlays_.clear_toasts();
    cx.notify();
}

void Workspace::dismiss_modal(Window& window, Context<Workspace>& cx) {
    // The modal goes first and the editor is focused after it. Use this where a Window is at hand;
    // close_modal_from_view serves callers that have none.
    overlays_.dismiss();
    focus_editor(window, cx);
    cx.notify();
}

void Workspace::close_modal_from_view(Context<Workspace>& cx) {
    // There is no Window here to move the focus with. run_deferred does that at the next render,
    // when the overlays ask for it.
    overlays_.close_from_view();
    cx.notify();
    // Ending the modal's subscription last: it is the one running.
    cx.defer([](Workspace& w, Context<Workspace>&) { w.overlays_.end_closed_subscription(); });
}

void Workspace::show_picker(const Entity<Picker>& picker, Window& window, Context<Workspace>& cx) {
    // The focus handle is read before show_modal, which needs it together with the view. The
    // closure that reads the query holds the picker, and debug_dump uses it to report what was
    // typed.
    gui::FocusHandle focus = picker.read(cx.app()).focus_handle(cx.app());
    show_modal(
        picker, focus, [picker](const App& a) { return picker.read(a).query(a); }, window, cx);
    // A picker tells that it is done with its own event; it may have opened the next modal by
    // then, which stays.
    overlays_.close_through(
        cx.template subscribe<PickerEvent>(picker, [](Workspace& ws, const Entity<Picker>& p,
                                                      const PickerEvent&, Context<Workspace>& c) {
            // Compares ids, because the overlay may by now show another modal. Closing without
            // this check would take down the one the picker has just opened.
            if (ws.overlays_.shows(p.id()))
                ws.close_modal_from_view(c);
        }));
}

void Workspace::change_font_size(std::optional<int> step, Window& window, Context<Workspace>& cx) {
    float size = 0;
    modify_settings(cx.app(), [&](Settings& s) {
        // No step means a reset to the configured size; otherwise the step is added, 1 for larger
        // and -1 for smaller.
        if (step)
            s.zoom_by(*step);
        else
            s.reset_zoom();
        // Read after the change and inside the closure, so the toast reports the size that
        // resulted, including any limit the settings apply.
        size = s.editor_text_size();
    });
    window.refresh();
    cx->refresh_all_windows();
    // The conversion drops the fraction: a size of 14.5 is shown as 14px.
    toast(fmt::format("Editor font {}px", std::int64_t(size)), false, cx);
    cx.notify();
}

void Workspace::toggle_theme(Context<Workspace>& cx) {
    modify_settings(cx.app(), [](Settings& s) {
        // The choice goes by appearance, not by name, so any dark theme switches to One Light and
        // any other to One Dark. A theme picked elsewhere is therefore not returned to by toggling
        // twice.
        bool dark = s.theme->appearance == theme::Appearance::Dark;
        s.replace_theme(
            std::make_shared<const theme::Theme>(dark ? theme::one_light() : theme::one_dark()));
    });
    cx->refresh_all_windows();
    cx.notify();
}

bool Workspace::repository_sidebar_visible(const App& app) const {
    // One question shared by render and debug_dump, so the dump reports the sidebar as it is
    // drawn.
    if (!sidebar_.visible())
        return false;
    (void)app; // a review view's own side list hides the sidebar once review views exist
    return true;
}

void Workspace::drag_sidebar_edge(float x, Context<Workspace>& cx) {
    sidebar_.drag_to(x);
    cx.notify();
}

void Workspace::toggle_sidebar_visibility(Context<Workspace>& cx) {
    sidebar_.toggle();
    cx.notify();
}

void Workspace::focus_sidebar(Window& window, Context<Workspace>& cx) {
    sidebar_.focus(window, cx.app());
    cx.notify();
}

void Workspace::focus_editor(Window& window, Context<Workspace>& cx) {
    // Focus goes to the active pane's current tab, whatever its kind, despite the name.
    active_pane().update(cx.app(), [&](Pane& p, Context<Pane>& c) { p.focus_active(window, c); });
}

void Workspace::open_config(Window& window, Context<Workspace>& cx) {
    // The file must exist before it can be opened as a tab, so it is created first if needed. A
    // failure is told in a toast and nothing is opened.
    auto path = Config::ensure_exists();
    if (!path) {
        toast(fmt::format("Could not create config: {}", path.error().alternate()), true, cx);
        return;
    }
    open_path(*path, window, cx);
}

void Workspace::reload_config(Context<Workspace>& cx) {
    // The settings' present config is passed along with the freshly loaded one, so that settle can
    // fall back on it when the new file has problems.
    auto [config, error, refused] =
        Config::settle(Config::load(), &settings::Settings::get(cx.app()).config);
    std::optional<std::string> problem;
    modify_settings(cx.app(), [&](Settings& s) {
        // The current appearance is read before the config is replaced, so the new theme is chosen
        // for the light or dark mode in use.
        bool dark = s.theme->appearance == theme::Appearance::Dark;
        s.set_config(std::move(config), std::move(error), dark);
        // The error is copied out of the settings because the toast is made after modify_settings
        // has returned.
        problem = s.error_text();
    });
    cx->refresh_all_windows();
    if (!problem)
        toast("Config reloaded", false, cx);
    else
        toast(fmt::format("Config error: {}", *problem), true, cx);
    cx.notify();
}

void Workspace::open_dialog(Context<Workspace>& cx) {
    // Files and folders can both be chosen, several at a time. The prompt is opened here, and a
    // task waits for the answer so that the window goes on working meanwhile.
    PathRequest req;
    req.files = true;
    req.directories = true;
    req.multiple = true;
    req.button_label = "Open";
    auto answer = cx->ask_for_paths(req);
    cx.spawn([answer = std::move(answer)](WeakEntity<Workspace> me,
                                          AppRef app) mutable -> Task<void> {
          // The answer has two layers: whether the prompt replied, and what it replied. A failure
          // of the outer one is rewrapped as an inner error, so apply_open_answer has one form to
          // deal with.
          auto outer = co_await std::move(answer);
          gui::Result<std::optional<std::vector<std::string>>> result =
              outer ? std::move(*outer)
                    : gui::Result<std::optional<std::vector<std::string>>>(
                          std::unexpected(outer.error()));
          (void)app.update([&](App& a) {
              (void)me.update(a, [&](Workspace& w, Context<Workspace>& c) {
                  // The window is looked up by id again because it may have closed while the panel
                  // was open; the answer is then dropped.
                  if (Window* window = c->window(w.window_id_))
                      w.apply_open_answer(std::move(result), *window, c);
              });
          });
      }).detach();
}

void Workspace::apply_open_answer(gui::Result<std::optional<std::vector<std::string>>> answer,
                                  Window& window, Context<Workspace>& cx) {
    // Three outcomes are told apart: an error, a reply without paths, and a list of paths to open
    // in the order given.
    if (!answer) {
        // A prompt that went away without answering was cancelled; a real failure is shown.
        if (!answer.error().canceled())
            toast(fmt::format("Could not show the open panel: {}", answer.error().message), true,
                  cx);
        return;
    }
    // The panel was answered without a choice, which is no error and needs no message.
    if (!*answer)
        return;
    for (const std::string& path : **answer)
        open_path(path, window, cx);
    cx.notify();
}

void Workspace::close_window(Window& window, Context<Workspace>& cx) {
    // The scan covers the tabs of all panes, not just the visible ones.
    bool dirty = false;
    for (auto& p : tree_panes())
        for (auto& t : p.read(cx.app()).items)
            dirty = dirty || t.item.is_dirty(cx.app());
    if (!dirty) {
        window.close();
        return;
    }
    // With hot exit on, unsaved work is written as recovery data and the window closes without
    // asking. If that write fails the window stays open, since closing would lose the changes.
    if (settings(cx.app()).config.hot_exit) {
        std::optional<std::string> err = flush_snapshots(cx);
        if (!err) {
            window.close();
            return;
        }
        sys::logger("kiv::workspace")
            ->error("Could not save recovery data before closing: {}", *err);
        toast(fmt::format("Could not save recovery data: {}. Save your changes before closing.",
                          *err),
              true, cx);
        return;
    }
    // Hot exit is off and something is dirty, so the close is refused until the user saves or
    // closes those tabs.
    toast("Unsaved changes; save or close them first", true, cx);
}

void Workspace::run_deferred(Window& window, Context<Workspace>& cx) {
    // Runs at the start of each render, where a Window is available. The queue is taken into a
    // local first, so open_path may queue further files without disturbing this loop.
    auto opens = documents_.take_opens();
    for (auto& p : opens)
        open_path(p, window, cx);
    // Recovered buffers are restored after the requested files have been opened, and before the
    // focus is settled below.
    if (!documents_.pending_recovery().empty())
        restore_pending(window, cx);
    // A modal opened since then holds the focus it took.
    if (overlays_.take_refocus() && !modal())
        focus_editor(window, cx);
    serve_project_search(window, cx);
    serve_reviews(window, cx);
    serve_markdown_requests(window, cx);
    // Keys and actions travel the focus path: keep it inside the window.
    if (!window.focused())
        focus_editor(window, cx);
    // A re-rooted window watches its new folder; one that cannot be watched is tried once.
    if (documents_.watcher_root() != project_root_)
        start_fs_watcher(cx);
}

namespace {

// The text of a float as the shortest decimal that reads back, with at least one decimal
// and an exponent for magnitudes below 1e-4 or from 1e16.
std::string float_text(float v) {
    // Room for fixed notation too: the largest value written that way is below 1e16 and the
    // smallest magnitude is 1e-4, so 64 bytes hold the digits with space to spare.
    char buf[64];
    float m = std::abs(v);
    // Zero is excluded because its magnitude lies below 1e-4 and it would otherwise be written
    // with an exponent.
    bool sci = v != 0 && (m < 1e-4f || m >= 1e16f);
    // Without a precision to_chars gives the fewest digits that read back as the same float, so
    // 0.1f becomes "0.1" and not its longer value as a double.
    auto r = std::to_chars(buf, buf + sizeof buf, v,
                           sci ? std::chars_format::scientific : std::chars_format::fixed);
    std::string s(buf, r.ptr);
    if (sci) {
        // to_chars writes the exponent with a sign and at least two digits. The sign and leading
        // zeros are taken off, so "1e-05" becomes "1e-5" and "1e+16" becomes "1e16".
        auto e = s.find('e');
        std::string mant = s.substr(0, e), ex = s.substr(e + 1);
        bool neg = !ex.empty() && ex[0] == '-';
        if (!ex.empty() && (ex[0] == '-' || ex[0] == '+'))
            ex = ex.substr(1);
        // Stops at one digit, so an exponent made of zeros would still leave a "0".
        while (ex.size() > 1 && ex[0] == '0')
            ex = ex.substr(1);
        return mant + "e" + (neg ? "-" : "") + ex;
    }
    // A whole number comes out without a point and gets one: "1" becomes "1.0".
    if (s.find('.') == std::string::npos)
        s += ".0";
    return s;
}

} // namespace

namespace {

// The tree as the debug dump shows it: its root, its rows (paths relative to the root, with
// depth and state) and the selected row's index.
nlohmann::ordered_json file_tree_debug_state(const file_tree::FileTree& tree) {
    using json = nlohmann::ordered_json;
    json rows = json::array();
    for (const auto& row : tree.rows) {
        // Without a root there is nothing to be relative to, and the row's path is shown as it is.
        std::filesystem::path shown =
            tree.root ? row.path.lexically_relative(*tree.root) : row.path;
        json r;
        // File names are bytes and need not be valid UTF-8, while JSON text must be; sanitize
        // replaces what does not fit.
        r["path"] = text::utf8::sanitize(shown.native());
        r["depth"] = row.depth;
        r["dir"] = row.is_dir;
        r["expanded"] = row.expanded;
        r["ignored"] = row.ignored;
        rows.push_back(std::move(r));
    }
    json out;
    out["root"] = tree.root ? json(text::utf8::sanitize(tree.root->native())) : json(nullptr);
    out["rows"] = std::move(rows);
    // The index is written when it leads to a row. An index without a row behind it is reported as
    // null.
    const file_tree::Row* sel = tree.selected_row();
    out["selected"] = sel ? json(*tree.selected) : json(nullptr);
    return out;
}

} // namespace

std::string debug_float(float v) {
    return float_text(v);
}

std::string Workspace::debug_dump(Window& window, Context<Workspace>& cx) {
    using json = nlohmann::ordered_json;
    // An item's state may hold bytes that are not UTF-8 (a file's name); those are replaced, as
    // in the whole dump, rather than thrown on.
    const auto ordered = [](const json& state) {
        // Writing and parsing again is what cleans the state: the replace handler turns bad bytes
        // into replacement characters during the dump, and the parse yields a value that later
        // steps can use as valid text.
        return json::parse(state.dump(-1, ' ', false, json::error_handler_t::replace));
    };
    App& app = cx.app();
    const auto& s = settings(app);
    auto list = tree_panes();
    json reviews = json::array(), requests = json::array(), previews_json = json::array();
    for (auto& p : list)
        for (auto& t : p.read(app).items) {
            // Reviews and request lists are gathered from all panes, whereas the tab titles and
            // the editor state further down describe the active pane alone.
            auto kind = t.item.kind();
            if (kind != ItemKind::DiffView && kind != ItemKind::PullRequestList)
                continue;
            auto state = t.item.debug_state(app);
            if (!state)
                continue;
            json v = ordered(*state);
            (kind == ItemKind::DiffView ? reviews : requests).push_back(std::move(v));
        }
    for (auto& preview : previews(app))
        if (auto state = preview.debug_state(app))
            previews_json.push_back(ordered(*state));
    // The JSON type keeps insertion order, so the order of the assignments below is the order of
    // keys in the output.
    json doc;
    doc["reviews"] = reviews;
    doc["requests"] = requests;
    doc["theme"] = s.theme->name;
    const auto& bg = s.theme->background;
    doc["theme_background"] = fmt::format("Hsla {{ h: {}, s: {}, l: {}, a: {} }}", float_text(bg.h),
                                          float_text(bg.s), float_text(bg.l), float_text(bg.a));
    doc["previews"] = previews_json;
    doc["panes"] = list.size();
    const Pane& pane = active_pane().read(app);
    json items = json::array();
    for (auto& t : pane.items)
        items.push_back(t.item.title(app));
    doc["items"] = items;
    const ItemView* active = pane.active_item();
    doc["active"] = active ? json(active->item.title(app)) : json(nullptr);
    // The query is null both without a modal and with one that offers no query.
    doc["modal_query"] = modal() && modal()->query ? json(modal()->query(app)) : json(nullptr);
    doc["sidebar"] = repository_sidebar_visible(app);
    doc["branch"] = branch() ? json(*branch()) : json(nullptr);
    json editor = nullptr;
    // An editor's state goes under "editor" and the state of another kind of active tab under
    // "view"; at most one of the two is filled.
    if (active && active->item.kind() == ItemKind::Editor) {
        auto state = active->item.debug_state(app);
        json e = state ? ordered(*state) : json::object();
        json out;
        // A fixed set of keys is copied and missing ones become null, so a reader finds the same
        // keys whatever the editor reported.
        for (const char* k : {"text", "selections", "scroll_line", "dirty", "search", "matches"})
            out[k] = e.contains(k) ? e[k] : json(nullptr);
        auto h = active->item.focus_handle(app);
        // A tab may have no focus handle; testing it first avoids asking an empty handle about the
        // window.
        out["focused"] = bool(h) && h.is_focused(window);
        out["path"] = e.contains("path") ? e["path"] : json(nullptr);
        editor = std::move(out);
    }
    doc["editor"] = editor;
    // The state of the active tab when it is a view of its own (search, locations...).
    json view = nullptr;
    if (active && active->item.kind() != ItemKind::Editor)
        if (auto state = active->item.debug_state(app))
            view = ordered(*state);
    doc["view"] = view;
    json toast_texts = json::array();
    for (auto& t : toasts())
        toast_texts.push_back(t.text);
    doc["toasts"] = toast_texts;
    // The updater's detail sentence, as the About window shows it.
    doc["update"] = updater::presentation(cx.app()).detail;
    doc["file_tree"] = file_tree_debug_state(file_tree().read(app));
    // Every window of the application, this one included.
    doc["windows"] = app.windows().size();
    // Where keys go: the key contexts from the window's root to the focused element.
    json contexts = json::array();
    // Levels without a context name are skipped, and of a level with several names the first is
    // listed.
    for (const auto& level : window.context_stack())
        if (!level.ids().empty())
            contexts.push_back(level.ids().front());
    doc["key_contexts"] = contexts;
    return doc.dump(2, ' ', false, json::error_handler_t::replace);
}

void Workspace::debug_dump_to(const std::string& path, Window& window, Context<Workspace>& cx) {
    std::string text = debug_dump(window, cx);
    // The dump is complete before the file is opened, so an old dump is not emptied until there is
    // text to replace it. A path that cannot be opened is passed over without a message.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out)
        out.write(text.data(), std::streamsize(text.size()));
}

namespace {

using namespace kiv::actions;

// Shortens the calls below. Taking a std::function lets the handlers be plain lambdas, with the
// action type A as the one explicit template argument.
template <class A>
void on(Div& d, Context<Workspace>& cx,
        std::function<void(Workspace&, Window&, Context<Workspace>&)> f) {
    bind_action<A>(d, cx, std::move(f));
}

// Binds the window's actions to one element. render calls it for the root element and modal_layer
// for its backdrop, so an action added here works with and without a modal open. It runs anew for
// each element tree built.
void register_actions(Div& root, Context<Workspace>& cx) {
    using W = Workspace;
    using C = Context<Workspace>;
    on<kiv::actions::app::ZoomIn>(root, cx,
                                  [](W& w, Window& win, C& c) { w.change_font_size(1, win, c); });
    on<kiv::actions::app::ZoomOut>(root, cx,
                                   [](W& w, Window& win, C& c) { w.change_font_size(-1, win, c); });
    on<kiv::actions::app::ZoomReset>(
        root, cx, [](W& w, Window& win, C& c) { w.change_font_size(std::nullopt, win, c); });
    on<kiv::actions::app::ToggleTheme>(root, cx, [](W& w, Window&, C& c) { w.toggle_theme(c); });
    on<kiv::actions::app::ReloadConfig>(root, cx, [](W& w, Window&, C& c) { w.reload_config(c); });
    on<kiv::actions::app::OpenConfig>(root, cx,
                                      [](W& w, Window& win, C& c) { w.open_config(win, c); });
    on<kiv::actions::app::DebugDump>(root, cx, [](W& w, Window& win, C& c) {
        // Only a valid UTF-8 value names the dump.
        if (auto path = sys::env_text("KIV_DEBUG_DUMP"))
            w.debug_dump_to(*path, win, c);
    });
    on<kiv::actions::pane::ActivatePaneLeft>(root, cx, [](W& w, Window& win, C& c) {
        w.activate_pane_in_direction(SplitDirection::Left, win, c);
    });
    on<kiv::actions::pane::ActivatePaneRight>(root, cx, [](W& w, Window& win, C& c) {
        w.activate_pane_in_direction(SplitDirection::Right, win, c);
    });
    on<kiv::actions::pane::ActivatePaneUp>(root, cx, [](W& w, Window& win, C& c) {
        w.activate_pane_in_direction(SplitDirection::Up, win, c);
    });
    on<kiv::actions::pane::ActivatePaneDown>(root, cx, [](W& w, Window& win, C& c) {
        w.activate_pane_in_direction(SplitDirection::Down, win, c);
    });
    on<kiv::actions::pane::ActivatePreviousPane>(
        root, cx, [](W& w, Window& win, C& c) { w.activate_pane_offset(-1, win, c); });
    on<kiv::actions::pane::ActivateNextPane>(
        root, cx, [](W& w, Window& win, C& c) { w.activate_pane_offset(1, win, c); });
    // Makes a handler for one layout. The kind and count are captured by value because the handler
    // outlives this call.
    auto layout = [](LayoutKind k, std::size_t n) {
        return [k, n](W& w, Window& win, C& c) { w.set_layout(k, n, win, c); };
    };
    on<kiv::actions::pane::LayoutColumns1>(root, cx, layout(LayoutKind::Columns, 1));
    on<kiv::actions::pane::LayoutColumns2>(root, cx, layout(LayoutKind::Columns, 2));
    on<kiv::actions::pane::LayoutColumns3>(root, cx, layout(LayoutKind::Columns, 3));
    on<kiv::actions::pane::LayoutColumns4>(root, cx, layout(LayoutKind::Columns, 4));
    on<kiv::actions::pane::LayoutRows2>(root, cx, layout(LayoutKind::Rows, 2));
    on<kiv::actions::pane::LayoutRows3>(root, cx, layout(LayoutKind::Rows, 3));
    on<kiv::actions::pane::LayoutGrid>(root, cx, layout(LayoutKind::Grid, 4));
    on<kiv::actions::pane::ZoomPane>(root, cx, [](W& w, Window&, C& c) { w.zoom_pane(c); });
    on<kiv::actions::pane::MoveTabToNextPane>(
        root, cx, [](W& w, Window& win, C& c) { w.move_tab_to_next_pane(win, c); });
    on<kiv::actions::pane::ClosePane>(root, cx,
                                      [](W& w, Window& win, C& c) { w.close_pane(win, c); });
    on<kiv::actions::pane::ReopenClosedTab>(
        root, cx, [](W& w, Window& win, C& c) { w.reopen_closed(win, c); });
    // The terminal command and the update item of the status bar.
    on<kiv::actions::workspace::InstallTerminalCommand>(
        root, cx, [](W& w, Window&, C& c) { w.install_terminal_command(c); });
    on<kiv::actions::workspace::CloseWindow>(
        root, cx, [](W& w, Window& win, C& c) { w.close_window(win, c); });
    on<kiv::actions::workspace::FocusEditor>(
        root, cx, [](W& w, Window& win, C& c) { w.focus_editor(win, c); });
    on<kiv::actions::workspace::FocusSidebar>(
        root, cx, [](W& w, Window& win, C& c) { w.focus_sidebar(win, c); });
    on<kiv::actions::workspace::RevealInFileTree>(
        root, cx, [](W& w, Window& win, C& c) { w.reveal_in_file_tree(win, c); });
    on<kiv::actions::workspace::ToggleSidebar>(
        root, cx, [](W& w, Window&, C& c) { w.toggle_sidebar_visibility(c); });
    on<kiv::actions::workspace::Open>(root, cx, [](W& w, Window&, C& c) { w.open_dialog(c); });
    // Both open actions lead to the same dialog, which accepts files and folders alike.
    on<kiv::actions::workspace::OpenFolder>(root, cx,
                                            [](W& w, Window&, C& c) { w.open_dialog(c); });
    on<kiv::actions::workspace::Save>(root, cx, [](W& w, Window&, C& c) { w.save(c); });
    on<kiv::actions::workspace::SaveAll>(root, cx, [](W& w, Window&, C& c) { w.save_all(c); });
    on<kiv::actions::workspace::SaveAs>(root, cx, [](W& w, Window&, C& c) { w.save_as(c); });
    on<kiv::actions::workspace::NewFile>(root, cx,
                                         [](W& w, Window& win, C& c) { w.new_file(win, c); });
    // The pickers: modals of the modal layer, not tool views.
    on<kiv::actions::workspace::ToggleCommandPalette>(
        root, cx, [](W& w, Window& win, C& c) { w.toggle_command_palette(win, c); });
    on<kiv::actions::workspace::ToggleThemePicker>(
        root, cx, [](W& w, Window& win, C& c) { w.toggle_theme_picker(win, c); });
    on<kiv::actions::editor::GoToLine>(root, cx,
                                       [](W& w, Window& win, C& c) { w.go_to_line(win, c); });
    on<kiv::actions::workspace::ToggleFileFinder>(
        root, cx, [](W& w, Window& win, C& c) { w.toggle_file_finder(win, c); });
    on<kiv::actions::workspace::ToggleBranchPicker>(
        root, cx, [](W& w, Window& win, C& c) { w.toggle_branch_picker_action(win, c); });
    // The repository service's own actions: they run git and report in toasts.
    on<kiv::actions::workspace::MarkBaseline>(
        root, cx, [](W& w, Window& win, C& c) { w.mark_baseline(win, c); });
    on<kiv::actions::workspace::ClearBaseline>(
        root, cx, [](W& w, Window& win, C& c) { w.clear_baseline(win, c); });
    on<kiv::actions::workspace::Pull>(root, cx, [](W& w, Window& win, C& c) {
        w.remote_action(remote::Direction::Pull, win, c);
    });
    on<kiv::actions::workspace::Push>(root, cx, [](W& w, Window& win, C& c) {
        w.remote_action(remote::Direction::Push, win, c);
    });
    // The tool views' own actions.
    for (const ToolKind& kind : tool_registry())
        if (kind.bind_actions)
            kind.bind_actions(root, cx);
}

// The title bar's folder caption: the root's name, or the whole root when it has none.
std::string folder_caption(const std::optional<std::filesystem::path>& project_root) {
    if (!project_root)
        return "No Folder";
    // "/home/me/kiv" gives "kiv". The root "/" and a path with a trailing slash have an empty
    // filename, so they are shown in full, as are paths ending in "." or "..".
    auto name = project_root->filename().string();
    return name.empty() || name == "." || name == ".." ? project_root->string() : name;
}

// The title bar: the folder and, centred, the active editor's title with its unsaved mark.
Div title_bar(const theme::Theme& t, const std::string& folder, const std::string& title) {
    // Server-side decorations draw the window buttons, so no room is kept for them here.
    Div bar;
    // Equal flexible spacers on both sides of the title centre it in the room to the right of the
    // folder caption, not in the full width of the window.
    bar.id("title-bar")
        .flex_row()
        .items_center()
        .height(px(34))
        .w_full()
        .flex_none()
        .padding_left(rem(0.75f))
        .padding_right(rem(0.75f))
        .bg(color(t.title_bar))
        .border_sides({0, 0, 1, 0})
        .border_color(color(t.border))
        .text_color(color(t.text))
        .on_click([](const MouseUp& e, Window& w, App&) {
            // A single click does nothing here; the second click of a pair triggers what the
            // platform does for a double click on a title bar.
            if (e.click_count == 2)
                w.perform_title_bar_double_click();
        })
        .child(div()
                   .id("folder")
                   .padding_x(rem(0.5f))
                   .padding_y(rem(0.125f))
                   .rounded(6)
                   .text_size(px(13))
                   .hover([c = color(t.element_hover)](Style& st) { st.background = c; })
                   .child(SharedText(folder)))
        .child(div().flex_1())
        .child(div().text_size(px(13)).text_color(color(t.text_muted)).child(SharedText(title)))
        .child(div().flex_1());
    return bar;
}

// The repository sidebar, with a handle on its right edge that drags its width.
Div sidebar_panel(const theme::Theme& t, float width, const Entity<file_tree::FileTree>& tree,
                  Context<Workspace>& cx) {
    // An empty local type that tags this drag, so the handler below does not answer drags started
    // by other elements.
    struct SidebarResizeDrag {};
    Div handle;
    // The handle is 6 px wide and set 3 px beyond the right edge, so it straddles the border and
    // can be grabbed from either side. Its mouse-down stops there and does not reach the elements
    // around it.
    handle.id("sidebar-resize")
        .absolute()
        .top(px(0))
        .bottom(px(0))
        .right(px(-3))
        .width(px(6))
        .cursor(CursorStyle::ResizeLeftRight)
        .hover([c = color(t.border_focused).faded(0.4f)](Style& st) { st.background = c; })
        .on_mouse_down(MouseButton::Left,
                       [](const MouseDown&, Window&, App& a) { a.stop_propagation(); })
        .on_drag<SidebarResizeDrag>(SidebarResizeDrag{},
                                    [](const SidebarResizeDrag&, Point, Window&,
                                       App&) -> std::optional<AnyView> { return std::nullopt; })
        .while_dragging<SidebarResizeDrag>(
            [h = cx.handler([](Workspace& w, const SidebarResizeDrag&, Point p, Rect, Window&,
                               Context<Workspace>& c) { w.drag_sidebar_edge(p.x, c); })](
                const SidebarResizeDrag& d, Point p, Rect r, Window& w, App& a) mutable {
                // The generated handler is called through a mutable lambda, since its call
                // operator may change its own state.
                h(d, p, r, w, a);
            });
    Div bar;
    // Relative positioning makes the panel the reference for the absolutely placed handle. The
    // handle is the last child, so it lies over the tree.
    bar.id("sidebar")
        .relative()
        .h_full()
        .width(px(width))
        .flex_none()
        .bg(color(t.surface))
        .border_sides({0, 1, 0, 0})
        .border_color(color(t.border))
        .child(view(tree))
        .child(std::move(handle));
    return bar;
}

// The toasts, stacked above the status bar's right end.
Div toast_stack(const theme::Theme& t, const std::vector<Toast>& toasts) {
    Div stack;
    // Placed against the window's root element, out of the normal flow, so toasts appear and
    // vanish without moving the content.
    stack.absolute().bottom(px(38)).right(px(12)).flex_col().gap(rem(0.5f));
    // The index serves as the element id, so ids are unique within one frame but shift down when
    // an earlier toast expires.
    for (std::size_t i = 0; i < toasts.size(); ++i) {
        const Toast& toast = toasts[i];
        stack.child(div()
                        .id(ElementId("toast", i))
                        .padding_x(rem(0.75f))
                        .padding_y(rem(0.5f))
                        .rounded(6)
                        .bg(color(t.elevated))
                        .border(1)
                        .border_color(toast.error ? color(t.error) : color(t.border))
                        .text_color(color(t.text))
                        .text_size(TextSize::Small())
                        .shadow(ShadowPreset::Medium)
                        .max_width(px(480))
                        .child(SharedText(toast.text)));
    }
    return stack;
}

// The modal layer: `modal_view` near the top of a backdrop over the whole window; a click on
// the backdrop dismisses it.
ElementPtr modal_layer(const AnyView& modal_view, Window& window, Context<Workspace>& cx) {
    Div backdrop;
    // Overlays dispatch outside the root element: the layer carries the window's context and
    // actions itself, so that a toggle pressed in a modal closes it and commands reach the window.
    backdrop.key_context("Workspace");
    // Bound a second time here because the root element's bindings are not on the backdrop's
    // dispatch path.
    register_actions(backdrop, cx);
    // The backdrop has the window's full size so that a click beside the modal lands on it. The
    // inner element stops mouse-down events, otherwise a click inside the modal would reach the
    // backdrop and dismiss it.
    backdrop.id("modal-backdrop")
        .width(px(window.content_size().width))
        .height(px(window.content_size().height))
        .flex_row()
        .justify_center()
        .items_start()
        .padding_top(px(MODAL_TOP))
        .on_mouse_down(MouseButton::Left,
                       cx.handler([](Workspace& w, const MouseDown&, Window& win,
                                     Context<Workspace>& c) { w.dismiss_modal(win, c); }))
        .child(div()
                   // A modal is at most as wide as the window: in a narrow one it gives way
                   // rather than being cut on both sides.
                   .max_width(fraction(1))
                   .on_mouse_down(MouseButton::Left,
                                  [](const MouseDown&, Window&, App& a) { a.stop_propagation(); })
                   .child(view(modal_view)));
    // Pinned to the window's corner and drawn over everything else.
    return anchored(std::move(backdrop), Point{0, 0}, Corner::TopLeft, 10);
}

} // namespace

ElementPtr Workspace::render(Window& window, Context<Workspace>& cx) {
    // Must come first: it can open files, restore tabs and move the focus, and the titles and
    // elements below have to show the result.
    run_deferred(window, cx);
    App& app = cx.app();
    const auto& s = settings(app);
    const auto& t = theme_of(app);

    std::string title;
    // The desktop's window title (task bar, window switcher) names the active tab and the project.
    std::string window_title = "Kiv";
    // Built from the back: "Kiv", then "demo — Kiv" for a project folder demo, then "main.cpp —
    // demo — Kiv" with that file's tab active.
    if (project_root_)
        window_title = folder_caption(project_root_) + " — " + window_title;
    if (auto* tab = active_pane().read(app).active_item()) {
        // The title bar names editors alone and adds a dot for unsaved changes; the window title
        // takes the tab's name whatever its kind and leaves the dot out.
        if (tab->item.kind() == ItemKind::Editor)
            title = tab->item.title(app) + (tab->item.is_dirty(app) ? " •" : "");
        window_title = tab->item.title(app) + " — " + window_title;
    }
    // render runs often, so the desktop is told of the title when it has changed and not on each
    // frame.
    if (window.title() != window_title)
        window.set_title(window_title);

    Div main_row;
    // The zero minimum height lets the row shrink below its content, so tall content scrolls
    // inside it instead of pushing the status bar out of the window.
    main_row.flex_row().flex_1().min_height(px(0)).w_full();
    if (repository_sidebar_visible(app))
        main_row.child(sidebar_panel(t, sidebar_.width(), file_tree(), cx));
    Div centre;
    centre.flex_1().min_width(px(0)).h_full();
    if (zoomed_pane()) {
        centre.child(div().size_full().child(view(*zoomed_pane())));
    } else {
        // The callback sits in the elements and holds the workspace weakly, so a late drag event
        // after the window is gone has no effect. A redraw follows when the tree reports that a
        // divider moved.
        split::ResizeFn resize = [weak = cx.weak()](const split::DividerDrag& d, Point p, App& a) {
            (void)weak.update(a, [&](Workspace& w, Context<Workspace>& c) {
                if (w.pane_tree_.resize(d.axis_id, d.index, p))
                    c.notify();
            });
        };
        std::optional<EntityId> marked;
        // The active pane is marked when the tree has more than one; in a lone pane the mark would
        // tell nothing.
        if (!root().is_pane())
            marked = active_pane().id();
        centre.child(root().render(t, resize, marked));
    }
    main_row.child(std::move(centre));

    Div rootel;
    // The key context and the focus handle together make window-wide key bindings reach this
    // element while the focus is somewhere inside it.
    rootel.key_context("Workspace")
        .track_focus(focus_handle_)
        .relative()
        .flex_col()
        .size_full()
        .bg(color(t.background))
        .text_color(color(t.text))
        .font_family(s.ui_font().family)
        .text_size(px(s.ui_text_size()))
        .child(title_bar(t, folder_caption(project_root_), title))
        .child(std::move(main_row))
        .child(view(status_bar_));
    register_actions(rootel, cx);
    // Toasts are added after the main content and the modal layer after the toasts, so that each
    // is drawn over what came before.
    if (!toasts().empty())
        rootel.child(toast_stack(t, toasts()));
    if (modal())
        rootel.child(modal_layer(modal()->view, window, cx));
    // A diagnostics run learns of the window's first paint.
    if (instrument::diagnostics::workspace_paint_awaited(app))
        rootel.child(div().absolute().top(px(0)).left(px(0)).size(px(0)).child(
            canvas([](gui::Rect, Window&, App&) { return 0; },
                   [](gui::Rect, int&, Window&, App& a) {
                       instrument::diagnostics::workspace_painted(a);
                   })));
    return rootel;
}

} // namespace kiv::workspace
