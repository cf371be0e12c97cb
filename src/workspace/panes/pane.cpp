/*
 * Keeps a pane's ordered tabs and active index, and draws them as a strip above the active tab's
 * view. Mouse presses, key actions and drops lead to changes in the list, PaneEvents for whoever
 * follows the pane, and a redraw through notify. A tab's subscription is stored under its id:
 * insert_item starts it, replace_view renews it, close_item and take_item end it. Closing one tab
 * by key or mouse passes through request_close_item, which holds back unsaved work, while the bulk
 * closes skip unsaved tabs. Splits and the tab list are announced as events, not carried out here.
 */
#include "workspace/panes/pane.h"

#include "base/path.h"
#include "config/actions.h"
#include "recovery/recovery.h"
#include "ui/views/icons.h"
#include "ui/views/tooltip.h"
#include "ui/views/truncated_text.h"
#include "workspace/panes/settings_link.h"

namespace kiv::workspace {

using namespace gui;

namespace {

const theme::Theme& theme_of(App& app) {
    return *settings(app).theme;
}

} // namespace

// The smallest rectangle holding both, found from the outer edges and turned back into origin and
// size. Spans of 0 to 10 and 14 to 30 across give l = 0, r = 30 and a width of 30, so a gap
// between the two is included.
Rect union_rect(const Rect& a, const Rect& b) {
    float l = std::min(a.left(), b.left()), t = std::min(a.top(), b.top());
    float r = std::max(a.right(), b.right()), btm = std::max(a.bottom(), b.bottom());
    return {{l, t}, {r - l, btm - t}};
}

float chrome_text_size(App& app) {
    const auto& s = settings(app);
    return s.ui_text_size();
}

ElementPtr icon_named(std::string_view name, float size, Color c) {
    return ui::icon_sized(name, c, size);
}

Pane::Pane(Context<Pane>& cx) : focus_handle(cx->new_focus_handle()) {}

// Null when active is out of range, as in an empty pane. The pointer goes into items, so it is
// good only until a tab is inserted or erased.
const ItemView* Pane::active_item() const {
    return active < items.size() ? &items[active] : nullptr;
}

// Subscribes the pane to the item's notices and files the subscription under the tab id. An entry
// already stored under that id is replaced, which replace_view relies on. For a view type without
// events watch_item gives back an empty subscription, which is stored just the same.
void Pane::watch(const ItemView& tab, Context<Pane>& cx) {
    auto sub = watch_item(cx, tab.item, [](Pane&, ItemNotice n, Context<Pane>& c) {
        // Titles and unsaved marks follow edits, saves and reloads; selections do not show here.
        if (n != ItemNotice::Selection) {
            c.emit(PaneEvent{PaneEvent::Kind::ItemsChanged});
            c.notify();
        }
    });
    item_subscriptions[tab.id] = std::move(sub);
}

void Pane::forget(const ItemView& tab) {
    item_subscriptions.erase(tab.id);
}

// The newest path is at the back; the oldest fall off the front once closed_limit is passed. A
// path closed twice is listed twice.
void Pane::remember_closed(std::filesystem::path p) {
    closed_paths.push_back(std::move(p));
    while (closed_paths.size() > closed_limit)
        closed_paths.pop_front();
}

// Clamps the index, so with 3 tabs index 7 activates index 2; on an empty pane it does nothing.
// The event and the redraw come even when the tab was already active. With focus false the
// keyboard stays where it is.
void Pane::activate(std::size_t index, bool focus, Window& window, Context<Pane>& cx) {
    if (items.empty())
        return;
    active = std::min(index, items.size() - 1);
    if (focus) {
        // A view type without a focus handle yields an empty one; the pane then takes the keyboard
        // itself rather than leaving it with the former tab.
        if (auto h = items[active].item.focus_handle(cx.app()))
            h.focus(window);
        else
            focus_handle.focus(window);
    }
    cx.emit(PaneEvent{PaneEvent::Kind::ActiveItemChanged});
    cx.notify();
}

// Also works on an empty pane, where the pane's own handle takes the keyboard.
void Pane::focus_active(Window& window, Context<Pane>& cx) {
    if (auto* tab = active_item())
        if (auto h = tab->item.focus_handle(cx.app())) {
            h.focus(window);
            return;
        }
    focus_handle.focus(window);
}

// Puts the tab at `at`, or at the end without one, and makes it active. It does not look for a tab
// already showing the same view; add_item does that.
void Pane::insert_item(ItemView tab, std::optional<std::size_t> at, bool focus, Window& window,
                       Context<Pane>& cx) {
    // Must come before the move into items below, which leaves `tab` without its item.
    watch(tab, cx);
    std::size_t pos = std::min(at.value_or(items.size()), items.size());
    items.insert(items.begin() + std::ptrdiff_t(pos), std::move(tab));
    activate(pos, focus, window, cx);
    cx.emit(PaneEvent{PaneEvent::Kind::ItemsChanged});
}

// Reuses the tab that already shows this view, if there is one, and drops the passed tab along
// with its id. Otherwise the tab goes right after the active one: with active 1 it lands at index
// 2.
void Pane::add_item(ItemView tab, bool focus, Window& window, Context<Pane>& cx) {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].item.same_view(tab.item)) {
            activate(i, focus, window, cx);
            return;
        }
    insert_item(std::move(tab), items.empty() ? 0 : active + 1, focus, window, cx);
}

