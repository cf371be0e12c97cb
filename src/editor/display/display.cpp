// Cluster widths, display text, grid alignment, rope clusters and the line-column cache.
#include "editor/display/display.h"

#include "base/utf8.h"
#include "text/graphemes.h"

#include <unicode/uchar.h>
#include <utf8proc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <span>

namespace kiv::editor::display {

namespace {

// The length of the code point starting at i (1 for a byte that starts no valid sequence).
std::size_t code_point_len(std::string_view s, std::size_t i) {
    // A result of at least 1 keeps callers moving forward: the cluster loops add this length to
    // their position and would not end on a zero.
    return std::max<std::size_t>(text::utf8::valid_sequence_length(s, i), 1);
}

// Calls fn(start, end) for every cluster of `text`, binding ICU once; ASCII clusters (a byte
// followed by another ASCII byte or the end) are found without it.
template <class Fn> void for_each_cluster(std::string_view text, Fn&& fn) {
    // Filled on the first non-ASCII cluster only, so an all-ASCII text is walked without binding
    // the iterator.
    std::optional<text::graphemes::Bound> bound;
    std::size_t i = 0, n = text.size();
    while (i < n) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        // The next byte matters because an ASCII letter can be the base of a longer cluster: in
        // "e" followed by U+0301 the "e" must not be cut off, so that pair goes to ICU.
        if (b < 0x80 && (i + 1 == n || static_cast<unsigned char>(text[i + 1]) < 0x80)) {
            std::size_t e = (b == '\r' && i + 1 < n && text[i + 1] == '\n') ? i + 2 : i + 1;
            fn(i, e);
            i = e;
            continue;
        }
        if (!bound)
            bound.emplace(text::graphemes::thread_iterator(), text);
        // One code point is the fallback end, used when no iterator is available or it reports no
        // boundary beyond i.
        std::size_t e = i + code_point_len(text, i);
        if (UBreakIterator* it = bound->get()) {
            int32_t next = ubrk_following(it, static_cast<int32_t>(i));
            if (next != UBRK_DONE && static_cast<std::size_t>(next) > i)
                e = std::min<std::size_t>(static_cast<std::size_t>(next), n);
        }
        fn(i, e);
        i = e;
    }
}

bool is_regional_indicator(char32_t c) {
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}
// Tag characters spell the region after U+1F3F4 in flags such as Scotland's.
bool is_tag(char32_t c) {
    return c >= 0xE0020 && c <= 0xE007F;
}
bool has(char32_t c, UProperty p) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), p);
}

// The width of one code point outside the emoji sequence rules.
std::size_t code_point_width(char32_t c) {
    // Control characters and the no-break space fall in this range too, so each of them takes one
    // cell.
    if (c <= 0xA0)
        return 1;
    if (c == 0xAD || c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 ||
        (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) || is_tag(c))
        return 0;
    // Hangul medial vowels and final consonants, modern and old (Jamo Extended-B), join the
    // initial consonant's two cells.
    if ((c >= 0x1160 && c <= 0x11FF) || (c >= 0xD7B0 && c <= 0xD7C6) ||
        (c >= 0xD7CB && c <= 0xD7FB))
        return 0;
    int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
    // No positive width: nonspacing marks, enclosing marks and format characters take no cell. For
    // the other categories a negative answer becomes one cell and a zero stays zero.
    if (w <= 0) {
        auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
        if (category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_ME ||
            category == UTF8PROC_CATEGORY_CF)
            return 0;
        return w < 0 ? 1 : 0;
    }
    // Characters shown as emoji by default take two cells even where utf8proc reports one. U+231A
    // is the lowest such character, so the comparison spares the property lookup for everything
    // below it.
    if (w == 1 && c >= 0x231A && has(c, UCHAR_EMOJI_PRESENTATION))
        return 2;
    return static_cast<std::size_t>(std::min(w, 2));
}

bool is_alef(char32_t c) {
    return c == 0x0622 || c == 0x0623 || c == 0x0625 || c == 0x0627;
}

// A second per-thread iterator for rope clusters, bound to one chunk of one iteration at a time
// so walking a chunk does not re-segment it for every cluster. The owner id keeps a binding from
// being reused for another iteration whose chunk happens to sit at the same address.
struct ChunkBinding {
    // Declared before `text`, so that members being destroyed in reverse order ends the binding
    // before the iterator it was made from.
    text::graphemes::Iterator it;
    std::optional<text::graphemes::Bound> text;
    // Zero means that no iteration holds the binding; the ids handed out by RopeGraphemes start at
    // 1.
    std::uint64_t owner = 0;
    const char* data = nullptr;
    std::size_t size = 0;
};

ChunkBinding& chunk_binding() {
    thread_local ChunkBinding binding;
    // An iterator that could not be opened is tried again on the next call, and callers test `it`
    // before using it.
    if (!binding.it)
        binding.it = text::graphemes::open_iterator();
    return binding;
}

} // namespace

void unbind_chunk_iterator(std::uint64_t owner) {
    ChunkBinding& b = chunk_binding();
    // Another iteration on this thread may have bound its own chunk since; the id check leaves
    // that binding alone.
    if (b.owner == owner) {
        b.text.reset();
        b.owner = 0;
        b.data = nullptr;
    }
}

