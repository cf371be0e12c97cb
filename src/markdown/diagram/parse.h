// The Mermaid parser: dispatch on the header line, the flowchart and state-diagram grammars.
// Forgiving: styling statements are skipped and only text that cannot be placed is an error.
#pragma once

#include "markdown/diagram/model.h"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kiv::markdown::diagram::parse {

// Longest accepted source text.
inline constexpr std::size_t MAX_SOURCE_BYTES = 262'144;
// What the placement engine can lay out; flowcharts are held to it while parsing.
inline constexpr std::size_t MAX_NODES = 256;
inline constexpr std::size_t MAX_EDGES = 1024;
inline constexpr std::size_t MAX_GROUPS = 64;

// A diagram, or the message shown in its place.
using ParseResult = std::expected<Diagram, std::string>;

// The one way to build a diagram from text. A pure function of the text (any bytes at all): the
// same text always gives an equal result, and its cost is linear in the text.
ParseResult parse(std::string_view text);

// The line without its "%%" comment; a "%%{" directive line stays whole.
std::string_view strip_comment(std::string_view line);

// The statements of one flowchart line: split at ";" outside quotes, labels and node texts.
std::vector<std::string_view> flow_statements(std::string_view line);

// A node text in brackets: what is inside, the shape, and the text after the closer.
struct ShapeMatch {
    std::string_view inner;
    NodeShape shape = NodeShape::Rect;
    std::string_view rest;
};

// The bracketed node text at the start of `text`, or none.
std::optional<ShapeMatch> match_shape(std::string_view text);

// The display form of a label: outer quotes dropped, line breaks, tags removed, entities decoded.
std::string clean_label(std::string_view text);

// Whether `text` starts an inline edge label ("--", "-." or "==" then white space or the end).
bool opens_inline_label(std::string_view text);
// Whether `text` begins with what ends an inline edge label.
bool closes_inline_label(std::string_view text);

// The node id and shape of one end of a state transition ("[*]" is the start or the end dot).
std::pair<std::string, NodeShape> state_node(std::string_view text, bool is_source);

// The state of one flowchart or state-diagram parse.
class FlowParser {
public:
    FlowGraph graph;
    // Indices into graph.subgraphs, innermost last.
    std::vector<std::size_t> open_groups;

    // Creates the node or updates its label and shape; a node first mentioned while a group is
    // open joins the innermost one.
    void ensure_node(std::string_view id, std::optional<std::string> label,
                     std::optional<NodeShape> shape);

    // Opens a group under the innermost open one.
    void open_group(std::string id, std::string title);

private:
    std::unordered_map<std::string, std::size_t> node_index_;
    std::unordered_set<std::string> grouped_;
};

// Reads one flowchart statement (a chain of node groups joined by edges) into the parser.
std::optional<std::string> parse_flow_line(FlowParser& parser, std::string_view statement);

} // namespace kiv::markdown::diagram::parse
