/*
 * Filters, draws and confirms the rows of a modal chooser. Each new filter raises generation_ and
 * produces new matches_, at once or in the background, which apply installs with the first row
 * selected. Rows are positions in matches_ and lead through their item index to the owner's
 * items_. Comparing generation_ with shown_generation_ tells whether the shown rows answer the
 * current query; a confirm that comes too early waits. Work that needs a Window but starts where
 * none is at hand is flagged and done at the start of the next render.
 */
#include "workspace/pickers/picker.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "config/actions.h"
#include "config/theme.h"
#include "editor/view.h"
#include "settings/settings.h"
#include "ui/fuzzy.h"
#include "ui/views/icons.h"
#include "ui/views/key_hint.h"
#include "ui/views/list_panel.h"
#include "ui/views/theme_colors.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kiv::workspace {

using namespace gui;

std::vector<PickerMatch> filter_items(const std::vector<PickerItem>& items,
                                      std::string_view query) {
    std::vector<PickerMatch> out;
    // A query of blanks counts as no query: every item is kept in the owner's order with score 0
    // and nothing highlighted.
    if (trim(query).empty()) {
        out.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i)
            out.push_back({i, 0, {}});
        return out;
    }
    std::string candidate;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const PickerItem& item = items[i];
        // The lowest possible score makes the sort below put these rows after the real matches,
        // whatever the query; among themselves they keep the owner's order.
        if (item.always_shown) {
            out.push_back({i, std::numeric_limits<std::int32_t>::min(), {}});
            continue;
        }
        // The detail joins the searched text after a space, so one query can span both parts. An
        // item with a section is matched by its label alone.
        const bool with_detail = item.detail && !item.section;
        std::string_view text = item.label;
        if (with_detail) {
            candidate.assign(item.label);
            candidate += ' ';
            candidate += *item.detail;
            text = candidate;
        }
        std::optional<ui::FuzzyMatch> m = ui::fuzzy_score(query, text);
        if (!m)
            continue;
        // Highlighting stays inside the label.
        std::size_t label_chars = text::utf8::count(item.label);
        // Positions count characters of the joined text. For label "Go" and detail "current" the
        // text is "Go current" and label_chars is 2, so a hit on the "c" at position 3 is dropped
        // here while its share of the score stays.
        std::erase_if(m->positions, [&](std::size_t p) { return p >= label_chars; });
        out.push_back({i, m->score, std::move(m->positions)});
    }
    if (out.size() > 1)
        std::stable_sort(out.begin(), out.end(), [](const PickerMatch& a, const PickerMatch& b) {
            // The higher score comes first and equal scores fall back to the item index, so the
            // same query over the same items gives the same order.
            if (a.score != b.score)
                return a.score > b.score;
            return a.item < b.item;
        });
    return out;
}

float picker_list_height(std::size_t shown, std::size_t headings, std::size_t max_visible_rows) {
    // Without headings the height stops growing at the row limit: with a limit of 14, 3 rows give
    // 3 * 28 + 8 = 92 and 20 rows give 14 * 28 + 8 = 400.
    if (headings == 0)
        return static_cast<float>(std::min(shown, max_visible_rows)) * PICKER_ROW_HEIGHT + 8;
    // All rows and headings count here and only the total is capped: 3 rows under 2 headings give
    // 84 + 40 + 8 = 132, while a limit of 14 caps the list at 14 * 28 + 70 = 462.
    float content = static_cast<float>(shown) * PICKER_ROW_HEIGHT +
                    static_cast<float>(headings) * PICKER_HEADING_HEIGHT + 8;
    return std::min(content, picker_list_max_height(max_visible_rows));
}

float picker_list_max_height(std::size_t max_visible_rows) {
    return static_cast<float>(max_visible_rows) * PICKER_ROW_HEIGHT + 70;
}

bool starts_section(const std::vector<PickerMatch>& matches, const std::vector<PickerItem>& items,
                    std::size_t i) {
    const PickerItem& item = items[matches[i].item];
    if (!item.section)
        return false;
    if (i == 0)
        return true;
    // Only the neighbour in display order is compared. Sorting by score can part the items of a
    // section, so matches from sections A, B, A get three headings.
    const PickerItem& prev = items[matches[i - 1].item];
    return !prev.section || *prev.section != *item.section;
}