// Closes without asking about unsaved changes, so callers check first. Returns the closed tab,
// whose strong handle keeps the view alive while the caller holds it, or nothing for an index out
// of range.
std::optional<ItemView> Pane::close_item(std::size_t index, Window& window, Context<Pane>& cx) {
    if (index >= items.size())
        return std::nullopt;
    ItemView tab = std::move(items[index]);
    items.erase(items.begin() + std::ptrdiff_t(index));
    forget(tab);
    // The tab has left items by now, but its handle still lets the path be read. Views without a
    // path are not remembered.
    if (auto p = tab.item.path(cx.app()))
        remember_closed(*p);
    std::size_t n = items.size();
    if (n > 0) {
        std::size_t a = active;
        // Keeps the same tab active when one to its left goes: active 2, closing 0, gives 1.
        // Closing the active tab passes its index to the right neighbour, unless it was the last:
        // closing active 2 of 3 tabs leaves n = 2, so 1 becomes active.
        if ((index < a || (index == a && index == n)) && a > 0)
            --a;
        activate(std::min(a, n - 1), true, window, cx);
    } else {
        active = 0;
        // Emptied takes the place of the ActiveItemChanged that activate would emit; ItemsChanged
        // follows in both cases.
        cx.emit(PaneEvent{PaneEvent::Kind::Emptied});
    }
    cx.emit(PaneEvent{PaneEvent::Kind::ItemsChanged});
    cx.notify();
    return tab;
}

// Removes a tab so that another pane can take it, as drop_tab does. Unlike close_item it does not
// add the path to closed_paths, since the tab lives on. Its subscription ends here, and
// insert_item starts a new one for the other pane.
std::optional<ItemView> Pane::take_item(std::size_t index, Window& window, Context<Pane>& cx) {
    if (index >= items.size())
        return std::nullopt;
    ItemView tab = std::move(items[index]);
    items.erase(items.begin() + std::ptrdiff_t(index));
    forget(tab);
    if (!items.empty())
        activate(std::min(active, items.size() - 1), true, window, cx);
    else
        cx.emit(PaneEvent{PaneEvent::Kind::Emptied});
    cx.emit(PaneEvent{PaneEvent::Kind::ItemsChanged});
    cx.notify();
    return tab;
}

// Swaps the view inside a tab while its id and place stay the same. An unknown id is ignored,
// which covers a tab closed in the meantime.
void Pane::replace_view(std::uint64_t id, Item item, Window& window, Context<Pane>& cx) {
    auto it = std::find_if(items.begin(), items.end(), [&](auto& t) { return t.id == id; });
    if (it == items.end())
        return;
    // Read before the item is overwritten, as the old view can't be asked afterwards. The new view
    // gets the keyboard only if the old one held it, so a swap in the background does not steal
    // focus.
    auto old_focus = it->item.focus_handle(cx.app());
    bool had_focus = old_focus && old_focus.is_focused(window);
    it->item = std::move(item);
    watch(*it, cx);
    if (had_focus)
        if (auto h = it->item.focus_handle(cx.app()))
            h.focus(window);
    cx.emit(PaneEvent{PaneEvent::Kind::ItemsChanged});
    if (std::size_t(it - items.begin()) == active)
        cx.emit(PaneEvent{PaneEvent::Kind::ActiveItemChanged});
    cx.notify();
}

