// The editor entity: construction, the after-edit step, edit primitives, focus, blink, marks of
// external changes, layout and scrolling.
#include "editor/editor.h"

#include "base/utf8.h"
#include "instrument/trace.h"
#include "recovery/recovery_keys.h"
#include "syntax/cache.h"
#include "sys/log.h"
#include "text/graphemes.h"
#include "text/movement.h"

#include "gui/text.h"
#include "gui/window.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kiv::editor {

namespace {

void emit(gui::Context<Editor>& cx, EditorEvent::Kind kind) {
    cx.emit(EditorEvent{kind, nullptr, 0, 0, {}});
}

// SipHash-1-3 with both keys 0, over the bytes and a final 0xFF.
std::uint64_t line_hash(std::string_view text) {
    auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL,
                  v2 = 0x6c7967656e657261ULL, v3 = 0x7465646279746573ULL;
    auto round = [&] {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    };
    std::string data(text);
    data.push_back(static_cast<char>(0xff));
    std::size_t n = data.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t m = 0;
        for (int k = 0; k < 8; ++k)
            m |= std::uint64_t(static_cast<unsigned char>(data[i + k])) << (8 * k);
        v3 ^= m;
        round();
        v0 ^= m;
    }
    // The last word holds the length's low byte on top and the zero to seven left-over bytes
    // below. For "abc" the length with the marker byte is 4, no full word exists, and the word is
    // 0x04000000ff636261.
    std::uint64_t last = std::uint64_t(n & 0xff) << 56;
    for (std::size_t k = 0; i + k < n; ++k)
        last |= std::uint64_t(static_cast<unsigned char>(data[i + k])) << (8 * k);
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

bool is_ascii_without_tabs(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\t')
            return false;
    return true;
}

// Advances i past the code point there (valid UTF-8 expected).
void skip_code_point(std::string_view s, std::size_t& i) {
    i += text::utf8::decode_lossy(s, i).length;
}

using text::graphemes::for_each_cluster;

// Cells of one cluster at `column`: the display module's widths, so that columns counted here
// agree with the line-column checkpoints and with what the view draws.
std::size_t cluster_width(std::string_view cluster, std::size_t column, std::size_t tab) {
    return display::grapheme_width(cluster, column, tab);
}

// Walks the clusters with a running column, because a tab's width depends on where it starts. An
// "a", a tab and a "b" at column 0 with tab width 4 become "a", three spaces and "b", with one
// entry mapping bytes 1 to 2 onto display bytes 1 to 4. Text outside the entries is copied
// unchanged.
DisplayMap make_display(std::string_view text, std::size_t tab, std::size_t column) {
    DisplayMap map;
    map.text.reserve(text.size());
    std::size_t col = column;
    for_each_cluster(text, [&](std::size_t start, std::size_t end) {
        std::string_view cluster = text.substr(start, end - start);
        std::size_t width = cluster_width(cluster, col, tab);
        std::size_t display_start = map.text.size();
        if (cluster == "\t")
            map.text.append(width, ' ');
        else
            map.text.append(cluster);
        // A tab that takes one cell turns into one space of the same length, so later offsets do
        // not shift and no entry is needed.
        if (map.text.size() - display_start != cluster.size())
            map.entries.push_back({start, end, display_start, map.text.size()});
        col += width;
    });
    return map;
}

} // namespace

const settings::Settings& settings_of(const gui::App& app) {
    if (app.has_global<settings::Settings>())
        return app.global<settings::Settings>();
    static const settings::Settings defaults(Config::defaults(), std::nullopt, true);
    return defaults;
}

std::size_t display_width(std::string_view text, std::size_t tab_width) {
    std::size_t tab = std::max<std::size_t>(tab_width, 1);
    std::size_t column = 0;
    for_each_cluster(text, [&](std::size_t start, std::size_t end) {
        column += cluster_width(text.substr(start, end - start), column, tab);
    });
    return column;
}

// The last entry starting at or before the byte decides the answer, since its ends already include
// the shifts of the entries before it. With the entry (1, 2, 1, 4) of a tab, byte 1 gives 1 and
// byte 2 gives 2 + 4 - 2 = 4. Entries must be ascending for the early stop.
std::size_t DisplayMap::to_display(std::size_t byte) const {
    const Entry* last = nullptr;
    for (const Entry& e : entries) {
        if (e.byte_start > byte)
            break;
        last = &e;
    }
    if (!last)
        return byte;
    if (byte < last->byte_end)
        return last->display_start;
    return byte + last->display_end - last->byte_end;
}

// The reverse of to_display, except that a place within a tab's spaces goes back to the tab's
// start: with the same entry, display 2 and 3 give byte 1, and display 4 gives 4 + 2 - 4 = 2.
std::size_t DisplayMap::to_byte(std::size_t display) const {
    const Entry* last = nullptr;
    for (const Entry& e : entries) {
        if (e.display_start > display)
            break;
        last = &e;
    }
    if (!last)
        return display;
    if (display < last->display_end)
        return last->byte_start;
    return display + last->byte_end - last->display_end;
}

// ---------------------------------------------------------------------------------------------
// Measurer

Measurer Measurer::make(gui::App& app, bool window_text_system) {
    const auto& settings = settings_of(app);
    Measurer m;
    m.font = settings.editor_font();
    m.font_size = settings.editor_text_size();
    auto& ts = app.text_system();
    auto id = ts.resolve(m.font);
    auto advance = ts.advance(id, m.font_size, U'm');
    // The lower bound of 1 keeps the divisions by cell_width elsewhere away from zero; 8 is used
    // when the font reports no advance for the letter.
    m.cell_width = advance ? std::max(*advance, 1.0f) : 8.0f;
    m.window_text_system = window_text_system;
    return m;
}

