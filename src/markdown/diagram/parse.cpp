/*
 * Turns diagram source text into a graph, sequence or pie value, or into an error message when the
 * source is refused. Control enters at parse(), which drops comments, blank lines and leading
 * settings, then picks a reader from the start of the header line. Flowchart lines are cut into
 * statements by flow_statements(), and a LineReader walks each statement, while state diagrams are
 * read line by line. Both fill a FlowParser through ensure_node() and open_group(), so a node
 * lands in the group that is open when it is mentioned, and the order of the lines matters. The
 * string views passed between these steps point into the source text.
 */
#include "markdown/diagram/parse.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "markdown/diagram/scan.h"
#include "markdown/diagram/sequence.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <iterator>

namespace kiv::markdown::diagram::parse {

namespace {

using scan::QuotedText;

// The numbers are written out as text, so a change to MAX_NODES, MAX_EDGES or MAX_GROUPS needs
// this message changed by hand as well.
const std::string LIMIT_MESSAGE =
    "diagram exceeds Ovalis's current limit (256 nodes, 1024 edges, 64 groups)";

// One way to write a node's shape around its text. An empty alt_closer means that only `closer`
// ends the row, and match_shape_at() then ignores alt_shape.
struct Bracket {
    std::string_view opener;
    std::string_view closer;
    NodeShape shape;
    // Rows 7 and 8: the other slant closes too, giving this shape.
    std::string_view alt_closer = {};
    NodeShape alt_shape = NodeShape::Rect;
};

// Order matters, because the first row whose opener and closer are both found wins. A longer
// opener has to stand before its own prefix: with "(" ahead of "((", the text "((a))" would become
// a Round node holding "(a". A row whose closer is missing is passed over, so "[/usr/bin]" fails
// the "[/" row and ends up as a Rect holding "/usr/bin".
constexpr std::array<Bracket, 12> BRACKETS{{
    {"([", "])", NodeShape::Stadium},
    {"[[", "]]", NodeShape::Subroutine},
    {"[(", ")]", NodeShape::Cylinder},
    {"(((", ")))", NodeShape::DoubleCircle},
    {"((", "))", NodeShape::Circle},
    {"{{", "}}", NodeShape::Hexagon},
    {"[/", "/]", NodeShape::Parallelogram, "\\]", NodeShape::Trapezoid},
    {"[\\", "\\]", NodeShape::ParallelogramAlt, "/]", NodeShape::TrapezoidAlt},
    {"[", "]", NodeShape::Rect},
    {"(", ")", NodeShape::Round},
    {"{", "}", NodeShape::Diamond},
    {">", "]", NodeShape::Asymmetric},
}};

// One name accepted after "shape:" in an "@{...}" block, and the shape it selects. Several names
// may share a shape.
struct Alias {
    std::string_view name;
    NodeShape shape;
};

using S = NodeShape;
// Keep the array size equal to the number of rows. A smaller size does not compile, and a larger
// one adds rows with an empty name, which an empty shape name would then match.
constexpr std::array<Alias, 112> ALIASES{{
    {"rect", S::Rect},
    {"proc", S::Rect},
    {"process", S::Rect},
    {"rectangle", S::Rect},
    {"round", S::Round},
    {"event", S::Round},
    {"rounded", S::Round},
    {"pill", S::Stadium},
    {"stadium", S::Stadium},
    {"terminal", S::Stadium},
    {"subproc", S::Subroutine},
    {"fr-rect", S::Subroutine},
    {"subprocess", S::Subroutine},
    {"db", S::Cylinder},
    {"cyl", S::Cylinder},
    {"cylinder", S::Cylinder},
    {"database", S::Cylinder},
    {"circ", S::Circle},
    {"circle", S::Circle},
    {"dbl-circ", S::DoubleCircle},
    {"double-circle", S::DoubleCircle},
    {"diam", S::Diamond},
    {"diamond", S::Diamond},
    {"decision", S::Diamond},
    {"question", S::Diamond},
    {"hex", S::Hexagon},
    {"hexagon", S::Hexagon},
    {"prepare", S::Hexagon},
    {"lean-r", S::Parallelogram},
    {"in-out", S::Parallelogram},
    {"lean-right", S::Parallelogram},
    {"lean-l", S::ParallelogramAlt},
    {"out-in", S::ParallelogramAlt},
    {"lean-left", S::ParallelogramAlt},
    {"trap-b", S::Trapezoid},
    {"priority", S::Trapezoid},
    {"trap-t", S::TrapezoidAlt},
    {"manual", S::TrapezoidAlt},
    {"start", S::StateDot},
    {"sm-circ", S::StateDot},
    {"small-circle", S::StateDot},
    {"stop", S::EndCircle},
    {"fr-circ", S::EndCircle},
    {"framed-circle", S::EndCircle},
    {"f-circ", S::Junction},
    {"junction", S::Junction},
    {"filled-circle", S::Junction},
    {"fork", S::Fork},
    {"join", S::Fork},
    {"doc", S::Document},
    {"document", S::Document},
    {"docs", S::Documents},
    {"documents", S::Documents},
    {"lin-doc", S::LinedDocument},
    {"lined-document", S::LinedDocument},
    {"tag-doc", S::TaggedDocument},
    {"tagged-document", S::TaggedDocument},
    {"cloud", S::Cloud},
    {"delay", S::Delay},
    {"half-rounded-rectangle", S::Delay},
    {"das", S::HorizontalCylinder},
    {"h-cyl", S::HorizontalCylinder},
    {"horizontal-cylinder", S::HorizontalCylinder},
    {"disk", S::LinedCylinder},
    {"lin-cyl", S::LinedCylinder},
    {"lined-cylinder", S::LinedCylinder},
    {"card", S::Card},
    {"notch-rect", S::Card},
    {"notched-rectangle", S::Card},
    {"bolt", S::Bolt},
    {"com-link", S::Bolt},
    {"lightning-bolt", S::Bolt},
    {"flag", S::Flag},
    {"paper-tape", S::Flag},
    {"sl-rect", S::ManualInput},
    {"manual-input", S::ManualInput},
    {"tri", S::Triangle},
    {"extract", S::Triangle},
    {"triangle", S::Triangle},
    {"flip-tri", S::FlippedTriangle},
    {"manual-file", S::FlippedTriangle},
    {"flipped-triangle", S::FlippedTriangle},
    {"notch-pent", S::Loop},
    {"loop-limit", S::Loop},
    {"lin-rect", S::LinedRect},
    {"shaded-process", S::LinedRect},
    {"lined-rectangle", S::LinedRect},
    {"div-rect", S::DividedRect},
    {"div-proc", S::DividedRect},
    {"divided-rectangle", S::DividedRect},
    {"tag-rect", S::TaggedRect},
    {"tag-proc", S::TaggedRect},
    {"tagged-rectangle", S::TaggedRect},
    {"collate", S::Hourglass},
    {"hourglass", S::Hourglass},
    {"procs", S::Processes},
    {"st-rect", S::Processes},
    {"processes", S::Processes},
    {"win-pane", S::InternalStorage},
    {"internal-storage", S::InternalStorage},
    {"bow-rect", S::StoredData},
    {"stored-data", S::StoredData},
    {"summary", S::CrossCircle},
    {"cross-circ", S::CrossCircle},
    {"display", S::Display},
    {"curv-trap", S::Display},
    {"brace", S::Brace},
    {"brace-l", S::Brace},
    {"comment", S::Brace},
    {"brace-r", S::BraceRight},
    {"braces", S::Braces},
    {"text", S::Text},
}};

// The comparison is exact, including case. An unknown name gives nullopt, which read_node() turns
// into an error for the statement instead of falling back to a default shape.
std::optional<NodeShape> shape_alias(std::string_view name) {
    for (const Alias& alias : ALIASES)
        if (alias.name == name)
            return alias.shape;
    return std::nullopt;
}

// Shapes that read_node() gives an empty label when an "@{...}" block names the shape but no
// label. For other shapes the node falls back to showing its id.
bool is_marker_shape(NodeShape shape) {
    switch (shape) {
    case S::StateDot:
    case S::EndCircle:
    case S::Junction:
    case S::Fork:
    case S::Bolt:
    case S::Hourglass:
    case S::CrossCircle:
        return true;
    default:
        return false;
    }
}

// Removes one surrounding pair of quotes. The size test keeps a lone quote character from counting
// as both the opening and the closing one.
std::string_view unquote(std::string_view text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

// The result is a view into `text`, even when it is empty, and parse_flowchart() relies on that to
// work out where the word ends by pointer difference.
std::string_view first_word(std::string_view text) {
    std::size_t start = scan::skip_space(text, 0);
    std::size_t end = start;
    while (end < text.size()) {
        scan::Char ch = scan::char_at(text, end);
        if (scan::is_space(ch.c))
            break;
        end += ch.length;
    }
    return text.substr(start, end - start);
}

// The bracketed node text at `pos` of an indexed text.
std::optional<ShapeMatch> match_shape_at(QuotedText& quoted, std::size_t pos) {
    std::string_view text = quoted.text();
    for (const Bracket& row : BRACKETS) {
        if (!scan::starts_at(text, pos, row.opener))
            continue;
        std::size_t inner = pos + row.opener.size();
        // An opener at the very end of the text has nothing after it to search, so the row is
        // skipped and shorter openers still get their turn.
        if (inner >= text.size())
            continue;
        std::optional<std::size_t> own = quoted.find_outside(row.closer, inner);
        std::optional<std::size_t> alt;
        if (!row.alt_closer.empty())
            alt = quoted.find_outside(row.alt_closer, inner);
        std::size_t at;
        NodeShape shape;
        std::size_t closer_size;
        // The closer that comes first decides, so "[/a/]" is a Parallelogram, while "[/a\]" finds
        // only the other slant and becomes a Trapezoid. Both hold the text "a".
        if (own && (!alt || *own <= *alt)) {
            at = *own, shape = row.shape, closer_size = row.closer.size();
        } else if (alt) {
            at = *alt, shape = row.alt_shape, closer_size = row.alt_closer.size();
        } else {
            continue;
        }
        // `rest` reaches to the end of the indexed text. Callers depend on this: they compute the
        // position after the node as the text size minus the size of `rest`.
        return ShapeMatch{text.substr(inner, at - inner), shape, text.substr(at + closer_size)};
    }
    return std::nullopt;
}

// The element names a label may be written with; anything else after a "<" is text.
constexpr std::string_view ELEMENTS[] = {
    "a",     "abbr", "b",    "big",   "blockquote", "br",     "center", "cite", "code", "del",
    "dfn",   "div",  "em",   "font",  "h1",         "h2",     "h3",     "h4",   "h5",   "h6",
    "hr",    "i",    "img",  "ins",   "kbd",        "li",     "mark",   "ol",   "p",    "pre",
    "q",     "s",    "samp", "small", "span",       "strike", "strong", "sub",  "sup",  "table",
    "tbody", "td",   "th",   "thead", "tr",         "tt",     "u",      "ul",   "var",  "wbr",
};

// The length of the tag that starts `text`: "<", an optional "/", a known element name, then
// anything but "<" or a line feed up to ">". 0 when `text` does not start one.
std::size_t tag_length(std::string_view text) {
    // The shortest possible tag, such as "<b>", has three characters.
    if (text.size() < 3 || text[0] != '<')
        return 0;
    std::size_t at = text[1] == '/' ? 2 : 1;
    std::size_t name_start = at;
    auto alnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    while (at < text.size() && alnum(text[at]))
        ++at;
    std::string name = ascii_lower(text.substr(name_start, at - name_start));
    if (std::find(std::begin(ELEMENTS), std::end(ELEMENTS), name) == std::end(ELEMENTS))
        return 0;
    // The name has to end cleanly. In "<b-2>" the name read is "b", but the "-" after it makes the
    // whole thing plain text.
    if (at < text.size() && text[at] != '>' && text[at] != '/' && text[at] != ' ' &&
        text[at] != '\t')
        return 0;
    // Scans the attributes up to ">". A tag may not run across a line feed, and clean_label() has
    // already turned line break tags into line feeds, so an unclosed "<b" cannot swallow the next
    // line of a label. Running out of text also gives 0.
    for (; at < text.size(); ++at) {
        if (text[at] == '>')
            return at + 1;
        if (text[at] == '<' || text[at] == '\n')
            return 0;
    }
    return 0;
}

// Replaces every occurrence of `from` by `to`.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    // The search goes on behind the match in the source, so text that was put in is not searched
    // again. `from` must not be empty, since an empty match would leave `start` in place and the
    // loop would not end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
        out.append(text, start, at - start);
        out.append(to);
        start = at + from.size();
    }
    // Each match moves `start` past at least one character, so zero here means nothing was found
    // and `text` can stay as it is.
    if (start == 0)
        return;
    out.append(text, start);
    text = std::move(out);
}

} // namespace