// Offsets count from the start of `part`. Two iterations that take turns on one thread still get
// right answers, but each turn binds again, because the key below no longer matches.
std::size_t bound_cluster_end(std::uint64_t owner, std::string_view part, std::size_t from) {
    ChunkBinding& b = chunk_binding();
    std::size_t fallback = from + code_point_len(part, from);
    if (!b.it)
        return fallback;
    if (b.owner != owner || b.data != part.data() || b.size != part.size()) {
        b.text.reset();
        b.text.emplace(b.it.get(), part);
        if (!*b.text) {
            // The binding failed, so the owner is cleared: otherwise a later call with the old key
            // could match and use an iterator bound to nothing.
            b.owner = 0;
            return fallback;
        }
        b.owner = owner;
        b.data = part.data();
        b.size = part.size();
    }
    int32_t next = ubrk_following(b.it.get(), static_cast<int32_t>(from));
    if (next == UBRK_DONE || static_cast<std::size_t>(next) <= from)
        return fallback;
    return std::min<std::size_t>(static_cast<std::size_t>(next), part.size());
}

namespace {} // namespace

// Returns 0 for empty text and otherwise at least 1, which lets RopeGraphemes::next() advance on
// every window it tries.
std::size_t first_cluster_end(std::string_view text) {
    std::size_t end = 0;
    bool done = false;
    // Only the first cluster is wanted: stop after it.
    std::size_t n = text.size();
    if (n == 0)
        return 0;
    unsigned char b = static_cast<unsigned char>(text[0]);
    if (b < 0x80 && (n == 1 || static_cast<unsigned char>(text[1]) < 0x80))
        return (b == '\r' && n > 1 && text[1] == '\n') ? 2 : 1;
    // This takes the general per-thread iterator rather than the one for chunks, so probing a
    // window across chunks leaves the chunk's binding in place.
    text::graphemes::Bound bound(text::graphemes::thread_iterator(), text);
    if (UBreakIterator* it = bound.get()) {
        int32_t next = ubrk_following(it, 0);
        if (next != UBRK_DONE && next > 0) {
            end = std::min<std::size_t>(static_cast<std::size_t>(next), n);
            done = true;
        }
    }
    return done ? end : code_point_len(text, 0);
}

// The column affects only tabs, which run to the next tab stop; other clusters have the same width
// wherever they stand.
std::size_t grapheme_width(std::string_view cluster, std::size_t column, std::size_t tab_width) {
    if (cluster.empty())
        return 0;
    if (cluster.size() == 1) {
        if (cluster[0] == '\t') {
            std::size_t t = std::max<std::size_t>(tab_width, 1);
            // With a tab width of 4, a tab at column 6 takes 4 - 6 % 4 = 2 cells, and one at
            // column 8 takes a full 4.
            return t - column % t;
        }
        return 1;
    }
    // Decode; clusters are short, except runs of combining marks.
    char32_t small[16];
    std::vector<char32_t> big;
    std::size_t count = 0;
    char32_t* cps = small;
    for (std::size_t i = 0; i < cluster.size();) {
        text::utf8::Decoded d = text::utf8::decode_lossy(cluster, i);
        i += d.length;
        char32_t c = d.code_point;
        // The seventeenth code point moves the first 16 to the heap. A null `cps` then sends this
        // and later ones to `big`, whose data pointer is taken only after the loop because growing
        // may move it.
        if (count == 16) {
            big.assign(small, small + 16);
            cps = nullptr;
        }
        if (cps)
            cps[count] = c;
        else
            big.push_back(c);
        ++count;
    }
    if (!cps)
        cps = big.data();

    // The sequences below are drawn as one picture of two cells, so they are decided before the
    // widths of their parts are summed; a family of three emoji would otherwise come to six.
    char32_t first = cps[0];
    if (count >= 2) {
        char32_t second = cps[1];
        if (is_regional_indicator(first) && is_regional_indicator(second))
            return 2;
        if (first == 0x1F3F4 && is_tag(second))
            return 2;
        if (has(first, UCHAR_EMOJI_MODIFIER_BASE) && has(second, UCHAR_EMOJI_MODIFIER))
            return 2;
        // A keycap is a base with U+20E3, with or without U+FE0F between them: "1", U+FE0F, U+20E3
        // takes two cells. The base must have the Emoji property, which digits, # and * do.
        bool keycap = (second == 0x20E3) || (second == 0xFE0F && count >= 3 && cps[2] == 0x20E3);
        if (keycap && has(first, UCHAR_EMOJI))
            return 2;
        // A pictograph joined to others by U+200D counts as one picture, however many parts the
        // sequence has.
        if (has(first, UCHAR_EXTENDED_PICTOGRAPHIC))
            for (std::size_t k = 1; k < count; ++k)
                if (cps[k] == 0x200D)
                    return 2;
    }
    // From the last character to the first, so a character can depend on what follows it.
    std::size_t width = 0;
    char32_t after = 0; // the character following the current one, 0 at the end
    for (std::size_t k = count; k-- > 0;) {
        char32_t c = cps[k];
        std::size_t w;
        // CR LF is one cluster and takes one cell in all, the one counted for the LF.
        if (c == '\r' && after == '\n') {
            w = 0;
        } else if (after == 0xFE0F && has(c, UCHAR_EMOJI)) {
            // U+FE0F asks for the emoji form: U+2764 followed by it takes two cells, the selector
            // itself adding none. U+FE0E asks for the text form and gives one.
            w = 2;
        } else if (after == 0xFE0E && has(c, UCHAR_EMOJI)) {
            w = 1;
        } else if (c == 0x0644 && is_alef(after)) {
            // Lam and alef form one ligature: the alef already counted its cell.
            w = 0;
        } else {
            w = code_point_width(c);
        }
        width += w;
        after = c;
    }
    return width;
}