std::size_t Measurer::index_for_x(gui::App& app, std::string_view text, float x) const {
    auto arithmetic = [&](bool by_chars) -> std::size_t {
        // Adding a half rounds to the nearest cell edge rather than down to the cell under x: with
        // cells 8 wide, x = 11 gives index 1 and x = 12 gives 2. A negative x ends at 0 and a
        // large one at the text's end.
        double n = std::floor(static_cast<double>(x) / cell_width + 0.5);
        std::size_t count = n < 0 ? 0 : static_cast<std::size_t>(n);
        if (!by_chars)
            return std::min(count, text.size());
        std::size_t i = 0;
        for (std::size_t k = 0; k < count && i < text.size(); ++k)
            skip_code_point(text, i);
        return i;
    };
    if (is_ascii_without_tabs(text))
        return arithmetic(false);
    // Outside plain ASCII the glyph widths can differ from the cell, so shaping is used to find
    // the place. Without the window's text system, each code point counts as one cell.
    // display_position makes the same three-way choice, and the two must stay in step, or a click
    // would miss the place where the caret is put.
    if (window_text_system) {
        gui::TextRun run;
        run.len = text.size();
        run.font = font;
        auto line = app.text_system().shape_line(gui::SharedText(std::string(text)), font_size,
                                                 std::vector{run});
        return line.nearest_index(x);
    }
    return arithmetic(true);
}

// ---------------------------------------------------------------------------------------------
// Construction

Document::Document(text::Buffer buffer, syntax::LanguageId language)
    : buffer_(std::move(buffer)), highlighter_(language) {}

Editor::Editor(text::Buffer b, syntax::LanguageId language) : doc_(std::move(b), language) {}
Editor::Editor(Editor&&) noexcept = default;
Editor& Editor::operator=(Editor&&) noexcept = default;
Editor::~Editor() = default;

Editor Editor::with_buffer(text::Buffer buffer, syntax::LanguageId language, EditorMode mode,
                           gui::Window* window, gui::Context<Editor>& cx) {
    // Copied first, because the buffer is moved into the editor on the next line while the path is
    // still needed for the recovery key and the trace.
    std::optional<std::filesystem::path> path = buffer.path;
    Editor e(std::move(buffer), language);
    e.doc_.recovery_key_ = recovery::key_for(path);
    const auto& settings = settings_of(cx.app());
    e.doc_.mode_ = mode;
    e.selections.set_single(text::Selection::caret(0));
    e.focus_handle = cx->new_focus_handle();
    // An auto-height input wraps in any case, a full editor follows the settings and a single line
    // does not wrap. The Markdown rule further down overrides the result, so it has to come after
    // this.
    e.soft_wrap = mode.kind == EditorModeKind::AutoHeight
                      ? true
                      : (mode.is_full() ? settings.config.soft_wrap : false);
    e.gutter = mode.is_full();
    e.doc_.recovery_owner_ = recovery::new_owner();
    e.measurer_revision = settings.revision;
    if (language == syntax::LanguageId::Markdown)
        e.soft_wrap = true;
    instrument::trace::bind_path(e.doc_.highlighter_.stream(), path);
    e.doc_.highlighter_.update(e.doc_.buffer_);
    if (window) {
        e.focus_subscriptions_.push_back(cx.when_focus_enters(
            e.focus_handle, *window,
            [](Editor& me, gui::Window&, gui::Context<Editor>& c) { me.focus_in(c); }));
        e.focus_subscriptions_.push_back(cx.when_focus_leaves(
            e.focus_handle, *window,
            [](Editor& me, gui::Window&, gui::Context<Editor>& c) { me.focus_out(c); }));
    }
    e.scan_conflicts_at_open(cx);
    return e;
}

gui::Entity<Editor> Editor::create(gui::App& app, text::Buffer buffer, syntax::LanguageId language,
                                   EditorMode mode, gui::Window* window) {
    return app.make<Editor>([&](gui::Context<Editor>& cx) {
        return with_buffer(std::move(buffer), language, mode, window, cx);
    });
}

std::string Editor::title() const {
    if (doc_.title_override_)
        return *doc_.title_override_;
    if (!doc_.buffer_.path)
        return "untitled";
    auto name = doc_.buffer_.path->filename();
    std::string raw = name.string();
    if (raw.empty() || raw == "." || raw == "..")
        return "untitled";
    // Invalid UTF-8 becomes U+FFFD.
    return text::utf8::sanitize(raw);
}

// ---------------------------------------------------------------------------------------------
// Edits

void Editor::install(std::vector<text::Selection> list, std::size_t primary) {
    std::size_t len = doc_.buffer_.len();
    for (auto& s : list) {
        s.anchor = std::min(s.anchor, len);
        s.head = std::min(s.head, len);
    }
    selections.set(std::move(list), primary);
}

void Editor::add_primary_selection(text::Selection s) {
    auto list = selections.selections;
    list.push_back(s);
    const std::size_t added = list.size() - 1;
    install(std::move(list), added);
    // Re-point the primary at the selection that now covers the added one.
    const std::size_t start = std::min(s.start(), doc_.buffer_.len());
    // Clamped the same way install does it, or a selection reaching past the text would not be
    // recognised. Start and end are compared rather than anchor and head, so the direction does
    // not matter; without an exact match the primary stays where install left it.
    const std::size_t end = std::min(s.end(), doc_.buffer_.len());
    for (std::size_t i = 0; i < selections.size(); ++i)
        if (selections.selections[i].start() == start && selections.selections[i].end() == end)
            selections.primary_index = i;
}

// The gate for the user's own commands, which puts refuses_edits in front of the read-only test.
// Remapped edits go to apply_batch directly, so mirrored ones pass by this gate, while
// edit_remapped asks the question itself. Callers take an empty result as a sign to leave the
// selections alone.
std::vector<Range> Editor::apply_edits(std::vector<Edit> edits, EditKind kind,
                                       gui::Context<Editor>& cx) {
    if (refuses_edits())
        return {};
    return apply_batch(std::move(edits), kind, cx);
}

std::vector<Range> Editor::apply_batch(std::vector<Edit> edits, EditKind kind,
                                       gui::Context<Editor>& cx) {
    if (doc_.read_only_)
        return {};
    std::vector<Range> before;
    before.reserve(selections.size());
    for (const auto& s : selections.selections)
        before.push_back({s.start(), s.end()});
    const std::size_t count = edits.size();
    auto result = doc_.buffer_.edit(std::move(edits), std::move(before), kind);
    if (!result) {
        // A command built a batch the buffer refused; nothing changed, but the command is wrong.
        sys::logger("kiv::editor")
            ->warn("refused a batch of {} edits: {}", count, result.error().alternate());
        return {};
    }
    // The selections still hold offsets of the old text during this call; edit_selections, insert
    // and apply_edits_remap put the new ones in place once it has returned.
    after_edit(cx);
    return std::move(*result);
}