// Cuts the line at its first "%%", so "A --> B %% note" becomes "A --> B ". A "%%{" is left in
// place because parse() has to recognise such lines in order to skip them before the header.
std::string_view strip_comment(std::string_view line) {
    std::size_t at = line.find("%%");
    if (at == std::string_view::npos || scan::starts_at(line, at + 2, "{"))
        return line;
    return line.substr(0, at);
}

// Tells "A -- text --> B" from a finished arrow. The run of arrow characters must be exactly one
// of the three openers and be followed by a space or the end of the text, so "-- yes" opens a
// label while "-->" and "--yes" do not.
bool opens_inline_label(std::string_view text) {
    std::size_t run = 0;
    while (run < text.size() && scan::is_arrow_char(static_cast<unsigned char>(text[run])))
        ++run;
    std::string_view token = text.substr(0, run);
    if (token != "--" && token != "-." && token != "==")
        return false;
    return run == text.size() || scan::is_space(scan::char_at(text, run).c);
}

// Tests only the start of a closing token. ".-" is listed for the end of "-. text .->". The caller
// also requires a space before the token, so a dash inside a word does not end the label.
bool closes_inline_label(std::string_view text) {
    return text.starts_with("--") || text.starts_with("-.") || text.starts_with(".-") ||
           text.starts_with("==");
}

