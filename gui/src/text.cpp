#include "gui/text.h"
#include "base/utf8.h"
#include "gui/window.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

namespace gui {

// ---- UTF helpers ----

char32_t decode_utf8(std::string_view s, size_t& i) {
    kiv::text::utf8::Decoded d = kiv::text::utf8::decode_lossy_per_byte(s, i);
    i += d.length;
    return d.code_point;
}

size_t utf16_len(std::string_view s) {
    return utf16_offset(s, s.size());
}

size_t utf16_offset(std::string_view s, size_t u8) {
    size_t i = 0, n = 0;
    u8 = std::min(u8, s.size());
    while (i < u8) {
        char32_t c = decode_utf8(s, i);
        n += c >= 0x10000 ? 2 : 1;
    }
    return n;
}

size_t utf8_offset(std::string_view s, size_t u16) {
    size_t i = 0, n = 0;
    while (i < s.size() && n < u16) {
        size_t before = i;
        char32_t c = decode_utf8(s, i);
        n += c >= 0x10000 ? 2 : 1;
        if (n > u16)
            return before;
    }
    return i;
}

bool is_wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115f) || (c >= 0x2e80 && c <= 0x303e) ||
           (c >= 0x3041 && c <= 0x33ff) || (c >= 0x3400 && c <= 0x4dbf) ||
           (c >= 0x4e00 && c <= 0x9fff) || (c >= 0xa000 && c <= 0xa4cf) ||
           (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xf900 && c <= 0xfaff) ||
           (c >= 0xfe30 && c <= 0xfe4f) || (c >= 0xff00 && c <= 0xff60) ||
           (c >= 0xffe0 && c <= 0xffe6) || (c >= 0x1f300 && c <= 0x1f64f) ||
           (c >= 0x1f900 && c <= 0x1f9ff) || (c >= 0x20000 && c <= 0x3fffd);
}

bool is_zero_width(char32_t c) {
    return (c >= 0x0300 && c <= 0x036f) || (c >= 0x1ab0 && c <= 0x1aff) ||
           (c >= 0x1dc0 && c <= 0x1dff) || (c >= 0x20d0 && c <= 0x20ff) ||
           (c >= 0xfe20 && c <= 0xfe2f) || c == 0x200b || c == 0x200c || c == 0x200d ||
           c == 0x2060 || c == 0xfeff || (c >= 0xfe00 && c <= 0xfe0f) ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

static bool is_space(char32_t c) {
    return c == ' ' || c == '\t' || c == 0x3000;
}

// One character break iterator per thread: opening one costs far more than the texts of a
// frame's rows take to walk.
struct ClusterIterator {
    UText* text = nullptr;
    UBreakIterator* breaks = nullptr;
    ~ClusterIterator() {
        if (breaks)
            ubrk_close(breaks);
        if (text)
            utext_close(text);
    }
};

std::vector<size_t> grapheme_boundaries(std::string_view text) {
    std::vector<size_t> out;
    // ASCII is one cluster per byte but for CR LF, which is one.
    if (std::all_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 0x80; })) {
        out.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
                out.push_back(i + 1);
        return out;
    }
    thread_local ClusterIterator it;
    UErrorCode status = U_ZERO_ERROR;
    it.text = utext_openUTF8(it.text, text.data(), int64_t(text.size()), &status);
    if (U_SUCCESS(status) && !it.breaks)
        it.breaks = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_SUCCESS(status) && it.breaks)
        ubrk_setUText(it.breaks, it.text, &status);
    if (!it.breaks || U_FAILURE(status)) {
        // Without ICU's data, fall back to code points that carry width.
        for (size_t i = 0; i < text.size();) {
            decode_utf8(text, i);
            while (i < text.size()) {
                size_t k = i;
                if (!is_zero_width(decode_utf8(text, k)))
                    break;
                i = k;
            }
            out.push_back(i);
        }
    } else {
        for (int32_t b = ubrk_next(it.breaks); b != UBRK_DONE; b = ubrk_next(it.breaks))
            out.push_back(size_t(b));
    }
    return out;
}

// ---- ShapedLine ----

float ShapedLine::x_of_index(size_t i) const {
    for (auto& r : data_->runs)
        for (auto& g : r.glyphs)
            if (g.index >= i)
                return g.x;
    return data_->width;
}

size_t ShapedLine::nearest_index(float x) const {
    // Boundaries: each glyph's start, then the end of the line.
    float best_d = INFINITY;
    size_t best = len();
    for (auto& r : data_->runs)
        for (auto& g : r.glyphs) {
            float d = std::abs(g.x - x);
            if (d < best_d) {
                best_d = d;
                best = g.index;
            }
        }
    if (std::abs(data_->width - x) < best_d)
        best = len();
    return best;
}