namespace {

// Offsets mapped through one sorted, non-overlapping batch. Each lookup is a binary search over
// the edits' ends with prefix sums of their length changes, so mapping many selections through
// many edits (replace all with several carets) stays fast.
class OffsetMap {
public:
    // prefix_[i] is the net length change of the edits before edit i, and the last entry is that
    // of the whole batch. Replacing [2, 4) by "x" and inserting "abc" at 6 gives 0, -1, 2. The
    // edits must already be sorted by start.
    explicit OffsetMap(const std::vector<Edit>& edits) : edits_(edits) {
        prefix_.reserve(edits.size() + 1);
        prefix_.push_back(0);
        for (const Edit& e : edits)
            prefix_.push_back(prefix_.back() + static_cast<std::ptrdiff_t>(e.text.size()) -
                              static_cast<std::ptrdiff_t>(e.range.end - e.range.start));
    }

    // The before rule keeps a range start in front of an insertion made exactly at it; otherwise
    // an offset at an insertion point moves behind the inserted text and an offset inside a
    // replaced range goes to the end of its replacement.
    std::size_t map(std::size_t p, bool before_rule) const {
        auto at = [&](std::size_t base, std::size_t i) {
            return static_cast<std::size_t>(
                std::max<std::ptrdiff_t>(0, static_cast<std::ptrdiff_t>(base) + prefix_[i]));
        };
        std::size_t i = static_cast<std::size_t>(
            std::lower_bound(edits_.begin(), edits_.end(), p,
                             [](const Edit& e, std::size_t v) { return e.range.end < v; }) -
            edits_.begin());
        // Edits ending exactly at p lie in front of it and are passed, except an insertion at p
        // under the before rule. In the example above, p = 6 gives 6 - 1 = 5 under the rule and 6
        // + 2 = 8 without it, which is before and after "abc".
        for (; i < edits_.size() && edits_[i].range.end == p; ++i) {
            const Edit& e = edits_[i];
            if (before_rule && e.range.start == p)
                return at(p, i);
        }
        if (i == edits_.size())
            return at(p, i);
        const Edit& e = edits_[i];
        // Here p lies strictly inside the edit. In the same example p = 3 gives 2 + 1 = 3, the end
        // of the "x".
        if (e.range.start < p)
            return at(e.range.start + e.text.size(), i);
        return at(p, i);
    }

private:
    // Held by reference, so the edits must outlive the map and stay unchanged while it is in use.
    const std::vector<Edit>& edits_;
    std::vector<std::ptrdiff_t> prefix_;
};

} // namespace

std::vector<text::Selection> map_selections(const std::vector<text::Selection>& list,
                                            std::vector<Edit> edits) {
    std::stable_sort(edits.begin(), edits.end(),
                     [](const Edit& a, const Edit& b) { return a.range.start < b.range.start; });
    OffsetMap map(edits);
    std::vector<text::Selection> out;
    out.reserve(list.size());
    for (const auto& s : list) {
        if (s.is_caret()) {
            std::size_t p = map.map(s.head, false);
            out.push_back({p, p, s.goal_x});
        } else {
            // The start stays in front of an insertion made at it and the end moves behind one, so
            // text inserted at either edge joins the selection: [2, 4) becomes [2, 6) when two
            // bytes go in at 2 or at 4. A caret follows the second rule and ends up behind the new
            // text.
            std::size_t a = map.map(s.start(), true);
            std::size_t b = map.map(s.end(), false);
            if (s.is_reversed())
                out.push_back({b, a, std::nullopt});
            else
                out.push_back({a, b, std::nullopt});
        }
    }
    return out;
}

void Editor::apply_edits_remap(std::vector<Edit> edits, gui::Context<Editor>& cx) {
    // The edits are in the coordinates of the old text, as the selections are, so the mapping has
    // to happen before apply_batch takes them away.
    auto mapped = map_selections(selections.selections, edits);
    std::size_t primary = selections.primary_index;
    std::uint64_t before = doc_.buffer_.revision;
    apply_batch(std::move(edits), EditKind::Other, cx);
    // Nothing applied (read-only, a refused batch or only no-op edits): the selections stay.
    if (doc_.read_only_ || doc_.buffer_.revision == before)
        return;
    for (auto& s : mapped)
        s.goal_x.reset();
    install(std::move(mapped), primary);
}

void Editor::apply_mirrored_edits(const std::vector<Edit>& edits, gui::Context<Editor>& cx) {
    // While this is set, after_edit emits no Edited event, so edits from another tab are not sent
    // on as this editor's own.
    doc_.mirroring_ = true;
    doc_.buffer_.last_edit_at.reset();
    // Each edit is in the coordinates the edits before it left, so one at a time.
    for (const auto& edit : edits)
        apply_edits_remap({edit}, cx);
    doc_.buffer_.last_edit_at.reset();
    doc_.mirroring_ = false;
}

void Editor::follow_move(std::optional<std::filesystem::path> path) {
    if (!path)
        doc_.buffer_.file_missing = true;
    doc_.buffer_.path = std::move(path);
}

void Editor::mark_saved() {
    doc_.buffer_.file_missing = false;
    doc_.buffer_.saved_revision = doc_.buffer_.revision;
    doc_.buffer_.saved_text = doc_.buffer_.text;
}

// Does not ask read_only_ or refuses_edits, so a view closed to the user can still be filled. If
// the buffer reports an error, TRY leaves at once, with the selections untouched and no after-edit
// step.
Status Editor::replace_whole_text(std::string_view t, gui::Context<Editor>& cx) {
    std::vector<Range> before;
    for (const auto& s : selections.selections)
        before.push_back({s.start(), s.end()});
    TRY(doc_.buffer_.set_text(t, std::move(before)));
    // Old offsets may lie past the end of the new text, so the caret moves to the start before
    // after_edit tells anyone of the change.
    selections.set_single(text::Selection::caret(0));
    after_edit(cx);
    return ok();
}

void Editor::set_language(syntax::LanguageId language) {
    doc_.highlighter_.set_language(language);
    doc_.highlighter_.update(doc_.buffer_);
}

