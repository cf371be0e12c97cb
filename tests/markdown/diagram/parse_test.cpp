/*
 * Turns short diagram sources into graphs, labels or error messages and compares them with exact
 * expectations. Most tests go through flow(), which unwraps a FlowGraph, or error_of(), which
 * reduces the outcome to one string; the smaller parsing helpers are called directly. Flowcharts
 * and state diagrams both yield a FlowGraph, so the same checks on nodes, edges and subgraphs
 * serve both, and their order matters throughout. The last test feeds pseudo-random mixtures of
 * fragments to the parser. The tests share no state and can run in any order.
 */
#include "markdown/diagram/parse.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv::markdown::diagram::parse {
namespace {

FlowGraph flow(std::string_view text) {
    // A parse error is recorded as a failure with its message, and the caller then gets an empty
    // graph and carries on. Another diagram kind also gives an empty graph, but without a failure
    // of its own, so callers notice it through their own expectations.
    ParseResult result = parse(text);
    EXPECT_TRUE(result.has_value()) << text << ": " << (result ? "" : result.error());
    if (!result || result->index() != 0)
        return {};
    return std::get<FlowGraph>(*result);
}

std::string error_of(std::string_view text) {
    ParseResult result = parse(text);
    // The marker for success lets a table row expect a clean parse through the same string
    // comparison as the errors.
    return result ? std::string("<parsed>") : result.error();
}

// "A->B" for every edge, in order.
std::string edge_list(const FlowGraph& graph) {
    std::string out;
    for (const FlowEdge& edge : graph.edges) {
        if (!out.empty())
            out += " ";
        out += edge.from + "->" + edge.to;
    }
    return out;
}

TEST(MermaidParse, header_alone_gives_an_empty_top_down_flowchart) {
    FlowGraph graph = flow("graph TD");
    EXPECT_TRUE(graph.nodes.empty());
    EXPECT_TRUE(graph.edges.empty());
    EXPECT_TRUE(graph.subgraphs.empty());
    EXPECT_EQ(graph.direction, FlowDirection::TopDown);
}

TEST(MermaidParse, directions_come_from_the_second_word_of_the_header) {
    struct Case {
        std::string_view text;
        FlowDirection direction;
    };
    // Header keywords and directions ignore case, and a semicolon ends the header as a newline
    // does. A missing or unknown direction falls back to top-down, and a direction statement in
    // the body leaves the header's choice alone.
    for (const Case& c : {
             Case{"graph TD", FlowDirection::TopDown},
             Case{"flowchart TB", FlowDirection::TopDown},
             Case{"graph LR; A-->B", FlowDirection::LeftRight},
             Case{"Flowchart bt", FlowDirection::BottomUp},
             Case{"graph RL;", FlowDirection::RightLeft},
             Case{"graph", FlowDirection::TopDown},
             Case{"graph XY", FlowDirection::TopDown},
             Case{"graph TD\ndirection LR", FlowDirection::TopDown},
         })
        EXPECT_EQ(flow(c.text).direction, c.direction) << c.text;
}

TEST(MermaidParse, one_line_flowchart_with_statements) {
    FlowGraph graph = flow("graph LR; A-->B");
    ASSERT_EQ(graph.nodes.size(), 2u);
    EXPECT_EQ(graph.nodes[0], (FlowNode{"A", "A", NodeShape::Rect}));
    EXPECT_EQ(graph.nodes[1], (FlowNode{"B", "B", NodeShape::Rect}));
    ASSERT_EQ(graph.edges.size(), 1u);
    EXPECT_EQ(graph.edges[0], (FlowEdge{"A", "B", std::nullopt, EdgeStyle::Solid, ArrowKind::None,
                                        ArrowKind::Arrow}));
}

TEST(MermaidParse, node_groups_connect_every_pair_in_order) {
    // The left group is the outer loop: A is paired with C and D before B gets its turn.
    EXPECT_EQ(edge_list(flow("graph TD\nA & B --> C & D")), "A->C A->D B->C B->D");
    // A plain space separates nodes like "&" does, so A and B are both sources.
    EXPECT_EQ(edge_list(flow("graph TD\nA B --> C")), "A->C B->C");
    EXPECT_EQ(edge_list(flow("graph TD\nA --> B --> C")), "A->B B->C");
    EXPECT_EQ(edge_list(flow("graph TD\nx-ray --> B")), "ray->B");
}

TEST(MermaidParse, edge_styles_heads_and_labels) {
    struct Case {
        std::string_view line;
        EdgeStyle style;
        ArrowKind start, end;
        std::optional<std::string> label;
    };
    using A = ArrowKind;
    using E = EdgeStyle;
    // A label can stand inside the arrow or between pipes; when both are given, the one in pipes
    // wins. Empty pipes give an empty label, which differs from having none, and quotes let a
    // label contain a pipe itself.
    for (const Case& c : {
             Case{"A --> B", E::Solid, A::None, A::Arrow, std::nullopt},
             Case{"A -- yes --> B", E::Solid, A::None, A::Arrow, "yes"},
             Case{"A -->|yes| B", E::Solid, A::None, A::Arrow, "yes"},
             Case{"A -- no -->|yes| B", E::Solid, A::None, A::Arrow, "yes"},
             Case{"A -. maybe .-> B", E::Dotted, A::None, A::Arrow, "maybe"},
             Case{"A -.-> B", E::Dotted, A::None, A::Arrow, std::nullopt},
             Case{"A == go ==> B", E::Thick, A::None, A::Arrow, "go"},
             Case{"A ==> B", E::Thick, A::None, A::Arrow, std::nullopt},
             Case{"A ~~~ B", E::Invisible, A::None, A::None, std::nullopt},
             Case{"A <--> B", E::Solid, A::Arrow, A::Arrow, std::nullopt},
             Case{"A --o B", E::Solid, A::None, A::Circle, std::nullopt},
             Case{"A x--x B", E::Solid, A::Cross, A::Cross, std::nullopt},
             Case{"A o--o B", E::Solid, A::Circle, A::Circle, std::nullopt},
             Case{"A--B", E::Solid, A::None, A::None, std::nullopt},
             Case{"A --- B", E::Solid, A::None, A::None, std::nullopt},
             Case{"A -->|\"a|b\"| B", E::Solid, A::None, A::Arrow, "a|b"},
             Case{"A -->|| B", E::Solid, A::None, A::Arrow, ""},
             Case{"A -- two words --> B", E::Solid, A::None, A::Arrow, "two words"},
         }) {
        FlowGraph graph = flow(std::string("graph TD\n") + std::string(c.line));
        // The checks below read edges[0], so a wrong count must stop here. ASSERT leaves the whole
        // test, not just this row, and later rows then stay unchecked.
        ASSERT_EQ(graph.edges.size(), 1u) << c.line;
        const FlowEdge& edge = graph.edges[0];
        EXPECT_EQ(edge.from, "A") << c.line;
        EXPECT_EQ(edge.to, "B") << c.line;
        EXPECT_EQ(edge.style, c.style) << c.line;
        EXPECT_EQ(edge.start_head, c.start) << c.line;
        EXPECT_EQ(edge.end_head, c.end) << c.line;
        EXPECT_EQ(edge.label, c.label) << c.line;
    }
}

TEST(MermaidParse, bracket_shapes) {
    struct Case {
        std::string_view node;
        NodeShape shape;
        std::string_view label;
    };
    using N = NodeShape;
    // The longest opening bracket decides the shape: "(((" must not be taken for "((" or "(" with
    // brackets left in the label. For slanted shapes the pair of slashes counts, so "[/x/]" is a
    // parallelogram and "[/x\]" a trapezoid. Inside quotes a closing bracket is plain text, and a
    // ":::" class suffix is dropped. In the "@{" form the last label wins. Without a label the id
    // is shown, except for fork and hourglass, which stay empty.
    for (const Case& c : {
             Case{"A[text]", N::Rect, "text"},
             Case{"A(text)", N::Round, "text"},
             Case{"A([text])", N::Stadium, "text"},
             Case{"A[[text]]", N::Subroutine, "text"},
             Case{"A[(text)]", N::Cylinder, "text"},
             Case{"A((text))", N::Circle, "text"},
             Case{"A(((text)))", N::DoubleCircle, "text"},
             Case{"A{text}", N::Diamond, "text"},
             Case{"A{{text}}", N::Hexagon, "text"},
             Case{"A[/lean/]", N::Parallelogram, "lean"},
             Case{"A[\\lean\\]", N::ParallelogramAlt, "lean"},
             Case{"A[/slanted\\]", N::Trapezoid, "slanted"},
             Case{"A[\\x/]", N::TrapezoidAlt, "x"},
             Case{"A>flag]", N::Asymmetric, "flag"},
             Case{"A[\"a ] b\"]", N::Rect, "a ] b"},
             Case{"A[\"quoted\"]:::warm", N::Rect, "quoted"},
             Case{"A@{ shape: db, label: \"Store\" }", N::Cylinder, "Store"},
             Case{"A@{ shape: \"cloud\" }", N::Cloud, "A"},
             Case{"A@{ shape: fork }", N::Fork, ""},
             Case{"A@{ shape: hourglass }", N::Hourglass, ""},
             Case{"A@{ shape: rect, label: \"a, b\" }", N::Rect, "a, b"},
             Case{"A@{ label: one, label: two }", N::Rect, "two"},
             Case{"Ünï1[x]", N::Rect, "x"},
         }) {
        FlowGraph graph = flow(std::string("graph TD\n") + std::string(c.node));
        ASSERT_EQ(graph.nodes.size(), 1u) << c.node;
        EXPECT_EQ(graph.nodes[0].shape, c.shape) << c.node;
        EXPECT_EQ(graph.nodes[0].label, c.label) << c.node;
    }
}

TEST(MermaidParse, later_label_replaces_and_keeps_first_mention_order) {
    // Naming A again with a text updates the existing entry instead of adding a node, so A keeps
    // index 0 and C stays third.
    FlowGraph graph = flow("graph TD\nA --> B\nB --> C\nA[Alpha]");
    ASSERT_EQ(graph.nodes.size(), 3u);
    EXPECT_EQ(graph.nodes[0].id, "A");
    EXPECT_EQ(graph.nodes[0].label, "Alpha");
    EXPECT_EQ(graph.nodes[2].id, "C");
}

TEST(MermaidParse, statements_split_outside_labels_and_node_texts) {
    struct Case {
        std::string_view line;
        std::vector<std::string_view> statements;
    };
    // A semicolon splits only between statements, not inside pipes, brackets, quotes, braces or an
    // inline label. Trailing or repeated semicolons yield no empty statements, so ";;" gives an
    // empty list.
    for (const Case& c : {
             Case{"A --> B; C;", {"A --> B", "C"}},
             Case{"A -->|a;b| B", {"A -->|a;b| B"}},
             Case{"A[a;b] --> B", {"A[a;b] --> B"}},
             Case{"A[\"a;b\"];B", {"A[\"a;b\"]", "B"}},
             Case{"A -- x;y --> B", {"A -- x;y --> B"}},
             Case{"A@{ label: \"p;q\" }; B", {"A@{ label: \"p;q\" }", "B"}},
             Case{";;", {}},
         })
        EXPECT_EQ(flow_statements(c.line), c.statements) << c.line;
}

TEST(MermaidParse, subgraphs_nest_and_take_members_at_first_mention) {
    FlowGraph graph = flow("flowchart TB\n"
                           "A\n"
                           "subgraph one [Title]\n"
                           "  A --> B\n"
                           "  subgraph inner\n"
                           "    C\n"
                           "  end\n"
                           "  B --> C\n"
                           "end\n"
                           "subgraph \"Quoted\"\nD\nend");
    ASSERT_EQ(graph.subgraphs.size(), 3u);
    // A is mentioned before any subgraph opens and still joins "one", as its first mention inside
    // a group counts. C was claimed by "inner", so the later B --> C in "one" does not list it
    // twice.
    EXPECT_EQ(graph.subgraphs[0], (Subgraph{std::nullopt, "one", "Title", {"A", "B"}}));
    // The first field is the parent's index in the subgraph list, here 0 for "one"; top-level
    // groups have none.
    EXPECT_EQ(graph.subgraphs[1], (Subgraph{0, "inner", "inner", {"C"}}));
    // An untitled quoted group keeps the quotes in its id but loses them in its title.
    EXPECT_EQ(graph.subgraphs[2], (Subgraph{std::nullopt, "\"Quoted\"", "Quoted", {"D"}}));
}

TEST(MermaidParse, styling_statements_are_ignored) {
    FlowGraph graph =
        flow("graph TD\nA-->B\nclassDef red fill:#f00\nclass A red\nstyle A fill:#f00\n"
             "linkStyle 0 stroke:#f00\nclick A call()\naccTitle: t\naccDescr: d");
    // Because spaces separate nodes, a line such as "class A red" read as a node statement would
    // push the count above 2.
    EXPECT_EQ(graph.nodes.size(), 2u);
    EXPECT_EQ(graph.edges.size(), 1u);
}

TEST(MermaidParse, dangling_edge_creates_its_node_only) {
    FlowGraph graph = flow("graph TD\nA --> ");
    // An arrow without a target is no error: A is kept and the edge is dropped.
    EXPECT_EQ(graph.nodes.size(), 1u);
    EXPECT_TRUE(graph.edges.empty());
}

TEST(MermaidParse, comments_directives_and_front_matter_are_skipped) {
    // Covers a directive ahead of the front matter, blank lines, an indented header, a trailing
    // comment and a carriage return in one source. In the last line everything from "%%" on is
    // cut, so B never appears.
    FlowGraph graph = flow("%%{init: {}}%%\n---\ntitle: x\n---\n\n  graph LR %% note\r\n"
                           "%% a whole comment line\nA %% --> B");
    EXPECT_EQ(graph.direction, FlowDirection::LeftRight);
    ASSERT_EQ(graph.nodes.size(), 1u);
    EXPECT_EQ(graph.nodes[0].id, "A");
    // Text that begins with the marker comes back whole here; only a later marker cuts the line.
    EXPECT_EQ(strip_comment("%%{init}%%"), "%%{init}%%");
    EXPECT_EQ(strip_comment("a %% b"), "a ");
}

TEST(MermaidParse, clean_label_decodes_entities_after_removing_markup) {
    struct Case {
        std::string_view text, label;
    };
    // Tags are removed before entities are decoded, so "&lt;b&gt;" ends up as visible text rather
    // than as markup. Decoding runs only once: "&amp;lt;" becomes "&lt;" and not "<". Enclosing
    // quotes go, but a lone quote is kept, and a line break at the end is trimmed away.
    for (const Case& c : {
             Case{"a &lt; b", "a < b"},
             Case{"&lt;b&gt;bold&lt;/b&gt;", "<b>bold</b>"},
             Case{"<b>bold</b> text", "bold text"},
             Case{"x<br>y", "x\ny"},
             Case{"x<br/>y<br />z", "x\ny\nz"},
             Case{"&amp;lt;", "&lt;"},
             Case{"&amp;quot;", "&quot;"},
             Case{"say #quot;hi&quot;", "say \"hi\""},
             Case{"a&nbsp;b", "a b"},
             Case{"  \"quoted\"  ", "quoted"},
             Case{"\"", "\""},
             Case{"a > b", "a > b"},
             Case{"<span style='color:red'>hot</span>", "hot"},
             Case{"<B>loud</B><br>", "loud"},
         })
        EXPECT_EQ(clean_label(c.text), c.label) << c.text;
}

// A "<" that starts no known element is text, closed by a ">" later or not.
TEST(MermaidParse, clean_label_keeps_a_less_than_that_is_no_markup) {
    struct Case {
        std::string_view text, label;
    };
    // The whole name after "<" must be a known element: "<bold>" stays although it begins like
    // "<b>". A known element without its ">" also stays as text.
    for (const Case& c : {
             Case{"battery < 20%", "battery < 20%"},
             Case{"if n < 0", "if n < 0"},
             Case{"n<5 or n>9", "n<5 or n>9"},
             Case{"List<T>", "List<T>"},
             Case{"a <unclosed", "a <unclosed"},
             Case{"<b unclosed", "<b unclosed"},
             Case{"x <b>y</b> < z", "x y < z"},
             Case{"<bold>", "<bold>"},
         })
        EXPECT_EQ(clean_label(c.text), c.label) << c.text;
    // The same rule must hold through the full parser, for a state transition, a label in pipes
    // and an inline label, where the "<" must not be read as an arrow head either.
    Diagram state = *parse("stateDiagram-v2\nA --> B : battery < 20%");
    EXPECT_EQ(std::get<FlowGraph>(state).edges[0].label, "battery < 20%");
    Diagram flow = *parse("graph TD\nA -->|if n < 0| B\nA -- if n < 1 --> C");
    EXPECT_EQ(std::get<FlowGraph>(flow).edges[0].label, "if n < 0");
    EXPECT_EQ(std::get<FlowGraph>(flow).edges[1].label, "if n < 1");
}

TEST(MermaidParse, inline_label_predicates) {
    // An opener needs a space or the end of the text after it. That keeps "--x" free to be an edge
    // with a cross head and "-->" an ordinary arrow.
    EXPECT_TRUE(opens_inline_label("-- x"));
    EXPECT_TRUE(opens_inline_label("=="));
    EXPECT_FALSE(opens_inline_label("--> x"));
    EXPECT_FALSE(opens_inline_label("--x"));
    EXPECT_TRUE(closes_inline_label(".->"));
    EXPECT_FALSE(closes_inline_label("->"));
}

TEST(MermaidParse, match_shape_reports_the_rest) {
    std::optional<ShapeMatch> match = match_shape("[a] --> B");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->inner, "a");
    // The rest keeps its leading space, since the match consumes nothing after the closing
    // bracket.
    EXPECT_EQ(match->rest, " --> B");
    // A missing closing bracket gives no match at all, not a partial one.
    EXPECT_FALSE(match_shape("[unclosed"));
    EXPECT_FALSE(match_shape("["));
}