std::optional<size_t> ShapedLine::index_at(float x) const {
    if (x < 0)
        return std::nullopt;
    std::vector<const Glyph*> all;
    for (auto& r : data_->runs)
        for (auto& g : r.glyphs)
            all.push_back(&g);
    for (size_t k = 0; k < all.size(); ++k) {
        float end = k + 1 < all.size() ? all[k + 1]->x : data_->width;
        if (x >= all[k]->x && x < end)
            return all[k]->index;
    }
    return std::nullopt;
}

Result<void> ShapedLine::paint(Point origin, float line_height, Window& window) const {
    auto& d = *data_;
    float baseline = origin.y + (line_height - d.ascent - d.descent) / 2 + d.ascent;
    // Backgrounds first so glyphs sit on top of them.
    float run_start = 0;
    for (auto& r : d.runs) {
        if (r.background && !r.glyphs.empty()) {
            float x0 = r.glyphs.front().x;
            window.paint_box(BoxPaint{
                {{origin.x + x0, origin.y}, {r.end_x - x0, line_height}}, {}, *r.background});
        }
        run_start = r.end_x;
    }
    (void)run_start;
    for (auto& r : d.runs) {
        if (r.glyphs.empty())
            continue;
        GlyphRun g;
        g.origin = {origin.x, baseline};
        g.font = r.font;
        g.size = d.font_size;
        g.color = r.color;
        g.glyphs = r.glyphs;
        size_t lo = SIZE_MAX, hi = 0;
        for (auto& gl : r.glyphs) {
            lo = std::min(lo, gl.index);
            hi = std::max(hi, gl.index);
        }
        size_t end = hi;
        decode_utf8(d.text.view(), end);
        g.text = std::string(d.text.view().substr(lo, end - lo));
        window.paint_glyphs(std::move(g));
        float x0 = r.glyphs.front().x, w = r.end_x - x0;
        if (r.underline)
            window.paint_underline({origin.x + x0, baseline + d.metrics.underline_position}, w,
                                   *r.underline, r.color);
        if (r.strike) {
            UnderlineStyle u{r.strike->thickness, r.strike->color, false};
            window.paint_underline({origin.x + x0, baseline - d.metrics.strike_position}, w, u,
                                   r.color);
        }
    }
    return {};
}

// ---- TextSystem ----

static std::atomic<uint64_t> next_identity{1};

TextSystem::TextSystem(PlatformText& p) : platform_(p), identity_(next_identity++) {}

Result<void> TextSystem::add_fonts(std::span<const std::span<const std::byte>> fonts) {
    current_.clear();
    previous_.clear();
    // Text shaped before may take other faces now: caches keyed on the identity start again.
    identity_ = next_identity++;
    return platform_.add_fonts(fonts);
}

FontId TextSystem::resolve(const Font& f) {
    return platform_.resolve(f);
}
std::string TextSystem::resolved_family(const Font& f) {
    return platform_.family(resolve(f));
}
FontMetrics TextSystem::metrics(FontId id, float size) {
    return platform_.metrics(id, size);
}
Result<float> TextSystem::advance(FontId id, float size, char32_t c) {
    return platform_.advance(id, size, c);
}

size_t TextSystem::KeyHash::operator()(const KeyView& k) const {
    size_t h = std::hash<std::string_view>()(k.text) ^ (std::hash<float>()(k.size) << 1);
    for (auto& r : k.runs)
        h = h * 31 + r.len * 7 + r.font.weight + size_t(r.color.l * 1000);
    return h;
}

bool TextSystem::KeyEq::same(const KeyView& a, const KeyView& b) {
    return a.size == b.size && a.text == b.text &&
           std::equal(a.runs.begin(), a.runs.end(), b.runs.begin(), b.runs.end());
}

void TextSystem::platform_runs(std::string_view text, std::span<const TextRun> runs,
                               std::vector<PlatformRun>& out, std::vector<FontId>& fonts) {
    size_t covered = 0;
    for (auto& r : runs) {
        FontId f = resolve(r.font);
        size_t len = std::min(r.len, text.size() - covered);
        out.push_back({len, f});
        fonts.push_back(f);
        covered += len;
    }
    if (covered < text.size()) { // runs shorter than the text: the rest in the last style
        FontId f = runs.empty() ? resolve(Font{}) : fonts.back();
        out.push_back({text.size() - covered, f});
        fonts.push_back(f);
    }
}