// Builds a quote index for this one call. Code that tries many positions in one text calls
// match_shape_at() with a shared index instead.
std::optional<ShapeMatch> match_shape(std::string_view text) {
    QuotedText quoted(text);
    return match_shape_at(quoted, 0);
}

// The order of the steps is the rule here: outer quotes, line breaks, tags, entities. For example,
// "a<br/><b>x</b> &lt; 3" becomes "a", a line feed and "x < 3". The outer quotes go before
// decoding, so a label written as &quot;hi&quot; keeps its quotes.
std::string clean_label(std::string_view text) {
    std::string_view trimmed = unquote(text::utf8::trim(text));
    std::string s(trimmed);
    replace_all(s, "<br/>", "\n");
    replace_all(s, "<br />", "\n");
    replace_all(s, "<br>", "\n");
    // Markup goes before entities are decoded, so an escaped "&lt;" shows as "<" and does not
    // open a tag that would swallow the rest of the label. Only a known element name makes a
    // tag: "battery < 20%" and "List<T>" are text.
    std::string bare;
    bare.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (std::size_t length = tag_length(std::string_view(s).substr(i))) {
            i += length;
            continue;
        }
        bare.push_back(s[i++]);
    }
    // One pass, so a decoded "&" never starts another entity ("&amp;lt;" stays "&lt;").
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> ENTITIES{{
        {"&nbsp;", " "},
        {"&lt;", "<"},
        {"&gt;", ">"},
        {"&amp;", "&"},
        {"#quot;", "\""},
        {"&quot;", "\""},
    }};
    std::string out;
    out.reserve(bare.size());
    for (std::size_t i = 0; i < bare.size();) {
        bool decoded = false;
        // Every entity in the table starts with one of these two characters, so other characters
        // skip the table. An entity with a different first character would need this test widened.
        if (bare[i] == '&' || bare[i] == '#') {
            for (const auto& [entity, value] : ENTITIES) {
                if (std::string_view(bare).substr(i).starts_with(entity)) {
                    out.append(value);
                    i += entity.size();
                    decoded = true;
                    break;
                }
            }
        }
        if (!decoded)
            out.push_back(bare[i++]);
    }
    // Trimmed a second time because a removed tag or a decoded "&nbsp;" can leave spaces at either
    // end.
    return std::string(text::utf8::trim(out));
}