// Closes a clean tab at once; an unsaved one needs a second request for the same tab, no sooner
// than close_debounce and within close_window_seconds. The first request only records the tab id
// and time in pending_close and emits CloseBlocked. A request for another unsaved tab, or one that
// comes too late, counts as a first request again.
void Pane::request_close_item(std::size_t index, Window& window, Context<Pane>& cx) {
    if (index >= items.size())
        return;
    const ItemView& tab = items[index];
    const App& app = cx.app();
    if (!tab.item.is_dirty(app)) {
        pending_close.reset();
        close_item(index, window, cx);
        return;
    }
    // A held-down close key must never discard work.
    if (key_repeat)
        return;
    Instant now = cx->now();
    if (pending_close && pending_close->first == tab.id) {
        auto elapsed = now - pending_close->second;
        // The stored time is left alone here, so a run of quick presses does not push the
        // confirmation window further out.
        if (elapsed < close_debounce)
            return; // a double click or a bounced key: not a confirmation
        // Whole seconds, rounded down: 2.9 s counts as 2, so a window of 3 would still accept it
        // and would end at 3.0 s.
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
        if (seconds < close_window_seconds) {
            // The discarded changes must not come back at the next launch; a failure to delete
            // them is not reported.
            if (auto r = tab.item.recovery(app))
                recovery::remove_owned(r->key, r->owner);
            pending_close.reset();
            close_item(index, window, cx);
            return;
        }
    }
    pending_close = {tab.id, now};
    // Reading views count as editors here, the same grouping that item_index_for_path uses; a
    // plain Markdown preview does not.
    bool editor = tab.item.kind() == ItemKind::Editor ||
                  (tab.item.kind() == ItemKind::MarkdownPreview && tab.item.reading_view(app));
    PaneEvent blocked{PaneEvent::Kind::CloseBlocked, tab.item.title(app), editor};
    blocked.review = tab.item.kind() == ItemKind::DiffView;
    cx.emit(std::move(blocked));
}

// Finds the first tab that stands for the file itself: an editor, a file still loading, or a
// Markdown reading view. Other kinds are passed over even if they have a path, so a diff or a
// plain preview does not count as the file being open.
std::optional<std::size_t> Pane::item_index_for_path(const std::filesystem::path& path,
                                                     const App& app) const {
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i].item;
        bool eligible = it.kind() == ItemKind::Editor || it.kind() == ItemKind::LoadingFile ||
                        (it.kind() == ItemKind::MarkdownPreview && it.reading_view(app));
        if (!eligible)
            continue;
        if (auto p = it.path(app); p && same_path(*p, path))
            return i;
    }
    return std::nullopt;
}

// Closes the clean tabs other than the active one; unsaved tabs stay, without a prompt.
void Pane::close_other_tabs(Window& window, Context<Pane>& cx) {
    if (items.empty())
        return;
    // Held by id, because each close shifts the indices and may change active.
    std::uint64_t keep = items[std::min(active, items.size() - 1)].id;
    std::size_t i = 0;
    // i moves on only past a tab that stays; after a close the next tab has slid into index i.
    while (i < items.size()) {
        if (items[i].id == keep || items[i].item.is_dirty(cx.app()))
            ++i;
        else
            close_item(i, window, cx);
    }
    std::size_t first_clean = 0;
    for (std::size_t k = 0; k < items.size(); ++k)
        if (!items[k].item.is_dirty(cx.app())) {
            first_clean = k;
            break;
        }
    active = items.empty() ? 0 : std::min(first_clean, items.size() - 1);
    cx.notify();
}

// Leaves unsaved tabs open without a prompt, so the pane is emptied only if no tab is unsaved.
void Pane::close_all_tabs(Window& window, Context<Pane>& cx) {
    std::size_t i = 0;
    while (i < items.size()) {
        if (items[i].item.is_dirty(cx.app()))
            ++i;
        else
            close_item(i, window, cx);
    }
}

