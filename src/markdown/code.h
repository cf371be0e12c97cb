// Fenced code: plain code, Mermaid sources, and blocks that show the current lines of a file.
#pragma once

#include "markdown/files.h"
#include "markdown/highlight.h"
#include "markdown/model.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::markdown::render {

using LineRange = std::pair<std::uint64_t, std::uint64_t>;

// What the words after a fence's language say: the file it shows and the lines.
struct FenceWords {
    std::optional<std::string> file;
    std::optional<LineRange> range;
};

// "10-20", "10:20", "+3" or "7": a 1-based inclusive range; none when a part is not a number.
std::optional<LineRange> parse_line_range(std::string_view text);
// Reads "file=...", "lines=..." and "L..." words; later words replace earlier ones.
FenceWords fence_words(std::string_view meta);

// Where conversion looks for files and how it colours code.
struct CodeContext {
    const std::vector<std::string>& roots;
    HighlightCache& highlights;
    TextOrigin origin = TextOrigin::Local;
};

// The block of a fenced or indented code node: linked code, Mermaid or code.
Block code_block(const CodeContext& ctx, std::string_view info, std::string code,
                 std::uint64_t line);
// A block showing the lines of the referenced file, compared with the block's own text.
LinkedCode linked_code(const CodeContext& ctx, std::string_view reference,
                       std::optional<LineRange> range, std::optional<std::string> lang,
                       std::string_view code, std::uint64_t line);

} // namespace kiv::markdown::render