// "[*]" means the start when it stands left of an arrow and the end when it stands right of it.
// The ids are fixed, so all starts in a diagram share one node and all ends share another.
std::pair<std::string, NodeShape> state_node(std::string_view text, bool is_source) {
    if (text == "[*]")
        return {is_source ? "__start__" : "__end__", NodeShape::StateDot};
    return {std::string(text), NodeShape::Round};
}

// Creates the node on its first mention and updates it on later ones. A new node shows its id in a
// Rect unless told otherwise, and a later mention changes only what it supplies. With "A --> B"
// followed by "A[Start]", A is first labelled "A" and then "Start", and keeps its place in
// graph.nodes.
void FlowParser::ensure_node(std::string_view id, std::optional<std::string> label,
                             std::optional<NodeShape> shape) {
    std::string key(id);
    auto found = node_index_.find(key);
    if (found != node_index_.end()) {
        FlowNode& node = graph.nodes[found->second];
        if (label)
            node.label = std::move(*label);
        if (shape)
            node.shape = *shape;
    } else {
        // The current size is the index of the node about to be added, so this has to run before
        // the push_back.
        node_index_.emplace(key, graph.nodes.size());
        graph.nodes.push_back(
            FlowNode{key, label ? std::move(*label) : key, shape.value_or(NodeShape::Rect)});
    }
    // Joins the node to the innermost open group, once. The insert succeeds only the first time,
    // so a later mention inside another group does not move the node. A node first mentioned
    // outside all groups can still join one later.
    if (!open_groups.empty() && grouped_.insert(key).second)
        graph.subgraphs[open_groups.back()].nodes.push_back(std::move(key));
}

// The innermost open group becomes the parent. Groups are referred to by index because
// graph.subgraphs grows as they are opened. Closing one only pops open_groups, so indexes stay
// valid and a parent always has a lower index than its children.
void FlowParser::open_group(std::string id, std::string title) {
    std::optional<std::size_t> parent;
    if (!open_groups.empty())
        parent = open_groups.back();
    open_groups.push_back(graph.subgraphs.size());
    graph.subgraphs.push_back(Subgraph{parent, std::move(id), std::move(title), {}});
}

// Splits a line at each ";" that is not inside quotes, a pipe label, an inline label, a node's
// brackets or an "@{...}" block. A line such as A["x;y"] --> B; C gives two statements, with the
// first ";" kept in the label. Statements come back trimmed, and empty ones are dropped.
std::vector<std::string_view> flow_statements(std::string_view line) {
    QuotedText quoted(line);
    std::vector<std::string_view> statements;
    std::size_t start = 0, skip_to = 0;
    bool in_quotes = false, in_pipe = false, in_inline = false;
    char32_t prev = ' ';
    auto clear = [&] { in_quotes = in_pipe = in_inline = false; };
    std::size_t p = 0;
    while (p < line.size()) {
        scan::Char ch = scan::char_at(line, p);
        char32_t c = ch.c;
        std::size_t next = p + ch.length;
        // `prev` is updated for skipped characters too, so the first character after a node sees
        // the closing bracket in `before`, not the character in front of the opener.
        char32_t before = prev;
        prev = c;
        std::size_t at = p;
        p = next;
        if (at < skip_to)
            continue;
        if (!in_quotes && c == '"') {
            in_quotes = true;
            continue;
        }
        if (in_quotes) {
            if (c != '"')
                continue;
            // The closing quote falls through to the checks below. If it stands inside a pipe or
            // inline label, that label stays open.
            in_quotes = false;
        }
        if (in_pipe) {
            if (c == '|')
                in_pipe = false;
            continue;
        }
        std::string_view from_here = line.substr(at);
        // Inside an inline label, everything up to a closing token preceded by a space is text,
        // including any ";". The closing token itself goes on to the code below, which ends the
        // label.
        if (in_inline && !(scan::is_space(before) && closes_inline_label(from_here)))
            continue;
        if (scan::is_id_char(before)) {
            // This ">" finishes an arrow. Without the test it would be tried as the opener of the
            // Asymmetric shape: in "A-->B;C[x]" it would match up to the "]" and hide the ";" in
            // between.
            if (c == '>' && (before == '-' || before == '.')) {
                clear();
                continue;
            }
            if (from_here.starts_with("@{")) {
                if (std::optional<std::size_t> close = quoted.find_outside("}", at + 2)) {
                    skip_to = *close + 1;
                    clear();
                    continue;
                }
            }
            if (std::optional<ShapeMatch> shape = match_shape_at(quoted, at)) {
                // Jumps over the whole node text, so a ";", "|" or arrow inside the brackets has
                // no effect.
                skip_to = line.size() - shape->rest.size();
                clear();
                continue;
            }
        }
        if (c == '-' || c == '=') {
            // Only the first character of an arrow run can open an inline label. Further
            // characters of the same run just clear the state.
            if (scan::is_arrow_char(before))
                clear();
            else
                in_inline = opens_inline_label(from_here);
        } else if (c == ';') {
            std::string_view statement = text::utf8::trim(line.substr(start, at - start));
            if (!statement.empty())
                statements.push_back(statement);
            start = next;
        } else if (c == '|') {
            in_pipe = true;
        } else {
            clear();
        }
    }
    // A ";" at the end of the line leaves an empty last piece, which is dropped.
    std::string_view last = text::utf8::trim(line.substr(std::min(start, line.size())));
    if (!last.empty())
        statements.push_back(last);
    return statements;
}