TEST(MermaidParse, state_diagram_transitions_and_markers) {
    FlowGraph graph = flow("stateDiagram-v2\n[*] --> A\nA --> B: go\nB --> [*]\nA: Alpha");
    // "[*]" depends on its side of the arrow: as a source it becomes __start__, as a target
    // __end__. With A and B that makes four nodes in order of first mention, and the later "A:
    // Alpha" only changes a label.
    ASSERT_EQ(graph.nodes.size(), 4u);
    EXPECT_EQ(graph.nodes[0], (FlowNode{"__start__", "", NodeShape::StateDot}));
    EXPECT_EQ(graph.nodes[1], (FlowNode{"A", "Alpha", NodeShape::Round}));
    EXPECT_EQ(graph.nodes[3], (FlowNode{"__end__", "", NodeShape::StateDot}));
    EXPECT_EQ(edge_list(graph), "__start__->A A->B B->__end__");
    EXPECT_EQ(graph.edges[1].label, "go");
    EXPECT_EQ(graph.edges[0].label, std::nullopt);
}

TEST(MermaidParse, state_declarations_and_composites) {
    FlowGraph graph = flow("stateDiagram\ndirection LR\nstate \"Long name\" as L\n"
                           "state G {\n  X --> Y\n  state H {\n    Z\n  }\n}\n"
                           "note right of X\n  inside\nend note\nhide empty description\n"
                           "classDef x fill:red");
    // The direction statement in the body has no effect here, just as in flowcharts.
    EXPECT_EQ(graph.direction, FlowDirection::TopDown);
    EXPECT_EQ(graph.nodes[0], (FlowNode{"L", "Long name", NodeShape::Round}));
    ASSERT_EQ(graph.subgraphs.size(), 2u);
    // Composite states become subgraphs instead of nodes. Z belongs to H alone, and H points to G
    // through parent index 0.
    EXPECT_EQ(graph.subgraphs[0], (Subgraph{std::nullopt, "G", "G", {"X", "Y"}}));
    EXPECT_EQ(graph.subgraphs[1], (Subgraph{0, "H", "H", {"Z"}}));
    // The note body is not recognised as note text and reads as a state.
    EXPECT_EQ(graph.nodes.back().id, "inside");
    for (const FlowNode& node : graph.nodes)
        EXPECT_EQ(node.shape, NodeShape::Round) << node.id;
}

