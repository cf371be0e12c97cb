/*
 * Counts line breaks and finds two-byte markup such as "]:" in Markdown source.
 */
#include "markdown/convert_scan.h"

#include <algorithm>

namespace kiv::markdown::render {

std::size_t newlines(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

bool holds(std::string_view text, std::string_view pair) {
    // Starts at index 1 so that text[at - 1] exists; a shorter text finds nothing.
    for (std::size_t at = text.find(pair[1], 1); at != std::string_view::npos;
         at = text.find(pair[1], at + 1))
        if (text[at - 1] == pair[0])
            return true;
    return false;
}

bool may_define(std::string_view line) {
    return holds(line, "]:");
}

} // namespace kiv::markdown::render
