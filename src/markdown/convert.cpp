#include "markdown/convert.h"

#include "base/strings.h"
#include "markdown/convert_internal.h"

#include <algorithm>

namespace kiv::markdown::render {

namespace {

// A size in tenths of a megabyte: to the nearest, or rounded up or down.
enum class Round { Nearest, Up, Down };
std::uint64_t tenths_of_megabyte(std::size_t bytes, Round round) {
    constexpr std::uint64_t tenth = std::uint64_t{1} << 20;
    const std::uint64_t scaled = std::uint64_t(bytes) * 10;
    switch (round) {
    case Round::Up:
        return (scaled + tenth - 1) / tenth;
    case Round::Down:
        return scaled / tenth;
    case Round::Nearest:
        break;
    }
    return (scaled + tenth / 2) / tenth;
}

std::string megabytes(std::uint64_t tenths) {
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

// The note on a document cut to its first `shown` bytes of `whole`. Both sizes are rounded to
// the nearest tenth (a part under 0.05 MB up) unless that prints them equal: a document just over
// the limit must not read as the size of the part shown, so the whole then rounds up and, if still
// equal, the part down.
std::string first_part_note(std::size_t shown, std::size_t whole) {
    std::uint64_t part = tenths_of_megabyte(shown, Round::Nearest);
    if (part == 0) // a short line before a huge one: "0.0 MB" would read as nothing shown
        part = tenths_of_megabyte(shown, Round::Up);
    std::uint64_t all = tenths_of_megabyte(whole, Round::Nearest);
    if (all == part)
        all = tenths_of_megabyte(whole, Round::Up);
    if (all == part)
        part = tenths_of_megabyte(shown, Round::Down);
    return "Only the first " + megabytes(part) + " of this " + megabytes(all) +
           " document are shown: it is too large to preview whole.";
}

} // namespace

std::size_t converted_length(std::string_view text) {
    if (text.size() <= MAX_CONVERTED_BYTES)
        return text.size();
    const std::size_t eol = text.rfind('\n', MAX_CONVERTED_BYTES - 1);
    if (eol != std::string_view::npos)
        return eol + 1;
    return within(text, MAX_CONVERTED_BYTES);
}

std::optional<FrontMatterSplit> split_front_matter(std::string_view text) {
    std::string_view fence;
    if (text.starts_with("---"))
        fence = "---";
    else if (text.starts_with("+++"))
        fence = "+++";
    else
        return std::nullopt;
    std::size_t first_end = text.find('\n');
    if (first_end == std::string_view::npos || trim_end(text.substr(0, first_end)) != fence)
        return std::nullopt;
    std::size_t pos = first_end + 1;
    std::uint64_t line = 1;
    while (pos <= text.size()) {
        std::size_t eol = text.find('\n', pos);
        std::size_t end = eol == std::string_view::npos ? text.size() : eol;
        if (trim_end(text.substr(pos, end - pos)) == fence) {
            FrontMatterSplit split;
            split.content = std::string(text.substr(first_end + 1, pos - first_end - 1));
            split.last_line = line;
            split.body_start = eol == std::string_view::npos ? text.size() : eol + 1;
            return split;
        }
        if (eol == std::string_view::npos)
            break;
        pos = eol + 1;
        ++line;
    }
    return std::nullopt;
}

namespace {

// The conversion of a text within the size limit.
Doc parse_within_limit(std::string_view text, HighlightCache& highlights,
                       const std::vector<std::string>& roots, TextOrigin origin, bool in_pieces) {
    Doc doc;
    std::string source;
    std::optional<FrontMatterSplit> front = split_front_matter(text);
    if (front) {
        // The front matter's lines stay, blanked, so the parser's line numbers are the file's.
        source.assign(front->last_line + 1, '\n');
        source.append(text.substr(front->body_start));
        doc.blocks.push_back(FrontMatter{0, front->content});
        doc.block_lines.push_back({0, front->last_line});
    } else {
        source.assign(text);
    }
    if (in_pieces && convert_in_pieces(source, highlights, roots, origin, doc)) {
        set_title(doc);
        return doc;
    }
    const ParseArena::Scope arena;
    NodePtr root = parse_markdown(source);
    if (!root) {
        doc = Doc{};
        std::uint64_t lines =
            static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
        if (!text.empty() && !text.ends_with('\n'))
            ++lines;
        InlineRun run;
        run.text = std::string(text);
        doc.blocks.push_back(Paragraph{0, {run}});
        doc.block_lines.push_back({0, lines > 0 ? lines - 1 : 0});
        return doc;
    }
    convert_tree(root.get(), source, 0, 0, UINT64_MAX, highlights, roots, origin, doc);
    set_title(doc);
    return doc;
}

// The text up to the limit converted, with a note on what is not shown.
Doc parse_up_to_limit(std::string_view whole, HighlightCache& highlights,
                      const std::vector<std::string>& roots, TextOrigin origin, bool in_pieces) {
    const std::string_view text = whole.substr(0, converted_length(whole));
    Doc doc = parse_within_limit(text, highlights, roots, origin, in_pieces);
    if (text.size() < whole.size()) {
        const auto line = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
        doc.blocks.push_back(note(line, first_part_note(text.size(), whole.size())));
        doc.block_lines.push_back({line, line});
    }
    return doc;
}

} // namespace

Doc parse_with_roots(std::string_view whole, HighlightCache& highlights,
                     const std::vector<std::string>& roots, TextOrigin origin) {
    return parse_up_to_limit(whole, highlights, roots, origin, true);
}

Doc parse_whole_with_roots(std::string_view whole, HighlightCache& highlights,
                           const std::vector<std::string>& roots, TextOrigin origin) {
    return parse_up_to_limit(whole, highlights, roots, origin, false);
}

} // namespace kiv::markdown::render