TEST(MermaidParse, every_error_message) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Each generated source goes exactly one past a limit: 257 nodes, 1025 edges or 65 groups.
    std::string many_nodes = "graph TD\n";
    for (int i = 0; i < 257; ++i)
        many_nodes += "n" + std::to_string(i) + "\n";
    // Repeated identical edges are counted one by one, while the nodes stay at two, so the edge
    // limit alone is reached.
    std::string many_edges = "graph TD\n";
    for (int i = 0; i < 1025; ++i)
        many_edges += "a --> b\n";
    // Reusing the id g does not merge the groups; each block counts towards the limit.
    std::string many_groups = "graph TD\n";
    for (int i = 0; i < 65; ++i)
        many_groups += "subgraph g\nend\n";
    std::string many_states = "stateDiagram\n";
    for (int i = 0; i < 257; ++i)
        many_states += "s" + std::to_string(i) + "\n";
    const std::string limit =
        "diagram exceeds Ovalis's current limit (256 nodes, 1024 edges, 64 groups)";
    // Syntax errors quote the text from the point where parsing stopped, as in "[x] --> B" after a
    // detached A. Comments are cut before brackets are matched, so "A[50%%]" fails as "[50". Front
    // matter that is never closed swallows the rest and leaves an empty diagram. Shape names are
    // case-sensitive, so "Fork" is refused although "fork" works. The size row is 256 * 1024 + 1 =
    // 262,145 characters long, and the row with a 200-letter id expects success.
    for (const Case& c : {
             Case{std::string(262'145, 'a'), "diagram source exceeds 256 KiB"},
             Case{"", "empty diagram"},
             Case{"%% only a comment\n\n   \n", "empty diagram"},
             Case{"---\ntitle: never closed\ngraph TD", "empty diagram"},
             Case{"gantt\ntitle x", "unsupported diagram type: gantt"},
             Case{"classDiagram", "unsupported diagram type: classDiagram"},
             Case{"ab", "unsupported diagram type: ab"},
             Case{"graph TD\nA [x] --> B", "unsupported or incomplete flowchart syntax: [x] --> B"},
             Case{"graph TD\nA --> |x", "unsupported or incomplete flowchart syntax: |x"},
             Case{"graph TD\nA[50%%] --> B", "unsupported or incomplete flowchart syntax: [50"},
             Case{"graph TD\nA@{ shape: Fork }",
                  "unsupported or incomplete flowchart syntax: A@{ shape: Fork }"},
             Case{"graph TD\nA@{ icon: x }",
                  "unsupported or incomplete flowchart syntax: A@{ icon: x }"},
             Case{"graph TD\nA@{}", "unsupported or incomplete flowchart syntax: A@{}"},
             Case{"graph TD\nA@{ shape: db",
                  "unsupported or incomplete flowchart syntax: A@{ shape: db"},
             Case{"graph TD\nend", "unexpected subgraph end"},
             Case{"graph TD\nsubgraph a\nA", "unclosed subgraph"},
             Case{many_groups, "diagram exceeds Ovalis's limit of 64 groups"},
             Case{many_nodes, limit},
             Case{many_edges, limit},
             Case{"graph TD\n" + std::string(200, 'a') + "[x]", "<parsed>"},
             Case{many_states, limit},
         })
        EXPECT_EQ(error_of(c.text), c.message) << c.text.substr(0, 60);
}

TEST(MermaidParse, exactly_at_the_limits_parses) {
    std::string text = "graph TD\n";
    for (int i = 0; i < 256; ++i)
        text += "n" + std::to_string(i) + "\n";
    // These 769 edges and the 255 from the next loop add up to 1024. All of them join nodes
    // declared above, so the node count stays at 256.
    for (int i = 0; i < 1024 - 255; ++i)
        text += "n0 --> n1\n";
    for (int i = 1; i < 256; ++i)
        text += "n0 --> n" + std::to_string(i) + "\n";
    for (int i = 0; i < 64; ++i)
        text += "subgraph g\nend\n";
    FlowGraph graph = flow(text);
    EXPECT_EQ(graph.nodes.size(), 256u);
    EXPECT_EQ(graph.edges.size(), 1024u);
    EXPECT_EQ(graph.subgraphs.size(), 64u);
}

TEST(MermaidParse, one_statement_cannot_multiply_past_the_edge_limit) {
    std::string left, right;
    for (int i = 0; i < 200; ++i) {
        left += " & a" + std::to_string(i);
        right += " & b" + std::to_string(i);
    }
    // Two groups of 200 nodes pair into 200 * 200 = 40,000 edges from a single line, and the
    // parser must answer with the limit message. substr(3) drops the leading " & " of each group.
    EXPECT_EQ(error_of("graph TD\n" + left.substr(3) + " --> " + right.substr(3)),
              "diagram exceeds Ovalis's current limit (256 nodes, 1024 edges, 64 groups)");
}

TEST(MermaidParse, parse_is_deterministic) {
    std::string text = "graph LR\nA[x] -->|l| B & C\nsubgraph s\nB\nend";
    // Compares the complete results, so a difference in any node, edge or group would show.
    EXPECT_EQ(parse(text), parse(text));
}

} // namespace
} // namespace kiv::markdown::diagram::parse