std::vector<Range> highlight_ranges(std::string_view label,
                                    const std::vector<std::size_t>& positions) {
    std::vector<Range> out;
    // Walks the label once, with ch counting characters and byte counting bytes, so positions must
    // be strictly ascending: one that is not ahead of ch would never be met, nor would those after
    // it. For "aéb" with positions 1 and 2 the ranges are bytes 1 to 3 and 3 to 4, as "é" takes
    // two bytes.
    std::size_t ch = 0, next = 0;
    for (std::size_t byte = 0; byte < label.size() && next < positions.size(); ++ch) {
        // The length is cut to what is left of the label, so a character whose last bytes are
        // missing cannot give a range past the end.
        std::size_t len =
            std::min(text::utf8::sequence_length(static_cast<unsigned char>(label[byte])),
                     label.size() - byte);
        if (ch == positions[next]) {
            out.push_back({byte, byte + len});
            ++next;
        }
        byte += len;
    }
    return out;
}

Picker Picker::create(std::string placeholder, std::vector<PickerItem> rows, ConfirmFn confirm,
                      Window& window, Context<Picker>& cx) {
    Picker p;
    p.query_editor_ =
        editor::Editor::create(cx.app(), text::Buffer(), syntax::LanguageId::PlainText,
                               editor::EditorMode::single_line(), &window);
    p.query_editor_.update(cx.app(), [&](editor::Editor& e, Context<editor::Editor>&) {
        e.set_placeholder(std::move(placeholder));
    });
    // The handlers work on the Picker passed to them, not on the local p, which is returned by
    // value. The middle one has no Window to confirm with, so it leaves a non-secondary confirm in
    // pending_confirm_ and asks for a render, where run_deferred takes it up.
    p.subscriptions_.push_back(cx.template subscribe<editor::EditorEvent>(
        p.query_editor_, [](Picker& me, const Entity<editor::Editor>&,
                            const editor::EditorEvent& ev, Context<Picker>& c) {
            ui::list_panel::route_input(
                me, ev, c,
                {[](Picker& v, Context<Picker>& vc) { v.on_query_edited(vc); },
                 [](Picker& v, Context<Picker>& vc) {
                     v.pending_confirm_ = false;
                     vc.notify();
                 },
                 [](Picker& v, Context<Picker>& vc) { v.dismiss(vc); }});
        }));
    p.items_ = std::make_shared<const std::vector<PickerItem>>(std::move(rows));
    p.any_section_ = std::any_of(p.items_->begin(), p.items_->end(),
                                 [](const PickerItem& i) { return i.section.has_value(); });
    p.on_confirm_ = std::move(confirm);
    // An empty query is filtered at once whatever the number of items, so the picker has its rows
    // and selection before it is first drawn.
    p.refilter(std::string(), cx);
    return p;
}

Entity<Picker> Picker::make(App& app, Window& window, std::string placeholder,
                            std::vector<PickerItem> rows, ConfirmFn confirm) {
    return app.make<Picker>([&](Context<Picker>& cx) {
        return Picker::create(std::move(placeholder), std::move(rows), std::move(confirm), window,
                              cx);
    });
}

Picker& Picker::with_confirm_text(TextFn f) {
    on_confirm_text_ = std::move(f);
    return *this;
}
Picker& Picker::with_query_change(TextFn f) {
    on_query_change_ = std::move(f);
    return *this;
}
// The callback is attached after create has already selected the first row, so that selection is
// not reported; later filters and selection moves are.
Picker& Picker::with_select_change(SelectFn f) {
    on_select_change_ = std::move(f);
    return *this;
}

void Picker::fill(std::vector<PickerItem> rows, Context<Picker>& cx) {
    // A background filter still running holds the old vector through its own shared pointer. The
    // refilter below raises the generation, so that filter's result, whose indices belong to the
    // old rows, is dropped when it arrives.
    items_ = std::make_shared<const std::vector<PickerItem>>(std::move(rows));
    // Must be settled before refilter, because apply uses it to decide whether section_list_ has
    // to be reset to the new row count.
    any_section_ = std::any_of(items_->begin(), items_->end(),
                               [](const PickerItem& i) { return i.section.has_value(); });
    empty_text_ = NO_MATCHES;
    refilter(query(cx.app()), cx);
}

void Picker::prefill_query(std::string_view text, Context<Picker>& cx) {
    query_editor_.update(cx.app(), [&](editor::Editor& e, Context<editor::Editor>& ec) {
        // Selecting everything first makes the insertion replace the old query. With an empty text
        // nothing is inserted, and the query already there stays and is merely selected.
        e.select_all(ec);
        if (!text.empty())
            e.insert(text, ec);
        e.select_all(ec);
    });
    cx.notify();
}