// ---------------------------------------------------------------------------------------------
// Display text

DisplayBuilder::DisplayBuilder(std::size_t tab_width, std::size_t start_column,
                               std::size_t zero_width_budget)
    : tab_(std::max<std::size_t>(tab_width, 1)), column_(start_column), budget_(zero_width_budget) {
}

// Clusters must come in source order without gaps, since source_ and column_ advance by what each
// call is given. The edits therefore come out sorted and disjoint, which the binary searches of
// DisplayText depend on.
void DisplayBuilder::add(std::string_view g) {
    std::size_t n = g.size();
    std::size_t w = grapheme_width(g, column_, tab_);
    std::size_t d = out_.text.size();
    // Once the budget is used up, a zero-width cluster that directly follows another is left out
    // of the display text. The first one after a visible cluster is still copied, and the count of
    // copied bytes is not reset between runs.
    if (w == 0 && previous_zero_ && zero_copied_ >= budget_) {
        // Neighbouring dropped clusters share one edit: dropping bytes 100 to 103 and then 103 to
        // 106 leaves a single edit from 100 to 106 with an empty display range.
        if (!out_.edits.empty() && out_.edits.back().source_end == source_ &&
            out_.edits.back().display_start == out_.edits.back().display_end)
            out_.edits.back().source_end = source_ + n;
        else
            out_.edits.push_back({source_, source_ + n, d, d});
    } else if (n == 1 && g[0] == '\t') {
        // A tab becomes spaces and an edit recording both ranges. For "a\tb" with a tab width of 4
        // the tab at byte 1 gives three spaces and the edit {1, 2, 1, 4}.
        out_.edits.push_back({source_, source_ + 1, d, d + w});
        out_.text.append(w, ' ');
    } else {
        out_.text.append(g);
        // The sum stops at the largest value instead of wrapping, as a wrapped count would fall
        // below the budget again.
        if (w == 0)
            zero_copied_ = n > std::numeric_limits<std::size_t>::max() - zero_copied_
                               ? std::numeric_limits<std::size_t>::max()
                               : zero_copied_ + n;
    }
    source_ += n;
    column_ += w;
    previous_zero_ = w == 0;
}

// Moves the result out of the builder, which is why it can be called only on an rvalue: the
// builder is spent afterwards.
DisplayText DisplayBuilder::finish() && {
    return std::move(out_);
}

namespace {
// Whether `text` holds a tab, scanning eight bytes at a time.
bool has_tab(std::string_view text) {
    const char* p = text.data();
    std::size_t n = text.size(), i = 0;
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    constexpr std::uint64_t tabs = ones * 9;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        // XOR turns a tab byte into zero, and the next test is nonzero exactly when some byte of x
        // is zero. Loading the word through memcpy avoids any demand on alignment.
        std::uint64_t x = word ^ tabs;
        if ((x - ones) & ~x & highs)
            return true;
    }
    for (; i < n; ++i)
        if (p[i] == '\t')
            return true;
    return false;
}
} // namespace

DisplayText DisplayText::make(std::string_view source, std::size_t tab_width,
                              std::size_t start_column) {
    // With no tab there is nothing to replace: the text is copied whole, and the empty edit list
    // makes both offset mappings return their argument.
    if (!has_tab(source))
        return DisplayText{std::string(source), {}, 0};
    DisplayBuilder builder(tab_width, start_column, std::numeric_limits<std::size_t>::max());
    for_each_cluster(source,
                     [&](std::size_t s, std::size_t e) { builder.add(source.substr(s, e - s)); });
    return std::move(builder).finish();
}

// Finds the last edit starting at or before the offset. For the edit {1, 2, 1, 4}, source 2 lies
// past it and maps to 2 - 2 + 4 = 4, while an offset inside an edit maps to the start of its
// display range.
std::size_t DisplayText::to_display(std::size_t o) const {
    auto it = std::upper_bound(edits.begin(), edits.end(), o,
                               [](std::size_t v, const auto& e) { return v < e.source_start; });
    if (it == edits.begin())
        return o;
    const DisplayEdit& e = *std::prev(it);
    if (o >= e.source_end)
        return o - e.source_end + e.display_end;
    return e.display_start;
}

