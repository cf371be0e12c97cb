#include "workspace/pickers/go_to_line.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "workspace/pickers/picker.h"

#include <fmt/format.h>

namespace kiv::workspace {

using namespace gui;

namespace {

// An optional plus sign, then decimal digits whose value fits in 64 bits; blanks around it.
std::optional<std::uint64_t> parse_number(std::string_view part) {
    return read_decimal(text::utf8::trim(part));
}

} // namespace

std::optional<LineCol> parse_line_col(std::string_view text) {
    text = text::utf8::trim(text);
    if (text.empty())
        return std::nullopt;
    std::size_t colon = text.find(':');
    auto line = parse_number(text.substr(0, colon));
    if (!line)
        return std::nullopt;
    std::optional<std::uint64_t> column;
    if (colon != std::string_view::npos) {
        std::string_view rest = text.substr(colon + 1);
        column = parse_number(rest.substr(0, rest.find(':')));
    }
    return LineCol{*line, column};
}

} // namespace kiv::workspace