// Moves a dragged tab to just before the one at index `at` in the target, or to the end without an
// index. The drag carries a tab id rather than a position, because tabs may come and go before the
// drop; if the id is no longer in the source pane, nothing happens.
void drop_tab(const Entity<Pane>& target, std::optional<std::size_t> at, const DraggedTab& d,
              Window& window, App& app) {
    // Within one pane the tab is moved in place: its id does not change, so its subscription stays
    // valid and is left alone.
    if (d.pane.id() == target.id()) {
        target.update(app, [&](Pane& p, Context<Pane>& cx) {
            auto it = std::find_if(p.items.begin(), p.items.end(),
                                   [&](auto& t) { return t.id == d.item_id; });
            if (it == p.items.end())
                return;
            std::size_t j = std::size_t(it - p.items.begin());
            ItemView tab = std::move(*it);
            p.items.erase(it);
            std::size_t n = p.items.size();
            std::size_t to = n;
            // `at` was counted with the dragged tab still in the list, so a move to the right
            // loses one. In A B C D, dropping A (j = 0) on C (at = 2) gives to = 1 and B A C D;
            // dropping D on B keeps to = 1 and gives A D B C.
            if (at)
                to = j < *at ? *at - 1 : *at;
            to = std::min(to, n);
            p.items.insert(p.items.begin() + std::ptrdiff_t(to), std::move(tab));
            p.active = to;
            cx.emit(PaneEvent{PaneEvent::Kind::ItemsChanged});
            cx.notify();
        });
        return;
    }
    // The panes are updated one after the other: first the source gives up the tab, then the
    // target inserts it under the same id.
    auto taken = d.pane.update(app, [&](Pane& p, Context<Pane>& cx) -> std::optional<ItemView> {
        for (std::size_t i = 0; i < p.items.size(); ++i)
            if (p.items[i].id == d.item_id)
                return p.take_item(i, window, cx);
        return std::nullopt;
    });
    if (!taken)
        return;
    target.update(app, [&](Pane& p, Context<Pane>& cx) {
        p.insert_item(std::move(*taken), at, true, window, cx);
        cx.emit(PaneEvent{PaneEvent::Kind::Focused});
    });
}

// Draws from the title and icon copied when the drag was set up, so it does not read the dragged
// view.
ElementPtr TabPreview::render(Window&, Context<TabPreview>& cx) {
    App& app = cx.app();
    const auto& t = theme_of(app);
    return div()
        .flex_row()
        .items_center()
        .gap(rem(0.375f))
        .height(px(32))
        .padding_x(rem(0.75f))
        .rounded(6)
        .bg(color(t.tab_active))
        .border(1)
        .border_color(color(t.border_focused))
        .shadow(ShadowPreset::Medium)
        .font_family(settings(app).ui_font().family)
        .text_size(px(chrome_text_size(app)))
        .text_color(color(t.text))
        .child(icon_named(icon.value_or("file"), 14, color(t.text_muted)))
        .child(title);
}