std::string Picker::query(const App& app) const {
    return query_editor_.read(app).text();
}

const FocusHandle& Picker::focus_handle(const App& app) const {
    return query_editor_.read(app).focus_handle;
}

void Picker::refilter(std::string query, Context<Picker>& cx) {
    // Every call takes a new number, even one that filters at once, so that an earlier background
    // result can no longer land on top of it. If filter 5 is still running when filter 6 starts,
    // result 5 finds generation_ at 6 and is ignored.
    const std::uint64_t gen = ++generation_;
    if (!query.empty() && items_->size() >= BACKGROUND_FILTER_ITEMS) {
        // The shown rows stay until the newest filter's result lands; older results are dropped.
        auto job = cx.app().background(
            [shared = items_, q = std::move(query)] { return filter_items(*shared, q); });
        // The task refers to the picker weakly, so a long filter does not keep a closed picker
        // alive. The result is applied inside an app update, the job itself having touched only
        // the shared items and its own copy of the query.
        cx.spawn([job = std::move(job), gen](WeakEntity<Picker> self,
                                             AppRef app) mutable -> Task<void> {
              std::vector<PickerMatch> result = co_await std::move(job);
              (void)app.update([&](App& a) {
                  return self.update(a, [&](Picker& me, Context<Picker>& c) {
                      if (me.generation_ != gen)
                          return;
                      // Applying comes before the waiting confirm is passed on: it brings
                      // shown_generation_ level with generation_, without which confirm would put
                      // the request back to wait.
                      me.apply(std::move(result), gen, c);
                      // An Enter pressed meanwhile confirms on these rows, at the next render.
                      if (me.confirm_when_filtered_) {
                          me.pending_confirm_ =
                              std::exchange(me.confirm_when_filtered_, std::nullopt);
                          c.notify();
                      }
                  });
              });
          }).detach();
        return;
    }
    apply(filter_items(*items_, query), gen, cx);
}

void Picker::apply(std::vector<PickerMatch> result, std::uint64_t gen, Context<Picker>& cx) {
    std::vector<PickerMatch> old = std::exchange(matches_, std::move(result));
    // The size that counts is that of the replaced list, not the new one: going from 50000 matches
    // to 3 still leaves 50000 position vectors to free.
    if (old.size() >= BACKGROUND_FILTER_ITEMS) {
        // Freeing a large list of rows takes longer than a frame: it is done off the UI thread.
        auto rows = std::make_shared<std::vector<PickerMatch>>(std::move(old));
        // Swapping with an empty vector frees the storage inside the job itself, so it does not
        // matter which thread later drops the last reference to the emptied vector.
        auto job = cx.app().background([rows] { std::vector<PickerMatch>().swap(*rows); });
        cx.spawn([job = std::move(job)](WeakEntity<Picker>, AppRef) mutable -> Task<void> {
              co_await std::move(job);
          }).detach();
    }
    shown_generation_ = gen;
    // Row 0 may now be another item, so the owner is told again, with the item's index in its own
    // rows and not the row number. When nothing matches there is no item to report and the
    // callback is not run.
    selected_ = 0;
    if (!matches_.empty() && on_select_change_)
        (*on_select_change_)(matches_[0].item, cx.app());
    scroll_handle_.scroll_to_top();
    if (any_section_)
        section_list_.reset(matches_.size());
    cx.notify();
}

void Picker::on_query_edited(Context<Picker>& cx) {
    refilter(query(cx.app()), cx);
    // The owner's query callback needs a Window, so it waits for the next render. Several edits
    // before that render lead to one call, with the latest text.
    query_edited_ = true;
    cx.notify();
}

void Picker::confirm(bool secondary, Window& window, Context<Picker>& cx) {
    // The numbers differ while a background filter runs. If generation 7 is being filtered and 6
    // is shown, the flag is kept until result 7 lands, which moves it to pending_confirm_; a
    // second press in the meantime replaces the flag.
    if (shown_generation_ != generation_) {
        // The shown rows are an older query's: the current query's rows decide.
        confirm_when_filtered_ = secondary;
        return;
    }
    confirm_shown(secondary, window, cx);
}