namespace {

// Reads one statement; keeps the reading position and the groups of the chain.
class LineReader {
public:
    LineReader(FlowParser& parser, std::string_view text)
        : parser_(parser), text_(text), quoted_(text) {}

    // Reads to the end of the statement. Returns nullopt on success and the error message
    // otherwise.
    std::optional<std::string> run();

private:
    // An edge token that has been read but still waits for the nodes on its right. Its label and
    // style go to every edge that connect() makes from it.
    struct PendingEdge {
        std::optional<std::string> label;
        EdgeStyle style;
        ArrowKind start_head, end_head;
    };

    bool starts_edge(std::size_t pos) const;
    std::optional<std::string> read_node();
    void read_edge();
    // Appends the pending edge from every id of the previous group to every id of the current.
    bool connect();
    std::string error_from(std::size_t pos) const {
        return fmt::format("unsupported or incomplete flowchart syntax: {}", text_.substr(pos));
    }
    // The test is "greater than", so a graph that holds exactly the maximum still passes.
    bool over_limit() const {
        return parser_.graph.nodes.size() > MAX_NODES || parser_.graph.edges.size() > MAX_EDGES;
    }
    // Gives '\0' past the end, which lets the lookahead tests read one character further without a
    // bounds check.
    char at(std::size_t pos) const { return pos < text_.size() ? text_[pos] : '\0'; }

