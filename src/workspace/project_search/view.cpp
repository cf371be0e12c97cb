/*
 * Runs a project search from a one-line query box and shows the matches as a list grouped under
 * collapsible file rows. An edit, an option toggle or a changed project leads to schedule_search,
 * which cancels the previous request, waits out a debounce and runs the engine on a background
 * thread. Its outcome comes back through apply_results, which swaps in the shared result set,
 * picks a selection and has rebuild_rows derive the display rows from it. Those rows hold indices
 * into the result set, so the two must change together. A generation number ties the steps of one
 * request together, so that a late answer to an older request is dropped.
 */
#include "workspace/project_search/view.h"

#include "base/path.h"
#include "base/utf8.h"
#include "config/actions.h"
#include "config/theme.h"
#include "editor/replace_text.h"
#include "editor/view.h"
#include "ui/views/icons.h"
#include "ui/views/list_panel.h"
#include "ui/views/theme_colors.h"

#include <algorithm>

namespace kiv::workspace::project_search {

using namespace gui;
using ui::to_color;
namespace lp = ui::list_panel;

namespace {

// Every row of the result list has this height; a file header keeps a small margin above its
// content instead of changing it.
constexpr float ROW_HEIGHT = 24;
constexpr float HEADER_MARGIN = 4;
constexpr float LINE_NUMBER_WIDTH = 40;
constexpr float TOGGLE_TEXT_SIZE = 12;

// Decides whether there is anything to search for. The trimmed text serves this test alone: the
// engine receives the query with its surrounding white space intact.
bool blank(std::string_view text) {
    return text::utf8::trim(text).empty();
}

// The path's last component and the folder before it, U+FFFD in place of invalid UTF-8.
std::pair<std::string, std::string> split_path(std::string_view relative) {
    std::string clean = text::utf8::sanitize(relative);
    auto slash = clean.rfind('/');
    if (slash == std::string::npos)
        return {clean, {}};
    // For example, "src/ui/list.cpp" gives the name "list.cpp" and the folder "src/ui"; an entry
    // without a slash has an empty folder.
    return {clean.substr(slash + 1), clean.substr(0, slash)};
}

} // namespace

// Hands out a fresh flag for each request instead of clearing the old one. Setting a shared flag
// back to false could let workers of the older search that had not yet looked at it carry on.
std::shared_ptr<const std::atomic<bool>> SearchCancel::renew() {
    cancel();
    flag_ = std::make_shared<std::atomic<bool>>(false);
    return flag_;
}

// The flag's value is all that passes between the threads and no other data is published through
// it, so relaxed order is enough. Dropping the pointer here does not free a flag that a running
// search still holds. Without a current flag the call does nothing.
void SearchCancel::cancel() {
    if (flag_)
        flag_->store(true, std::memory_order_relaxed);
    flag_.reset();
}

ProjectSearch ProjectSearch::create(std::filesystem::path root, FileList files, Window& window,
                                    Context<ProjectSearch>& cx) {
    ProjectSearch v;
    v.root_ = std::move(root);
    // A null list becomes an empty one here and in set_project, so files_ can be dereferenced
    // without a check when lists are compared and when a search starts.
    v.files_ = files ? std::move(files) : std::make_shared<const std::vector<std::string>>();
    v.focus_handle_ = cx->new_focus_handle();
    v.query_editor_ =
        editor::Editor::create(cx.app(), text::Buffer(), syntax::LanguageId::PlainText,
                               editor::EditorMode::single_line(), &window);
    v.query_editor_.update(cx.app(), [](editor::Editor& e, Context<editor::Editor>&) {
        e.set_placeholder("Search in project");
    });
    // The query editor's events are passed to route_input along with three callbacks: one starts a
    // search, one opens the selected row and one asks the owner to dismiss the view. The
    // subscription is stored in the view so that it lasts as long as the view does.
    v.subscriptions_.push_back(cx.template subscribe<editor::EditorEvent>(
        v.query_editor_, [](ProjectSearch& me, const Entity<editor::Editor>&,
                            const editor::EditorEvent& ev, Context<ProjectSearch>& c) {
            using C = Context<ProjectSearch>;
            lp::route_input(
                me, ev, c,
                {[](ProjectSearch& s, C& sc) { s.schedule_search(sc); },
                 [](ProjectSearch& s, C& sc) { s.open_selected(sc); },
                 [](ProjectSearch&, C& sc) {
                     sc.emit(ProjectSearchEvent{ProjectSearchEvent::Kind::Dismiss, {}, {}});
                 }});
        }));
    return v;
}

Entity<ProjectSearch> ProjectSearch::make(App& app, std::filesystem::path root, FileList files,
                                          Window& window) {
    // The builder captures the arguments by reference and moves out of root and files, so it must
    // run once and before this call returns.
    return app.make<ProjectSearch>([&](Context<ProjectSearch>& cx) {
        return ProjectSearch::create(std::move(root), std::move(files), window, cx);
    });
}

// Takes over a new root and file list, and searches again only if one of them really differs. An
// equal list in a new allocation therefore leaves results, selection and the running search alone.
void ProjectSearch::set_project(std::filesystem::path new_root, FileList new_files,
                                Context<ProjectSearch>& cx) {
    if (!new_files)
        new_files = std::make_shared<const std::vector<std::string>>();
    // Both comparisons have to come before the moves below, which overwrite the old values. For
    // the files, the pointer test spares comparing the strings one by one when the same list is
    // handed in again.
    const bool unchanged_root = same_path(new_root, root_);
    const bool same_files = new_files == files_ || *new_files == *files_;
    root_ = std::move(new_root);
    files_ = std::move(new_files);
    if (unchanged_root && same_files)
        return;
    // The old matches carry paths under the previous root, so they go at once instead of staying
    // up until the new search ends. The rows are rebuilt straight away because their indices would
    // otherwise point past the now empty match list.
    results_ = empty_results();
    rebuild_rows();
    schedule_search(cx);
}

// Starts a new request for the current query and options and makes earlier ones obsolete. The
// cancel flag stops their workers early, while the generation number keeps their results from
// being shown. The results already on display stay until the new ones arrive, unless the query is
// blank.
void ProjectSearch::schedule_search(Context<ProjectSearch>& cx) {
    // The index refers to the result set of the previous request and would name an unrelated match
    // in the next one.
    opened_.reset();
    const std::uint64_t gen = ++generation_;
    query_ = query_editor_.read(cx.app()).text();
    // The running search, if any, is for an older request: its workers stop at their next file.
    std::shared_ptr<const std::atomic<bool>> cancel = running_.renew();
    // A blank query clears the list immediately, without the debounce. The generation has already
    // been raised and the old flag set, so a search still under way cannot refill the list
    // afterwards.
    if (blank(query_)) {
        apply_results(empty_results(), cx);
        return;
    }
    searching_ = true;
    cx.notify();
    // The request's inputs are captured by value, because the view may change or be destroyed
    // while the task waits. The file list is shared rather than copied, and its contents are
    // const.
    cx.spawn([root = root_, q = query_, list = files_, mc = match_case_, ww = whole_word_,
              rx = regex_, gen, cancel](WeakEntity<ProjectSearch> self, AppRef app) -> Task<void> {
          auto pause = timer(SEARCH_DEBOUNCE);
          co_await pause;
          // Stays empty when the view no longer exists or a newer request came in during the
          // pause; the task then ends without having started a search.
          std::optional<BackgroundTask<Results>> job;
          (void)app.update([&](App& a) {
              (void)self.update(a, [&](ProjectSearch& me, Context<ProjectSearch>&) {
                  // With quick typing each edit raises the generation, so of several requests made
                  // within one debounce period just the last gets past this test. If edits take
                  // the number from 7 to 10, the tasks holding 8 and 9 return here.
                  if (me.generation_ != gen)
                      return;
                  ++me.searches_started_;
                  // The job holds the shared pointer to the flag because search receives a raw
                  // pointer, and the view drops its own reference as soon as it cancels.
                  job = a.background([root, q, list, mc, ww, rx, cancel] {
                      return search(root, *list, q, mc, ww, rx, cancel.get());
                  });
              });
          });
          if (!job)
              co_return;
          auto found = std::make_shared<const Results>(co_await std::move(*job));
          (void)app.update([&](App& a) {
              (void)self.update(a, [&](ProjectSearch& me, Context<ProjectSearch>& c) {
                  // The generation is tested a second time because the query may have changed
                  // while the search ran. A cancelled search returns an incomplete set, which must
                  // not replace what is shown.
                  if (me.generation_ == gen)
                      me.apply_results(std::move(found), c);
              });
          });
      }).detach();
}

// Installs a result set for both finished searches and blank queries. The order matters:
// rebuild_rows reads results_ and may correct selected_, so scrolling has to wait until both are
// settled.
void ProjectSearch::apply_results(std::shared_ptr<const Results> found,
                                  Context<ProjectSearch>& cx) {
    searching_ = false;
    results_ = std::move(found);
    if (results_->matches.empty())
        selected_.reset();
    else
        selected_ = 1;
    rebuild_rows();
    if (selected_)
        scroll_handle_.bring_into_view(*selected_, ScrollAlign::Center, false);
    cx.notify();
}

// Derives the rows from the matches and the set of collapsed paths. Grouping compares relative
// paths and relies on the engine's ordering to keep a file's matches together. It must run after
// each change to results_ or collapsed_, since drawing and opening go through the indices stored
// in the rows.
void ProjectSearch::rebuild_rows() {
    const auto& matches = results_->matches;
    rows_ = lp::grouped_rows<FileRow>(
        matches.size(),
        [&](std::size_t a, std::size_t b) {
            return matches[a].relative_path == matches[b].relative_path;
        },
        [&](std::size_t first, std::size_t n) {
            return FileRow{matches[first].relative_path, n};
        },
        [&](std::size_t first) { return !collapsed_.contains(matches[first].relative_path); });
    // The selection is a row position, not a match, so it is kept as long as it is in range. When
    // the list has become shorter than that, a new row is sought from the top.
    if (selected_ && *selected_ >= rows_.size())
        selected_ = lp::step_over_headers(rows_, std::nullopt, lp::Direction::Next);
}

// Acts on the selected row: a file header folds or unfolds, a match is announced to the owner in
// an Open event. Without a valid selection nothing happens.
void ProjectSearch::open_selected(Context<ProjectSearch>& cx) {
    if (!selected_ || *selected_ >= rows_.size())
        return;
    if (const auto* file = std::get_if<FileRow>(&rows_[*selected_])) {
        // erase returns 0 when the path was not collapsed, and then it is inserted, which makes
        // this a toggle. Both calls must precede rebuild_rows, because file points into the rows
        // that it replaces. New searches do not clear the set, so a file folded once stays folded
        // in later results.
        if (!collapsed_.erase(file->path))
            collapsed_.insert(file->path);
        rebuild_rows();
        cx.notify();
        return;
    }
    const std::size_t index = std::get<LineRow>(rows_[*selected_]).index;
    const Match& m = results_->matches[index];
    // Remembers the position among the matches rather than the row, so folding files does not
    // disturb it. is_opened_match reads it later.
    opened_ = index;
    cx.emit(ProjectSearchEvent{ProjectSearchEvent::Kind::Open, m.path, m.range});
}

// Handles a click the way Confirm handles the selected row. The bounds test is needed because the
// index was fixed when the row was drawn and the list may have become shorter since. The final
// notify covers the match case, in which open_selected does not ask for a redraw.
void ProjectSearch::open_row(std::size_t row, Context<ProjectSearch>& cx) {
    if (row >= rows_.size())
        return;
    selected_ = row;
    open_selected(cx);
    cx.notify();
}

// Tells whether a given path, byte range and text belong to the match opened last. The cheap range
// and text comparisons come first, and paths are normalised only when all else agrees.
bool ProjectSearch::is_opened_match(const std::filesystem::path& path, ByteRange range,
                                    std::string_view text) const {
    if (!opened_ || *opened_ >= results_->matches.size())
        return false;
    const Match& m = results_->matches[*opened_];
    if (m.range != range)
        return false;
    const auto [start, end] = m.text_range;
    std::string_view line = m.line_text;
    // The bounds and character boundaries are tested before substr, so the slice taken from the
    // display line is never out of range or cut through a character. The text is compared as well
    // because equal offsets alone do not show that the content is still the same.
    if (end > line.size() || !text::utf8::is_boundary(line, start) ||
        !text::utf8::is_boundary(line, end) || line.substr(start, end - start) != text)
        return false;
    if (m.path == path)
        return true;
    // Compares spellings such as "src/../a.cpp" and "a.cpp" as equal by making both absolute and
    // folding the dots. Symbolic links are not resolved. If the absolute path cannot be formed,
    // the path is normalised as given.
    auto lexical = [](const std::filesystem::path& p) {
        std::error_code ec;
        auto absolute = std::filesystem::absolute(p, ec);
        return (ec ? p : absolute).lexically_normal();
    };
    return lexical(m.path) == lexical(path);
}

void ProjectSearch::select_next(Context<ProjectSearch>& cx) {
    lp::step_items(rows_, selected_, lp::Direction::Next, cx, [this](std::size_t row) {
        scroll_handle_.bring_into_view(row, ScrollAlign::Center, false);
    });
}

void ProjectSearch::select_previous(Context<ProjectSearch>& cx) {
    lp::step_items(rows_, selected_, lp::Direction::Previous, cx, [this](std::size_t row) {
        scroll_handle_.bring_into_view(row, ScrollAlign::Center, false);
    });
}

// Maps an option to its member so that reading and toggling share one switch. Regex leaves the
// switch and reaches the final return, which also gives the function a result on every path.
bool& ProjectSearch::option_flag(Option which) {
    switch (which) {
    case Option::MatchCase:
        return match_case_;
    case Option::WholeWord:
        return whole_word_;
    case Option::Regex:
        break;
    }
    return regex_;
}

bool ProjectSearch::option(Option which) const {
    // The cast only gives access to the shared lookup: the flag is read and returned by value, so
    // nothing is modified.
    return const_cast<ProjectSearch&>(*this).option_flag(which);
}

void ProjectSearch::toggle_option(Option which, Context<ProjectSearch>& cx) {
    bool& flag = option_flag(which);
    flag = !flag;
    schedule_search(cx);
}

// Fills the query box from code and selects all of its text, so that typing replaces it. Equal
// text is not written again, but it is still selected. The selection is set directly on the
// editor, hence the explicit event and redraw request.
void ProjectSearch::set_query_text(std::string_view text, Context<ProjectSearch>& cx) {
    query_editor_.update(cx.app(), [&](editor::Editor& input, Context<editor::Editor>& c) {
        if (input.text() != text)
            editor::replace_text(input, text, c);
        input.selections.set_single({0, input.buffer().len(), std::nullopt});
        c.emit(editor::EditorEvent{editor::EditorEvent::SelectionsChanged, nullptr, 0, 0, {}});
        c.notify();
    });
}

void ProjectSearch::focus_query(Window& window, Context<ProjectSearch>& cx) const {
    query_editor_.read(cx.app()).focus_handle.focus(window);
}

// The order of the tests sets the priority: an error from the last results stays visible even
// while a new search runs, and a blank query shows nothing instead of "No matches". A capped set
// of 5000 matches in 12 files reads "5000+ matches in 12 files".
std::string ProjectSearch::status_text() const {
    if (results_->error_message)
        return "Invalid regex: " + *results_->error_message;
    if (searching_)
        return "Searching\u2026";
    if (blank(query_))
        return {};
    std::string text = results_->matches.empty()
                           ? std::string("No matches")
                           : std::to_string(results_->matches.size()) +
                                 (results_->truncated ? "+" : "") + " matches in " +
                                 std::to_string(results_->file_count) + " files";
    // Files a pattern could not finish: their remaining matches are not listed.
    if (const std::uint64_t n = results_->partly_searched)
        text += " \u00b7 " + std::to_string(n) + (n == 1 ? " file" : " files") +
                " searched only in part: the pattern needs too much work there";
    return text;
}

namespace {

using Self = ProjectSearch;

// An option toggle: its two-character label in the editor font, accented while on.
Div option_toggle(const char* id, const char* label, bool on, Self::Option option,
                  const theme::Theme& t, const std::string& editor_family,
                  Context<ProjectSearch>& cx) {
    Div d;
    d.id(id)
        .flex_none()
        .padding_x(px(4))
        .rounded(4)
        .font_family(editor_family)
        .text_size(px(TOGGLE_TEXT_SIZE))
        .cursor(CursorStyle::PointingHand)
        .hover([c = to_color(t.element_hover)](Style& st) { st.background = c; })
        .on_mouse_down(MouseButton::Left,
                       cx.handler([option](Self& me, const MouseDown&, Window&, Context<Self>& c) {
                           me.toggle_option(option, c);
                       }));
    if (on)
        d.text_color(to_color(t.text_accent)).bg(to_color(t.element_selected));
    else
        d.text_color(to_color(t.text_muted));
    d.child(SharedText(label));
    return d;
}

// Holds what the row builders need from the theme and settings. The theme is held by shared
// ownership because the list's row callback keeps a copy of this struct and uses it after render
// has returned.
struct RowStyle {
    std::shared_ptr<const theme::Theme> theme;
    std::string editor_family;
    float line_text_size = 12;
};

Div file_row(std::size_t index, const FileRow& row, bool is_collapsed, const RowStyle& rs) {
    const theme::Theme& t = *rs.theme;
    auto [name, folder] = split_path(row.path);
    Div d;
    d.flex_row().items_center().gap(px(6)).padding_x(px(8)).h_full();
    if (index > 0)
        d.padding_top(px(HEADER_MARGIN));
    d.child(ui::icon_sized(is_collapsed ? "chevron-right" : "chevron-down", to_color(t.text_muted),
                           12))
        .child(ui::icon_sized(ui::icon_for_path(row.path), to_color(t.text_muted), 14))
        .child(div().flex_none().font_weight(600).whitespace_nowrap().child(SharedText(name)));
    Div dir;
    // The folder is the part that gives way in a narrow pane: it may shrink to nothing and ends in
    // an ellipsis, while the file name and the count keep their size.
    dir.shrink(1)
        .min_width(px(0))
        .overflow_hidden()
        .whitespace_nowrap()
        .text_ellipsis()
        .text_size(TextSize::XSmall())
        .text_color(to_color(t.text_muted))
        .child(SharedText(folder));
    d.child(std::move(dir));
    d.child(div()
                .flex_none()
                .padding_x(px(6))
                .rounded(999)
                .bg(to_color(t.element_hover))
                .text_size(TextSize::XSmall())
                .text_color(to_color(t.text_muted))
                .child(SharedText(std::to_string(row.count))));
    return d;
}

// The selected row's number takes the editor's current-line colour: the plain line-number
// colour all but vanishes on the selection background.
Div line_row(const Match& m, bool is_selected, const RowStyle& rs) {
    const theme::Theme& t = *rs.theme;
    Div number;
    number.flex_none()
        .width(px(LINE_NUMBER_WIDTH))
        .text_align(TextAlign::Right)
        .font_family(rs.editor_family)
        .text_size(TextSize::XSmall())
        .text_color(to_color(is_selected ? t.editor_active_line_number : t.editor_line_number))
        .child(SharedText(std::to_string(m.line + 1)));
    std::vector<std::pair<Range, HighlightStyle>> highlights;
    highlights.push_back(
        {Range{m.text_range.start, m.text_range.end},
         HighlightStyle{.color = to_color(t.text), .background = to_color(t.editor_active_match)}});
    Div text;
    text.flex_1()
        .min_width(px(0))
        .overflow_hidden()
        .whitespace_nowrap()
        .font_family(rs.editor_family)
        .text_size(px(rs.line_text_size))
        .child(rich_text(SharedText(m.line_text), {}, std::move(highlights)));
    Div d;
    d.flex_row().items_center().gap(px(8)).padding_x(px(8)).h_full();
    d.child(std::move(number)).child(std::move(text));
    return d;
}

void register_actions(Div& root, Context<ProjectSearch>& cx) {
    // When this action reaches the view itself, it moves the focus to the query box rather than
    // closing the view.
    lp::bind<actions::workspace::ToggleProjectSearch>(
        root, cx, [](Self& me, Window& w, Context<Self>& c) { me.focus_query(w, c); });
    lp::bind_stepping(root, cx);
    lp::bind<actions::picker::Confirm>(
        root, cx, [](Self& me, Window&, Context<Self>& c) { me.open_selected(c); });
}

} // namespace

ElementPtr ProjectSearch::render(Window&, Context<ProjectSearch>& cx) {
    const lp::Style st = lp::style(cx.app());
    const theme::Theme& t = *st.theme;
    // The match lines one step smaller than the editor's text.
    const RowStyle rs{st.theme, st.editor_family, st.editor_size - 1};

    Div root_el = lp::root("ProjectSearch", focus_handle_, st, nullptr);
    register_actions(root_el, cx);

    Div field;
    // In a narrow pane the query keeps room to be read; the status line gives way first.
    field.grow(1).shrink(1).basis(px(0)).min_width(px(80)).h_full().flex_row().items_center().child(
        editor::editor_view(query_editor_));
    Div status;
    status.shrink(1)
        .min_width(px(0))
        .overflow_hidden()
        .text_ellipsis()
        .text_size(TextSize::XSmall())
        .text_align(TextAlign::Right)
        .whitespace_nowrap()
        .text_color(to_color(results_->error_message ? t.error : t.text_muted))
        .child(SharedText(status_text()));
    Div header;
    header.flex_row()
        .flex_none()
        .items_center()
        .gap(px(6))
        .padding_x(px(10))
        .height(px(36))
        .border_sides({0, 0, 1, 0})
        .border_color(to_color(t.border_variant))
        .child(ui::icon_sized("search", to_color(t.text_muted), 14))
        .child(std::move(field))
        .child(option_toggle("match-case", "Aa", match_case_, Option::MatchCase, t,
                             rs.editor_family, cx))
        .child(option_toggle("whole-word", "ab", whole_word_, Option::WholeWord, t,
                             rs.editor_family, cx))
        .child(option_toggle("regex", ".*", regex_, Option::Regex, t, rs.editor_family, cx))
        .child(std::move(status));
    root_el.child(std::move(header));

    // Draws a single row on request from the view's current state. The closure owns its copy of
    // the style and holds the view weakly, so neither it nor the click handlers keep the view
    // alive.
    auto render_row = [rs, me = cx.weak()](const Self& view, std::size_t i) {
        const theme::Theme& th2 = *rs.theme;
        Div row;
        row.id(ElementId(static_cast<std::uint64_t>(i)))
            .w_full()
            .height(px(ROW_HEIGHT))
            .cursor(CursorStyle::PointingHand)
            .hover([c = to_color(th2.ghost_element_hover)](Style& s) { s.background = c; })
            .on_mouse_down(MouseButton::Left, [me, i](const MouseDown&, Window&, App& a) {
                (void)me.update(a, [&](Self& v, Context<Self>& c) { v.open_row(i, c); });
            });
        // Comparing the optional with an index is false when nothing is selected, so no separate
        // test is needed.
        const bool is_selected = view.selected_ == i;
        if (is_selected)
            row.bg(to_color(th2.element_selected));
        if (const auto* file = std::get_if<FileRow>(&view.rows_[i]))
            row.child(file_row(i, *file, view.collapsed_.contains(file->path), rs));
        else
            row.child(line_row(view.results_->matches[std::get<LineRow>(view.rows_[i]).index],
                               is_selected, rs));
        return row;
    };
    root_el.child(lp::fixed_rows(
                      ElementId("project-search"), rows_.size(), cx.weak(),
                      [](const Self& v) { return v.rows_.size(); }, std::move(render_row))
                      .track(scroll_handle_)
                      .flex_1()
                      .min_height(px(0)));
    return root_el;
}

} // namespace kiv::workspace::project_search