bool Editor::show_diff_hunks(std::vector<DiffHunk> hunks) {
    if (doc_.diff_hunks_ == hunks)
        return false;
    doc_.diff_hunks_ = std::move(hunks);
    return true;
}

bool Editor::mark_pending_external_changes() {
    if (doc_.pending_external_changes_.empty())
        return false;
    auto& marks = doc_.external_changes_;
    for (const auto& r : doc_.pending_external_changes_)
        marks.push_back(r);
    doc_.pending_external_changes_.clear();
    // Sorting by start lets one pass merge the old and new marks. Ranges that merely touch are
    // joined as well: [3, 5) and [5, 8) become [3, 8).
    std::stable_sort(marks.begin(), marks.end(),
                     [](const auto& a, const auto& b) { return a.start < b.start; });
    std::vector<Range> merged;
    for (const auto& r : marks) {
        if (!merged.empty() && merged.back().end >= r.start)
            merged.back().end = std::max(merged.back().end, r.end);
        else
            merged.push_back(r);
    }
    marks = std::move(merged);
    doc_.external_changes_flag_ = true;
    return true;
}

bool Editor::take_external_changes_flag() {
    return std::exchange(doc_.external_changes_flag_, false);
}

void Editor::edit_remapped(std::vector<Edit> edits, gui::Context<Editor>& cx) {
    if (!refuses_edits())
        apply_edits_remap(std::move(edits), cx);
}

void Editor::place_carets(const std::vector<Range>& ranges, const std::vector<std::size_t>& sources,
                          std::size_t old_primary) {
    std::vector<text::Selection> carets;
    carets.reserve(ranges.size());
    // The last range is the primary by default. When there is one source per range, the range made
    // by the old primary selection takes its place; with different counts the two lists cannot be
    // paired.
    std::size_t primary = ranges.empty() ? 0 : ranges.size() - 1;
    bool aligned = sources.size() == ranges.size();
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        carets.push_back(text::Selection::caret(ranges[i].end));
        if (aligned && sources[i] == old_primary)
            primary = i;
    }
    install(std::move(carets), primary);
}

std::vector<Range> Editor::apply_per_selection(std::vector<Edit> edits,
                                               std::vector<std::size_t> sources, EditKind kind,
                                               gui::Context<Editor>& cx) {
    // Keep the source of each edit the buffer will apply: drop no-ops, sort, merge deletions
    // that run into each other.
    std::vector<std::pair<Edit, std::size_t>> items;
    // sources runs in parallel with edits and must be at least as long; the two travel through the
    // sort as a pair.
    for (std::size_t i = 0; i < edits.size(); ++i)
        if (!edits[i].is_noop())
            items.push_back({std::move(edits[i]), sources[i]});
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return a.first.range.start < b.first.range.start;
    });
    std::vector<Edit> batch;
    std::vector<std::size_t> batch_sources;
    for (auto& [e, src] : items) {
        if (!batch.empty() && e.range.start < batch.back().range.end && e.text.empty() &&
            batch.back().text.empty()) {
            // Two carets can delete overlapping text: with three bytes each in front of 5 and 6,
            // [2, 5) and [3, 6) become [2, 6) and keep the first caret as source. Ranges that only
            // touch stay two edits, as the test is strict.
            batch.back().range.end = std::max(batch.back().range.end, e.range.end);
            continue;
        }
        if (!batch.empty() && e.range.start < batch.back().range.end)
            continue; // an overlapping replacement from another caret: the first one wins
        batch.push_back(std::move(e));
        batch_sources.push_back(src);
    }
    std::size_t old_primary = std::min(selections.primary_index, selections.size() - 1);
    auto ranges = apply_edits(std::move(batch), kind, cx);
    if (ranges.empty())
        return ranges;
    place_carets(ranges, batch_sources, old_primary);
    return ranges;
}

// Counted as typing whatever the length of the text, where insert decides by the number of
// characters.
void Editor::edit_selections(std::string_view t, gui::Context<Editor>& cx) {
    std::vector<Edit> edits;
    std::vector<std::size_t> sources;
    std::size_t len = doc_.buffer_.len();
    for (std::size_t i = 0; i < selections.size(); ++i) {
        const auto& s = selections.selections[i];
        edits.push_back({{std::min(s.start(), len), std::min(s.end(), len)}, std::string(t)});
        sources.push_back(i);
    }
    std::size_t old_primary = std::min(selections.primary_index, selections.size() - 1);
    auto ranges = apply_edits(std::move(edits), EditKind::Typing, cx);
    // If the buffer applied fewer edits than there are selections, the ranges no longer pair with
    // their sources. The empty list then makes place_carets choose the last range as primary.
    if (!ranges.empty())
        place_carets(ranges, sources.size() == ranges.size() ? sources : std::vector<std::size_t>{},
                     old_primary);
}

void Editor::edit_before_heads(std::size_t n, std::string_view t, gui::Context<Editor>& cx) {
    std::vector<Edit> edits;
    std::vector<std::size_t> sources;
    std::size_t len = doc_.buffer_.len();
    for (std::size_t i = 0; i < selections.size(); ++i) {
        std::size_t head = std::min(selections.selections[i].head, len);
        // n counts bytes, and a head nearer to the start of the text than that takes what there
        // is. The selection's other end plays no part here.
        edits.push_back({{head >= n ? head - n : 0, head}, std::string(t)});
        sources.push_back(i);
    }
    apply_per_selection(std::move(edits), std::move(sources), EditKind::Typing, cx);
}

void Editor::insert(std::string_view t, gui::Context<Editor>& cx) {
    // One character counts as typing however many bytes it has; longer or empty texts count as
    // another kind of edit.
    EditKind kind = text::utf8::count(t) == 1 ? EditKind::Typing : EditKind::Other;
    std::vector<Edit> edits;
    std::vector<std::size_t> sources;
    std::size_t len = doc_.buffer_.len();
    for (std::size_t i = 0; i < selections.size(); ++i) {
        const auto& s = selections.selections[i];
        edits.push_back({{std::min(s.start(), len), std::min(s.end(), len)}, std::string(t)});
        sources.push_back(i);
    }
    std::size_t old_primary = std::min(selections.primary_index, selections.size() - 1);
    // Asked before the edits are moved away. Inserting nothing at carets alone must leave the
    // selections as they are.
    bool all_noop =
        std::all_of(edits.begin(), edits.end(), [](const Edit& e) { return e.is_noop(); });
    auto ranges = apply_edits(std::move(edits), kind, cx);
    if (all_noop || ranges.empty())
        return;
    place_carets(ranges, sources.size() == ranges.size() ? sources : std::vector<std::size_t>{},
                 old_primary);
}

