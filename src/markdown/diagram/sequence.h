// The sequence-diagram and pie-chart grammars, handed the lines after the header by `parse`.
// Line-oriented and forgiving: a line they do not understand is skipped.
#pragma once

#include "markdown/diagram/model.h"

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kiv::markdown::diagram::parse {

// Sequence diagrams and pie charts are laid out on the UI thread and their meshes built at paint
// (for a scaled copy, all of them on the pool). Every lifeline runs the diagram's whole height, so
// the meshing work and memory grow with participants × items: besides the counts, that product is
// capped, at about 12 M mesh vertices and 170 ms of meshing. Every cap is far past a real diagram.
inline constexpr std::size_t MAX_PARTICIPANTS = 1000;
inline constexpr std::size_t MAX_SEQUENCE_ITEMS = 8192;
inline constexpr std::size_t MAX_SEQUENCE_CELLS = 524'288;
inline constexpr std::size_t MAX_PIE_SLICES = 2048;

// The sequence diagram of the lines after its header, or the message of a limit it exceeds.
std::expected<SeqDiagram, std::string> parse_sequence(std::span<const std::string_view> lines);

// The pie chart of its header (as written) and the lines after it, or the message of the slice
// limit.
std::expected<PieChart, std::string> parse_pie(std::string_view header,
                                               std::span<const std::string_view> lines);

// A number in ordinary decimal notation ("-3", "2.5e3", "inf", "NaN"), or none.
std::optional<double> read_number(std::string_view text);

} // namespace kiv::markdown::diagram::parse
