/*
 * Turns labels into wrapped lines with an extent, and extents into boxes. prepare_flow drives it:
 * each node label goes through wrapped_text and then node_size, each edge label through
 * wrapped_text and a fixed margin, each title through upper-casing and a width. The resulting
 * lists run parallel to the graph's nodes, edges and subgraphs, so an entry is found by index and
 * none may be skipped. The lines are kept with the sizes because drawing reuses them without
 * wrapping again.
 */
#include "markdown/diagram/flow_text.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "markdown/diagram/clusters.h"
#include "text/case.h"

#include <algorithm>

namespace kiv::markdown::diagram::layout {

namespace {

using parse::NodeShape;

// The maximal runs of non-white-space of one paragraph.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    // npos means that no word is open; any other value is the byte where the current word began.
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size();) {
        text::utf8::Decoded d = text::utf8::decode_lossy(text, i);
        bool space = text::utf8::is_white_space(d.code_point);
        if (space && start != std::string_view::npos) {
            out.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        i += d.length;
    }
    // A word that runs to the end of the text has no white space after it to close it.
    if (start != std::string_view::npos)
        out.push_back(text.substr(start));
    return out;
}

float widest(Measure& measure, const std::vector<std::string>& lines, float font_size) {
    float width = 0;
    for (const std::string& line : lines)
        width = std::max(width, measure.width(line, font_size));
    return width;
}

} // namespace

MeasuredText wrapped_text(Measure& measure, std::string_view text, float font_size,
                          float max_width) {
    MeasuredText out;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        std::string_view paragraph = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        std::string current;
        // The clear gives the moved-from string a known empty state, which the empty() tests below
        // rely on.
        auto emit = [&] {
            out.lines.push_back(std::move(current));
            current.clear();
        };
        // Words are rejoined with one space, so runs of white space inside a paragraph collapse
        // and those at its ends vanish.
        for (std::string_view word : words(paragraph)) {
            std::string candidate =
                current.empty() ? std::string(word) : current + " " + std::string(word);
            if (measure.width(candidate, font_size) <= max_width) {
                current = std::move(candidate);
                continue;
            }
            if (!current.empty())
                emit();
            // Reached when the word does not fit behind the current line, or not even on a line of
            // its own. A word that fits alone passes through unbroken. A cluster is taken without
            // a width test when the line is empty, so one wider than max_width still gets placed
            // and no empty line is emitted for it. The tail stays in current, where the next word
            // may join it.
            for (std::string_view cluster : grapheme_clusters(word)) {
                if (!current.empty() &&
                    measure.width(current + std::string(cluster), font_size) > max_width)
                    emit();
                current += cluster;
            }
        }
        // Runs even when current is empty, so a blank paragraph keeps its line and an empty text
        // yields one line of width 0.
        emit();
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    out.width = widest(measure, out.lines, font_size);
    // The extent is the widest line actually made, often less than max_width. A line is 19/14 of
    // the font size high: two lines at 14 px give 38.
    out.height = font_size * static_cast<float>(out.lines.size()) * 19 / 14;
    return out;
}

MeasuredText text_block(Measure& measure, std::string_view text) {
    MeasuredText out;
    for (std::string_view line : split_lines(text, LineEnds::drop_cr_lf))
        out.lines.emplace_back(line);
    // Keeps at least one line, so that the height is never zero.
    if (out.lines.empty())
        out.lines.emplace_back();
    out.width = widest(measure, out.lines, 13);
    out.height = static_cast<float>(out.lines.size()) * 19 * 13 / 14;
    return out;
}

