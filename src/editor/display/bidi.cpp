// The visual order of long lines with right-to-left text, from the Unicode bidirectional
// algorithm. Offsets stay UTF-8 bytes; the text is converted to UTF-16 only for ICU.
#include "base/utf8.h"
#include "editor/display/display.h"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <memory>

namespace kiv::editor::display {

bool needs_bidi_char(char32_t c) {
    if (c < 0x80)
        return false;
    switch (u_charDirection(static_cast<UChar32>(c))) {
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC:
    case U_ARABIC_NUMBER:
    case U_LEFT_TO_RIGHT_EMBEDDING:
    case U_RIGHT_TO_LEFT_EMBEDDING:
    case U_LEFT_TO_RIGHT_OVERRIDE:
    case U_RIGHT_TO_LEFT_OVERRIDE:
    case U_POP_DIRECTIONAL_FORMAT:
    case U_LEFT_TO_RIGHT_ISOLATE:
    case U_RIGHT_TO_LEFT_ISOLATE:
    case U_FIRST_STRONG_ISOLATE:
    case U_POP_DIRECTIONAL_ISOLATE:
        return true;
    default:
        return false;
    }
}

bool scan_needs_bidi(const text::Rope& rope, std::size_t start, std::size_t end) {
    if (start >= end)
        return false;
    auto cursor = rope.chunks(start);
    while (cursor.valid()) {
        text::Chunk chunk = cursor.chunk();
        std::size_t a = std::max(start, chunk.start), b = std::min(end, chunk.end());
        std::string_view s = chunk.text;
        for (std::size_t i = a - chunk.start; i < b - chunk.start;) {
            unsigned char byte = static_cast<unsigned char>(s[i]);
            if (byte < 0x80) {
                ++i;
                continue;
            }
            // Chunks never split a UTF-8 sequence, so the character is whole here.
            text::utf8::Decoded d = text::utf8::decode_lossy(s, i);
            i += d.length;
            if (needs_bidi_char(d.code_point))
                return true;
        }
        if (chunk.end() >= end || !cursor.next())
            break;
    }
    return false;
}

namespace {

struct BidiCloser {
    void operator()(UBiDi* b) const { ubidi_close(b); }
};
using BidiPtr = std::unique_ptr<UBiDi, BidiCloser>;

// A line in UTF-16 for ICU, with the UTF-8 offset of every UTF-16 index.
struct Utf16Line {
    std::vector<UChar> units;
    std::vector<std::size_t> to_u8;
    std::size_t text_units = 0; // the units of the line itself, without the added neutral
};

Utf16Line to_utf16(std::string_view text) {
    Utf16Line line;
    std::vector<UChar>& u16 = line.units;
    std::vector<std::size_t>& to_u8 = line.to_u8;
    u16.reserve(text.size());
    to_u8.reserve(text.size() + 1);
    bool explicit_formatting = false;
    for (std::size_t at = 0; at < text.size();) {
        text::utf8::Decoded d = text::utf8::decode_lossy(text, at);
        auto c = static_cast<UChar32>(d.code_point);
        explicit_formatting |= (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
        if (c > 0xFFFF) {
            u16.push_back(U16_LEAD(c));
            u16.push_back(U16_TRAIL(c));
            to_u8.push_back(at);
            to_u8.push_back(at);
        } else {
            u16.push_back(static_cast<UChar>(c));
            to_u8.push_back(at);
        }
        at += d.length;
    }
    to_u8.push_back(text.size());
    line.text_units = u16.size();
    // A neutral at the end makes ICU resolve numbers in a left-to-right paragraph to their own
    // level instead of taking its all-left-to-right shortcut; runs are clipped to the line. A
    // directional formatting character already rules the shortcut out, and the neutral would
    // fall inside an embedding, override or isolate the line leaves open and change how the
    // text before it resolves.
    if (!explicit_formatting) {
        u16.push_back(u' ');
        to_u8.push_back(text.size());
    }
    return line;
}

// Appends the runs of paragraph `p` in visual order; false when ICU fails and no further
// paragraph can be read.
bool append_paragraph_runs(UBiDi* para, int32_t p, const Utf16Line& line,
                           std::vector<BidiRun>& runs, UErrorCode& status) {
    int32_t p_start = 0, p_limit = 0;
    ubidi_getParagraphByIndex(para, p, &p_start, &p_limit, nullptr, &status);
    if (U_FAILURE(status) || p_limit <= p_start)
        return true;
    // Runs of equal level (ICU's own runs merge levels of one parity, and a line object
    // of only even levels reports one level), put into visual order by their levels.
    const UBiDiLevel* all_levels = ubidi_getLevels(para, &status);
    if (U_FAILURE(status) || !all_levels)
        return false;
    const UBiDiLevel* levels = all_levels + p_start;
    int32_t count = p_limit - p_start;
    struct Piece {
        int32_t from, to;
        UBiDiLevel level;
    };
    std::vector<Piece> pieces;
    for (int32_t i = 0; i < count;) {
        int32_t j = i + 1;
        while (j < count && levels[j] == levels[i])
            ++j;
        pieces.push_back({p_start + i, p_start + j, levels[i]});
        i = j;
    }
    std::vector<UBiDiLevel> piece_levels;
    for (const auto& piece : pieces)
        piece_levels.push_back(piece.level);
    std::vector<int32_t> visual(pieces.size());
    ubidi_reorderVisual(piece_levels.data(), static_cast<int32_t>(pieces.size()), visual.data());
    for (int32_t k : visual) {
        const Piece& piece = pieces[static_cast<std::size_t>(k)];
        std::size_t from = static_cast<std::size_t>(piece.from);
        std::size_t to = std::min(static_cast<std::size_t>(piece.to), line.text_units);
        if (from >= to)
            continue;
        BidiRun run;
        run.start = line.to_u8[from];
        run.end = line.to_u8[to];
        run.rtl = (piece.level & 1) == 1;
        runs.push_back(run);
    }
    return true;
}

// The runs of the line in visual order, byte offsets only; none when ICU fails at the start.
std::vector<BidiRun> visual_runs(const Utf16Line& line) {
    std::vector<BidiRun> runs;
    UErrorCode status = U_ZERO_ERROR;
    BidiPtr para(ubidi_open());
    if (para)
        ubidi_setPara(para.get(), line.units.data(), static_cast<int32_t>(line.units.size()),
                      UBIDI_DEFAULT_LTR, nullptr, &status);
    if (para && U_SUCCESS(status)) {
        int32_t paragraphs = ubidi_countParagraphs(para.get());
        for (int32_t p = 0; p < paragraphs; ++p)
            if (!append_paragraph_runs(para.get(), p, line, runs, status))
                break;
    }
    return runs;
}

// Fills in the runs' columns and visual positions: columns of every run boundary from one walk
// over rope[line_start, line_end), then the runs side by side.
void place_runs(std::vector<BidiRun>& runs, const text::Rope& rope, std::size_t line_start,
                std::size_t line_end, std::size_t tab) {
    std::vector<std::size_t> bounds;
    for (const auto& run : runs) {
        bounds.push_back(run.start);
        bounds.push_back(run.end);
    }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    std::vector<std::size_t> columns(bounds.size(), 0);
    {
        std::size_t offset = 0, column = 0, next = 0;
        RopeGraphemes clusters(rope, line_start, line_end);
        while (next < bounds.size() && bounds[next] <= offset)
            columns[next++] = column;
        while (next < bounds.size()) {
            auto g = clusters.next();
            if (!g)
                break;
            column += grapheme_width(*g, column, tab);
            offset += g->size();
            while (next < bounds.size() && bounds[next] <= offset)
                columns[next++] = column;
        }
        for (; next < bounds.size(); ++next)
            columns[next] = column;
    }
    auto column_of = [&](std::size_t offset) {
        auto it = std::lower_bound(bounds.begin(), bounds.end(), offset);
        return columns[static_cast<std::size_t>(it - bounds.begin())];
    };
    std::size_t x = 0;
    for (auto& run : runs) {
        run.column_start = column_of(run.start);
        run.column_end = std::max(column_of(run.end), run.column_start);
        run.visual_start = x;
        run.visual_end = x + (run.column_end - run.column_start);
        x = run.visual_end;
    }
}

// Indices into `runs` by start offset.
std::vector<std::size_t> logical_order(const std::vector<BidiRun>& runs) {
    std::vector<std::size_t> order(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return runs[a].start < runs[b].start; });
    return order;
}

} // namespace

SharedBidi LineColumns::bidi_layout(const text::Buffer& buffer, std::size_t line, std::size_t tab) {
    tab = std::max<std::size_t>(tab, 1);
    prepare(buffer, tab);
    std::size_t line_start = buffer.line_start(line);
    std::size_t line_end = buffer.text.line_content_end(line);
    auto flag = needs_bidi.find(line);
    if (flag == needs_bidi.end())
        flag = needs_bidi.emplace(line, scan_needs_bidi(buffer.text, line_start, line_end)).first;
    if (!flag->second)
        return nullptr;
    if (auto cached = bidi.find(line); cached != bidi.end())
        return cached->second;

    auto layout = std::make_shared<BidiLayout>();
    layout->runs = visual_runs(to_utf16(buffer.text.text_in(line_start, line_end)));
    place_runs(layout->runs, buffer.text, line_start, line_end, tab);
    layout->logical_order = logical_order(layout->runs);
    SharedBidi shared = std::move(layout);
    bidi[line] = shared;
    return shared;
}

} // namespace kiv::editor::display