namespace {

using namespace kiv::actions;

// Registers a handler for action A that passes on only the pane, window and context. The action's
// own value is dropped, as none of the callers here needs it.
template <class A>
void on(Div& d, Context<Pane>& cx, std::function<void(Pane&, Window&, Context<Pane>&)> f) {
    d.on_action<A>([h = cx.handler([f](Pane& p, const A&, Window& w, Context<Pane>& c) {
        f(p, w, c);
    })](const A& a, Window& w, App& app) mutable { h(a, w, app); });
}

void register_pane_actions(Div& root, Context<Pane>& cx) {
    // n counts from 1. The size check is needed because activate clamps: with 3 tabs, ActivateTab5
    // does nothing instead of jumping to index 2.
    auto nth = [](std::size_t n) {
        return [n](Pane& p, Window& w, Context<Pane>& c) {
            if (p.items.size() >= n)
                p.activate(n - 1, true, w, c);
        };
    };
    on<pane::ActivateTab1>(root, cx, nth(1));
    on<pane::ActivateTab2>(root, cx, nth(2));
    on<pane::ActivateTab3>(root, cx, nth(3));
    on<pane::ActivateTab4>(root, cx, nth(4));
    on<pane::ActivateTab5>(root, cx, nth(5));
    on<pane::ActivateTab6>(root, cx, nth(6));
    on<pane::ActivateTab7>(root, cx, nth(7));
    on<pane::ActivateTab8>(root, cx, nth(8));
    on<pane::ActivateTab9>(root, cx, nth(9));
    // Wraps round: with 3 tabs, active 2 goes to (2 + 1) % 3 = 0. The check for an empty pane also
    // prevents a modulo by zero.
    on<pane::NextTab>(root, cx, [](Pane& p, Window& w, Context<Pane>& c) {
        if (!p.items.empty())
            p.activate((p.active + 1) % p.items.size(), true, w, c);
    });
    // Adding the size first keeps the unsigned subtraction from going below zero: from index 0 of
    // 3 tabs, (0 + 3 - 1) % 3 = 2.
    on<pane::PreviousTab>(root, cx, [](Pane& p, Window& w, Context<Pane>& c) {
        if (!p.items.empty())
            p.activate((p.active + p.items.size() - 1) % p.items.size(), true, w, c);
    });
    on<pane::ActivateLastTab>(root, cx, [](Pane& p, Window& w, Context<Pane>& c) {
        if (!p.items.empty())
            p.activate(p.items.size() - 1, true, w, c);
    });
    // In an empty pane any index is out of range, which request_close_item ignores.
    on<pane::CloseTab>(root, cx, [](Pane& p, Window& w, Context<Pane>& c) {
        p.request_close_item(p.active, w, c);
    });
    on<pane::CloseOtherTabs>(
        root, cx, [](Pane& p, Window& w, Context<Pane>& c) { p.close_other_tabs(w, c); });
    on<pane::CloseAllTabs>(root, cx,
                           [](Pane& p, Window& w, Context<Pane>& c) { p.close_all_tabs(w, c); });
    auto split = [](SplitDirection d) {
        return [d](Pane&, Window&, Context<Pane>& c) {
            c.emit(PaneEvent{PaneEvent::Kind::Split, {}, false, d});
        };
    };
    on<pane::SplitLeft>(root, cx, split(SplitDirection::Left));
    on<pane::SplitRight>(root, cx, split(SplitDirection::Right));
    on<pane::SplitUp>(root, cx, split(SplitDirection::Up));
    on<pane::SplitDown>(root, cx, split(SplitDirection::Down));
}

// The close button of tab `i`: a dot for unsaved or outside changes that gives way to the close
// icon while the tab is hovered, drawn brighter over the button itself.
Div tab_close_button(std::size_t i, const ItemView& tab, bool dirty, bool outside,
                     const theme::Theme& t, Context<Pane>& cx) {
    Div close;
    close.id(ElementId("close", tab.id))
        .group("close")
        .size(px(18))
        .rounded(4)
        .items_center()
        .justify_center()
        .cursor(CursorStyle::PointingHand)
        .hover([c = color(t.element_active)](Style& s) { s.background = c; })
        .on_mouse_down(MouseButton::Left,
                       [h = cx.handler([i](Pane& p, const MouseDown&, Window& w, Context<Pane>& c) {
                           p.request_close_item(i, w, c);
                       })](const MouseDown& e, Window& w, App& a) mutable {
                           // Keeps the press from going on to the tab's own handler, which would
                           // activate whatever tab holds index i after the close.
                           a.stop_propagation();
                           h(e, w, a);
                       });
    bool dot = dirty || outside;
    // Centred by its numbers: 5 px on either side of an 8 px dot fill the 18 px button. When both
    // marks apply, the colour for unsaved changes wins over the one for outside changes.
    if (dot)
        close.child(div()
                        .absolute()
                        .left(px(5))
                        .top(px(5))
                        .size(px(8))
                        .rounded(9999)
                        .bg(dirty ? color(t.modified) : color(t.accent))
                        .hover_in_group("tab", [](Style& s) { s.visibility_hidden = true; }));
    Div muted;
    muted.absolute().size_full().items_center().justify_center().child(
        icon_named("close", 13, color(t.text_muted)));
    // Without a dot the muted icon shows even when nothing is hovered; with one it waits for the
    // tab to be hovered, when it takes the dot's place.
    if (dot) {
        muted.visibility_hidden();
        muted.hover_in_group("tab", [](Style& s) { s.visibility_hidden = false; });
    }
    muted.hover_in_group("close", [](Style& s) { s.visibility_hidden = true; });
    close.child(std::move(muted));
    // Lies over the muted icon at the same size, so moving onto the button changes only the icon's
    // colour.
    close.child(div()
                    .absolute()
                    .size_full()
                    .items_center()
                    .justify_center()
                    .visibility_hidden()
                    .hover_in_group("close", [](Style& s) { s.visibility_hidden = false; })
                    .child(icon_named("close", 13, color(t.text))));
    return close;
}

// Tab `i` of the strip: icon, title and close button; dragged to move it, a drop target for
// other tabs.
Div tab_element(std::size_t i, const ItemView& tab, bool is_active, bool focused,
                const Entity<Pane>& self, const theme::Theme& t, App& app, Context<Pane>& cx) {
    std::string title = tab.item.title(app);
    std::optional<std::string> icon_name = tab.item.icon(app);
    bool dirty = tab.item.is_dirty(app);
    bool outside = tab.item.changed_outside(app);
    Color text_color = is_active && focused ? color(t.text) : color(t.text_muted);
    Color hover_bg = color(t.ghost_element_hover);

    Div el;
    el.id(ElementId("tab", tab.id))
        .group("tab")
        .flex_row()
        .items_center()
        .gap(rem(0.375f))
        .h_full()
        .padding_x(rem(0.75f))
        .min_width(px(96))
        .max_width(px(260))
        .cursor(CursorStyle::PointingHand)
        .bg(is_active ? color(t.tab_active) : color(t.tab_inactive))
        .border_sides(is_active ? Sides<float>{0, 1, 1, 0} : Sides<float>{0, 1, 0, 0})
        .border_color(is_active ? color(t.tab_active) : color(t.border))
        .text_color(text_color)
        .tooltip(ui::tooltip(SharedText(title)))
        .on_drag<DraggedTab>(
            DraggedTab{SharedText(title), self, tab.id, icon_name},
            [](const DraggedTab& d, Point, Window&, App& a) -> std::optional<AnyView> {
                auto v = a.make<TabPreview>([&](Context<TabPreview>&) {
                    return TabPreview{d.title, d.icon};
                });
                return AnyView::of(v);
            })
        .drop_target_style<DraggedTab>(
            [c = color(t.accent).faded(0.18f)](Style& s) { s.background = c; })
        .on_drop<DraggedTab>(
            [self, i](const DraggedTab& d, Window& w, App& a) { drop_tab(self, i, d, w, a); })
        .on_mouse_down(MouseButton::Left,
                       cx.handler([i](Pane& p, const MouseDown&, Window& w, Context<Pane>& c) {
                           // i is the tab's index when the strip was drawn. Changes to the list
                           // call notify, so the next render builds these handlers anew with the
                           // current indices.
                           p.activate(i, true, w, c);
                       }))
        .on_mouse_down(MouseButton::Middle,
                       cx.handler([i](Pane& p, const MouseDown&, Window& w, Context<Pane>& c) {
                           p.request_close_item(i, w, c);
                       }));
    if (!is_active)
        el.hover([hover_bg](Style& s) { s.background = hover_bg; });
    el.child(icon_named(icon_name.value_or("file"), 14,
                        is_active ? color(t.text_muted) : color(t.text_placeholder)));
    // A minimum width of 0 lets the title shrink below its natural width, so a long one is cut
    // short and the close button keeps its room.
    el.child(div().grow(1).min_width(px(0)).overflow_hidden().child(
        ui::truncated_text(SharedText(title))));
    el.child(tab_close_button(i, tab, dirty, outside, t, cx));
    return el;
}

// A text button at the end of the tab strip that delivers the action `make` builds.
Div toolbar_button(const theme::Theme& t, const char* id, const char* icon_name, const char* label,
                   std::function<std::unique_ptr<Action>()> make) {
    // Each press calls `make` for a fresh action, since a unique_ptr can be handed over only once.
    Div d;
    d.id(id)
        .flex_row()
        .items_center()
        .gap(rem(0.25f))
        .h_full()
        .padding_x(rem(0.5f))
        .text_color(color(t.text_muted))
        .cursor(CursorStyle::PointingHand)
        .hover([bg = color(t.ghost_element_hover), fg = color(t.text)](Style& s) {
            s.background = bg;
            s.text.color = fg;
        })
        .on_mouse_down(MouseButton::Left,
                       [make](const MouseDown&, Window& w, App&) { w.deliver_action(make()); })
        .child(icon_named(icon_name, 14, color(t.text_muted)))
        .child(div().text_size(TextSize::XSmall()).whitespace_nowrap().child(label));
    // The tabs beside it give way first: a one-word label broken in two reads as two words.
    d.flex_none();
    return d;
}

// The button that lists every tab of the pane, shown while some of them are scrolled away.
Div tab_list_button(const theme::Theme& t, Context<Pane>& cx) {
    Div d;
    d.id("tab-list")
        .flex_none()
        .flex_row()
        .items_center()
        .h_full()
        .padding_x(rem(0.5f))
        .border_sides({0, 0, 0, 1})
        .border_color(color(t.border))
        .cursor(CursorStyle::PointingHand)
        .hover([bg = color(t.ghost_element_hover)](Style& s) { s.background = bg; })
        .on_mouse_down(MouseButton::Left,
                       cx.handler([](Pane&, const MouseDown&, Window& w, Context<Pane>& c) {
                           // The list takes the keyboard: the pane must not take it back.
                           w.app().stop_propagation();
                           c.emit(PaneEvent{PaneEvent::Kind::ListTabs});
                       }))
        .child(icon_named("chevron-down", 14, color(t.text_muted)));
    return d;
}

// The preview and reading-view toggles of a Markdown tab, at the end of the strip.
void add_markdown_buttons(Div& strip, const ItemView& tab, const theme::Theme& t, App& app) {
    // A Markdown editor gets both buttons, and a reading view gets only the second, labelled Edit
    // to lead back. A plain preview gets neither.
    bool md_editor = tab.item.kind() == ItemKind::Editor && tab.item.markdown_source(app);
    bool reading = tab.item.kind() == ItemKind::MarkdownPreview && tab.item.reading_view(app);
    if (md_editor)
        strip.child(toolbar_button(t, "toggle-preview", "preview", "Preview", [] {
            return std::make_unique<kiv::actions::workspace::ToggleMarkdownPreview>();
        }));
    if (md_editor || reading)
        strip.child(toolbar_button(
            t, "toggle-reading", reading ? "pencil" : "book-open", reading ? "Edit" : "Read",
            [] { return std::make_unique<kiv::actions::workspace::ToggleReadingView>(); }));
}

// Makes `d` a drop target that puts a dragged tab at the end of the pane, tinted while a tab is
// over it.
void accept_tab_at_end(Div& d, const Entity<Pane>& self, Color tint) {
    d.drop_target_style<DraggedTab>([tint](Style& s) {
         s.background = tint;
     }).on_drop<DraggedTab>([self](const DraggedTab& dragged, Window& w, App& a) {
        drop_tab(self, std::nullopt, dragged, w, a);
    });
}

// The tab strip: the tabs, a drop target filling the rest, and the active tab's buttons.
Div tab_strip(const Pane& pane, bool focused, const Entity<Pane>& self, const theme::Theme& t,
              App& app, Context<Pane>& cx) {
    Div strip;
    strip.id("tabs")
        .flex_row()
        .w_full()
        .height(px(32))
        .flex_none()
        .bg(color(t.tab_bar))
        .border_sides({0, 0, 1, 0})
        .border_color(color(t.border));
    // The tabs scroll inside the strip; the buttons after them stay put.
    Div tabs;
    tabs.flex_row().flex_1().min_width(px(0)).h_full().overflow_x_scroll().track_scroll(
        pane.tab_scroll);
    for (std::size_t i = 0; i < pane.items.size(); ++i)
        tabs.child(tab_element(i, pane.items[i], i == pane.active, focused, self, t, app, cx));
    Div rest;
    rest.grow(1).h_full().bg(color(t.tab_bar));
    accept_tab_at_end(rest, self, color(t.accent).faded(0.12f));
    tabs.child(std::move(rest));
    // Read before this frame is laid out, so it reflects the previous layout; the callback below
    // compares it with the new one and asks for another frame if they differ.
    const bool overflow = pane.tab_scroll.max_offset().x > 0;
    tabs.on_children_placed([g = pane.geometry, n = pane.items.size(), scroll = pane.tab_scroll,
                             overflow](std::span<const Rect> rects, Window& w, App&) {
        // The filler `rest` is the last child, so 3 tabs give 4 rectangles. Only the first n are
        // kept, which makes tab_bounds line up with items by index.
        g->tab_bounds.assign(rects.begin(),
                             rects.begin() + std::ptrdiff_t(std::min(n, rects.size())));
        // The list button comes and goes with the overflow this layout found.
        if ((scroll.max_offset().x > 0) != overflow)
            w.request_next_frame();
    });
    strip.child(std::move(tabs));
    if (overflow)
        strip.child(tab_list_button(t, cx));
    if (auto* a = pane.active_item())
        add_markdown_buttons(strip, *a, t, app);
    return strip;
}

// The active tab's view, or the empty pane; covered by a drop target while anything is dragged.
Div pane_content(const Pane& pane, const Entity<Pane>& self, const theme::Theme& t, App& app) {
    Div content;
    content.grow(1).w_full().min_height(px(0)).relative();
    if (auto* a = pane.active_item())
        content.child(a->item.element(app));
    else
        content.child(ui::empty_pane(t));
    // Added after the view so that it lies on top and receives the drop. It exists only during a
    // drag, as otherwise it would cover the view.
    if (app.is_dragging()) {
        Div cover;
        cover.absolute().inset(px(0));
        accept_tab_at_end(cover, self, color(t.accent).faded(0.08f));
        content.child(std::move(cover));
    }
    return content;
}

} // namespace