// The reverse mapping: with the edit {1, 2, 1, 4}, display offsets 1 to 3 fall among the tab's
// spaces and give source 1, and 4 gives 2. At an edit with an empty display range the answer is
// the source offset after the dropped bytes.
std::size_t DisplayText::to_source(std::size_t d) const {
    auto it = std::upper_bound(edits.begin(), edits.end(), d,
                               [](std::size_t v, const auto& e) { return v < e.display_start; });
    if (it == edits.begin())
        return d;
    const DisplayEdit& e = *std::prev(it);
    if (d < e.display_end)
        return e.source_start;
    return d - e.display_end + e.source_end;
}

// ---------------------------------------------------------------------------------------------
// Grid alignment

gui::ShapedLine align_to_columns(gui::ShapedLine line, bool rtl, float cell_width) {
    struct Cell {
        std::size_t offset, column, width;
    };
    std::vector<Cell> cells;
    std::string_view text = line.text().view();
    std::size_t column = 0;
    for_each_cluster(text, [&](std::size_t s, std::size_t e) {
        // A tab width of 1 gives any tab left in the shaped text a single cell.
        std::size_t w = grapheme_width(text.substr(s, e - s), column, 1);
        cells.push_back({s, column, w});
        column += w;
    });
    std::size_t total = column;
    line.edit([&](gui::ShapedLine::Data& data) {
        // The x of the first glyph met in each cluster. The cluster is moved as a whole from
        // there, so its marks keep their distance from the base: with glyphs at 13 and 15 and a
        // cell starting at 16, they end up at 16 and 18.
        std::vector<std::optional<float>> anchors(cells.size());
        for (auto& run : data.runs) {
            for (auto& glyph : run.glyphs) {
                if (cells.empty())
                    break;
                // glyph.index is a byte offset into the text; the glyph belongs to the last cell
                // that starts at or before it.
                auto it =
                    std::upper_bound(cells.begin(), cells.end(), glyph.index,
                                     [](std::size_t v, const Cell& c) { return v < c.offset; });
                std::size_t k = it == cells.begin() ? 0 : std::size_t(it - cells.begin()) - 1;
                if (!anchors[k])
                    anchors[k] = glyph.x;
                const Cell& c = cells[k];
                // Right to left, cells are counted from the far edge: in a line of 10 columns, a
                // cluster at column 0 with width 2 starts at cell 8.
                float cell_x = rtl ? static_cast<float>(total - c.column - c.width)
                                   : static_cast<float>(c.column);
                glyph.x = glyph.x - *anchors[k] + cell_x * cell_width;
            }
        }
        data.width = static_cast<float>(total) * cell_width;
    });
    return line;
}

// ---------------------------------------------------------------------------------------------
// Clusters over the rope

RopeGraphemes::RopeGraphemes(const text::Rope& rope, std::size_t start, std::size_t end)
    : rope_(rope), start_(start), len_(end > start ? end - start : 0),
      chunk_(rope.chunk_at(start)) {
    // Ids start at 1 because 0 marks a binding without an owner. Only uniqueness is needed, so
    // relaxed ordering is enough.
    static std::atomic<std::uint64_t> ids{0};
    id_ = ids.fetch_add(1, std::memory_order_relaxed) + 1;
}

RopeGraphemes::~RopeGraphemes() {
    // The per-thread iterator outlives this object and must not stay bound to chunk text that may
    // go away. Iterations that met only ASCII clusters have nothing to undo.
    if (bound_)
        unbind_chunk_iterator(id_);
}

std::size_t RopeGraphemes::chunk_cluster_end(std::string_view part, std::size_t from) {
    std::size_t n = part.size();
    unsigned char b = static_cast<unsigned char>(part[from]);
    if (b < 0x80 && (from + 1 == n || static_cast<unsigned char>(part[from + 1]) < 0x80))
        return (b == '\r' && from + 1 < n && part[from + 1] == '\n') ? from + 2 : from + 1;
    bound_ = true;
    return bound_cluster_end(id_, part, from);
}

// Offsets count from start_. Text inside the current chunk is returned without copying; a range
// across chunks is gathered in scratch_, so such a view holds only until scratch_ is refilled.
std::string_view RopeGraphemes::range_text(std::size_t from, std::size_t to) {
    std::size_t a = start_ + from, b = start_ + to;
    if (a >= chunk_.start && b <= chunk_.end())
        return chunk_.text.substr(a - chunk_.start, b - a);
    scratch_.clear();
    for (std::size_t p = a; p < b;) {
        text::Chunk c = rope_.chunk_at(p);
        // A chunk that does not reach past p would keep the loop from advancing, so the text
        // gathered so far is returned.
        if (c.end() <= p)
            break;
        std::size_t upto = std::min(b, c.end());
        scratch_.append(c.text.substr(p - c.start, upto - p));
        p = upto;
    }
    return scratch_;
}

