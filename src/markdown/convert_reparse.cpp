#include "markdown/convert_internal.h"
#include "markdown/convert_scan.h"

#include <algorithm>
#include <cstring>

namespace kiv::markdown::render {

namespace {

// The parse of an edited text is confined to this many bytes; a larger change parses it all.
constexpr std::size_t MAX_REPARSE_REGION = 512 * 1024;
// How many handles ahead a walk that copies kept blocks asks for their reference counts.
constexpr std::size_t PREFETCH_AHEAD = 16;

// Whether both texts have the same front matter, or neither has any; footnotes, numbered over
// the whole document, and unordered block lines rule a partial parse out as well.
bool reparse_allowed(const Doc& old_doc, std::string_view old_text, std::string_view new_text,
                     const std::optional<FrontMatterSplit>& old_front) {
    const auto& ranges = old_doc.block_lines;
    if (ranges.empty() || ranges.size() != old_doc.blocks.size())
        return false;
    if (holds(old_text, "[^") || holds(new_text, "[^"))
        return false;
    const std::optional<FrontMatterSplit> new_front = split_front_matter(new_text);
    if (old_front.has_value() != new_front.has_value())
        return false;
    if (old_front &&
        (old_front->content != new_front->content || old_front->last_line != new_front->last_line ||
         old_front->body_start != new_front->body_start))
        return false;
    for (std::size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first < ranges[i - 1].first)
            return false;
    return true;
}

// The old text's lines to parse again: [first_line, end_line), the top-level blocks
// [first_block, end_block) they replace, and their bytes.
struct Region {
    std::size_t first_block = 0, end_block = 0;
    std::size_t first_line = 0, end_line = 0;
    bool before_tail = false; // ends before the trailing definitions and blank lines
    bool to_end = false;
    std::size_t old_start = 0, old_end = 0;
};

std::optional<Region> find_region(const Doc& old_doc, const LineIndex& lines, std::size_t body_line,
                                  bool front, std::size_t prefix, std::size_t suffix) {
    const auto& ranges = old_doc.block_lines;
    const std::size_t first_changed = lines.line_of(prefix);
    const std::size_t last_changed = lines.line_of(lines.text.size() - suffix);
    Region r;
    // The region starts where a top-level node starts on an unchanged line (the parser's state is
    // fresh there in both texts), or right after the front matter.
    r.first_block = front ? 1 : 0;
    r.first_line = body_line;
    for (std::size_t i = r.first_block; i < ranges.size(); ++i) {
        const std::size_t l = ranges[i].first;
        if (l >= first_changed || l < body_line)
            break;
        if (i == r.first_block || l != ranges[i - 1].first) {
            r.first_line = l;
            r.first_block = i;
        }
    }
    // It ends before the first top-level node that starts after the last changed line.
    r.end_block = r.first_block;
    while (r.end_block < ranges.size() && ranges[r.end_block].first <= last_changed)
        ++r.end_block;
    // After the last block only definitions and blank lines follow: the region stops before
    // them unless the change lies there.
    r.end_line = lines.count();
    if (r.end_block < ranges.size()) {
        r.end_line = ranges[r.end_block].first;
        if (r.end_line >= lines.count())
            return std::nullopt;
    } else if (r.first_block < ranges.size()) {
        std::size_t tail = 0;
        for (std::size_t i = r.first_block; i < ranges.size(); ++i)
            tail = std::max<std::size_t>(tail, ranges[i].second + 1);
        if (tail > last_changed && tail < lines.count()) {
            r.end_line = tail;
            r.before_tail = true;
        }
    }
    r.to_end = r.end_line == lines.count();
    r.old_start = r.first_line < lines.count() ? lines.starts[r.first_line] : 0;
    r.old_end = r.to_end ? lines.text.size() : lines.starts[r.end_line];
    if (r.old_end < lines.text.size() - suffix || r.old_start > prefix)
        return std::nullopt;
    return r;
}

// The definitions outside the region, as the top-level gaps that hold them, for the region's
// parse to see; none when one may lie inside a block (a container or a paragraph), which is not
// taken apart here.
std::optional<std::string> outside_definitions(const Doc& old_doc, const LineIndex& lines,
                                               const Region& r, std::size_t body_line, bool front) {
    // Every line looked at below is one with "]:" in it: a text without any has nothing to add.
    if (!may_define(lines.text))
        return std::string();
    const auto& ranges = old_doc.block_lines;
    std::string source;
    auto in_region = [&](std::size_t l) { return l >= r.first_line && l < r.end_line; };
    auto add_gap = [&](std::size_t from, std::size_t to) {
        if (from >= to || in_region(from))
            return;
        bool defines = false;
        for (std::size_t l = from; l < to && !defines; ++l)
            defines = may_define(lines.line(l));
        if (!defines)
            return;
        lines.append(from, to, source);
        source += '\n';
    };
    std::size_t next_line = body_line;
    for (std::size_t i = front ? 1 : 0; i < ranges.size(); ++i) {
        if (i > 0 && ranges[i] == ranges[i - 1])
            continue;
        const std::size_t first = ranges[i].first;
        const std::size_t last = std::min<std::size_t>(ranges[i].second, lines.count() - 1);
        add_gap(next_line, std::min(first, lines.count()));
        const bool code = old_doc.blocks[i].is<Code>() || old_doc.blocks[i].is<Mermaid>() ||
                          old_doc.blocks[i].is<LinkedCode>();
        if (!in_region(first) && !code)
            for (std::size_t l = first; l <= last; ++l)
                if (may_define(lines.line(l)))
                    return std::nullopt;
        next_line = std::max(next_line, last + 1);
    }
    add_gap(next_line, lines.count());
    return source;
}

} // namespace

std::size_t common_prefix(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i + 64 <= n && std::memcmp(a.data() + i, b.data() + i, 64) == 0)
        i += 64;
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

std::size_t common_suffix(std::string_view a, std::string_view b, std::size_t limit) {
    std::size_t i = 0;
    const char* ea = a.data() + a.size();
    const char* eb = b.data() + b.size();
    while (i + 64 <= limit && std::memcmp(ea - i - 64, eb - i - 64, 64) == 0)
        i += 64;
    while (i < limit && ea[-std::ptrdiff_t(i) - 1] == eb[-std::ptrdiff_t(i) - 1])
        ++i;
    return i;
}

std::optional<Doc> reparse_with_roots(const Doc& old_doc, std::string_view old_text,
                                      std::string_view new_text, HighlightCache& highlights,
                                      const std::vector<std::string>& roots, TextOrigin origin) {
    if (old_text == new_text && !old_doc.block_lines.empty() &&
        old_doc.block_lines.size() == old_doc.blocks.size())
        return old_doc;
    // A document cut at the limit ends in a note no source line holds.
    if (old_text.size() > MAX_CONVERTED_BYTES || new_text.size() > MAX_CONVERTED_BYTES)
        return std::nullopt;
    const std::optional<FrontMatterSplit> old_front = split_front_matter(old_text);
    if (!reparse_allowed(old_doc, old_text, new_text, old_front))
        return std::nullopt;
    const auto& ranges = old_doc.block_lines;

    const std::size_t prefix = common_prefix(old_text, new_text);
    const std::size_t suffix =
        common_suffix(old_text, new_text, std::min(old_text.size(), new_text.size()) - prefix);
    const LineIndex lines(old_text);
    const std::size_t body_line = old_front ? old_front->last_line + 1 : 0;
    const std::optional<Region> r =
        find_region(old_doc, lines, body_line, old_front.has_value(), prefix, suffix);
    if (!r)
        return std::nullopt;
    const std::size_t new_end = r->old_end + new_text.size() - old_text.size();
    const std::string_view old_region = old_text.substr(r->old_start, r->old_end - r->old_start);
    const std::string_view new_region = new_text.substr(r->old_start, new_end - r->old_start);
    if (new_region.size() > MAX_REPARSE_REGION)
        return std::nullopt;
    // A definition made or dropped inside the region changes links anywhere.
    if (holds(old_region, "]:") || holds(new_region, "]:"))
        return std::nullopt;
    std::optional<std::string> source =
        outside_definitions(old_doc, lines, *r, body_line, old_front.has_value());
    if (!source)
        return std::nullopt;

    const std::size_t lead = newlines(*source);
    source->append(new_region);
    if (!source->empty() && !source->ends_with('\n'))
        *source += '\n';
    const std::size_t limit = newlines(*source);
    // The line after the region shows whether the region left the parser fresh there.
    if (r->before_tail) {
        source->append(new_text.substr(new_end));
    } else if (!r->to_end) {
        std::string_view next = new_text.substr(new_end);
        const std::size_t eol = next.find('\n');
        source->append(next.substr(0, eol == std::string_view::npos ? next.size() : eol + 1));
    }
    const ParseArena::Scope arena;
    NodePtr root = parse_markdown(*source);
    if (!root || !parse_kept_to_region(root.get(), lead, limit, r->to_end || r->before_tail))
        return std::nullopt;
    for (std::size_t i = 0; i < ranges.size(); ++i)
        // Kept as it is, a block made from files could miss a change on disk a new parse shows.
        if ((i < r->first_block || i >= r->end_block) && old_doc.blocks[i].reads_files())
            return std::nullopt;

    Doc doc;
    doc.blocks.reserve(old_doc.blocks.size());
    doc.block_lines.reserve(ranges.size());
    auto prefetch = [&](std::size_t i, std::size_t end) {
        if (i + PREFETCH_AHEAD < end)
            old_doc.blocks[i + PREFETCH_AHEAD].prefetch();
    };
    for (std::size_t i = 0; i < r->first_block; ++i) {
        prefetch(i, r->first_block);
        doc.blocks.push_back(old_doc.blocks[i]);
        doc.block_lines.push_back(ranges[i]);
    }
    // Unsigned arithmetic wraps, so the offset may stand for a negative one: the lines kept all
    // lie at or after `lead`.
    Doc region;
    convert_tree(root.get(), *source, std::uint64_t(r->first_line) - std::uint64_t(lead), lead,
                 limit, highlights, roots, origin, region);
    for (std::size_t i = 0; i < region.blocks.size(); ++i) {
        doc.blocks.push_back(std::move(region.blocks[i]));
        doc.block_lines.push_back(region.block_lines[i]);
    }
    const std::int64_t delta =
        std::int64_t(newlines(new_region)) - std::int64_t(newlines(old_region));
    for (std::size_t i = r->end_block; i < ranges.size(); ++i) {
        prefetch(i, ranges.size());
        Block b = old_doc.blocks[i];
        b.shift_lines(delta);
        doc.blocks.push_back(std::move(b));
        doc.block_lines.push_back(
            {ranges[i].first + std::uint64_t(delta), ranges[i].second + std::uint64_t(delta)});
    }
    set_title(doc);
    return doc;
}

} // namespace kiv::markdown::render