void Editor::after_edit(gui::Context<Editor>& cx) {
    instrument::trace::Span span("editor.after_edit", doc_.highlighter_.stream(),
                                 doc_.buffer_.revision);
    // Taken and cleared even while mirroring, so that edits do not pile up and go out with a later
    // event. A moved-from vector is not guaranteed to be empty, hence the clear.
    std::vector<Edit> taken = std::move(doc_.buffer_.pending_edits);
    doc_.buffer_.pending_edits.clear();
    if (!doc_.mirroring_ && !taken.empty())
        cx.emit(EditorEvent{EditorEvent::Edited,
                            std::make_shared<const std::vector<Edit>>(std::move(taken)),
                            0,
                            0,
                            {}});
    // Wrap breaks are stored by line number, and an edit may have moved the lines.
    row_cache.clear();
    // Parsing waits for the frames after this edit's own, so typing never waits for it.
    doc_.highlighter_.take_edits(doc_.buffer_);
    autoscroll = true;
    restart_blink(cx);
    search.matched_revision = STALE;
    if (doc_.has_conflicts_)
        rescan_conflicts();
    // A composition range belongs to the text the input handler inserted; any other change of
    // the text (undo, reload, a mirrored edit) leaves it meaningless, so it ends.
    if (!in_input_)
        marked_range.reset();
    // Sent after the caches and marks above have been dealt with, so that a listener does not meet
    // wrap breaks of the old text.
    emit(cx, EditorEvent::TextChanged);
    emit(cx, EditorEvent::SelectionsChanged);
    cx.notify();
}

void Editor::selection_changed(gui::Context<Editor>& cx) {
    autoscroll = true;
    restart_blink(cx);
    emit(cx, EditorEvent::SelectionsChanged);
    cx.notify();
}

void Editor::restart_blink(gui::Context<Editor>& cx) {
    cursor_visible = true;
    // Each restart takes a new number, which ends the loop of the restart before it at its next
    // wake-up, so older loops do not go on blinking beside the new one. This comes before the
    // settings test: with blinking turned off, an old loop still stops and the caret stays
    // visible.
    std::uint64_t epoch = ++blink_epoch;
    if (!settings_of(cx.app()).config.cursor_blink)
        return;
    cx.spawn([epoch](gui::WeakEntity<Editor> self, gui::AppRef app) -> gui::Task<void> {
          for (;;) {
              auto pause = gui::timer(gui::Duration(530));
              co_await pause;
              bool live = false;
              auto r = app.update([&](gui::App& a) {
                  return self.update(a, [&](Editor& e, gui::Context<Editor>& c) {
                      // An editor without focus also ends its loop here, at the next tick, and
                      // leaves the caret as it was.
                      live = e.blink_epoch == epoch && e.focused;
                      if (!live)
                          return;
                      e.cursor_visible = !e.cursor_visible;
                      // The caret alone changes: the window on screen shows or hides it without
                      // building a frame, unless it does not show this editor's caret.
                      bool shown = false;
                      // The call stands to the left of || so that it is made for each window, even
                      // after one of them has shown the caret.
                      for (const gui::AnyWindowRef& ref : a.windows())
                          if (gui::Window* w = a.window(ref.id()))
                              shown = w->show_blinking(c.id().key(), e.cursor_visible) ||
                                      shown;
                      if (!shown)
                          c.notify();
                  });
              });
              if (!r || !*r || !live)
                  co_return;
          }
      }).detach();
}

void Editor::focus_in(gui::Context<Editor>& cx) {
    focused = true;
    restart_blink(cx);
    emit(cx, EditorEvent::Focused);
}

void Editor::focus_out(gui::Context<Editor>& cx) {
    focused = false;
    dragging = false;
    emit(cx, EditorEvent::Blurred);
    cx.notify();
}

void Editor::toggle_soft_wrap(gui::Context<Editor>& cx) {
    soft_wrap = !soft_wrap;
    row_cache.clear();
    // Wrapped rows are fitted to the width, so a sideways scroll left from before would hide their
    // start.
    scroll_x = 0;
    cx.notify();
}

// Takes marks away once they have been in view for 2.5 seconds, over several calls: the first
// sight stores the time and asks for a later redraw, and a call after that time removes the
// visible part. Both first and last are visible lines. One clock serves the marks together, so it
// is reset when none is in view or when some were removed.
void Editor::note_visible(std::size_t first, std::size_t last, gui::Instant now,
                          gui::Context<Editor>& cx) {
    doc_.external_changes_flag_ = false;
    std::size_t end = last + 1;
    bool found = std::any_of(doc_.external_changes_.begin(), doc_.external_changes_.end(),
                             [&](const Range& r) { return r.start < end && first < r.end; });
    if (!found) {
        doc_.external_seen_at_.reset();
        return;
    }
    if (!doc_.external_seen_at_) {
        doc_.external_seen_at_ = now;
        cx.spawn([](gui::WeakEntity<Editor> self, gui::AppRef app) -> gui::Task<void> {
              auto pause = gui::timer(gui::Duration(2500));
              co_await pause;
              (void)app.update([&](gui::App& a) {
                  return self.update(a, [](Editor&, gui::Context<Editor>& c) { c.notify(); });
              });
          }).detach();
        return;
    }
    if (now < *doc_.external_seen_at_ ||
        now - *doc_.external_seen_at_ < std::chrono::milliseconds(2500))
        return;
    std::vector<Range> kept;
    for (const Range& r : doc_.external_changes_) {
        if (r.start < end && first < r.end) {
            if (r.start < first)
                kept.push_back({r.start, first});
            if (r.end > end)
                kept.push_back({end, r.end});
        } else {
            kept.push_back(r);
        }
    }
    doc_.external_changes_ = std::move(kept);
    doc_.external_seen_at_.reset();
    cx.notify();
}