    FlowParser& parser_;
    std::string_view text_;
    QuotedText quoted_;
    std::size_t pos_ = 0;
    // Ids left and right of the pending edge. In "A & B --> C", A and B collect in current_, the
    // arrow moves them to previous_, and C then starts a new current_.
    std::vector<std::string> previous_, current_;
    std::optional<PendingEdge> pending_;
};

// The marker an edge token's end character draws; `pointing` is the arrow character of that end.
ArrowKind head_of(char c, char pointing) {
    // A cross or circle is accepted at either end of a token, whereas an arrow head counts only
    // when it points outwards: "<" at the front, ">" at the back.
    if (c == 'x')
        return ArrowKind::Cross;
    if (c == 'o')
        return ArrowKind::Circle;
    return c == pointing ? ArrowKind::Arrow : ArrowKind::None;
}

// The characters "<", "o" and "x" need a line character right after them. This is what lets a node
// called "order" be read as a node.
bool LineReader::starts_edge(std::size_t pos) const {
    char c = at(pos), n = at(pos + 1);
    if (c == '-' || c == '=' || c == '~')
        return true;
    if (c == '.')
        return n == '-' || n == '.';
    if (c == '<' || c == 'o' || c == 'x')
        return n == '-' || n == '.' || n == '=';
    return false;
}

// Reads an id with its optional shape, label and class, registers the node and adds its id to the
// current group. On failure it returns a message that quotes the statement from the start of this
// node.
std::optional<std::string> LineReader::read_node() {
    std::size_t start = pos_;
    std::size_t end = pos_;
    while (end < text_.size()) {
        scan::Char ch = scan::char_at(text_, end);
        if (!scan::is_id_char(ch.c))
            break;
        char n = at(end + 1);
        if (ch.c == '.' && (n == '-' || n == '.'))
            break;
        // A dash belongs to the id unless the next character shows that an edge starts here.
        // "my-node" is one id, while "A-->B" stops after "A".
        if (ch.c == '-' && (n == '-' || n == '.' || n == '=' || n == '>' || n == 'o' || n == 'x'))
            break;
        end += ch.length;
    }
    // Going on would add a node with an empty id and, with no shape behind it, leave pos_ where it
    // was, so run() would never finish.
    if (end == start)
        return error_from(start);
    std::string_view id = text_.substr(start, end - start);
    std::optional<std::string> label;
    std::optional<NodeShape> shape;
    pos_ = end;
    if (scan::starts_at(text_, pos_, "@{")) {
        std::optional<std::size_t> close = quoted_.find_outside("}", pos_ + 2);
        if (!close)
            return error_from(start);
        std::string_view body = text_.substr(pos_ + 2, *close - pos_ - 2);
        // Split at commas outside quotes.
        std::vector<std::string_view> parts;
        bool quoted = false;
        std::size_t part_start = 0;
        for (std::size_t i = 0; i < body.size(); ++i) {
            if (body[i] == '"')
                quoted = !quoted;
            else if (body[i] == ',' && !quoted) {
                parts.push_back(body.substr(part_start, i - part_start));
                part_start = i + 1;
            }
        }
        // The last part is added even when it is empty. "@{}" and a trailing comma therefore give
        // a part without a colon, which is refused below.
        parts.push_back(body.substr(part_start));
        for (std::string_view part : parts) {
            // Only the first colon separates key and value, so a label may contain further colons.
            std::size_t colon = part.find(':');
            if (colon == std::string_view::npos)
                return error_from(start);
            std::string_view key = text::utf8::trim(part.substr(0, colon));
            std::string_view value = part.substr(colon + 1);
            if (key == "label") {
                label = clean_label(value);
            } else if (key == "shape") {
                std::optional<NodeShape> named = shape_alias(unquote(text::utf8::trim(value)));
                if (!named)
                    return error_from(start);
                shape = named;
            } else {
                return error_from(start);
            }
        }
        // Done after the loop so that the order of "label" and "shape" in the block does not
        // matter.
        if (!label && shape && is_marker_shape(*shape))
            label = std::string();
        pos_ = *close + 1;
    } else {
        if (std::optional<ShapeMatch> match = match_shape_at(quoted_, pos_)) {
            label = clean_label(match->inner);
            shape = match->shape;
            pos_ = text_.size() - match->rest.size();
        }
        // The class name after ":::" is read past and dropped. It has no effect on the node.
        if (scan::starts_at(text_, pos_, ":::")) {
            pos_ += 3;
            while (pos_ < text_.size()) {
                scan::Char ch = scan::char_at(text_, pos_);
                if (!scan::is_id_char(ch.c))
                    break;
                pos_ += ch.length;
            }
        }
    }
    parser_.ensure_node(id, std::move(label), shape);
    current_.emplace_back(id);
    if (over_limit())
        return LIMIT_MESSAGE;
    return std::nullopt;
}

// Reads an edge token with its label and leaves it in pending_. In a chain such as "A --> B -->
// C", the second arrow first connects A to B and then makes B the left side of the next edge.
void LineReader::read_edge() {
    if (!current_.empty()) {
        // The result can be ignored because run() tests over_limit() directly after read_edge().
        if (pending_)
            connect();
        previous_ = std::move(current_);
        current_.clear();
    } else {
        // Two tokens without a node between them: the earlier one is discarded and the left side
        // is kept.
        pending_.reset();
    }
    auto arrow_run = [&](std::size_t from) {
        std::size_t end = from;
        while (end < text_.size() && scan::is_arrow_char(static_cast<unsigned char>(text_[end])))
            ++end;
        return end;
    };
    std::size_t token_start = pos_;
    std::size_t token_end = arrow_run(pos_);
    std::optional<std::string> label;
    std::string_view token = text_.substr(token_start, token_end - token_start);
    pos_ = token_end;
    if (token == "--" || token == "-." || token == "==") {
        std::size_t after = scan::skip_space(text_, token_end);
        char c = at(after), n = at(after + 1);
        // True when what follows is the end, a pipe label or another edge token, so there is no
        // inline text to look for.
        bool none = after >= text_.size() || c == '-' || c == '=' || c == '|' || c == '~' ||
                    (c == '.' && (n == '-' || n == '.')) ||
                    ((c == '<' || c == 'o' || c == 'x') && (n == '-' || n == '.' || n == '='));
        if (!none) {
            // On a match the closing token replaces the opening one, and it alone decides style
            // and heads: "A == text ==> B" is judged by "==>", giving a thick line with an arrow
            // at the end. Without a closing token the opener stands as a plain link, and the text
            // after it is read as a node.
            if (std::optional<std::size_t> space = quoted_.find_inline_close(after)) {
                label = clean_label(text_.substr(after, *space - after));
                token_start = scan::skip_space(text_, *space);
                token_end = arrow_run(token_start);
                token = text_.substr(token_start, token_end - token_start);
                pos_ = token_end;
            }
        }
    }
    PendingEdge edge{std::move(label), EdgeStyle::Solid, ArrowKind::None, ArrowKind::None};
    if (token.find('~') != std::string_view::npos)
        edge.style = EdgeStyle::Invisible;
    else if (token.find('.') != std::string_view::npos)
        edge.style = EdgeStyle::Dotted;
    else if (token.find('=') != std::string_view::npos)
        edge.style = EdgeStyle::Thick;
    // front() and back() must not be called on an empty token. For "-->" the front "-" gives no
    // marker and the back ">" gives an arrow.
    if (!token.empty()) {
        edge.start_head = head_of(token.front(), '<');
        edge.end_head = head_of(token.back(), '>');
    }
    // A pipe label, as in "-->|yes|", replaces an inline label that was read before it.
    std::size_t pipe = scan::skip_space(text_, pos_);
    if (at(pipe) == '|') {
        if (std::optional<std::size_t> close = quoted_.find_outside("|", pipe + 1)) {
            edge.label = clean_label(text_.substr(pipe + 1, *close - pipe - 1));
            pos_ = *close + 1;
        }
    }
    pending_ = std::move(edge);
}

// Joins every left id to every right id, so "A & B --> C & D" adds A-C, A-D, B-C and B-D in that
// order. pending_ must be set. An empty left side adds nothing.
bool LineReader::connect() {
    for (const std::string& from : previous_) {
        for (const std::string& to : current_) {
            parser_.graph.edges.push_back(FlowEdge{from, to, pending_->label, pending_->style,
                                                   pending_->start_head, pending_->end_head});
            // Stop at once: two large groups would otherwise multiply into a huge edge list.
            if (over_limit())
                return false;
        }
    }
    return true;
}

std::optional<std::string> LineReader::run() {
    while (true) {
        pos_ = scan::skip_space(text_, pos_);
        if (pos_ >= text_.size())
            break;
        // "&" needs no bookkeeping, because read_node() keeps adding to current_ until an edge
        // token starts a new group.
        if (text_[pos_] == '&') {
            ++pos_;
        } else if (starts_edge(pos_)) {
            read_edge();
            if (over_limit())
                return LIMIT_MESSAGE;
        } else if (std::optional<std::string> error = read_node()) {
            return error;
        }
    }
    // The last edge has no later token to trigger its connection, so it is made here. An edge with
    // nothing to its right adds no edge.
    if (pending_ && !current_.empty() && !connect())
        return LIMIT_MESSAGE;
    return std::nullopt;
}

ParseResult parse_flowchart(std::string_view header, std::span<const std::string_view> lines) {
    // The header line may carry statements of its own: "graph LR; A --> B" gives "graph LR" and "A
    // --> B". The loop below therefore starts at index 1.
    std::vector<std::string_view> statements = flow_statements(header);
    for (std::string_view line : lines) {
        std::vector<std::string_view> more = flow_statements(line);
        statements.insert(statements.end(), more.begin(), more.end());
    }
    FlowParser parser;
    // The direction is the header's second word.
    std::string_view first = statements.empty() ? header : statements.front();
    std::string_view keyword = first_word(first);
    // The pointer difference is the offset just past the keyword, so the second word is searched
    // for behind it.
    std::string direction(first_word(first.substr(keyword.data() + keyword.size() - first.data())));
    while (!direction.empty() && direction.back() == ';')
        direction.pop_back();
    for (char& c : direction)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    // The word was upper-cased above, so "lr" works too. A missing or unlisted direction means top
    // down.
    if (direction == "LR")
        parser.graph.direction = FlowDirection::LeftRight;
    else if (direction == "BT")
        parser.graph.direction = FlowDirection::BottomUp;
    else if (direction == "RL")
        parser.graph.direction = FlowDirection::RightLeft;
    else
        parser.graph.direction = FlowDirection::TopDown;

    for (std::size_t i = 1; i < statements.size(); ++i) {
        std::string_view statement = text::utf8::trim(statements[i]);
        std::string lower = ascii_lower(statement);
        if (lower.starts_with("subgraph")) {
            // Checked before the group is opened, so the group that would go over the limit is
            // never added.
            if (parser.graph.subgraphs.size() >= MAX_GROUPS)
                return std::unexpected("diagram exceeds Ovalis's limit of 64 groups");
            std::string_view rest = text::utf8::trim(statement.substr(8));
            // "subgraph one [My title]" gives the id "one" and the title "My title". Without a
            // bracket the same text serves as both.
            std::size_t bracket = rest.find('[');
            if (bracket != std::string_view::npos) {
                std::string_view title = rest.substr(bracket + 1);
                while (title.ends_with(']'))
                    title.remove_suffix(1);
                parser.open_group(std::string(text::utf8::trim(rest.substr(0, bracket))),
                                  clean_label(title));
            } else {
                parser.open_group(std::string(rest), clean_label(rest));
            }
            continue;
        }
        if (lower.starts_with("classdef"))
            continue;
        // Closes the innermost group. An "end" without an open group fails the whole diagram, as
        // does a group still open after the last statement.
        if (lower == "end") {
            if (parser.open_groups.empty())
                return std::unexpected("unexpected subgraph end");
            parser.open_groups.pop_back();
            continue;
        }
        // Statements accepted but not acted on, matched as lower-case prefixes. The space in
        // "class " matters: without it, "classroom --> B" would be dropped as well.
        static constexpr std::array<std::string_view, 7> IGNORED{
            "class ", "style ", "linkstyle", "click ", "acctitle", "accdescr", "direction "};
        bool ignored = false;
        for (std::string_view keyword : IGNORED)
            ignored = ignored || lower.starts_with(keyword);
        if (ignored)
            continue;
        if (std::optional<std::string> error = parse_flow_line(parser, statement))
            return std::unexpected(std::move(*error));
        if (parser.graph.nodes.size() > MAX_NODES || parser.graph.edges.size() > MAX_EDGES ||
            parser.graph.subgraphs.size() > MAX_GROUPS)
            return std::unexpected(LIMIT_MESSAGE);
    }
    if (!parser.open_groups.empty())
        return std::unexpected("unclosed subgraph");
    return Diagram(std::in_place_index<0>, std::move(parser.graph));
}

// Reads one state, transition or group per line into the same graph type that flowcharts use. The
// header is not passed in, as nothing in it is needed here.
ParseResult parse_state(std::span<const std::string_view> lines) {
    FlowParser parser;
    for (std::string_view raw : lines) {
        std::string_view line = text::utf8::trim(raw);
        std::string lower = ascii_lower(line);
        if (lower.starts_with("direction") || lower.starts_with("classdef"))
            continue;
        // A stray "}" is ignored, whereas a stray "end" in a flowchart is an error.
        if (line.size() <= 3 && line == "}") {
            if (!parser.open_groups.empty())
                parser.open_groups.pop_back();
            continue;
        }
        if (line.size() > 3 && (lower.starts_with("class ") || lower.starts_with("note") ||
                                lower.starts_with("end note") || lower.starts_with("hide")))
            continue;
        // Handles both plain states and groups. The line state "Long name" as s1 { opens a group
        // with id "s1" and title "Long name". Without " as ", the text gives both id and label.
        if (line.size() >= 6 && line.starts_with("state ")) {
            std::string_view rest = text::utf8::trim(line.substr(6));
            while (rest.ends_with('{'))
                rest.remove_suffix(1);
            rest = text::utf8::trim(rest);
            std::string label, id;
            std::size_t as = rest.find(" as ");
            if (as != std::string_view::npos) {
                label = clean_label(rest.substr(0, as));
                id = std::string(text::utf8::trim(rest.substr(as + 4)));
            } else {
                label = clean_label(rest);
                id = std::string(unquote(rest));
            }
            // Tests `line` because the brace has already been taken off `rest`.
            if (line.ends_with('{'))
                parser.open_group(std::move(id), std::move(label));
            else
                parser.ensure_node(id, std::move(label), NodeShape::Round);
            continue;
        }
        std::size_t arrow = line.find("-->");
        if (arrow != std::string_view::npos) {
            std::string_view from_text = text::utf8::trim(line.substr(0, arrow));
            std::string_view rest = text::utf8::trim(line.substr(arrow + 3));
            std::string_view to_text = rest;
            std::optional<std::string> label;
            // The colon is looked for only to the right of the arrow: "Idle --> Busy: start" goes
            // to "Busy" with the label "start".
            std::size_t colon = rest.find(':');
            if (colon != std::string_view::npos) {
                to_text = text::utf8::trim(rest.substr(0, colon));
                label = clean_label(rest.substr(colon + 1));
            }
            auto [from, from_shape] = state_node(from_text, true);
            auto [to, to_shape] = state_node(to_text, false);
            // The list holds copies of the ids, so `from` and `to` can still be moved into the
            // edge afterwards. Start and end dots get an empty label, which keeps their internal
            // ids from being shown. Other states pass no label, so one set by an earlier line
            // survives.
            for (const auto& [id, shape] : {std::pair{from, from_shape}, std::pair{to, to_shape}}) {
                std::optional<std::string> end_label;
                if (shape == NodeShape::StateDot)
                    end_label = std::string();
                parser.ensure_node(id, std::move(end_label), shape);
            }
            parser.graph.edges.push_back(FlowEdge{std::move(from), std::move(to), std::move(label),
                                                  EdgeStyle::Solid, ArrowKind::None,
                                                  ArrowKind::Arrow});
        } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
            // "id : text" sets the label of a state, whether or not an earlier line has mentioned
            // it.
            parser.ensure_node(text::utf8::trim(line.substr(0, colon)),
                               clean_label(line.substr(colon + 1)), NodeShape::Round);
        } else {
            parser.ensure_node(line, std::nullopt, NodeShape::Round);
        }
        // Checked as the diagram grows: sizing (on the UI thread) and placement both scale with
        // these counts, and placement would refuse the diagram with this very message.
        if (parser.graph.nodes.size() > MAX_NODES || parser.graph.edges.size() > MAX_EDGES)
            return std::unexpected(LIMIT_MESSAGE);
    }
    if (parser.graph.subgraphs.size() > MAX_GROUPS)
        return std::unexpected(LIMIT_MESSAGE);
    for (FlowNode& node : parser.graph.nodes)
        if (node.shape == NodeShape::Rect)
            node.shape = NodeShape::Round;
    // Direction lines are skipped above, so a state diagram is always laid out top down.
    parser.graph.direction = FlowDirection::TopDown;
    return Diagram(std::in_place_index<0>, std::move(parser.graph));
}

} // namespace