// The returned view should be used before the next call, which may replace both chunk_ and
// scratch_.
std::optional<std::string_view> RopeGraphemes::next() {
    if (position_ >= len_)
        return std::nullopt;
    std::size_t abs = start_ + position_;
    if (abs < chunk_.start || abs >= chunk_.end()) {
        chunk_ = rope_.chunk_at(abs);
        // position_ is a cluster boundary found by the previous step, so segmentation of the new
        // chunk can start there.
        segment_from_ = position_;
    }
    std::size_t chunk_end = std::min(chunk_.end() - start_, len_);
    // The part of the chunk from a known boundary, segmented with an iterator bound to it once:
    // from the chunk's start, the half of a flag or the tail of a sequence left over from the
    // previous chunk would pair with what follows it.
    std::size_t part_start = segment_from_;
    // The part begins at segment_from_ and not at position_, so it is the same view for every
    // cluster in the chunk and the iterator's binding is reused.
    std::string_view part = range_text(part_start, chunk_end);
    std::size_t t = part_start + chunk_cluster_end(part, position_ - part_start);
    // A boundary before the chunk's end is final. One exactly at the end is not, unless the range
    // ends there too, because the next chunk may open with a combining mark.
    if (t < chunk_end || chunk_end == len_) {
        std::string_view result = part.substr(position_ - part_start, t - position_);
        position_ = t;
        return result;
    }
    // The cluster may run on into the next chunk: widen the window, doubling it each time.
    std::size_t e = chunk_end;
    for (;;) {
        std::size_t l = e - position_;
        // With 10 bytes from position_ to the end of the window, the probe lands 20 bytes on and
        // the window grows to the end of the chunk holding it. Comparing l with len_ first keeps
        // the doubling from overflowing.
        std::size_t probe = l > len_ ? len_ : std::min(len_, position_ + 2 * l);
        if (probe >= len_) {
            e = len_;
        } else {
            text::Chunk c = rope_.chunk_at(start_ + probe);
            e = std::min(c.end() - start_, len_);
        }
        std::string_view window = range_text(position_, e);
        t = position_ + first_cluster_end(window);
        // Stops once the boundary lies inside the window or the window has reached the end of the
        // range; until then more text could still extend the cluster.
        if (t < e || e == len_)
            break;
    }
    std::string_view result = range_text(position_, t);
    position_ = t;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Line columns

void LineColumns::clear() {
    checkpoints.clear();
    needs_bidi.clear();
    bidi.clear();
    windows.clear();
}

namespace {
// Re-keys a line map through one delta: lines before the start keep their key, edited lines go,
// later lines move by the change in line count and `shift` moves their offsets.
template <class V, class Shift>
void rekey(std::map<std::size_t, V>& map, const text::EditDelta& d, Shift&& shift) {
    std::size_t first = d.start_point.line, old_last = d.old_end_point.line;
    std::size_t new_last = d.new_end_point.line;
    std::map<std::size_t, V> out;
    for (auto& [line, value] : map) {
        if (line < first) {
            out.emplace_hint(out.end(), line, std::move(value));
        } else if (line > old_last) {
            shift(value);
            out.emplace_hint(out.end(), line - old_last + new_last, std::move(value));
        }
    }
    map = std::move(out);
}
} // namespace

// Brings the caches to the buffer's current revision. It must run before a cached list is read, as
// locate() and display_window() do, because the stored offsets belong to an exact revision.
void LineColumns::prepare(const text::Buffer& buffer, std::size_t tab) {
    std::uint64_t r = buffer.revision;
    // Columns and expanded text depend on the tab stops, so another tab width discards everything.
    if (tab != tab_width) {
        clear();
        tab_width = tab;
        revision = r;
        return;
    }
    if (r == revision)
        return;
    // The queue is trusted only when it holds every revision after ours, in order, up to the
    // buffer's: a reload or a whole-text replacement that skipped it must not leave stale offsets.
    const auto& queue = buffer.display_changes;
    // At revision 5 with the buffer at 8, the queue has to supply 6, 7 and 8; older entries in
    // front are skipped. The ends are compared first and the loop below looks for gaps.
    bool covered = r > revision && !queue.empty() && queue.front().revision <= revision + 1 &&
                   queue.back().revision == r;
    if (covered) {
        std::uint64_t expect = revision + 1;
        for (const auto& entry : queue) {
            if (entry.revision <= revision)
                continue;
            if (entry.revision != expect) {
                covered = false;
                break;
            }
            ++expect;
        }
    }
    if (!covered) {
        clear();
        revision = r;
        return;
    }
    // A line known to need no bidirectional layout keeps that through an edit when the text the
    // edit inserts needs none either: those texts (in the coordinates of the latest edit) are
    // checked once the queue is applied, instead of the whole line again.
    std::vector<std::pair<std::size_t, std::size_t>> inserted;
    bool track_inserted = true;
    for (const auto& entry : queue) {
        if (entry.revision <= revision)
            continue;
        // The edits of one entry ascend, so only texts from earlier entries move under them.
        const std::size_t earlier = inserted.size();
        // Every delta visits every earlier inserted text. When that product gets too large,
        // tracking is given up for the rest of the queue and all flags are forgotten, leaving the
        // lines unknown rather than wrongly plain.
        if (earlier * entry.deltas.size() > 100'000) {
            track_inserted = false;
            inserted.clear();
            needs_bidi.clear();
        }
        for (const auto& d : entry.deltas) {
            auto delta =
                static_cast<long long>(d.new_end_byte) - static_cast<long long>(d.old_end_byte);
            // Applies the byte change to an offset behind the edit: if an old end of 20 became 17,
            // offset 25 becomes 22. Signed arithmetic is needed because the change can be
            // negative.
            auto move = [delta](std::size_t& o) {
                o = static_cast<std::size_t>(static_cast<long long>(o) + delta);
            };
            // The edited line keeps its checkpoints before the edit: their text and the text
            // before them are unchanged, and so are their columns. One at the edit's start goes,
            // since what now follows it may join the cluster before it (a combining mark). The
            // ones after the edit keep their text after them, so they are shifted and left for
            // the next walk to settle (see `Checkpoint`).
            std::size_t first = d.start_point.line, old_last = d.old_end_point.line;
            std::size_t new_last = d.new_end_point.line;
            std::vector<Checkpoint> kept, after;
            // Copied before `kept` takes over the first line's list and before rekey() drops the
            // edited lines; when the edit stays within one line, both come from the same list.
            if (auto it = checkpoints.find(old_last);
                it != checkpoints.end() && !it->second.empty()) {
                // The first is the line's start, which the line's new list has anyway.
                for (const Checkpoint& c : std::span(it->second).subspan(1))
                    if (c.offset >= d.old_end_byte) {
                        Checkpoint moved = c;
                        move(moved.offset);
                        moved.verified = false;
                        // The columns within a group date from the same state of the line, so one
                        // shift can correct them all. The first checkpoint after this edit opens a
                        // group, and starts left by earlier edits are preserved.
                        moved.group_start = after.empty() || c.group_start;
                        after.push_back(moved);
                    }
            }
            if (auto it = checkpoints.find(first); it != checkpoints.end()) {
                kept = std::move(it->second);
                std::erase_if(kept, [&](const Checkpoint& c) { return c.offset >= d.start_byte; });
            }
            rekey(checkpoints, d, [&](std::vector<Checkpoint>& list) {
                for (auto& c : list)
                    move(c.offset);
            });
            if (!after.empty()) {
                // The edit now ends on another line than it starts: the checkpoints before it stay
                // with the first line, and those after it go to the last.
                if (first != new_last) {
                    if (kept.size() > 1)
                        checkpoints[first] = std::move(kept);
                    kept.clear();
                }
                // The line's start is the edit's end less its column in bytes: an end at byte 120
                // in column 5 gives 115.
                if (kept.empty())
                    kept.push_back({d.new_end_byte - d.new_end_point.column, 0});
                kept.insert(kept.end(), after.begin(), after.end());
                checkpoints[new_last] = std::move(kept);
            } else if (kept.size() > 1) {
                // A list of only the line start holds nothing a new one would not.
                checkpoints[first] = std::move(kept);
            }
            // The result is plain only if every replaced line is known to be. The flags are read
            // here, before rekey() removes them, and written back afterwards for the lines the
            // edit leaves, up to a span of 64.
            bool plain = track_inserted && new_last - first <= 64;
            for (std::size_t l = first; plain && l <= old_last; ++l) {
                auto it = needs_bidi.find(l);
                plain = it != needs_bidi.end() && !it->second;
            }
            rekey(needs_bidi, d, [](bool&) {});
            if (plain) {
                for (std::size_t l = first; l <= new_last; ++l)
                    needs_bidi[l] = false;
                inserted.emplace_back(d.start_byte, d.new_end_byte);
            }
            // Keeps earlier inserted ranges in current coordinates. One ending before the edit
            // stays and one starting after it moves; a range that touches it is merged: 10 to 20,
            // with 15 to 25 replaced by text ending at 18, becomes 10 to 18.
            for (std::size_t i = 0; track_inserted && i < earlier; ++i) {
                auto& [a, b] = inserted[i];
                if (b < d.start_byte)
                    continue;
                if (a > d.old_end_byte) {
                    move(a);
                    move(b);
                } else {
                    a = std::min(a, d.start_byte);
                    b = b > d.old_end_byte
                            ? static_cast<std::size_t>(static_cast<long long>(b) + delta)
                            : d.new_end_byte;
                }
            }
            rekey(bidi, d, [](SharedBidi&) {});
            // Only the window's bounds in the buffer move. Its text and edits count from the
            // window's own start and stay valid for later lines.
            rekey(windows, d, [&](std::vector<CachedDisplay>& list) {
                for (auto& w : list) {
                    move(w.start);
                    move(w.end);
                }
            });
        }
    }
    // All deltas are applied by now, so the ranges match buffer.text. If one of these texts needs
    // bidirectional layout, the flags of its lines are erased, not set, and the lines count as
    // unknown again.
    for (auto [a, b] : inserted)
        if (scan_needs_bidi(buffer.text, a, b)) {
            std::size_t last = buffer.text.line_of_offset(b);
            for (std::size_t l = buffer.text.line_of_offset(a); l <= last; ++l)
                needs_bidi.erase(l);
        }
    revision = r;
}

// Finds the cluster holding x, a buffer offset or a column depending on by_column, and returns its
// start in both measures. A target beyond the content gives the end of the line.
Located LineColumns::locate(const text::Buffer& buffer, std::size_t line, std::size_t x,
                            bool by_column, std::size_t tab) {
    tab = std::max<std::size_t>(tab, 1);
    prepare(buffer, tab);
    std::size_t line_start = buffer.line_start(line);
    std::size_t line_end = buffer.text.line_content_end(line);
    auto& list = checkpoints[line];
    if (list.empty())
        list.push_back({line_start, 0});
    for (;;) {
        // Only verified checkpoints answer; the walk settles the unverified ones it reaches.
        std::size_t v = static_cast<std::size_t>(
            std::partition_point(list.begin(), list.end(),
                                 [](const Checkpoint& c) { return c.verified; }) -
            list.begin());
        if (v == 0) {
            list.insert(list.begin(), {line_start, 0});
            v = 1;
        }
        // Only the first v checkpoints are searched; they form a verified prefix, and those behind
        // them may still carry columns from before an edit.
        auto it = std::upper_bound(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(v), x,
                                   [by_column](std::size_t value, const Checkpoint& c) {
                                       return value < (by_column ? c.column : c.offset);
                                   });
        Checkpoint from = it == list.begin() ? list.front() : *std::prev(it);
        std::size_t o = from.offset, c = from.column;
        // Offset of the last verified checkpoint. New ones are spaced from it, and tab_seen
        // describes only the text after it.
        std::size_t back = list[v - 1].offset;
        bool tab_seen = false, settled = false;
        RopeGraphemes clusters(buffer.text, o, line_end);
        while (auto g = clusters.next()) {
            std::size_t n = g->size();
            if (o == back)
                tab_seen = false;
            if (!by_column && o >= x)
                return {o, c};
            std::size_t w = grapheme_width(*g, c, tab);
            // A zero-width cluster cannot satisfy this, so a search by column passes over it to
            // the next cluster that covers x.
            if (by_column && c + w > x)
                return {o, c};
            if (!by_column && o + n > x)
                return {o, c};
            tab_seen = tab_seen || (n == 1 && (*g)[0] == '\t');
            o += n;
            c += w;
            // Unverified checkpoints the walk stepped over are not cluster starts any more.
            while (v < list.size() && list[v].offset < o) {
                // If the erased checkpoint opened a group, its successor takes over the mark;
                // otherwise it would be joined to the group before and corrected by the wrong
                // shift.
                bool starts = list[v].group_start;
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(v));
                if (v < list.size() && starts)
                    list[v].group_start = true;
            }
            if (v < list.size() && list[v].offset == o) {
                // Past here the text and its clusters are those of before the edit, so every
                // column of the group moves alike, unless a tab comes to a different stop.
                auto shift = static_cast<long long>(c) - static_cast<long long>(list[v].column);
                // With a tab width of 4, a shift of 4 leaves every later tab its width, while a
                // shift of 3 changes the distance to the next stop.
                bool realigned = shift % static_cast<long long>(tab) != 0;
                list[v] = {o, c, tab_seen, true, false};
                std::size_t k = v + 1;
                for (; k < list.size() && !list[k].group_start; ++k) {
                    if (realigned && list[k].tab_before)
                        break;
                    list[k].column =
                        static_cast<std::size_t>(static_cast<long long>(list[k].column) + shift);
                    list[k].verified = true;
                }
                // The loop stopped at a checkpoint with a tab before it, whose column cannot be
                // had by shifting. It and everything after it go, and later walks put new ones in
                // their place.
                if (k < list.size() && !list[k].group_start)
                    list.erase(list.begin() + static_cast<std::ptrdiff_t>(k), list.end());
                // More checkpoints are verified now, so the search starts again and may begin much
                // nearer to x.
                settled = true;
                break;
            }
            // On a long line a checkpoint is left at the first cluster boundary at least 1024
            // bytes after the last verified one, which bounds the walk for later searches in the
            // part already covered.
            if (o >= back + 1024) {
                list.insert(list.begin() + static_cast<std::ptrdiff_t>(v), {o, c, tab_seen});
                back = o;
                ++v;
                tab_seen = false;
            }
        }
        if (!settled)
            return {o, c};
    }
}