// The margins added here must agree with label_insets and label_area in the drawing code, which
// take the decorated parts off again. A cylinder is th + 38 high and loses 14 at the top, which
// leaves th + 24, the height of a plain box. The shapes with constant sizes ignore the text.
Size node_size(NodeShape shape, float tw, float th, bool horizontal) {
    float box = th + 24;
    switch (shape) {
    case NodeShape::Stadium:
        return {std::max(tw + 50, 88.f), box};
    case NodeShape::Subroutine:
        return {std::max(tw + 52, 88.f), box};
    case NodeShape::Cylinder:
    case NodeShape::DividedRect:
        return {tw + 36, th + 38};
    case NodeShape::Circle: {
        float d = std::max(tw, th) + 34;
        return {d, d};
    }
    case NodeShape::CrossCircle: {
        if (tw == 0)
            return {30, 30};
        float d = std::max(tw, th) + 34;
        return {d, d};
    }
    case NodeShape::DoubleCircle: {
        float d = std::max(tw, th) + 46;
        return {d, d};
    }
    // Both sides grow with the text height because the corners of the text must stay inside the
    // slanted edges: text of 100 by 19 gets a box of 163 by 68.
    case NodeShape::Diamond:
        return {tw + th + 44, 2 * th + 30};
    case NodeShape::Hexagon:
        return {tw + 32 + 0.6f * (th + 26), th + 26};
    case NodeShape::Asymmetric:
    case NodeShape::Delay:
        return {tw + 50, box};
    case NodeShape::Parallelogram:
    case NodeShape::ParallelogramAlt:
    case NodeShape::Trapezoid:
    case NodeShape::TrapezoidAlt:
        return {tw + 36 + 0.8f * (th + 24), box};
    case NodeShape::StateDot:
        return {16, 16};
    case NodeShape::EndCircle:
        return {20.6f, 20.6f};
    case NodeShape::Junction:
        return {14, 14};
    case NodeShape::Fork:
        // The bar lies across the flow: upright when the layout runs sideways, flat otherwise.
        return horizontal ? Size{10, 90} : Size{90, 10};
    case NodeShape::Document:
    case NodeShape::TaggedDocument:
    case NodeShape::Flag:
        return {tw + 36, th + 34};
    case NodeShape::Documents:
        return {tw + 48, th + 46};
    case NodeShape::LinedDocument:
        return {tw + 46, th + 34};
    case NodeShape::Cloud:
        return {tw + 64, th + 48.6f};
    case NodeShape::HorizontalCylinder:
        return {tw + 56, th + 26};
    case NodeShape::LinedCylinder:
        return {tw + 36, th + 46};
    case NodeShape::Card:
        return {tw + 40, box};
    case NodeShape::Bolt:
        return {21.8f, 44};
    case NodeShape::ManualInput:
        return {tw + 36, th + 36};
    case NodeShape::Triangle:
    case NodeShape::FlippedTriangle:
        return {2 * tw + 34, 2 * th + 46};
    case NodeShape::Loop:
        return {tw + 47, th + 28};
    case NodeShape::LinedRect:
        return {tw + 48, box};
    case NodeShape::Processes:
        return {tw + 48, th + 36};
    case NodeShape::InternalStorage:
        return {tw + 48, th + 38};
    case NodeShape::TaggedRect:
        return {tw + 44, box};
    case NodeShape::Hourglass:
        return {40, 46};
    case NodeShape::StoredData:
        return {tw + 53, box};
    case NodeShape::Display:
        return {tw + 60, th + 26};
    case NodeShape::Brace:
    case NodeShape::BraceRight:
        return {tw + 36, th + 20};
    case NodeShape::Braces:
        return {tw + 50, th + 20};
    default:
        // Short labels share a minimum width: text 40 wide would give 76 and is raised to 88.
        return {std::max(tw + 36, 88.f), box};
    }
}

FlowText prepare_flow(const parse::FlowGraph& graph, Measure& measure) {
    FlowText out;
    bool horizontal = graph.direction == parse::FlowDirection::LeftRight ||
                      graph.direction == parse::FlowDirection::RightLeft;
    for (const parse::FlowNode& node : graph.nodes)
        out.node_text.push_back(
            wrapped_text(measure, node.label, 14, node.shape == NodeShape::Diamond ? 140 : 190));
    std::size_t sized = std::min(graph.nodes.size(), out.node_text.size());
    for (std::size_t i = 0; i < sized; ++i)
        out.node_sizes.push_back(node_size(graph.nodes[i].shape, out.node_text[i].width,
                                           out.node_text[i].height, horizontal));
    for (const parse::FlowEdge& edge : graph.edges) {
        MeasuredText label = wrapped_text(measure, edge.label.value_or(""), 12, 140);
        // A missing or blank label has width 0 and takes no room. Otherwise the pill adds 9 on
        // each side, and its height is at least 25: one line at 12 px needs about 24.3 and is
        // raised, two lines need about 40.6.
        out.label_sizes.push_back(label.width == 0
                                      ? Size{0, 0}
                                      : Size{label.width + 18, std::max(label.height + 8, 25.f)});
        out.label_text.push_back(std::move(label));
    }
    for (const parse::Subgraph& group : graph.subgraphs) {
        // Upper-cased before measuring, since the width must belong to the string that is drawn.
        std::string title = text::upper_case(group.title);
        out.title_widths.push_back(measure.title_width(title));
        out.titles.push_back(std::move(title));
    }
    return out;
}

} // namespace kiv::markdown::diagram::layout