void Picker::confirm_shown(bool secondary, Window& window, Context<Picker>& cx) {
    // Clearing the waiting confirm keeps a click made during a filter from being followed by a
    // second confirmation when the result lands.
    confirm_when_filtered_.reset();
    if (selected_ < matches_.size()) {
        // Query and item index are read into locals before the event goes out, because the owner
        // closes the picker on that event and the callback runs after it.
        std::string q = query(cx.app());
        std::size_t item = matches_[selected_].item;
        cx.emit(PickerEvent{});
        on_confirm_(item, secondary, q, window, cx.app());
    } else if (on_confirm_text_) {
        // Reached when no row is shown, since the selection otherwise lies inside matches_. The
        // typed text then becomes the answer if the owner takes one; without that callback the
        // picker stays open.
        std::string q = query(cx.app());
        cx.emit(PickerEvent{});
        (*on_confirm_text_)(q, window, cx.app());
    }
}

void Picker::confirm_row(std::size_t row, bool secondary, Window& window, Context<Picker>& cx) {
    // The row number was fixed when the row was drawn, and the list may have become shorter since
    // then.
    if (row >= matches_.size())
        return;
    // Set directly instead of through select, so a click neither scrolls the list nor runs the
    // selection callback before the confirmation.
    selected_ = row;
    confirm_shown(secondary, window, cx);
}

void Picker::dismiss(Context<Picker>& cx) {
    // An Enter still waiting for rows must not confirm after the user closed the picker.
    confirm_when_filtered_.reset();
    cx.emit(PickerEvent{});
}

void Picker::select(std::size_t ix, Context<Picker>& cx) {
    // Needs at least one match: with none, size() - 1 would wrap round to the largest value and
    // the index below would run past the end. The callers check for rows before they come here.
    selected_ = std::min(ix, matches_.size() - 1);
    // The flat list scrolls by scroll_handle_ and the sectioned one by section_list_, which knows
    // rows of different heights.
    scroll_handle_.bring_into_view(selected_, ScrollAlign::Center, false);
    if (any_section_)
        section_list_.reveal_item(selected_);
    if (on_select_change_)
        (*on_select_change_)(matches_[selected_].item, cx.app());
    cx.notify();
}

// The selection goes round: past the last row comes the first.
void Picker::select_previous(Context<Picker>& cx) {
    namespace lp = ui::list_panel;
    if (auto to = lp::step(selected_, matches_.size(), lp::Direction::Previous, lp::Wrap::Around))
        select(*to, cx);
}
void Picker::select_next(Context<Picker>& cx) {
    namespace lp = ui::list_panel;
    if (auto to = lp::step(selected_, matches_.size(), lp::Direction::Next, lp::Wrap::Around))
        select(*to, cx);
}
void Picker::select_first(Context<Picker>& cx) {
    if (!matches_.empty())
        select(0, cx);
}
void Picker::select_last(Context<Picker>& cx) {
    if (!matches_.empty())
        select(matches_.size() - 1, cx);
}

void Picker::run_deferred(Window& window, Context<Picker>& cx) {
    if (pending_confirm_) {
        bool secondary = *pending_confirm_;
        // Cleared before confirming, so that a render caused by the owner's callback does not
        // confirm again. If a newer filter has started since, confirm moves the request to
        // confirm_when_filtered_ instead.
        pending_confirm_.reset();
        confirm(secondary, window, cx);
    }
    if (query_edited_) {
        // Reset before the callback runs, so an edit the callback itself makes is noted for the
        // next render and not lost.
        query_edited_ = false;
        if (on_query_change_)
            (*on_query_change_)(query(cx.app()), window, cx.app());
    }
}

