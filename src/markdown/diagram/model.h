// The parsed form of a Mermaid block: plain owned data, built once by `parse` and then only read
// (sizing, placement, drawing and caching never look at the source text again).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kiv::markdown::diagram::parse {

// The layout direction of a flowchart; the numeric values are shared with the drawers.
enum class FlowDirection : std::uint8_t { TopDown = 0, LeftRight = 1, BottomUp = 2, RightLeft = 3 };

// Every node outline; the order is the index of the colour and outline tables.
enum class NodeShape : std::uint8_t {
    Rect,
    Round,
    Stadium,
    Subroutine,
    Cylinder,
    Circle,
    DoubleCircle,
    Diamond,
    Hexagon,
    Asymmetric,
    Parallelogram,
    ParallelogramAlt,
    Trapezoid,
    TrapezoidAlt,
    StateDot,
    EndCircle,
    Junction,
    Fork,
    Document,
    Documents,
    LinedDocument,
    TaggedDocument,
    Cloud,
    Delay,
    HorizontalCylinder,
    LinedCylinder,
    Card,
    Bolt,
    Flag,
    ManualInput,
    Triangle,
    FlippedTriangle,
    Loop,
    LinedRect,
    DividedRect,
    TaggedRect,
    Hourglass,
    Processes,
    InternalStorage,
    StoredData,
    CrossCircle,
    Display,
    Brace,
    BraceRight,
    Braces,
    Text,
};

// The number of node shapes.
inline constexpr std::size_t NODE_SHAPE_COUNT = 46;

enum class EdgeStyle : std::uint8_t { Solid = 0, Dotted = 1, Thick = 2, Invisible = 3 };

// The marker at an edge end or at the head of a sequence message.
enum class ArrowKind : std::uint8_t { None = 0, Arrow = 1, Circle = 2, Cross = 3 };

// One node of a flowchart or one state.
struct FlowNode {
    std::string id;
    std::string label;
    NodeShape shape = NodeShape::Rect;
    friend bool operator==(const FlowNode&, const FlowNode&) = default;
};

// One edge, between two existing node ids.
struct FlowEdge {
    std::string from;
    std::string to;
    std::optional<std::string> label;
    EdgeStyle style = EdgeStyle::Solid;
    ArrowKind start_head = ArrowKind::None;
    ArrowKind end_head = ArrowKind::Arrow;
    friend bool operator==(const FlowEdge&, const FlowEdge&) = default;
};

// One group: a flowchart subgraph or a composite state.
struct Subgraph {
    // Index of the enclosing group in `FlowGraph::subgraphs`, always below this group's own.
    std::optional<std::size_t> parent;
    std::string id;
    std::string title;
    // The ids that belong directly to this group; an id is in at most one group.
    std::vector<std::string> nodes;
    friend bool operator==(const Subgraph&, const Subgraph&) = default;
};

// A flowchart or a state diagram; every list is in first-mention (or source) order.
struct FlowGraph {
    std::vector<FlowNode> nodes;
    std::vector<FlowEdge> edges;
    std::vector<Subgraph> subgraphs;
    FlowDirection direction = FlowDirection::TopDown;
    friend bool operator==(const FlowGraph&, const FlowGraph&) = default;
};

enum class MessageStyle : std::uint8_t { Solid = 0, Dotted = 1 };

enum class NotePosition : std::uint8_t { Over = 0, Left = 1, Right = 2 };

// One lifeline of a sequence diagram.
struct Participant {
    std::string id;
    std::string label;
    bool actor = false;
    friend bool operator==(const Participant&, const Participant&) = default;
};

// A message between two participants.
struct Message {
    std::string from;
    std::string to;
    std::string text;
    MessageStyle style = MessageStyle::Solid;
    ArrowKind arrow = ArrowKind::Arrow;
    bool activate = false;   // activates the receiver
    bool deactivate = false; // deactivates the sender
    friend bool operator==(const Message&, const Message&) = default;
};

// A note over or beside participants (none when none could be read).
struct Note {
    std::vector<std::string> participants;
    NotePosition position = NotePosition::Over;
    std::string text;
    friend bool operator==(const Note&, const Note&) = default;
};

// Opens a frame: kind is "loop", "alt", "opt", "par", "critical", "break" or "rect".
struct FrameStart {
    std::string kind;
    std::string label;
    friend bool operator==(const FrameStart&, const FrameStart&) = default;
};

// A divider inside the innermost open frame ("else", "and", "option").
struct FrameElse {
    std::string label;
    friend bool operator==(const FrameElse&, const FrameElse&) = default;
};

// Closes the innermost open frame.
struct FrameEnd {
    friend bool operator==(const FrameEnd&, const FrameEnd&) = default;
};

struct Activate {
    std::string participant;
    friend bool operator==(const Activate&, const Activate&) = default;
};

struct Deactivate {
    std::string participant;
    friend bool operator==(const Deactivate&, const Deactivate&) = default;
};

// One item of a sequence diagram; the alternative order is the stored tag.
using SeqItem = std::variant<Message, Note, FrameStart, FrameElse, FrameEnd, Activate, Deactivate>;

// A sequence diagram. Frames are kept as written, balanced or not.
struct SeqDiagram {
    std::vector<Participant> participants;
    std::vector<SeqItem> items;
    std::optional<std::string> title;
    bool autonumber = false;
    friend bool operator==(const SeqDiagram&, const SeqDiagram&) = default;
};

// A pie chart; values are stored as read, even zero, negative or not finite.
struct PieChart {
    std::vector<std::pair<std::string, double>> slices;
    std::optional<std::string> title;
    bool show_data = false;
    friend bool operator==(const PieChart&, const PieChart&) = default;
};

// A parsed diagram: 0 flowchart or state diagram, 1 sequence diagram, 2 pie chart.
using Diagram = std::variant<FlowGraph, SeqDiagram, PieChart>;

} // namespace kiv::markdown::diagram::parse