// ---------------------------------------------------------------------------------------------
// Layout and scrolling

Measurer& Editor::get_measurer(gui::Context<Editor>& cx) {
    const auto& settings = settings_of(cx.app());
    if (!measurer || measurer_revision != settings.revision) {
        // The rebuild would otherwise lose which way of measuring was chosen, as the settings do
        // not hold it.
        bool window = measurer && measurer->window_text_system;
        measurer = Measurer::make(cx.app(), window);
        measurer_revision = settings.revision;
        // Wrap breaks depend on the font and size just replaced. Clearing them ends references
        // into row_cache, so a caller must not hold one across this call.
        row_cache.clear();
    }
    return *measurer;
}

std::size_t Editor::column_at(std::size_t line, std::size_t offset, std::size_t tab) {
    if (offset <= doc_.buffer_.line_start(line))
        return 0;
    // The nearest checkpoint, then the clusters to the offset: a row may start megabytes in.
    display::Located at = line_columns->locate(doc_.buffer_, line, offset, false, tab);
    if (at.offset >= offset)
        return at.column;
    // A start inside a cluster counts the part of it before the start, as a walk from the line
    // start that stops there would.
    return at.column + display_width(doc_.buffer_.text.text_in(at.offset, offset), tab);
}

DisplayMap Editor::display_text_for(std::size_t start, std::size_t end, gui::Context<Editor>& cx) {
    std::size_t tab = std::max<std::uint64_t>(settings_of(cx.app()).config.tab_size, 1);
    std::size_t line = doc_.buffer_.text.line_of_offset(std::min(start, doc_.buffer_.len()));
    // Without the row's own start column, a tab in a wrapped row would get a wrong width: one
    // starting at column 10 with tab width 4 takes 2 cells, up to column 12, not 4.
    std::size_t column = column_at(line, start, tab);
    return make_display(doc_.buffer_.text.text_in(start, end), tab, column);
}

// Returns where the second and later rows of a line start, in bytes from the line's start; empty
// when the line fits one row, wrapping is off or no width is known. The reference may point into
// row_cache, so it holds until that entry is changed or cleared.
const std::vector<std::size_t>& Editor::wrap_breaks(std::size_t line, gui::Context<Editor>& cx) {
    static const std::vector<std::size_t> none;
    std::size_t start = doc_.buffer_.line_start(line);
    std::size_t end = doc_.buffer_.text.line_content_end(line);
    if (start >= end || !soft_wrap || !wrap_width)
        return none;
    bool long_line = end - start > display::LONG_LINE_BYTES;
    auto it = row_cache.find(line);
    if (long_line && it != row_cache.end()) {
        // Checked against this very rope before: the text, and so its hash, is unchanged.
        auto seen = row_checks.find(line);
        if (seen != row_checks.end() && seen->second.first.shares_root_with(doc_.buffer_.text) &&
            seen->second.second == it->second.first)
            return it->second.second;
    }
    std::string content = doc_.buffer_.text.text_in(start, end);
    std::uint64_t hash = line_hash(content);
    // The hash covers the text alone. A new wrap width has to clear row_cache, or old breaks would
    // be used again; a new font or tab size comes with a settings revision, at which get_measurer
    // clears it.
    if (it == row_cache.end() || it->second.first != hash) {
        std::size_t tab = std::max<std::uint64_t>(settings_of(cx.app()).config.tab_size, 1);
        DisplayMap map = make_display(content, tab, 0);
        // This call may clear row_cache and so invalidate the iterator, which is not used again
        // before it is assigned anew below.
        Measurer& m = get_measurer(cx);
        std::vector<std::size_t> breaks;
        if (!map.text.empty()) {
            auto starts = cx->text_system().wrap(map.text, m.font, m.font_size, *wrap_width);
            for (std::size_t b : starts) {
                std::size_t byte = map.to_byte(b);
                // Ascending without repeats (two boundaries inside one tab give one row start).
                if (byte > 0 && byte < content.size() && (breaks.empty() || byte > breaks.back()))
                    breaks.push_back(byte);
            }
        }
        it = row_cache.insert_or_assign(line, std::pair{hash, std::move(breaks)}).first;
    }
    if (long_line) {
        // Only checks against the current rope are kept, so no older text stays alive.
        if (!row_checks.empty() &&
            !row_checks.begin()->second.first.shares_root_with(doc_.buffer_.text))
            row_checks.clear();
        row_checks.insert_or_assign(line, std::pair{doc_.buffer_.text, hash});
    }
    return it->second.second;
}

// The rows cover the line without gaps, and an empty line gives one empty row. For a line starting
// at 1000 with 200 bytes and breaks at 80 and 160 they are [1000, 1080), [1080, 1160) and [1160,
// 1200).
std::vector<Range> Editor::rows_for_line(std::size_t line, gui::Context<Editor>& cx) {
    std::size_t start = doc_.buffer_.line_start(line);
    std::size_t end = doc_.buffer_.text.line_content_end(line);
    const auto& breaks = wrap_breaks(line, cx);
    std::vector<Range> rows;
    rows.reserve(breaks.size() + 1);
    std::size_t u = 0;
    for (std::size_t v : breaks) {
        if (v <= u || start + v > end)
            continue;
        rows.push_back({start + u, start + v});
        u = v;
    }
    rows.push_back({start + u, end});
    return rows;
}

namespace {
// Row `row` (the last for a larger index) of the line [start, end) with these wrap breaks.
Range nth_row(const std::vector<std::size_t>& breaks, std::size_t row, std::size_t start,
              std::size_t end) {
    row = std::min(row, breaks.size());
    return {row == 0 ? start : start + breaks[row - 1],
            row < breaks.size() ? start + breaks[row] : end};
}
} // namespace

Range Editor::row_range(std::size_t line, std::size_t row, gui::Context<Editor>& cx) {
    return nth_row(wrap_breaks(line, cx), row, doc_.buffer_.line_start(line),
                   doc_.buffer_.text.line_content_end(line));
}

std::size_t Editor::rows_in_line(std::size_t line, gui::Context<Editor>& cx) {
    return soft_wrap ? wrap_breaks(line, cx).size() + 1 : 1;
}