namespace {

using ui::to_color;

void register_picker_actions(Div& root, Context<Picker>& cx) {
    namespace pa = actions::picker;
    namespace lp = ui::list_panel;
    using C = Context<Picker>;
    // These handlers are given a Window, so they call confirm directly and do not pass through
    // pending_confirm_. Both confirm actions still wait for a running filter; only their secondary
    // flag differs.
    lp::bind_stepping(root, cx);
    lp::bind<pa::SelectFirst>(root, cx, [](Picker& p, Window&, C& c) { p.select_first(c); });
    lp::bind<pa::SelectLast>(root, cx, [](Picker& p, Window&, C& c) { p.select_last(c); });
    lp::bind<pa::Confirm>(root, cx, [](Picker& p, Window& w, C& c) { p.confirm(false, w, c); });
    lp::bind<pa::ConfirmSplit>(root, cx, [](Picker& p, Window& w, C& c) { p.confirm(true, w, c); });
    lp::bind<pa::Dismiss>(root, cx, [](Picker& p, Window&, C& c) { p.dismiss(c); });
}

// The query row: the search icon and the query editor's own view.
Div query_row(const theme::Theme& t, const Entity<editor::Editor>& query_editor) {
    Div field;
    field.grow(1).shrink(1).basis(px(0)).h_full().flex_row().items_center().child(
        editor::editor_view(query_editor));
    Div row;
    row.flex_row()
        .flex_none()
        .items_center()
        .gap(rem(0.5f))
        .padding_x(rem(0.75f))
        .height(px(PICKER_QUERY_HEIGHT))
        .border_sides(Sides<float>{0, 0, 1, 0})
        .border_color(to_color(t.border_variant))
        .child(ui::icon_sized("search", to_color(t.text_muted), 16))
        .child(std::move(field));
    return row;
}

// The label of a row with the matched characters in bold accent.
Div match_label(const theme::Theme& t, const PickerItem& item, const PickerMatch& m) {
    std::vector<std::pair<Range, HighlightStyle>> highlights;
    for (Range r : highlight_ranges(item.label, m.positions))
        highlights.push_back(
            {r, HighlightStyle{.color = to_color(t.text_accent), .weight = std::uint16_t{700}}});
    Div label;
    // The label takes the width left by the icon, detail and keys. The zero minimum width lets it
    // shrink below its text, so that a long label ends in an ellipsis and does not push the others
    // out.
    label.grow(1)
        .shrink(1)
        .basis(px(0))
        .min_width(px(0))
        .overflow_hidden()
        .whitespace_nowrap()
        .text_ellipsis()
        .child(rich_text(SharedText(item.label), {}, std::move(highlights)));
    return label;
}

// Row `i` of the list: icon, label, detail and key hint; a click confirms it (split with the
// primary modifier).
Div match_row(std::size_t i, const PickerItem& item, const PickerMatch& m, bool is_selected,
              const WeakEntity<Picker>& me, const theme::Theme& t) {
    Div row;
    row.flex_row()
        .items_center()
        .gap(rem(0.5f))
        .height(px(PICKER_ROW_HEIGHT))
        .margin_x(rem(0.25f))
        .padding_x(rem(0.5f))
        .rounded(6)
        .cursor(CursorStyle::PointingHand)
        .hover([c = to_color(t.element_hover)](Style& st) { st.background = c; });
    if (is_selected)
        row.bg(to_color(t.element_selected));
    if (item.icon)
        row.child(ui::icon_sized(*item.icon,
                                 item.icon_color ? *item.icon_color : to_color(t.text_muted), 14));
    row.child(match_label(t, item, m));
    if (item.detail && item.detail_shown) {
        Div detail;
        detail.text_size(rem(0.75f))
            .text_color(to_color(t.text_muted))
            .max_width(px(260))
            .overflow_hidden()
            .whitespace_nowrap()
            .text_ellipsis()
            .child(SharedText(*item.detail));
        row.child(std::move(detail));
    }
    if (item.keystrokes) {
        Div keys;
        keys.shrink(0).child(ui::key_hint(t, *item.keystrokes));
        row.child(std::move(keys));
    }
    // Confirms on press, not on release. The handler holds the display position and a weak
    // reference, so the item is looked up in the matches current at the time of the click.
    row.on_mouse_down(MouseButton::Left, [me, i](const MouseDown& ev, Window& w, App& a) {
        (void)me.update(
            a, [&](Picker& p, Context<Picker>& c) { p.confirm_row(i, ev.mods.primary(), w, c); });
    });
    return row;
}

// The cell of match `i`: its row, under a section heading where the section starts.
Div match_cell(std::size_t i, const std::vector<PickerMatch>& matches,
               const std::vector<PickerItem>& items, std::size_t selected,
               const WeakEntity<Picker>& me, const theme::Theme& t) {
    const PickerMatch& m = matches[i];
    const PickerItem& item = items[m.item];
    Div cell;
    // The id is the position in the display order, so after a new filter the same id can belong to
    // another item.
    cell.id(ElementId(static_cast<std::uint64_t>(i))).w_full().flex_col();
    if (starts_section(matches, items, i)) {
        // A fixed height, so that the list knows how tall it is without laying rows out.
        Div heading;
        heading.height(px(PICKER_HEADING_HEIGHT))
            .flex_none()
            .padding_x(rem(0.75f))
            .padding_top(rem(0.25f))
            .overflow_hidden()
            .whitespace_nowrap()
            .text_size(rem(0.75f))
            .text_color(to_color(t.text_muted))
            .child(SharedText(*item.section));
        cell.child(std::move(heading));
    }
    cell.child(match_row(i, item, m, i == selected, me, t));
    return cell;
}

} // namespace