// Adds the nodes and edges of one statement to `parser`. What was read before an error stays in
// the graph, so a caller that gets a message should discard the graph, as parse_flowchart() does.
std::optional<std::string> parse_flow_line(FlowParser& parser, std::string_view statement) {
    std::string_view text = text::utf8::trim(statement);
    while (text.ends_with(';'))
        text.remove_suffix(1);
    text = text::utf8::trim(text);
    LineReader reader(parser, text);
    return reader.run();
}

ParseResult parse(std::string_view text) {
    // Tested first, so an oversized source is refused before any of it is split or scanned.
    if (text.size() > MAX_SOURCE_BYTES)
        return std::unexpected("diagram source exceeds 256 KiB");
    std::vector<std::string_view> lines;
    for (std::string_view line : split_lines(text, LineEnds::drop_cr_lf)) {
        // Comments are removed before the blank test, so a line holding only a comment disappears
        // as well, and the readers never get an empty line.
        line = strip_comment(line);
        if (!text::utf8::trim(line).empty())
            lines.push_back(line);
    }
    std::size_t i = 0;
    while (i < lines.size()) {
        std::string_view line = text::utf8::trim(lines[i]);
        // Neither "%%{" nor "---" fits in fewer than three characters, so a shorter line must
        // already be the header.
        if (line.size() < 3)
            break;
        if (line.starts_with("%%{")) {
            ++i;
        } else if (line == "---") {
            ++i;
            // Skips a settings block up to its closing "---". If that is missing, the rest of the
            // source is consumed and the result is "empty diagram".
            while (i < lines.size() && text::utf8::trim(lines[i]) != "---")
                ++i;
            if (i < lines.size())
                ++i;
        } else {
            break;
        }
    }
    if (i >= lines.size())
        return std::unexpected("empty diagram");
    std::string_view header = text::utf8::trim(lines[i]);
    std::string h = ascii_lower(header);
    // With the header as the last line this is an empty span, which the readers accept as a
    // diagram without content lines.
    std::span<const std::string_view> rest(lines.data() + i + 1, lines.size() - i - 1);
    // Only the start of the lower-cased header is compared, so suffixes pass: "stateDiagram-v2"
    // reaches parse_state(). The index given to in_place_index tells the caller which kind was
    // read: 0 for a graph, 1 for a sequence, 2 for a pie.
    if (h.starts_with("graph") || h.starts_with("flowchart"))
        return parse_flowchart(header, rest);
    if (h.starts_with("statediagram"))
        return parse_state(rest);
    if (h.starts_with("sequencediagram")) {
        std::expected<SeqDiagram, std::string> seq = parse_sequence(rest);
        if (!seq)
            return std::unexpected(std::move(seq.error()));
        return Diagram(std::in_place_index<1>, std::move(*seq));
    }
    if (h.starts_with("pie")) {
        std::expected<PieChart, std::string> pie = parse_pie(header, rest);
        if (!pie)
            return std::unexpected(std::move(pie.error()));
        return Diagram(std::in_place_index<2>, std::move(*pie));
    }
    std::string_view word = first_word(header);
    return std::unexpected(
        fmt::format("unsupported diagram type: {}", word.empty() ? "diagram" : word));
}

} // namespace kiv::markdown::diagram::parse