void TextSystem::shape_ahead(std::span<const Ahead> lines, float size) {
    std::vector<std::vector<PlatformRun>> pruns;
    std::vector<PlatformText::Ahead> ahead;
    std::vector<FontId> fonts;
    pruns.reserve(lines.size());
    for (const Ahead& l : lines) {
        KeyView probe{l.text, size, l.runs};
        if (current_.contains(probe) || previous_.contains(probe))
            continue;
        pruns.emplace_back();
        fonts.clear();
        platform_runs(l.text, l.runs, pruns.back(), fonts);
        ahead.push_back({l.text, pruns.back()});
    }
    if (!ahead.empty())
        platform_.shape_ahead(ahead, size);
}

ShapedLine TextSystem::shape_line(const SharedText& text, float size,
                                  std::span<const TextRun> runs) {
    KeyView probe{text.view(), size, runs};
    if (auto it = current_.find(probe); it != current_.end())
        return it->second;
    auto key = [&] { return Key{text, size, std::vector<TextRun>(runs.begin(), runs.end())}; };
    if (auto it = previous_.find(probe); it != previous_.end()) {
        // Used again: the entry moves to this frame's cache as it is, key and all.
        auto node = previous_.extract(it);
        ShapedLine line = node.mapped();
        current_.insert(std::move(node));
        return line;
    }
    std::vector<PlatformRun> pruns;
    std::vector<FontId> fonts;
    platform_runs(text.view(), runs, pruns, fonts);
    auto shaped = platform_.shape(text.view(), size, pruns);
    auto d = std::make_shared<ShapedLine::Data>();
    d->text = text;
    d->font_size = size;
    d->width = shaped.width;
    FontId first = fonts.empty() ? resolve(Font{}) : fonts.front();
    d->metrics = metrics(first, size);
    d->ascent = d->metrics.ascent;
    d->descent = d->metrics.descent;
    for (FontId f : fonts) {
        auto m = metrics(f, size);
        d->ascent = std::max(d->ascent, m.ascent);
        d->descent = std::max(d->descent, m.descent);
    }
    // Re-split the backend's glyphs by our styled runs (the backend may merge or reorder).
    std::vector<size_t> run_ends;
    size_t acc = 0;
    for (auto& r : pruns)
        run_ends.push_back(acc += r.len);
    auto style_of = [&](size_t byte) {
        size_t k = 0;
        while (k + 1 < run_ends.size() && byte >= run_ends[k])
            ++k;
        return k;
    };
    size_t glyph_count = 0;
    for (auto& r : shaped.runs)
        glyph_count += r.glyphs.size();
    std::vector<Glyph> glyphs;
    std::vector<FontId> glyph_fonts;
    glyphs.reserve(glyph_count);
    glyph_fonts.reserve(glyph_count);
    for (auto& r : shaped.runs)
        for (auto& g : r.glyphs) {
            glyphs.push_back(g);
            glyph_fonts.push_back(r.font);
        }
    // A new run starts where the font or the style changes; each run's glyphs are copied at once.
    size_t start = 0, style = 0;
    for (size_t k = 0; k <= glyphs.size(); ++k) {
        const size_t s = k < glyphs.size() ? style_of(glyphs[k].index) : 0;
        if (k > 0 && k < glyphs.size() && glyph_fonts[k] == glyph_fonts[start] && s == style)
            continue;
        if (k > 0) {
            ShapedRun sr;
            sr.font = glyph_fonts[start];
            if (style < runs.size()) {
                sr.color = runs[style].color;
                sr.background = runs[style].background;
                sr.underline = runs[style].underline;
                sr.strike = runs[style].strike;
            } else if (!runs.empty()) {
                sr.color = runs.back().color;
            }
            sr.glyphs.assign(glyphs.begin() + long(start), glyphs.begin() + long(k));
            d->runs.push_back(std::move(sr));
        }
        start = k;
        style = s;
    }
    for (size_t k = 0; k < d->runs.size(); ++k) {
        float end = d->width;
        if (k + 1 < d->runs.size())
            end = d->runs[k + 1].glyphs.front().x;
        d->runs[k].end_x = end;
    }
    ShapedLine line(std::move(d));
    current_.emplace(key(), line);
    return line;
}

void TextSystem::end_frame() {
    previous_ = std::move(current_);
    current_.clear();
}