ElementPtr Picker::sectioned_list(Context<Picker>& cx) {
    // Headings make rows of two heights: the list measures each row it shows and its height
    // counts the headings of the rows it has room for.
    const float max_height = picker_list_max_height(max_visible_rows_);
    std::size_t headings = 0;
    float content = 8;
    // Stops once the content is past the maximum, since further headings could not change the
    // capped height. With a limit of 14 the maximum is 462, so at most 17 matches are looked at
    // however many there are.
    for (std::size_t i = 0; i < matches_.size() && content <= max_height; ++i) {
        bool heading = starts_section(matches_, *items_, i);
        headings += heading ? 1 : 0;
        content += PICKER_ROW_HEIGHT + (heading ? PICKER_HEADING_HEIGHT : 0);
    }
    auto th = settings::Settings::theme_or_default(cx.app());
    VariableList list = ui::list_panel::variable_rows(
        section_list_, cx.weak(), [](const Picker& p) { return p.matches_.size(); },
        [me = cx.weak(), th](const Picker& p, std::size_t i) -> ElementPtr {
            return match_cell(i, p.matches_, *p.items_, p.selected_, me, *th);
        });
    list.size_full();
    Div box;
    box.id(ElementId("picker-items"))
        .flex_col()
        .shrink(1)
        .min_height(px(0))
        .padding_y(rem(0.25f))
        .height(px(picker_list_height(matches_.size(), headings, max_visible_rows_)))
        .max_height(px(max_height))
        .child(std::move(list));
    return box;
}

ElementPtr Picker::render(Window& window, Context<Picker>& cx) {
    // Comes first because a confirm or query callback may change what is to be drawn; the rows
    // below are then built from the state it leaves.
    run_deferred(window, cx);
    namespace lp = ui::list_panel;
    const lp::Style st = lp::style(cx.app());
    const auto th = st.theme;
    const theme::Theme& t = *th;

    Div root;
    // A window 600 high leaves 600 - 72 - 16 = 512 for the panel. One 120 high would leave 32, so
    // the floor of 40 + 28 = 68 applies and the query and one row still fit.
    root.key_context("Picker")
        .flex_col()
        .width(px(PICKER_WIDTH))
        .max_width(fraction(1))
        .max_height(px(std::max(window.content_size().height - MODAL_TOP - MODAL_BOTTOM,
                                PICKER_QUERY_HEIGHT + PICKER_ROW_HEIGHT)))
        .rounded(8)
        .bg(to_color(t.elevated))
        .border(1)
        .border_color(to_color(t.border))
        .shadow(ShadowPreset::Large)
        .overflow_hidden()
        .text_size(px(st.ui_size))
        .text_color(to_color(t.text));
    if (!st.ui_family.empty())
        root.font_family(st.ui_family);
    register_picker_actions(root, cx);

    if (title_)
        root.child(lp::note(*title_, to_color(t.text_muted))
                       .padding_x(rem(0.75f))
                       .padding_top(rem(0.5f))
                       .text_size(rem(0.75f)));
    root.child(query_row(t, query_editor_));

    // When the owner accepts typed text, an empty list is a normal state in which Enter confirms
    // that text, so no note is shown.
    if (matches_.empty()) {
        if (!on_confirm_text_)
            root.child(lp::note(empty_text_, to_color(t.text_muted))
                           .padding_x(rem(0.75f))
                           .padding_y(rem(0.5f)));
        return root;
    }

    if (any_section_) {
        root.child(sectioned_list(cx));
        return root;
    }

    // The rows are built from the picker itself, for the visible range only: copying every
    // match into each frame would cost a frame's time over a large list.
    float height = picker_list_height(matches_.size(), 0, max_visible_rows_);
    // No item has a section here, so match_cell adds no heading and each row has the same height,
    // as a fixed-row list requires. The callback captures th because t is only a reference into
    // it.
    root.child(lp::fixed_rows(
                   ElementId("picker-items"), matches_.size(), cx.weak(),
                   [](const Picker& p) { return p.matches_.size(); },
                   [me = cx.weak(), th](const Picker& p, std::size_t i) {
                       return match_cell(i, p.matches_, *p.items_, p.selected_, me, *th);
                   })
                   .track(scroll_handle_)
                   .shrink(1)
                   .min_height(px(0))
                   .padding_y(rem(0.25f))
                   .height(px(height))
                   .max_height(px(picker_list_max_height(max_visible_rows_))));
    return root;
}

} // namespace kiv::workspace
