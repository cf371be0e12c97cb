#include "markdown/convert_internal.h"
#include "markdown/convert_scan.h"

#include <algorithm>

namespace kiv::markdown::render {

std::optional<FirstPart> parse_first_part(std::string_view text, std::size_t min_bytes,
                                          HighlightCache& highlights,
                                          const std::vector<std::string>& roots,
                                          TextOrigin origin) {
    if (text.size() < 2 * min_bytes || min_bytes > MAX_CONVERTED_BYTES)
        return std::nullopt;
    const std::size_t cut = CutFinder(text).next(min_bytes, [](char) { return true; });
    if (cut == std::string_view::npos || cut == 0 || cut > text.size() / 2 ||
        cut > MAX_CONVERTED_BYTES)
        return std::nullopt;
    // Link definitions further on are carried along so the first part's links resolve.
    std::string source(text.substr(0, cut));
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::count(source.begin(), source.end(), '\n'));
    // Only those the whole parse would see: a file of millions of definitions stays bounded.
    const std::size_t end = converted_length(text);
    for (std::size_t at = cut; at < end;) {
        std::size_t eol = std::min(text.find('\n', at), end);
        const std::string_view line = text.substr(at, eol - at);
        const std::size_t start = line.find_first_not_of(" >");
        if (start != std::string_view::npos && line[start] == '[' &&
            line.find("]:", start) != std::string_view::npos) {
            // The part ends with a blank line, so each definition starts a block of its own.
            source.append(line.substr(start));
            source += "\n\n";
        }
        at = eol + 1;
    }
    FirstPart out;
    out.bytes = cut;
    std::string body;
    std::string_view parsed = source;
    std::optional<FrontMatterSplit> front = split_front_matter(source);
    if (front) {
        body.assign(front->last_line + 1, '\n');
        body.append(source.substr(front->body_start));
        parsed = body;
        out.doc.blocks.push_back(FrontMatter{0, front->content});
        out.doc.block_lines.push_back({0, front->last_line});
    }
    const ParseArena::Scope arena;
    NodePtr root = parse_markdown(parsed);
    if (!root)
        return std::nullopt;
    convert_tree(root.get(), parsed, 0, 0, limit, highlights, roots, origin, out.doc);
    set_title(out.doc);
    return out;
}

} // namespace kiv::markdown::render