namespace {

// Where rows of `text` start (after the first) at `width`, each character measured in the font of
// its run, so a code span in a wider font wraps where it ends rather than where the first run's
// font would put it.
std::vector<size_t> wrap_runs(TextSystem& ts, std::string_view text, std::span<const TextRun> runs,
                              float size, float width) {
    std::vector<size_t> rows;
    // The font of each run, and the run the walk is in (clusters come in order).
    struct RunFont {
        Font requested;
        FontId font;
        size_t end;
        // Long texts are mostly ASCII: their advances are looked up once per wrap and font,
        // not per character.
        std::array<float, 128> ascii;
    };
    std::vector<RunFont> fonts;
    size_t run_end = 0;
    for (const TextRun& r : runs) {
        run_end += r.len;
        if (!fonts.empty() && fonts.back().requested == r.font) {
            fonts.back().end = run_end;
            continue;
        }
        fonts.push_back({r.font, ts.resolve(r.font), run_end, {}});
        fonts.back().ascii.fill(-1);
    }
    if (fonts.empty()) {
        fonts.push_back({Font{}, ts.resolve(Font{}), text.size(), {}});
        fonts.back().ascii.fill(-1);
    }
    size_t current = 0;
    auto advance_at = [&](size_t at, char32_t d) {
        while (current + 1 < fonts.size() && at >= fonts[current].end)
            ++current;
        RunFont& rf = fonts[current];
        if (d >= 128)
            return ts.advance(rf.font, size, d).value_or(0);
        float& a = rf.ascii[d];
        if (a < 0)
            a = ts.advance(rf.font, size, d).value_or(0);
        return a;
    };
    size_t row = 0, last_break = 0;
    float x = 0;
    std::vector<std::pair<size_t, float>> row_clusters; // (start byte, advance) since the row start
    size_t start = 0;
    for (size_t end : grapheme_boundaries(text)) {
        char32_t c;
        float adv = 0;
        if (end == start + 1 && (unsigned char)text[start] < 0x80) {
            c = (unsigned char)text[start];
            adv = advance_at(start, c);
        } else {
            size_t i = start;
            c = decode_utf8(text, i);
            for (size_t k = start; k < end;) {
                char32_t d = decode_utf8(text, k);
                if (!is_zero_width(d))
                    adv += advance_at(start, d);
            }
        }
        if (c == '\n' || c == '\r') {
            rows.push_back(end);
            row = last_break = end;
            x = 0;
            row_clusters.clear();
            start = end;
            continue;
        }
        bool wide = is_wide(c);
        if (wide && start > row)
            last_break = start; // a break is allowed before a wide character
        if (!is_space(c) && x + adv > width && start > row) {
            // Break after the last space if the row has one, else split the word before this
            // cluster.
            size_t at = last_break > row ? last_break : start;
            rows.push_back(at);
            row = at;
            last_break = row;
            x = 0;
            // The clusters from `at` on move to the new row.
            auto kept = std::find_if(row_clusters.begin(), row_clusters.end(),
                                     [&](const auto& cl) { return cl.first >= at; });
            row_clusters.erase(row_clusters.begin(), kept);
            for (const auto& cl : row_clusters)
                x += cl.second;
        }
        row_clusters.push_back({start, adv});
        x += adv;
        if (is_space(c) || wide)
            last_break = end; // after whitespace or a wide character
        start = end;
    }
    return rows;
}

} // namespace

std::vector<size_t> TextSystem::wrap(std::string_view text, const Font& font, float size,
                                     float width) {
    const TextRun run{text.size(), font, {}, {}, {}, {}};
    return wrap_runs(*this, text, std::span<const TextRun>(&run, 1), size, width);
}

std::vector<TextRun> slice_runs(std::span<const TextRun> runs, size_t start, size_t len) {
    std::vector<TextRun> out;
    size_t pos = 0, end = start + len;
    for (auto& r : runs) {
        size_t rs = pos, re = pos + r.len;
        if (rs >= end)
            break; // this and the rest start past the slice
        pos = re;
        size_t s = std::max(rs, start), e = std::min(re, end);
        if (e > s) {
            TextRun x = r;
            x.len = e - s;
            out.push_back(std::move(x));
        }
    }
    if (out.empty() && !runs.empty()) {
        TextRun x = runs.back();
        x.len = len;
        out.push_back(std::move(x));
    }
    return out;
}