bool Editor::is_long_line(std::size_t line) const {
    if (soft_wrap)
        return false;
    return doc_.buffer_.text.line_content_end(line) - doc_.buffer_.text.line_start(line) >
           display::LONG_LINE_BYTES;
}

DisplayPosition Editor::display_position(std::size_t offset, gui::Context<Editor>& cx) {
    offset = std::min(offset, doc_.buffer_.len());
    std::size_t line = doc_.buffer_.text.line_of_offset(offset);
    if (is_long_line(line)) {
        // The column comes from the nearest checkpoint, never from measuring the whole line.
        std::size_t tab = std::max<std::uint64_t>(settings_of(cx.app()).config.tab_size, 1);
        display::LineColumns& lc = *line_columns;
        std::size_t column = lc.locate(doc_.buffer_, line, offset, false, tab).column;
        // locate gives the logical column. In a line with right-to-left text the place on screen
        // can differ from it, so the layout translates it before it is multiplied by the cell
        // width.
        if (auto bidi = lc.bidi_layout(doc_.buffer_, line, tab))
            column = display::visual_column(*bidi, offset - doc_.buffer_.line_start(line), column);
        return {line, 0, static_cast<double>(column) * get_measurer(cx).cell_width};
    }
    // The row is the first whose end lies past the offset (the last at the line's end).
    std::size_t line_start = doc_.buffer_.line_start(line);
    const auto& breaks = wrap_breaks(line, cx);
    // An offset exactly at a break belongs to the row that starts there: with breaks at 80 and
    // 160, offset 79 is in row 0 and 80 in row 1.
    std::size_t row = static_cast<std::size_t>(
        std::upper_bound(breaks.begin(), breaks.end(), offset - line_start) - breaks.begin());
    // The range is copied out here, because get_measurer below may clear the cache that breaks
    // refers to.
    Range r = nth_row(breaks, row, line_start, doc_.buffer_.text.line_content_end(line));
    DisplayMap map = display_text_for(r.start, r.end, cx);
    std::size_t k = map.to_display(std::min(offset - r.start, r.end - r.start));
    Measurer& m = get_measurer(cx);
    double x = 0;
    if (is_ascii_without_tabs(map.text)) {
        x = static_cast<double>(std::min(k, map.text.size())) * m.cell_width;
    } else if (!m.window_text_system) {
        std::size_t chars = 0, i = 0;
        while (i < k && i < map.text.size()) {
            skip_code_point(map.text, i);
            ++chars;
        }
        x = static_cast<double>(chars) * m.cell_width;
    } else {
        gui::TextRun run;
        run.len = map.text.size();
        run.font = m.font;
        auto shaped =
            cx->text_system().shape_line(gui::SharedText(map.text), m.font_size, std::vector{run});
        x = shaped.x_of_index(k);
    }
    return {line, row, x};
}

std::size_t Editor::offset_for_x(std::size_t line, std::size_t row, double x,
                                 gui::Context<Editor>& cx) {
    if (is_long_line(line)) {
        std::size_t tab = std::max<std::uint64_t>(settings_of(cx.app()).config.tab_size, 1);
        display::LineColumns& lc = *line_columns;
        double column = x / get_measurer(cx).cell_width;
        if (auto bidi = lc.bidi_layout(doc_.buffer_, line, tab))
            return display::offset_at_visual(lc, doc_.buffer_, line, *bidi, column, tab);
        return lc.closest_offset(doc_.buffer_, line, tab, column);
    }
    Range r = row_range(line, row, cx);
    DisplayMap map = display_text_for(r.start, r.end, cx);
    Measurer& m = get_measurer(cx);
    std::size_t i = m.index_for_x(cx.app(), map.text, static_cast<float>(std::max(x, 0.0)));
    std::size_t offset = r.start + std::min(map.to_byte(i), r.end - r.start);
    offset = std::min(offset, doc_.buffer_.len());
    // Steps back from the middle of a character, since a caret there would let the next edit split
    // its bytes.
    while (offset > 0 && !doc_.buffer_.text.is_char_boundary(offset))
        --offset;
    return offset;
}

std::optional<std::size_t> Editor::offset_for_position(float x, float y, gui::Context<Editor>& cx) {
    if (layout.rows.empty())
        return std::nullopt;
    float yy = y - layout.origin.y;
    // Turns a window position into one in the text: the editor's origin and the space left of the
    // text are taken off, and the sideways scroll is added back.
    double xx = static_cast<double>(x) - layout.origin.x - layout.text_left + scroll_x;
    const RowLayout* row = nullptr;
    for (const auto& r : layout.rows)
        if (r.top <= yy && yy < r.top + layout.row_height) {
            row = &r;
            break;
        }
    if (!row)
        row = yy < layout.rows.front().top ? &layout.rows.front() : &layout.rows.back();
    std::size_t offset;
    if (row->long_line || !row->display) {
        offset = offset_for_x(row->line, row->row, xx, cx);
    } else {
        Measurer& m = get_measurer(cx);
        std::size_t i = m.index_for_x(cx.app(), row->display->text,
                                      static_cast<float>(std::max(xx - row->x_offset, 0.0)));
        offset = row->start + std::min(row->display->to_byte(i), row->end - row->start);
    }
    // A click below the last line of the text goes to the end of the text, whatever its x.
    if (yy >= row->top + layout.row_height && row->line + 1 >= doc_.buffer_.line_count())
        offset = doc_.buffer_.len();
    offset = std::min(offset, doc_.buffer_.len());
    while (offset > 0 && !doc_.buffer_.text.is_char_boundary(offset))
        --offset;
    return offset;
}

void Editor::scroll_rows(long long n, gui::Context<Editor>& cx) {
    std::size_t lines = doc_.buffer_.line_count();
    if (n > 0 && soft_wrap) {
        for (long long k = 0; k < n; ++k) {
            if (scroll_row + 1 < rows_in_line(scroll_line, cx))
                ++scroll_row;
            else if (scroll_line + 1 < lines) {
                ++scroll_line;
                scroll_row = 0;
            } else
                break;
        }
    } else if (n > 0) {
        if (scroll_line + 1 < lines) {
            // Each line is one row here, so the line number is moved in one step and held at the
            // last line.
            scroll_line = std::min(scroll_line + static_cast<std::size_t>(n), lines - 1);
            scroll_row = 0;
        }
    } else {
        for (long long k = 0; k < -n; ++k) {
            if (scroll_row > 0)
                --scroll_row;
            else if (scroll_line == 0) {
                // At the very top there is no row left to go to, so the part-row offset is dropped
                // too.
                scroll_offset = 0;
                break;
            } else {
                --scroll_line;
                scroll_row = rows_in_line(scroll_line, cx) - 1;
            }
        }
    }
}

