/*
 * Shows the file locations named in pasted text, each with a few highlighted lines of its source.
 * An edit of the input starts schedule_parse, which waits for a pause and then parses and resolves
 * the text in the background; show_locations puts the result in place, and rebuild_rows turns it
 * into the headers and rows that render draws. A generation number ties a result to the text it
 * came from, so late results of older text are dropped. Opening a location or leaving the view is
 * only emitted as an event, for the subscriber to carry out.
 */
#include "workspace/trace_view/trace_view.h"

#include "base/path.h"
#include "base/utf8.h"
#include "config/actions.h"
#include "editor/replace_text.h"
#include "editor/view.h"
#include "settings/settings.h"
#include "syntax/highlighter.h"
#include "syntax/language.h"
#include "sys/paths.h"
#include "ui/key_caption.h"
#include "ui/views/contrast.h"
#include "ui/views/icons.h"
#include "ui/views/list_panel.h"
#include "ui/views/theme_colors.h"

#include <fmt/format.h>

#include <fstream>
#include <map>

namespace kiv::workspace::trace_view {

using namespace gui;
using ui::to_color;
namespace fs = std::filesystem;
namespace lp = ui::list_panel;

namespace {

// How many leading bytes are searched for a NUL; one that comes later does not mark the file as
// binary.
constexpr std::size_t NUL_SCAN = 4096;
constexpr float GUTTER_WIDTH = 44;
// Line numbers are secondary: they need less contrast than body text, but must still be seen.
constexpr float GUTTER_CONTRAST = 3.0f;

// The error code overload keeps a denied or malformed path from throwing: a failed query counts as
// no file.
bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The file's lines, or none when it cannot be read, is too large or looks binary. The size is
// checked first and the read stops after the limit, so a huge file is never read whole.
std::optional<std::vector<std::string>> read_lines(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size >= CONTEXT_FILE_LIMIT)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // The buffer is larger than the limit, so a file that grew after the size check is caught by
    // the second test below instead of being cut short unnoticed.
    std::string bytes(CONTEXT_FILE_LIMIT + 1, '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    // Reading a file shorter than the buffer sets the end and fail flags, so only bad() tells a
    // real read error here.
    if (in.bad())
        return std::nullopt;
    bytes.resize(std::size_t(in.gcount()));
    if (bytes.size() >= CONTEXT_FILE_LIMIT) // grew since it was measured
        return std::nullopt;
    if (std::string_view(bytes).substr(0, NUL_SCAN).find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string text = text::utf8::sanitize(bytes);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The text after the last line feed is kept as a line too: "a\r\nb\n" gives "a", "b" and "",
    // and an empty file gives one empty line.
    while (true) {
        std::size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? nl : nl - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    return lines;
}

std::vector<ContextLine> context_of(const fs::path& path, const std::vector<std::string>& lines,
                                    std::uint64_t line) {
    std::vector<ContextLine> out;
    const std::uint64_t count = lines.size();
    if (line - 1 >= count)
        return out;
    const std::uint64_t first = line > 4 ? line - 4 : 0;
    const std::uint64_t end = std::min<std::uint64_t>(line - 1 + 4, count);
    std::string joined;
    for (std::uint64_t i = first; i < end; ++i) {
        if (i > first)
            joined += '\n';
        joined += lines[i];
        out.push_back({i + 1, lines[i], {}});
    }
    const syntax::LanguageId language = syntax::language_for_path(path);
    if (language == syntax::LanguageId::PlainText)
        return out;
    // Only the joined excerpt is highlighted, not the file, which keeps the cost small. The
    // highlighter therefore knows nothing of a comment or string that opened above the first line
    // shown.
    text::Buffer buffer(joined);
    auto highlighter = syntax::highlighter::Highlighter::new_blocking(language);
    // Updating stops once the highlighter reports true, and after five rounds in any case; the
    // highlights are then taken as they stand.
    for (int round = 0; round < 5; ++round)
        if (highlighter.update(buffer))
            break;
    auto spans = highlighter.highlights({0, joined.size()}, buffer);
    // `s` is where the current line starts in the joined text. A span over several lines is
    // clipped to each of them: with "ab\ncd", a span 1..5 becomes 1..2 in the first line and 0..2
    // in the second. The line feed between them is why `s` moves by n + 1.
    std::size_t s = 0;
    for (auto& cl : out) {
        const std::size_t n = cl.text.size();
        for (const auto& span : spans) {
            const std::size_t a = std::max(span.range.start, s);
            const std::size_t b = std::min(span.range.end, s + n);
            if (a < b)
                cl.spans.push_back({std::string(span.key), a - s, b - s});
        }
        s += n + 1;
    }
    return out;
}

// The first row of a location, if any: file headers are not selectable.
std::optional<std::size_t> first_location(const std::vector<Row>& rows) {
    return lp::step_over_headers(rows, std::nullopt, lp::Direction::Next);
}

// Repeated prefixes go as well: "././a.rs" becomes "a.rs".
std::string strip_dot_slash(std::string_view p, std::string_view prefix) {
    while (p.starts_with(prefix))
        p.remove_prefix(prefix.size());
    return std::string(p);
}

} // namespace

// Gives one location for each reference, in the same order, including those whose file is not
// found. It reads files from disk, so the view runs it as a background job.
std::vector<Location> resolve_all(const fs::path& root, const FileList& files,
                                  std::vector<RawRef> refs) {
    std::vector<Location> out;
    out.reserve(refs.size());
    // Several references often name the same file, so its lines are read once per call. A failed
    // read is stored as an empty optional and is not tried again either.
    std::map<fs::path, std::optional<std::vector<std::string>>> cache;
    const std::optional<fs::path> home = sys::home_dir();
    for (RawRef& ref : refs) {
        Location loc;
        loc.column = ref.column;
        loc.line = ref.line;
        loc.raw = ref.path;
        const std::string p = strip_dot_slash(ref.path, "./");
        std::optional<fs::path> found;
        // The home directory is tried first, then an absolute path, then the project root. Each
        // candidate must be a regular file on disk; if it is not, the next one gets its turn.
        if (p.size() >= 2 && p.starts_with("~/") && home && !home->empty() &&
            is_file(*home / p.substr(2)))
            found = *home / p.substr(2);
        else if (p.starts_with('/') && is_file(p))
            found = fs::path(p);
        else if (!root.empty() && is_file(root / p))
            found = root / p;
        // Paths in a trace may start at another directory, so the index is searched for an entry
        // that equals the path or ends with it. The byte before the match must be a slash:
        // "src/a.rs" matches "core/src/a.rs" but not "core/mysrc/a.rs". Leading "../" parts are
        // removed first, and the first matching entry wins.
        if (!found && files && !files->empty()) {
            const std::string q = strip_dot_slash(p, "../");
            for (const std::string& entry : *files)
                if (entry == q || (entry.size() > q.size() && entry.ends_with(q) &&
                                   entry[entry.size() - q.size() - 1] == '/')) {
                    // The entry is taken from the index without asking the disk. If the file
                    // cannot be read, the location still has its path but shows no lines.
                    found = root / entry;
                    break;
                }
        }
        // An unresolved reference keeps an empty `path`; that is what marks it as not found in the
        // header and the status, and what stops open_selected.
        if (!found) {
            loc.display = ref.path;
            out.push_back(std::move(loc));
            continue;
        }
        // A file outside the root gives a relative path that starts with "..", and one that cannot
        // be made relative gives an empty path. Both are shown with their full path, while
        // "/p/src/a.rs" under "/p" is shown as "src/a.rs".
        fs::path rel = found->lexically_relative(root);
        const bool under = !root.empty() && !rel.empty() && *rel.begin() != "..";
        loc.display = text::utf8::sanitize(under ? rel.native() : found->native());
        auto [it, fresh] = cache.try_emplace(*found);
        if (fresh)
            it->second = read_lines(*found);
        if (it->second)
            loc.lines = context_of(*found, *it->second, loc.line);
        // The path is moved out last, since the display text, the cache and the context lines all
        // read it above.
        loc.path = std::move(found);
        out.push_back(std::move(loc));
    }
    return out;
}

// Locations are grouped by the text shown for their file, and the header takes its found flag from
// the first location of the group.
std::vector<Row> rows_of(const std::vector<Location>& locations) {
    return lp::grouped_rows<FileHeader>(
        locations.size(),
        [&](std::size_t a, std::size_t b) { return locations[a].display == locations[b].display; },
        [&](std::size_t first, std::size_t) {
            return FileHeader{locations[first].display, locations[first].path.has_value()};
        },
        [](std::size_t) { return true; });
}

// Counts references, not files: five references of which two are unresolved give "3 locations · 2
// not found". No locations give an empty text.
std::string status_text(bool resolving, const std::vector<Location>& locations) {
    if (resolving)
        return "Resolving…";
    if (locations.empty())
        return {};
    std::size_t found = 0;
    for (const auto& l : locations)
        found += l.path.has_value();
    const std::size_t missing = locations.size() - found;
    if (missing == 0)
        return fmt::format("{} locations", found);
    return fmt::format("{} locations · {} not found", found, missing);
}

TraceView TraceView::create(fs::path root, FileList files, Window* window, Context<TraceView>& cx) {
    TraceView v;
    v.project_root_ = std::move(root);
    // The file list and the locations are never left null: set_project compares the lists by
    // content and render dereferences the locations without a check.
    v.files_ = files ? std::move(files) : std::make_shared<const std::vector<std::string>>();
    v.locations_ = std::make_shared<const std::vector<Location>>();
    v.focus_handle_ = cx->new_focus_handle();
    v.input_ = editor::Editor::create(cx.app(), text::Buffer(), syntax::LanguageId::PlainText,
                                      editor::EditorMode::auto_height(8), window);
    v.input_.update(cx.app(), [](editor::Editor& e, Context<editor::Editor>&) {
        e.set_placeholder("Paste a stack trace, compiler output, or path:line references");
    });
    // The handlers for an edit, a jump and leaving the view, in that order. The jump is only noted
    // here, because moving the focus needs a Window and this callback receives none; render has
    // one and carries it out.
    v.subscriptions_.push_back(cx.template subscribe<editor::EditorEvent>(
        v.input_, [](TraceView& me, const Entity<editor::Editor>&, const editor::EditorEvent& ev,
                     Context<TraceView>& c) {
            lp::route_input(
                me, ev, c,
                {[](TraceView& t, Context<TraceView>& tc) { t.schedule_parse(tc); },
                 [](TraceView& t, Context<TraceView>& tc) {
                     t.jump_pending_ = true;
                     tc.notify();
                 },
                 [](TraceView&, Context<TraceView>& tc) { tc.emit(TraceEvent{LeaveView{}}); }});
        }));
    return v;
}

void TraceView::set_project(fs::path root, FileList new_files, Context<TraceView>& cx) {
    if (!new_files)
        new_files = std::make_shared<const std::vector<std::string>>();
    // Comparing the pointers first spares the comparison of the contents when the same list is
    // handed over again. A new list with equal entries also counts as unchanged, so the locations
    // and the selection survive it.
    const bool changed =
        !same_path(root, project_root_) || (new_files != files_ && *new_files != *files_);
    project_root_ = std::move(root);
    files_ = std::move(new_files);
    if (!changed)
        return;
    // The old locations were resolved against the former root and index. They go at once, together
    // with the selection and a waiting jump, so that nothing from the former project can be opened
    // while the text is resolved again.
    locations_ = std::make_shared<const std::vector<Location>>();
    selected_.reset();
    jump_pending_ = false;
    rebuild_rows();
    schedule_parse(cx);
}

void TraceView::schedule_parse(Context<TraceView>& cx) {
    // Raising the generation makes every earlier parse outdated, even one that is past its last
    // look at the cancel flag.
    const std::uint64_t gen = ++generation_;
    // The running parse, if any, is for older text: it stops before its next line.
    if (parse_cancel_)
        parse_cancel_->store(true, std::memory_order_relaxed);
    // Each parse gets a flag of its own. Clearing the old one for reuse could let the parse that
    // was just stopped run on.
    parse_cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::string text = input_.read(cx.app()).text();
    // Empty text needs no pause and no background work. The generation is already raised, so an
    // older result cannot bring its locations back.
    if (text.empty()) {
        show_locations(std::make_shared<const std::vector<Location>>(), cx);
        return;
    }
    // The earlier locations stay in the list until the new result replaces them; meanwhile the
    // status reads "Resolving…".
    resolving_ = true;
    cx.notify();
    // Parsing a long paste takes a while: it runs beside the UI, after the typing pauses.
    cx.spawn([root = project_root_, list = files_, text = std::move(text), gen,
              cancel = parse_cancel_](WeakEntity<TraceView> weak,
                                      AppRef app) mutable -> Task<void> {
          auto pause = timer(RESOLVE_DEBOUNCE);
          co_await pause;
          std::optional<BackgroundTask<std::vector<Location>>> job;
          (void)app.update([&](App& a) {
              (void)weak.update(a, [&](TraceView& me, Context<TraceView>&) {
                  if (me.generation_ != gen)
                      return; // a newer edit took over
                  ++me.resolutions_;
                  // The job works on its own copies and on shared pointers and does not touch the
                  // view, which may change or go away while the job runs.
                  job = a.background([root, list, text = std::move(text), cancel]() {
                      std::vector<RawRef> refs = parse_references(text, cancel.get());
                      // A cancelled parse answers with an empty list, which is not shown as a
                      // result: the generation check below discards it.
                      if (refs.empty() || cancel->load(std::memory_order_relaxed))
                          return std::vector<Location>{};
                      return resolve_all(root, list, std::move(refs));
                  });
              });
          });
          // There is no job when the view is gone or when a newer edit arrived during the pause.
          if (!job)
              co_return;
          auto result = std::make_shared<const std::vector<Location>>(co_await std::move(*job));
          (void)app.update([&](App& a) {
              (void)weak.update(a, [&](TraceView& me, Context<TraceView>& c) {
                  // The generation is checked again because the text or the project may have
                  // changed while the job ran.
                  if (me.generation_ == gen)
                      me.show_locations(std::move(result), c);
              });
          });
      }).detach();
}

// Must follow each change of `locations_`: the rows hold indices into that vector, and the list
// state has to know the same number of rows. A selection past the new end is dropped.
void TraceView::rebuild_rows() {
    rows_ = rows_of(*locations_);
    list_state_.reset(rows_.size());
    if (selected_ && *selected_ >= rows_.size())
        selected_.reset();
}

// Does nothing without a selection, on a file header, or on a location whose file was not found.
void TraceView::open_selected(Context<TraceView>& cx) {
    if (!selected_ || *selected_ >= rows_.size())
        return;
    const auto* row = std::get_if<LocationRow>(&rows_[*selected_]);
    if (!row || row->index >= locations_->size())
        return;
    const Location& loc = (*locations_)[row->index];
    if (!loc.path)
        return;
    cx.emit(TraceEvent{OpenLocation{loc.column, *loc.path, loc.line}});
}

void TraceView::show_locations(std::shared_ptr<const std::vector<Location>> found,
                               Context<TraceView>& cx) {
    resolving_ = false;
    locations_ = std::move(found);
    rebuild_rows();
    // The selection is taken after the rows are rebuilt, since it is an index into them. A new
    // result always starts at its first location, whatever was selected before.
    selected_ = first_location(rows_);
    cx.notify();
}

void TraceView::select_next(Context<TraceView>& cx) {
    lp::step_items(rows_, selected_, lp::Direction::Next, cx,
                   [this](std::size_t row) { list_state_.reveal_item(row); });
}

void TraceView::select_previous(Context<TraceView>& cx) {
    lp::step_items(rows_, selected_, lp::Direction::Previous, cx,
                   [this](std::size_t row) { list_state_.reveal_item(row); });
}

void TraceView::set_input_text(std::string_view text, Context<TraceView>& cx) {
    input_.update(cx.app(), [&](editor::Editor& e, Context<editor::Editor>& c) {
        editor::replace_text(e, text, c);
    });
}

void TraceView::focus_input(Window& window, Context<TraceView>& cx) const {
    input_.read(cx.app()).focus_handle.focus(window);
}

namespace {

// A context line with its tabs expanded to four spaces and its spans moved along.
std::pair<std::string, std::vector<LineSpan>> expand_tabs(const ContextLine& line) {
    std::string text;
    // Maps each byte offset of the line to its offset in the expanded text, with one extra entry
    // for the end of the line. For "\tab" the map is 0, 4, 5, 6, so a span 1..3 becomes 4..6.
    std::vector<std::size_t> map(line.text.size() + 1, 0);
    for (std::size_t i = 0; i < line.text.size(); ++i) {
        map[i] = text.size();
        if (line.text[i] == '\t')
            text += "    ";
        else
            text += line.text[i];
    }
    map[line.text.size()] = text.size();
    std::vector<LineSpan> spans;
    for (const auto& s : line.spans)
        spans.push_back({s.key, map[std::min(s.start, line.text.size())],
                         map[std::min(s.end, line.text.size())]});
    return {text, spans};
}

// `under` is the opaque colour the row is drawn on when it is not the editor's background (the
// selected row's): the gutter's numbers, made for the editor, are kept readable on it.
ElementPtr code_line(const ContextLine& line, bool target, const lp::Style& st,
                     std::optional<gui::Color> under) {
    const theme::Theme& t = *st.theme;
    auto [text, spans] = expand_tabs(line);
    Div body;
    body.flex_row().whitespace_nowrap();
    std::size_t at = 0;
    // Adds the uncoloured text between the last drawn byte and `end`, if there is any.
    auto plain = [&](std::size_t end) {
        if (end > at)
            body.child(SharedText(text.substr(at, end - at)));
        at = std::max(at, end);
    };
    for (const auto& s : spans) {
        // A span that starts inside text already drawn is skipped, so no byte appears twice: after
        // 0..5, a span 2..3 is ignored.
        if (s.start < at)
            continue;
        plain(s.start);
        Div run;
        if (auto style = t.syntax_style(s.key))
            run.text_color(to_color(style->color));
        run.child(SharedText(text.substr(s.start, s.end - s.start)));
        body.child(std::move(run));
        at = s.end;
    }
    plain(text.size());
    // A blank line gets a space, so that its body still holds text to lay out.
    if (text.empty())
        body.child(SharedText(" "));
    gui::Color gutter = to_color(target ? t.text : t.editor_line_number);
    if (under)
        gutter = ui::readable_on(gutter, *under, GUTTER_CONTRAST);
    Div row;
    row.flex_row().child(div()
                             .flex_none()
                             .width(px(GUTTER_WIDTH))
                             .padding_right(px(8))
                             .text_align(TextAlign::Right)
                             .text_color(gutter)
                             .child(SharedText(std::to_string(line.number))));
    row.child(std::move(body));
    if (target) {
        // A half transparent copy of the theme's colour, so that the fill beneath the row, such as
        // the selection's, still shows through.
        theme::Hsla bg = t.editor_active_match;
        bg.a *= 0.5f;
        row.bg(to_color(bg));
    }
    return std::make_unique<Div>(std::move(row));
}

} // namespace

ElementPtr TraceView::render(Window& window, Context<TraceView>& cx) {
    App& app = cx.app();
    // The exchange clears the flag before acting, so one request causes one jump. A selection the
    // user has already made is kept; otherwise the first location is taken. The focus then goes to
    // the list.
    if (std::exchange(jump_pending_, false)) {
        if (!selected_)
            selected_ = first_location(rows_);
        open_selected(cx);
        focus_handle_.focus(window);
    }
    const lp::Style st = lp::style(app);
    const theme::Theme& t = *st.theme;
    using Self = TraceView;
    using C = Context<Self>;

    Div root = lp::root("TraceView", focus_handle_, st, &theme::Theme::editor_background);
    lp::bind_stepping(root, cx);
    lp::bind<actions::picker::Confirm>(root, cx,
                                       [](Self& v, Window&, C& c) { v.open_selected(c); });
    // While the view has the focus, the toggle leads back to its input instead of leaving the tab.
    lp::bind<actions::workspace::ToggleTraceView>(
        root, cx, [](Self& v, Window& w, C& c) { v.focus_input(w, c); });
    // Back to the editor the locations opened in, which the workspace knows.
    lp::bind<actions::workspace::FocusEditor>(
        root, cx, [](Self&, Window&, C& c) { c.emit(TraceEvent{LeaveView{}}); });

    root.child(lp::header("tree", "Locations", {32, px(10), px(6)}, t)
                   .child(div()
                              .text_size(TextSize::Small())
                              .text_color(to_color(t.text_muted))
                              .child(SharedText(status_text(resolving_, *locations_)))));
    // The input grows with its text up to eight lines; the editor fills the height given here.
    const float editor_row = st.editor_line;
    // The limit of eight matches the auto_height given to the editor in create, so change both
    // together. With rows of 18 px, three lines make a field of 3 × 18 + 4 + 8 = 66 px, where the
    // 8 is the padding above and below.
    const std::size_t input_lines =
        std::clamp<std::size_t>(input_.read(app).buffer().line_count(), 1, 8);
    Div field;
    field.flex_none()
        .height(px(float(input_lines) * editor_row + 4 + 8))
        .padding_x(px(10))
        .padding_y(px(4))
        .border_sides({1, 0, 1, 0})
        .border_color(to_color(t.border_variant))
        .text_size(px(st.editor_size));
    if (!st.editor_family.empty())
        field.font_family(st.editor_family);
    field.child(editor::editor_view(input_));
    root.child(std::move(field));
    root.child(
        lp::note(
            fmt::format("{} jump to the first hit · {} {} walk the list · {} back to the editor",
                        ui::pretty_keys("secondary-enter"), ui::pretty_alternatives({"up", "down"}),
                        ui::pretty_keys("enter"), ui::pretty_keys("escape")),
            to_color(t.text_muted))
            .padding_x(px(10))
            .padding_y(px(4))
            .text_size(TextSize::Small()));

    const bool focused = focus_handle_.is_focused(window);
    // Rounded to whole pixels: a size of 13 gives 18.85 and so 19.
    const float line_height = std::round(st.editor_size * 1.45f);
    // The closure is handed to the list, so it copies the style and a weak handle to the view
    // instead of referring to locals of this render.
    auto render_row = [focused, st, line_height, me = cx.weak()](const Self& v,
                                                                 std::size_t i) -> ElementPtr {
        const theme::Theme& th = *st.theme;
        Div row;
        row.id(ElementId(static_cast<std::uint64_t>(i))).w_full().flex_col().padding_x(px(10));
        if (const auto* header = std::get_if<FileHeader>(&v.rows_[i])) {
            row.flex_row().items_center().gap(px(6)).padding_top(px(8)).padding_bottom(px(2));
            row.child(
                ui::icon_sized(ui::icon_for_path(header->display), to_color(th.text_muted), 14));
            row.child(div()
                          .font_weight(600)
                          .text_color(to_color(header->found ? th.text : th.text_muted))
                          .child(SharedText(header->display)));
            if (!header->found)
                row.child(div()
                              .text_size(TextSize::Small())
                              .text_color(to_color(th.warning))
                              .child(SharedText("not found")));
            return std::make_unique<Div>(std::move(row));
        }
        // A row that is not a header must hold a LocationRow, since std::get throws on anything
        // else.
        const Location& loc = (*v.locations_)[std::get<LocationRow>(v.rows_[i]).index];
        row.padding_y(px(4))
            .hover([c = to_color(th.ghost_element_hover)](Style& s) { s.background = c; })
            .on_mouse_down(MouseButton::Left, [me, i](const MouseDown&, Window& w, App& a) {
                (void)me.update(a, [&](Self& view, Context<Self>& c) {
                    // The rows may have been rebuilt between drawing and the click, so the index
                    // is checked against the current ones.
                    if (i >= view.rows_.size() ||
                        !std::holds_alternative<LocationRow>(view.rows_[i]))
                        return;
                    // Set before open_selected, which opens whatever `selected_` names.
                    view.selected_ = i;
                    view.focus_handle_.focus(w);
                    view.open_selected(c);
                    c.notify();
                });
            });
        // The selection is drawn only while the list has the focus, not while the user types in
        // the input.
        const bool highlighted = v.selected_ == i && focused;
        // The selection's fill under the row, over the view's background.
        std::optional<gui::Color> under;
        if (highlighted) {
            row.bg(to_color(th.element_selected));
            // The selection colour may be translucent, so it is blended over the background first:
            // contrast has to be measured against the colour actually seen.
            under = ui::over(to_color(th.element_selected), to_color(th.editor_background));
        }
        gui::Color caption = to_color(th.text_muted);
        if (under)
            caption = ui::readable_on(caption, *under);
        row.child(
            div()
                .text_size(TextSize::Small())
                .text_color(caption)
                .child(SharedText(loc.column ? fmt::format("line {}, col {}", loc.line, *loc.column)
                                             : fmt::format("line {}", loc.line))));
        Div code;
        code.flex_col().text_size(px(st.editor_size)).line_height(px(line_height));
        if (!st.editor_family.empty())
            code.font_family(st.editor_family);
        // A location without lines, because its file was not found or not read or the line is past
        // the end, shows only its caption.
        for (const auto& line : loc.lines)
            code.child(code_line(line, line.number == loc.line, st, under));
        row.child(std::move(code));
        return std::make_unique<Div>(std::move(row));
    };
    // The list takes the height left by the header, the input and the note; the zero minimum lets
    // it shrink below the height of its rows.
    root.child(lp::variable_rows(
                   list_state_, cx.weak(), [](const Self& v) { return v.rows_.size(); },
                   std::move(render_row))
                   .flex_1()
                   .min_height(px(0)));
    return root;
}

} // namespace kiv::workspace::trace_view
