/*
 * Walks through the commits of one file and shows what each changed. A load runs git in the
 * background and fills entries_, newest first; show_index then reads the file's text at the
 * selected commit and at the next older one and hands both to the diff view. The keys, the buttons
 * and the timeline all go through select, which starts a show when the index changes. Loads and
 * shows share generation_: each keeps the number it started with, and a result that comes back
 * under another number is dropped.
 */
#include "workspace/history/history_view.h"

#include "base/path.h"
#include "base/utf8.h"
#include "config/actions.h"
#include "git/command.h"
#include "settings/settings.h"
#include "sys/log.h"
#include "ui/key_caption.h"
#include "ui/views/icons.h"
#include "ui/views/list_panel.h"
#include "ui/views/theme_colors.h"
#include "workspace/history/history_log.h"
#include "workspace/panes/item.h"

#include <fmt/format.h>

#include <cmath>

namespace kiv::workspace::history {

using namespace gui;
using ui::to_color;
namespace fs = std::filesystem;
using review::diff_view::DiffView;
using review::diff_view::SnapshotSource;

// Maps a pointer position to an index. The axis is reversed because index 0 is the newest commit
// and sits at the right end. With 5 commits on a track from x = 100 that is 120 wide, x = 130
// gives f = 0.25, then 4 * 0.75 = 3, so index 3.
std::optional<std::size_t> timeline_target(float x, std::optional<Rect> track, std::size_t count,
                                           std::size_t selected) {
    if (count == 0)
        return std::nullopt;
    // Without a measured track the current index comes back, which select then treats as no
    // change.
    if (!track)
        return selected;
    if (count == 1)
        return 0;
    // The floor of 1 keeps a track squeezed to zero width from dividing by zero. The clamp on the
    // next line lets a drag run past either end and stay on the first or last commit.
    float f = (x - track->origin.x) / std::max(track->size.width, 1.0f);
    f = std::clamp(f, 0.0f, 1.0f);
    const float v = float(count - 1) * (1.0f - f);
    // std::clamp passes a NaN through, and rounding one to an integer has no defined result, so it
    // has to be caught before lround.
    if (std::isnan(v))
        return 0;
    // The cap matters for very long lists, where a float can't hold count - 1 exactly and may
    // round up past the last index.
    return std::min<std::size_t>(std::size_t(std::lround(v)), count - 1);
}

std::string commit_label(const git::HistoryEntry& e) {
    return fmt::format("{} · {} · {}", e.short_hash, e.date, e.subject);
}

// Builds the view with an empty diff, no text on either side, so that diff_view_ exists before the
// first load ends. The file name is sanitized for display only; file_ keeps the native path that
// is compared and loaded.
HistoryView HistoryView::create(fs::path root, fs::path file, Context<HistoryView>& cx) {
    HistoryView v;
    v.file_ = std::move(file);
    v.repository_ = root;
    v.focus_handle_ = cx->new_focus_handle();
    const std::string title = "History: " + text::utf8::sanitize(v.file_.native());
    v.diff_view_ = cx.app().make<DiffView>([&](Context<DiffView>& c) {
        return DiffView::with_trust(root,
                                    SnapshotSource{text::utf8::sanitize(v.file_.native()), title,
                                                   std::nullopt, std::nullopt},
                                    true, c);
    });
    // The load is deferred because its callbacks need the view as an entity, while v is still a
    // local about to be returned.
    cx.defer([](HistoryView& me, Context<HistoryView>& c) { me.load_history(c); });
    return v;
}

// Switches to another root, or to none when the repository is gone. Roots that same_path finds
// equal, such as "/a/b" and "/a/b/", cause no reload.
void HistoryView::set_repository(std::optional<fs::path> root, Context<HistoryView>& cx) {
    const bool same =
        (!root && !repository_) || (root && repository_ && same_path(*root, *repository_));
    if (same)
        return;
    repository_ = root;
    diff_view_.update(cx.app(),
                      [&](DiffView& d, Context<DiffView>& c) { d.set_repository(root, c); });
    // The old commits go at once rather than when the load ends: their hashes belong to the former
    // root, and a selection made meanwhile would look them up in the new one.
    entries_.clear();
    selected_ = 0;
    load_history(cx);
}

// Starts a fresh load of the list. The diff is hidden until show_index has delivered a commit.
// With no repository the load ends here, with loading_ reset by hand since no job will do it.
void HistoryView::load_history(Context<HistoryView>& cx) {
    const std::uint64_t gen = ui::list_panel::start_loading(generation_, loading_, error_);
    showing_ = false;
    if (!repository_) {
        loading_ = false;
        error_ = "Repository moved to Trash";
        cx.notify();
        return;
    }
    // The job gets its own copies of the root and the path, so it never touches the view from the
    // background.
    auto job = cx->background([root = *repository_, path = file_] { return load(root, path); });
    cx.spawn([gen, job = std::move(job)](WeakEntity<HistoryView> weak,
                                         AppRef app) mutable -> Task<void> {
          auto result = co_await std::move(job);
          (void)app.update([&](App& a) {
              (void)weak.update(a, [&](HistoryView& me, Context<HistoryView>& c) {
                  // The check has to come before any member is written: a later load or show has
                  // taken over the state, and this result would overwrite it.
                  if (me.generation_ != gen)
                      return;
                  me.loading_ = false;
                  if (!result) {
                      me.error_ = sys::shown_line(
                          git::command::shown_message(result.error().message()), "kiv::workspace");
                  } else {
                      me.entries_ = std::move(*result);
                      // An index into the former list means nothing in the new one, so the
                      // selection returns to the newest commit.
                      me.selected_ = 0;
                      if (me.entries_.empty())
                          me.error_ = "No history for this file";
                      // For an empty list this returns at once, so the message set above stays and
                      // the diff stays hidden.
                      me.show_index(c);
                  }
                  c.notify();
              });
          });
      }).detach();
    cx.notify();
}

// Shows the selected commit as a change against the entry after it in the list. Does nothing when
// selected_ is out of range, which includes an empty list.
void HistoryView::show_index(Context<HistoryView>& cx) {
    if (selected_ >= entries_.size())
        return;
    git::HistoryEntry entry = entries_[selected_];
    // The older side is the next entry of this file's own history, not the commit's parent: with 5
    // entries, index 2 is compared with index 3. The last entry has no older one, so its before
    // side stays empty.
    std::optional<git::HistoryEntry> before;
    if (selected_ + 1 < entries_.size())
        before = entries_[selected_ + 1];
    // Taking a new number here cancels shows still running. If shows 7 and 8 are started in quick
    // succession and 7 finishes last, it is ignored and the diff keeps the later selection.
    const std::uint64_t gen = ++generation_;
    if (!repository_)
        return;
    ++shows_started_;
    struct Texts {
        std::optional<std::string> before, after;
        std::optional<std::string> error;
    };
    auto job = cx->background([root = *repository_, entry, before] {
        Texts out;
        // Each side is read under the path its own entry carries, so a commit that renamed the
        // file still finds the old text under the old name. A missing file gives an empty optional
        // and no error.
        auto after = text_at(root, entry.hash, entry.path);
        if (after)
            out.after = std::move(*after);
        else
            out.error = sys::shown_line(git::command::shown_message(after.error().message()),
                                        "kiv::workspace");
        if (before) {
            auto older = text_at(root, before->hash, before->path);
            if (older)
                out.before = std::move(*older);
            else if (!out.error)
                out.error = sys::shown_line(git::command::shown_message(older.error().message()),
                                            "kiv::workspace");
        }
        return out;
    });
    cx.spawn([gen, job = std::move(job), path = text::utf8::sanitize(entry.path),
              label = commit_label(entry)](WeakEntity<HistoryView> weak,
                                           AppRef app) mutable -> Task<void> {
          Texts texts = co_await std::move(job);
          (void)app.update([&](App& a) {
              (void)weak.update(a, [&](HistoryView& me, Context<HistoryView>& c) {
                  if (me.generation_ != gen)
                      return;
                  // A read that failed for another reason than an absent file is said, not
                  // shown as an addition or a deletion; a read that worked clears what an
                  // earlier one said.
                  me.error_ = texts.error;
                  me.diff_view_.update(a, [&](DiffView& d, Context<DiffView>& dc) {
                      d.set_source(SnapshotSource{path, label, std::move(texts.before),
                                                  std::move(texts.after)},
                                   dc);
                  });
                  me.showing_ = true;
                  c.notify();
              });
          });
      }).detach();
    cx.notify();
}

// The single way to change the selection. The empty check must precede the cap, since size() - 1
// would wrap around on an empty list. An unchanged target returns early, so a drag that moves
// within one commit's stretch of the timeline starts no git reads.
void HistoryView::select(std::size_t target, Context<HistoryView>& cx) {
    if (entries_.empty())
        return;
    target = std::min(target, entries_.size() - 1);
    if (target == selected_)
        return;
    selected_ = target;
    show_index(cx);
}

void HistoryView::newest(Context<HistoryView>& cx) {
    select(0, cx);
}
// Newer means a smaller index, hence Previous here and Next in older. Clamp stops at the ends
// instead of wrapping from the newest to the oldest.
void HistoryView::newer(Context<HistoryView>& cx) {
    if (auto to =
            ui::list_panel::step(selected_, entries_.size(), ui::list_panel::Direction::Previous,
                                 ui::list_panel::Wrap::Clamp))
        select(*to, cx);
}
void HistoryView::older(Context<HistoryView>& cx) {
    if (auto to = ui::list_panel::step(selected_, entries_.size(), ui::list_panel::Direction::Next,
                                       ui::list_panel::Wrap::Clamp))
        select(*to, cx);
}
void HistoryView::oldest(Context<HistoryView>& cx) {
    if (!entries_.empty())
        select(entries_.size() - 1, cx);
}

// x must be in the same coordinates as the rectangle stored in timeline_bounds_. That rectangle
// comes from the last layout and is empty before the first one.
void HistoryView::jump_to(float x, Context<HistoryView>& cx) {
    if (auto target = timeline_target(x, *timeline_bounds_, entries_.size(), selected_))
        select(*target, cx);
}

// The order sets the priority: an error hides the loading text, and both hide the selected commit.
// With nothing to report the line is empty.
std::string HistoryView::status_text() const {
    if (error_)
        return *error_;
    if (loading_)
        return "Loading history…";
    if (selected_ < entries_.size()) {
        const auto& e = entries_[selected_];
        return fmt::format("{} · {} · {} · {}", e.short_hash, e.date, e.author, e.subject);
    }
    return {};
}

namespace {

// An empty view: the thumb drags without an image.
struct NoImage {
    ElementPtr render(Window&, Context<NoImage>&) { return std::make_unique<Div>(); }
};

} // namespace

ElementPtr HistoryView::render(Window&, Context<HistoryView>& cx) {
    namespace lp = ui::list_panel;
    const lp::Style style = lp::style(cx.app());
    const theme::Theme& t = *style.theme;
    using Self = HistoryView;
    namespace ha = actions::history;
    using C = Context<Self>;

    Div root = lp::root("HistoryView", focus_handle_, style, &theme::Theme::editor_background);
    lp::bind<ha::Older>(root, cx, [](Self& v, Window&, C& c) { v.older(c); });
    lp::bind<ha::Newer>(root, cx, [](Self& v, Window&, C& c) { v.newer(c); });
    lp::bind<ha::Oldest>(root, cx, [](Self& v, Window&, C& c) { v.oldest(c); });
    lp::bind<ha::Newest>(root, cx, [](Self& v, Window&, C& c) { v.newest(c); });

    root.child(
        lp::header("clock", text::utf8::sanitize(file_.native()), {std::nullopt, px(10), px(6)}, t)
            .padding_top(px(8)));
    root.child(lp::note(status_text(), to_color(error_ ? t.error : t.text))
                   .padding_x(px(10))
                   .padding_y(px(4))
                   .text_size(TextSize::Small())
                   .whitespace_nowrap()
                   .overflow_hidden()
                   .text_ellipsis());
    if (!entries_.empty()) {
        const std::size_t n = entries_.size();
        // The four buttons differ only in id, icon and the member function to call, which the
        // click handler keeps as a pointer.
        auto button = [&](const char* id, const char* icon, void (Self::*op)(Context<Self>&)) {
            Div b;
            b.id(id)
                .flex_none()
                .padding(rem(0.25f))
                .rounded(4)
                .hover([c = to_color(t.element_hover)](Style& s) { s.background = c; })
                .on_mouse_down(MouseButton::Left,
                               cx.handler([op](Self& v, const MouseDown&, Window&,
                                               Context<Self>& c) { (v.*op)(c); }))
                .child(ui::icon_sized(icon, to_color(t.text_muted), 14));
            return b;
        };
        // The inverse of timeline_target: with 5 commits, index 1 sits at 1 - 1/4 = 0.75 of the
        // width. A single commit goes to the right end, which also avoids dividing by n - 1 = 0.
        const float position = n >= 2 ? 1.0f - float(selected_) / float(n - 1) : 1.0f;
        Div thumb;
        thumb.id("thumb")
            .absolute()
            .top(px(5))
            .left(fraction(position))
            .margin_left(px(-7))
            .size(px(14))
            .rounded(9999)
            .bg(to_color(t.accent))
            .on_drag<ThumbDrag>(
                ThumbDrag{},
                [](const ThumbDrag&, Point, Window&, App& a) -> std::optional<AnyView> {
                    return AnyView::of(
                        a.make<NoImage>([](Context<NoImage>&) { return NoImage{}; }));
                })
            .while_dragging<ThumbDrag>(
                cx.handler([](Self& v, const ThumbDrag&, Point p, Rect, Window&, Context<Self>& c) {
                    v.jump_to(p.x, c);
                }));
        Div track;
        track.relative()
            .w_full()
            .height(px(24))
            .on_mouse_down(MouseButton::Left,
                           cx.handler([](Self& v, const MouseDown& e, Window&, Context<Self>& c) {
                               v.jump_to(e.position.x, c);
                           }))
            .child(div()
                       .absolute()
                       .top(px(11))
                       .left(px(0))
                       .right(px(0))
                       .height(px(2))
                       .rounded(9999)
                       .bg(to_color(t.border)))
            .child(std::move(thumb));
        Div timeline;
        timeline.id("timeline")
            .flex_1()
            .min_width(px(0))
            .on_children_placed(
                [cell = timeline_bounds_](std::span<const Rect> rects, Window&, App&) {
                    if (!rects.empty())
                        *cell = rects.front();
                })
            .child(std::move(track));
        // selected_ counts from 0, the text from 1.
        root.child(lp::note(fmt::format("{} of {} (newest first)", selected_ + 1, n),
                            to_color(t.text_muted))
                       .padding_x(px(10))
                       .text_size(TextSize::Small()));
        root.child(lp::bar(px(4))
                       .padding_x(px(10))
                       .child(button("oldest", "arrow-left", &Self::oldest))
                       .child(button("older", "chevron-right", &Self::older))
                       .child(std::move(timeline))
                       .child(button("newer", "chevron-down", &Self::newer))
                       .child(button("newest", "arrow-right", &Self::newest)));
    }
    root.child(lp::note(fmt::format("{} older · {} newer · {} oldest/newest · drag the timeline",
                                    ui::pretty_keys("left"), ui::pretty_keys("right"),
                                    ui::pretty_alternatives({"home", "end"})),
                        to_color(t.text_muted))
                   .padding_x(px(10))
                   .padding_y(px(4))
                   .text_size(TextSize::Small()));
    Div body = div();
    body.flex_1().min_height(px(0));
    if (showing_ && !entries_.empty())
        body.child(gui::view(diff_view_));
    root.child(std::move(body));
    return root;
}

} // namespace kiv::workspace::history