ElementPtr Pane::render(Window& window, Context<Pane>& cx) {
    App& app = cx.app();
    const auto& t = theme_of(app);
    // True when the keyboard is anywhere inside the pane, not just on its own handle; it decides
    // whether the active tab's title gets the full text colour.
    bool focused = focus_handle.focus_within(window);
    Entity<Pane> self = cx.entity();

    Div root;
    root.key_context("Pane")
        .track_focus(focus_handle)
        .flex_col()
        .size_full()
        .min_width(px(0))
        .min_height(px(0))
        .overflow_hidden()
        .bg(color(t.editor_background))
        .font_family(settings(app).ui_font().family)
        .text_size(px(chrome_text_size(app)))
        .on_key_down([h = cx.handler([](Pane& p, const KeyDownEvent& e, Phase ph, Window&,
                                        Context<Pane>& c) {
            // The capture phase comes before the focused view sees the key, so key_repeat is
            // already set when CloseTab calls request_close_item.
            if (ph != Phase::Capture)
                return;
            p.key_repeat = e.keystroke.is_repeat;
            // Cleared after the current update, so that a later close by mouse is not taken for a
            // held-down key.
            c.defer([](Pane& q, Context<Pane>&) { q.key_repeat = false; });
        })](const KeyDownEvent& e, Phase ph, Window& w, App& a) mutable { h(e, ph, w, a); })
        .on_mouse_down(MouseButton::Left,
                       cx.handler([](Pane&, const MouseDown&, Window&, Context<Pane>& c) {
                           c.emit(PaneEvent{PaneEvent::Kind::Focused});
                       }))
        .on_children_placed([g = geometry](std::span<const Rect> rects, Window&, App&) {
            if (rects.empty())
                return;
            // Starts from the first rectangle, not an empty one, which would stretch the union to
            // the origin.
            Rect u = rects[0];
            for (auto& r : rects.subspan(1))
                u = union_rect(u, r);
            // Geometry only: no notify, so no extra frame.
            g->bounds = u;
        });
    register_pane_actions(root, cx);
    // A newly active tab is scrolled into view once; the wheel may move the strip after that.
    if (const ItemView* a = active_item(); a && a->id != revealed_tab) {
        // Remembered by id, so moving the same tab to another index does not scroll the strip
        // again.
        revealed_tab = a->id;
        tab_scroll.bring_into_view(active, ScrollAlign::Bottom);
    }
    Div strip = tab_strip(*this, focused, self, t, app, cx);
    root.child(std::move(strip));
    root.child(pane_content(*this, self, t, app));
    return root;
}

} // namespace kiv::workspace