std::size_t LineColumns::closest_offset(const text::Buffer& buffer, std::size_t line,
                                        std::size_t tab, double x) {
    tab = std::max<std::size_t>(tab, 1);
    // Written as a negation so that NaN is also turned into 0, not just negative values.
    if (!(x > 0))
        x = 0;
    // Converting a double beyond the range of size_t is undefined, so large values are capped
    // first.
    std::size_t u = x >= static_cast<double>(std::numeric_limits<std::size_t>::max())
                        ? std::numeric_limits<std::size_t>::max()
                        : static_cast<std::size_t>(x);
    Located at = locate(buffer, line, u, true, tab);
    std::size_t line_end = buffer.text.line_content_end(line);
    if (at.offset >= line_end)
        return at.offset;
    RopeGraphemes clusters(buffer.text, at.offset, line_end);
    auto g = clusters.next();
    if (!g)
        return at.offset;
    std::size_t w = grapheme_width(*g, at.column, tab);
    // Beyond the middle of the cluster the answer is the next one: for a cluster of width 2 at
    // column 4, x = 5 stays at its start and x = 5.5 goes to column 6.
    if (x - static_cast<double>(at.column) > static_cast<double>(w) * 0.5)
        return locate(buffer, line, at.column + w, true, tab).offset;
    return at.offset;
}