namespace kiv::markdown::diagram::parse {
namespace {

// Splices grammar fragments and stray bytes (quotes, brackets, invalid UTF-8) into sources of
// every kind; parsing must return a diagram or a message and the same answer twice.
TEST(MermaidParse, arbitrary_fragments_never_break_the_parser) {
    // The empty header lets a source begin with a random fragment, which also exercises the
    // detection of the diagram type.
    const std::vector<std::string_view> headers{"graph TD\n",     "flowchart LR\n",
                                                "stateDiagram\n", "sequenceDiagram\n",
                                                "pie showData\n", ""};
    // Mixes openers without closers, half arrows and keywords with bytes that break UTF-8: \xff
    // never occurs in it, and \xc3 lacks its second byte unless one happens to follow.
    const std::vector<std::string_view> pieces{"A",      "-->",
                                               "--",     " ",
                                               "\"",     "[",
                                               "]",      "(",
                                               ")",      "{",
                                               "}",      "@{",
                                               "shape:", "|",
                                               ";",      "&",
                                               "\n",     "subgraph ",
                                               "end",    "%%",
                                               ":",      "-.",
                                               "==",     "x",
                                               "o",      "<",
                                               ">",      "\\",
                                               "/",      "[*]",
                                               "state ", "note ",
                                               "loop ",  "->>",
                                               "+",      "\xff",
                                               "\xc3",   "\xe2\x80\xa8",
                                               "&lt;"};
    // The fixed seed makes each run produce the same sources, so a failure can be repeated. It
    // must not be zero, because xorshift would then return zero forever.
    std::uint64_t seed = 0x9e3779b97f4a7c15ull;
    auto next = [&] {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return seed;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string text(headers[next() % headers.size()]);
        // Gives 0 to 39 pieces, so a bare header and a fully empty source can occur too.
        std::size_t count = next() % 40;
        for (std::size_t i = 0; i < count; ++i)
            text += pieces[next() % pieces.size()];
        ParseResult first = parse(text);
        ParseResult second = parse(text);
        EXPECT_EQ(first.has_value(), second.has_value()) << text;
        if (!first) {
            // A refused source must come with a message that can be shown. An exception escaping
            // from parse would fail the test as well, since gtest reports it.
            EXPECT_FALSE(first.error().empty()) << text;
        }
    }
}

} // namespace
} // namespace kiv::markdown::diagram::parse