static std::string_view trim_newline(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

ShapedLine TextSystem::shape_truncated(const SharedText& text, float size,
                                       std::span<const TextRun> runs, float width, bool force) {
    ShapedLine full = shape_line(text, size, runs);
    if (!force && full.width() <= width + 0.01f)
        return full;
    static const std::string ellipsis = "…";
    FontId f = runs.empty() ? resolve(Font{}) : resolve(runs.back().font);
    float ew = advance(f, size, U'…').value_or(0);
    // The longest prefix ending at a grapheme boundary that leaves room for the ellipsis.
    size_t cut = 0;
    std::string_view v = text.view();
    for (size_t end : grapheme_boundaries(v)) {
        if (full.x_of_index(end) + ew > width + 0.01f)
            break;
        cut = end;
    }
    std::string s(v.substr(0, cut));
    s += ellipsis;
    auto r = slice_runs(runs, 0, cut);
    if (r.empty() && !runs.empty()) {
        r.push_back(runs.front());
        r.back().len = 0;
    }
    if (!r.empty())
        r.back().len += ellipsis.size();
    return shape_line(SharedText(std::move(s)), size, r);
}

std::vector<ShapedLine> TextSystem::shape_wrapped(const SharedText& text, float size,
                                                  std::span<const TextRun> runs,
                                                  std::optional<float> width,
                                                  std::optional<int> max_lines) {
    std::vector<ShapedLine> out;
    const bool one_line = text.view().find('\n') == std::string_view::npos;
    // The common case: one line that fits needs no wrapping pass.
    auto fits_whole = [&] {
        ShapedLine whole = shape_line(text, size, runs);
        if (width && whole.width() > *width + 0.01f)
            return false;
        out.push_back(std::move(whole));
        return true;
    };
    // Every two rows of a wrap hold more than the width in advances, so a text of four rows or
    // more is over twice as wide as its box and no shaping makes it fit on one line: a long one
    // is wrapped first and shaped whole only when it may fit.
    constexpr size_t long_text = 4096;
    const bool wrap_first = width && text.size() >= long_text;
    if (one_line && !wrap_first && fits_whole())
        return out;
    std::vector<size_t> starts{0};
    if (width) {
        auto rows = wrap_runs(*this, text.view(), runs, size, *width);
        if (one_line && wrap_first && rows.size() < 3 && fits_whole())
            return out;
        starts.insert(starts.end(), rows.begin(), rows.end());
    } else {
        for (size_t k = 0; k < text.size(); ++k)
            if (text.view()[k] == '\n')
                starts.push_back(k + 1);
    }
    // Rows come in order: the runs before a row are passed over once, not again for every row.
    size_t run_k = 0, run_at = 0;
    auto seek = [&](size_t s) {
        while (run_k + 1 < runs.size() && run_at + runs[run_k].len <= s)
            run_at += runs[run_k++].len;
    };
    auto row_runs = [&](size_t s, size_t len) {
        seek(s);
        return slice_runs(runs.subspan(std::min(run_k, runs.size())), s - run_at, len);
    };
    // Rows of the same text inside the same run shape the same: narrow widths of long text give
    // many short rows that repeat, shaped once here rather than sliced and looked up each time.
    struct SameRow {
        std::string_view text;
        size_t run;
        bool operator==(const SameRow&) const = default;
    };
    struct SameRowHash {
        size_t operator()(const SameRow& k) const {
            return std::hash<std::string_view>()(k.text) * 31 + k.run;
        }
    };
    std::unordered_map<SameRow, ShapedLine, SameRowHash> same_rows;
    for (size_t r = 0; r < starts.size(); ++r) {
        size_t s = starts[r], e = r + 1 < starts.size() ? starts[r + 1] : text.size();
        std::string_view row = trim_newline(text.view().substr(s, e - s));
        bool cut = max_lines && int(r) + 1 == *max_lines && r + 1 < starts.size();
        seek(s);
        const bool in_one_run =
            runs.empty() || (run_at <= s && s + row.size() <= run_at + runs[run_k].len);
        if (in_one_run && !cut) {
            const SameRow key{row, run_k};
            if (auto it = same_rows.find(key); it != same_rows.end()) {
                out.push_back(it->second);
            } else {
                out.push_back(
                    shape_line(SharedText(std::string(row)), size, row_runs(s, row.size())));
                same_rows.emplace(key, out.back());
            }
            if (max_lines && int(out.size()) >= *max_lines)
                break;
            continue;
        }
        auto rr = row_runs(s, row.size());
        if (cut) {
            std::string t(row);
            while (!t.empty() && t.back() == ' ')
                t.pop_back(); // hanging whitespace goes before the ellipsis
            auto base = row_runs(s, t.size());
            out.push_back(
                shape_truncated(SharedText(t), size, base, width.value_or(INFINITY), true));
            break;
        }
        out.push_back(shape_line(SharedText(std::string(row)), size, rr));
        if (max_lines && int(out.size()) >= *max_lines)
            break;
    }
    return out;
}

} // namespace gui