SharedDisplay LineColumns::display_window(const text::Buffer& buffer, std::size_t line,
                                          const DisplayWindow& w, std::size_t tab) {
    tab = std::max<std::size_t>(tab, 1);
    prepare(buffer, tab);
    auto& list = windows[line];
    // The bounds, the starting column and the direction must all agree: the column decides how
    // wide the tabs are, and the direction decides the control characters around the text.
    for (const auto& cached : list)
        if (cached.start == w.start && cached.end == w.end && cached.column == w.column &&
            cached.rtl == w.rtl)
            return cached.text;
    DisplayBuilder builder(tab, w.column, LONG_LINE_BYTES);
    RopeGraphemes clusters(buffer.text, w.start, std::max(w.start, w.end));
    while (auto g = clusters.next())
        builder.add(*g);
    DisplayText out = std::move(builder).finish();
    // Tests whether a direction is given at all, not which one: both values wrap the text in an
    // override, and only a window without a direction is left bare.
    if (w.rtl) {
        std::size_t n = out.text.size();
        for (auto& e : out.edits) {
            // The opening control character takes three bytes in UTF-8, so every display range
            // moves by 3 to make room for it.
            e.display_start += 3;
            e.display_end += 3;
        }
        // An edit with an empty source range stands for the opening character: display offsets 0
        // to 2 map to source 0, and source 0 to display 3 when no other edit starts there.
        out.edits.insert(out.edits.begin(), DisplayEdit{0, 0, 0, 3});
        // U+202E forces right to left and U+202D left to right; U+202C at the end closes the
        // override.
        out.text.insert(0, *w.rtl ? "\xE2\x80\xAE" : "\xE2\x80\xAD");
        out.text.append("\xE2\x80\xAC");
        std::size_t l = w.end > w.start ? w.end - w.start : 0;
        // n was taken before the insertions, so the closing character occupies n + 3 to n + 6. Its
        // edit maps those bytes to the end of the window's source.
        out.edits.push_back({l, l, n + 3, n + 6});
        out.prefix_len = 3;
    }
    auto shared = std::make_shared<const DisplayText>(std::move(out));
    list.push_back({shared, w.start, w.end, w.column, w.rtl});
    return shared;
}