void Editor::clamp_scroll(gui::Context<Editor>& cx) {
    std::size_t lines = doc_.buffer_.line_count();
    if (scroll_line >= lines) {
        scroll_line = lines == 0 ? 0 : lines - 1;
        scroll_row = 0;
        scroll_offset = 0;
    } else if (scroll_line == 0 && scroll_row == 0 && scroll_offset < 0) {
        scroll_offset = 0;
    }
    std::size_t v = std::max<std::size_t>(layout.full_rows, 1);
    if (settings_of(cx.app()).config.scroll_beyond_last_line && doc_.mode_.is_full()) {
        // In this mode the last line may be scrolled up to the top but no further, so its offset
        // is cleared. Nothing else is limited.
        if (scroll_line + 1 == lines)
            scroll_offset = 0;
        return;
    }
    std::size_t first_rows = rows_in_line(scroll_line, cx);
    std::size_t t = first_rows > scroll_row ? first_rows - scroll_row : 0;
    // Counts the rows from the top of the view to the end of the text and stops once they exceed
    // the view, so a long document is not walked to its end.
    for (std::size_t l = scroll_line + 1; l < lines && t <= v; ++l)
        t += rows_in_line(l, cx);
    if (t > v)
        return;
    // Too few rows remain to fill the view, so it moves up by the missing ones: with room for 40
    // and 30 left, by 10. With exactly 40 left it does not move and loses just its part-row
    // offset.
    scroll_rows(-static_cast<long long>(v - t), cx);
    scroll_offset = 0;
}

void Editor::go_to_line(std::size_t line, std::optional<std::size_t> column,
                        gui::Context<Editor>& cx) {
    std::size_t lines = doc_.buffer_.line_count();
    // line is counted from 1; 0 is taken as 1 and a line past the end as the last.
    std::size_t target = std::min(std::max<std::size_t>(line, 1) - 1, lines - 1);
    std::size_t offset =
        column ? doc_.buffer_.point_to_offset(target, std::max<std::size_t>(*column, 1) - 1)
               : doc_.buffer_.line_indent_end(target);
    selections.set_single(text::Selection::caret(offset));
    autoscroll = true;
    restart_blink(cx);
    emit(cx, EditorEvent::SelectionsChanged);
    cx.notify();
    auto pos = display_position(offset, cx);
    scroll_line = pos.line;
    scroll_row = pos.row;
    scroll_offset = 0;
    // Going up half a view from the caret's row puts that row in the middle; near the top the walk
    // stops at the first row.
    scroll_rows(-static_cast<long long>(visible_rows() / 2), cx);
}

void Editor::scroll_command(long long rows, bool clamp, gui::Context<Editor>& cx) {
    scroll_rows(rows, cx);
    scroll_offset = 0;
    if (clamp)
        clamp_scroll(cx);
    cx.notify();
}

void Editor::center_cursor(gui::Context<Editor>& cx) {
    auto pos = display_position(selections.primary().head, cx);
    scroll_line = pos.line;
    scroll_row = pos.row;
    scroll_offset = 0;
    scroll_rows(-static_cast<long long>(visible_rows() / 2), cx);
    cx.notify();
}

namespace {
// The count after moving the end of a counted run from `from` to `to` on the same text.
std::size_t moved_count(const text::Rope& t, std::size_t count, std::size_t from, std::size_t to) {
    return to >= from ? count + t.char_count(from, to) : count - t.char_count(to, from);
}
std::size_t distance(std::size_t a, std::size_t b) {
    return a > b ? a - b : b - a;
}
} // namespace

Editor::CaretCounts Editor::caret_counts() const {
    const text::Rope& t = doc_.buffer_.text;
    text::Selection primary = selections.primary();
    bool single = selections.size() == 1;
    auto& last = counted_caret_;
    bool same_text = last && last->text.shares_root_with(t);
    if (same_text && last->primary.anchor == primary.anchor && last->primary.head == primary.head &&
        last->single == single)
        return last->counts;

    CaretCounts counts;
    counts.line = doc_.buffer_.offset_to_point(primary.head).line;
    // The column counts the line's content only: a head past the end or between CR and LF stops
    // at the line break.
    std::size_t line_start = t.line_start(counts.line);
    std::size_t column_end = std::min(primary.head, t.line_content_end(counts.line));
    // Chooses the shorter count. If the last head lay at byte 999,990 of a line and the new one is
    // at 1,000,000, ten bytes are read instead of a million. The column counted from the line's
    // start is one-based, and moving it keeps that.
    if (same_text && last->counts.line == counts.line &&
        distance(column_end, last->column_end) < column_end - line_start)
        counts.column = moved_count(t, last->counts.column, last->column_end, column_end);
    else
        counts.column = t.char_count(line_start, column_end) + 1;

    if (single) {
        std::size_t start = primary.start(), end = primary.end();
        // The same choice for the selected range. The test also rules out ranges that do not
        // overlap: from [10, 20) to [30, 40) the ends move by 20 + 20, which is not less than 10,
        // so the new range is counted whole.
        if (same_text && last->single &&
            distance(start, last->primary.start()) + distance(end, last->primary.end()) <
                end - start) {
            // Grow or shrink the counted range at both ends; counts are additive over offsets.
            std::size_t n = moved_count(t, last->counts.range_chars, last->primary.end(), end);
            std::size_t s0 = last->primary.start();
            counts.range_chars =
                start >= s0 ? n - t.char_count(s0, start) : n + t.char_count(start, s0);
        } else {
            counts.range_chars = t.char_count(start, end);
        }
    }
    // Stored with the rope itself, so that the next call can tell by its root whether the text is
    // unchanged.
    last = CountedCaret{t, primary, single, column_end, counts};
    return counts;
}

} // namespace kiv::editor