// Keeps windows by line and bounds alone, so versions that differ only in column or direction stay
// together. A display text still held by a caller outlives its removal here, as it is shared.
void LineColumns::prune_windows(const std::vector<WindowKey>& keep) {
    for (auto it = windows.begin(); it != windows.end();) {
        auto& list = it->second;
        std::erase_if(list, [&](const CachedDisplay& c) {
            return std::none_of(keep.begin(), keep.end(), [&](const WindowKey& k) {
                return k.line == it->first && k.start == c.start && k.end == c.end;
            });
        });
        it = list.empty() ? windows.erase(it) : std::next(it);
    }
}

std::size_t visual_column(const BidiLayout& layout, std::size_t offset, std::size_t column) {
    if (layout.runs.empty())
        return column;
    const auto& order = layout.logical_order;
    // The runs are searched through logical_order, which lists their indexes by start offset, to
    // find the last run starting at or before the offset.
    auto it =
        std::upper_bound(order.begin(), order.end(), offset,
                         [&](std::size_t v, std::size_t i) { return v < layout.runs[i].start; });
    const BidiRun& run = layout.runs[it == order.begin() ? order.front() : *std::prev(it)];
    std::size_t into = column > run.column_start ? column - run.column_start : 0;
    // A right-to-left run counts back from its right edge: with column_start 5 and visual columns
    // 5 to 9, column 6 is shown at 8, where a left-to-right run would give 6.
    if (run.rtl)
        return run.visual_end >= into ? run.visual_end - into : 0;
    return run.visual_start + into;
}

std::size_t offset_at_visual(LineColumns& columns, const text::Buffer& buffer, std::size_t line,
                             const BidiLayout& layout, double x, std::size_t tab) {
    std::size_t line_start = buffer.line_start(line);
    if (layout.runs.empty())
        return line_start;
    // Takes the first run whose right edge lies beyond x, and the last run when x is past them
    // all.
    const BidiRun* run = &layout.runs.back();
    for (const auto& r : layout.runs)
        if (static_cast<double>(r.visual_end) > x) {
            run = &r;
            break;
        }
    double width = static_cast<double>(run->visual_end - run->visual_start);
    double u = std::clamp(x - static_cast<double>(run->visual_start), 0.0, width);
    // Turns the distance from the run's left edge into a logical column, undoing visual_column():
    // for a right-to-left run with columns and visual columns 5 to 9, x = 8 gives u = 3 and column
    // 6.
    double target = run->rtl ? static_cast<double>(run->column_end) - u
                             : static_cast<double>(run->column_start) + u;
    std::size_t o = columns.closest_offset(buffer, line, tab, target);
    // Rounding to the nearest cluster can step over the run's edge into text shown elsewhere, so
    // the result is held within the run, whose bounds count from the line's start.
    return std::clamp(o, line_start + run->start, line_start + run->end);
}

} // namespace kiv::editor::display
