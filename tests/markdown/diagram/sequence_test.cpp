/*
 * Feeds Mermaid text to the parser and compares the resulting structures with expected values, for
 * sequence diagrams and pie charts. The local helpers unwrap the parse result into the expected
 * diagram type and report the parser's error text on failure. Two generators build diagrams of a
 * chosen size, which serve both the check that large inputs still lay out and the checks at and
 * just past each limit. The last test calls the number reader directly, without a chart around it.
 */
#include "markdown/diagram/diagram_layout.h"
#include "markdown/diagram/fixed_measure.h"
#include "markdown/diagram/parse.h"
#include "markdown/diagram/sequence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kiv::markdown::diagram::parse {
namespace {

// On failure the parser's message is printed. The test continues with an empty diagram, so callers
// assert on sizes before they index into the items.
SeqDiagram sequence(std::string_view body) {
    ParseResult result = parse(std::string("sequenceDiagram\n") + std::string(body));
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
    if (!result || result->index() != 1)
        return {};
    return std::get<SeqDiagram>(*result);
}

// Takes the whole text, unlike the helper above, because the pie header line itself can carry
// options. Variant index 2 is the pie chart.
PieChart pie(std::string_view text) {
    ParseResult result = parse(text);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
    if (!result || result->index() != 2)
        return {};
    return std::get<PieChart>(*result);
}

// One dash gives a solid line and two a dotted one. The ending picks the head: > and >> both give
// Arrow, x gives Cross and ) gives Circle. A plus or minus directly after the token is a flag and
// not part of the receiver's id, so in A-->>-B the receiver is B. The last case covers spaces
// around the token and a decoded HTML entity.
TEST(MermaidSequence, messages_take_style_and_arrow_from_their_token) {
    struct Case {
        std::string_view line;
        MessageStyle style;
        ArrowKind arrow;
        std::string_view to, text;
        bool activate = false, deactivate = false;
    };
    using M = MessageStyle;
    using A = ArrowKind;
    for (const Case& c : {
             Case{"A->>B: Hi", M::Solid, A::Arrow, "B", "Hi"},
             Case{"A-->>B: Yo", M::Dotted, A::Arrow, "B", "Yo"},
             Case{"A->B", M::Solid, A::Arrow, "B", ""},
             Case{"A-->B: x", M::Dotted, A::Arrow, "B", "x"},
             Case{"A-xB: lost", M::Solid, A::Cross, "B", "lost"},
             Case{"A--xB: lost", M::Dotted, A::Cross, "B", "lost"},
             Case{"A-)B: async", M::Solid, A::Circle, "B", "async"},
             Case{"A--)B: async", M::Dotted, A::Circle, "B", "async"},
             Case{"A->>+B: call", M::Solid, A::Arrow, "B", "call", true, false},
             Case{"A-->>-B: done", M::Dotted, A::Arrow, "B", "done", false, true},
             Case{"A ->> B : a &lt; b", M::Solid, A::Arrow, "B", "a < b"},
         }) {
        SeqDiagram diagram = sequence(c.line);
        ASSERT_EQ(diagram.items.size(), 1u) << c.line;
        const auto* message = std::get_if<Message>(&diagram.items[0]);
        ASSERT_TRUE(message) << c.line;
        EXPECT_EQ(message->from, "A") << c.line;
        EXPECT_EQ(message->to, c.to) << c.line;
        EXPECT_EQ(message->text, c.text) << c.line;
        EXPECT_EQ(message->style, c.style) << c.line;
        EXPECT_EQ(message->arrow, c.arrow) << c.line;
        EXPECT_EQ(message->activate, c.activate) << c.line;
        EXPECT_EQ(message->deactivate, c.deactivate) << c.line;
    }
}

// Participants are identified by id, not by label. The line for A labelled Alice therefore adds a
// third entry beside the existing id Alice, while the line for Bob relabels the entry the message
// created. A quoted name without an alias keeps its quotes in the id and loses them in the label.
TEST(MermaidSequence, participants_keep_first_mention_order) {
    SeqDiagram diagram = sequence("Alice->>Bob: Hi\nBob-->>Alice: Yo\nparticipant A as Alice\n"
                                  "participant Bob as \"Robert\"\nactor C\n"
                                  "participant \"Quoted\"\n");
    ASSERT_EQ(diagram.participants.size(), 5u);
    EXPECT_EQ(diagram.participants[0], (Participant{"Alice", "Alice", false}));
    EXPECT_EQ(diagram.participants[1], (Participant{"Bob", "Robert", false}));
    EXPECT_EQ(diagram.participants[2], (Participant{"A", "Alice", false}));
    EXPECT_EQ(diagram.participants[3], (Participant{"C", "C", true}));
    EXPECT_EQ(diagram.participants[4], (Participant{"\"Quoted\"", "Quoted", false}));

    // Later declarations change the entry in place: A becomes an actor and B gets a label, but
    // both keep their positions from the message.
    SeqDiagram later = sequence("A->>B: x\nparticipant B as Bee\nactor A");
    EXPECT_EQ(later.participants[0], (Participant{"A", "A", true}));
    EXPECT_EQ(later.participants[1], (Participant{"B", "Bee", false}));
}

TEST(MermaidSequence, notes) {
    SeqDiagram diagram = sequence("Note right of A: wait\nnote over A,B: both\nnote left of X\n"
                                  "note over : nobody\nNote Over Q");
    ASSERT_EQ(diagram.items.size(), 5u);
    EXPECT_EQ(std::get<Note>(diagram.items[0]), (Note{{"A"}, NotePosition::Right, "wait"}));
    EXPECT_EQ(std::get<Note>(diagram.items[1]), (Note{{"A", "B"}, NotePosition::Over, "both"}));
    EXPECT_EQ(std::get<Note>(diagram.items[2]), (Note{{"X"}, NotePosition::Left, ""}));
    EXPECT_EQ(std::get<Note>(diagram.items[3]), (Note{{}, NotePosition::Over, "nobody"}));
    // The position words are matched as written.
    EXPECT_EQ(std::get<Note>(diagram.items[4]), (Note{{"Over Q"}, NotePosition::Over, ""}));
    // A, B, X and the odd id from the last note. The note with an empty id list adds no
    // participant.
    ASSERT_EQ(diagram.participants.size(), 4u);
    EXPECT_EQ(diagram.participants[2].id, "X");
}

// else, and, and option all become FrameElse. The colour after rect is dropped; box, link and
// properties lines yield no item. Keywords must be whole words, so loopy is a sender and not a
// loop.
TEST(MermaidSequence, frames_activations_and_ignored_lines) {
    SeqDiagram diagram = sequence("loop every minute\nA->>B: ping\nend\n"
                                  "alt ok\nelse\nelse failed\nend\n"
                                  "par one\nand two\nend\n"
                                  "critical c\noption fallback\nend\n"
                                  "rect rgb(0,0,0)\nend\nopt\nbreak now\nend\nend\nend\n"
                                  "box Aqua Group\nactivate A\ndeactivate A\n"
                                  "link A: x @ y\nproperties A: {}\nloopy->>B: q");
    using I = SeqItem;
    // The third end after opt and break has no frame left to close, yet it stays in the list: the
    // parser doesn't balance frames and leaves that to the layout.
    std::vector<I> expected{
        FrameStart{"loop", "every minute"},
        Message{"A", "B", "ping", MessageStyle::Solid, ArrowKind::Arrow, false, false},
        FrameEnd{},
        FrameStart{"alt", "ok"},
        FrameElse{""},
        FrameElse{"failed"},
        FrameEnd{},
        FrameStart{"par", "one"},
        FrameElse{"two"},
        FrameEnd{},
        FrameStart{"critical", "c"},
        FrameElse{"fallback"},
        FrameEnd{},
        FrameStart{"rect", ""},
        FrameEnd{},
        FrameStart{"opt", ""},
        FrameStart{"break", "now"},
        FrameEnd{},
        FrameEnd{},
        FrameEnd{},
        Activate{"A"},
        Deactivate{"A"},
        Message{"loopy", "B", "q", MessageStyle::Solid, ArrowKind::Arrow, false, false},
    };
    EXPECT_EQ(diagram.items, expected);
}

// The later title replaces the earlier one, with or without a colon. The capitalised form is not
// recognised, so Plan remains. None of these lines becomes an item.
TEST(MermaidSequence, title_and_autonumber) {
    SeqDiagram diagram = sequence("autonumber\ntitle First\ntitle: Plan\nTitle: Ignored");
    EXPECT_TRUE(diagram.autonumber);
    EXPECT_EQ(diagram.title, "Plan");
    EXPECT_TRUE(diagram.items.empty());
    EXPECT_FALSE(sequence("A->>B: x").autonumber);
}

// Messages run only between p0 and p1, so with a count of at least 2 the two numbers can be set
// independently. The participant lines are not items.
std::string many_participants(std::size_t count, std::size_t messages = 1) {
    std::string text = "sequenceDiagram\n";
    for (std::size_t i = 0; i < count; ++i)
        text += "participant p" + std::to_string(i) + "\n";
    for (std::size_t i = 0; i < messages; ++i)
        text += "p0->>p1: hi\n";
    return text;
}

// Every slice has its own label and the value 1, so only the count varies.
std::string many_slices(std::size_t count) {
    std::string text = "pie\n";
    for (std::size_t i = 0; i < count; ++i)
        text += "s" + std::to_string(i) + " : 1\n";
    return text;
}

// Big but real diagrams (a 130-service call chart, a 300-slice pie) lay out and draw.
TEST(MermaidSequence, big_real_diagrams_draw) {
    // Runs both parsing and layout, since an input the parser accepts could still be refused by
    // the layout.
    for (const std::string& text : {many_participants(130), many_slices(300)}) {
        ParseResult parsed = parse(text);
        ASSERT_TRUE(parsed) << parsed.error();
        layout::FixedMeasure measure;
        auto laid = layout::layout(*parsed, measure);
        ASSERT_TRUE(laid) << laid.error();
        EXPECT_FALSE(laid->prims.empty());
    }
    // Confirms that nothing was silently cut off to make the diagrams fit.
    EXPECT_EQ(std::get<SeqDiagram>(*parse(many_participants(130))).participants.size(), 130u);
    EXPECT_EQ(std::get<PieChart>(*parse(many_slices(300))).slices.size(), 300u);
}

// Each limit is tested from both sides: the exact maximum parses and one more is refused with an
// error that states the number.
TEST(MermaidSequence, caps_refuse_huge_diagrams_with_a_message) {
    EXPECT_TRUE(parse(many_participants(MAX_PARTICIPANTS)));
    ParseResult result = parse(many_participants(MAX_PARTICIPANTS + 1));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "sequence diagram exceeds the limit of 1000 participants");

    std::string items = "sequenceDiagram\n";
    for (std::size_t i = 0; i < MAX_SEQUENCE_ITEMS; ++i)
        items += "A->>B: m\n";
    EXPECT_TRUE(parse(items));
    // Extends the same text, so the refused input differs from the accepted one by a single
    // message.
    items += "A->>B: one too many\n";
    result = parse(items);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "sequence diagram exceeds the limit of 8192 items");

    EXPECT_TRUE(parse(many_slices(MAX_PIE_SLICES)));
    result = parse(many_slices(MAX_PIE_SLICES + 1));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "pie chart exceeds the limit of 2048 slices");

    // Each lifeline runs the whole height, so participants × items is capped too.
    EXPECT_TRUE(parse(many_participants(130, 4000)));
    result = parse(many_participants(130, 4100));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "sequence diagram exceeds the limit of 524288 participants × items");
}

// Options may follow pie on the same line or stand on lines of their own. A slice is split at its
// last colon, which keeps a:b whole as a label. A line without a colon or without a readable
// number is skipped without failing the chart, and negative values are kept.
TEST(MermaidPie, header_slices_and_skipped_lines) {
    PieChart chart = pie("pie showData title Pets\n\"Dogs\" : 386\nCats : 85.5\nBirds : many\n"
                         "a:b : 5\nneg : -3\nno colon here");
    EXPECT_TRUE(chart.show_data);
    EXPECT_EQ(chart.title, "Pets");
    std::vector<std::pair<std::string, double>> expected{
        {"Dogs", 386}, {"Cats", 85.5}, {"a:b", 5}, {"neg", -3}};
    EXPECT_EQ(chart.slices, expected);

    PieChart later = pie("pie\ntitle Later\nshowData\nx: 1");
    EXPECT_TRUE(later.show_data);
    EXPECT_EQ(later.title, "Later");
    EXPECT_FALSE(pie("pie\nx: 1").show_data);
}

// The whole text has to be a number, so trailing words, a decimal comma or an exponent without
// digits give no value. Hexadecimal and nan(1) are refused although strtod would accept them. A
// value too large for a double, such as 1e400, becomes infinity and is not an error.
TEST(MermaidPie, numbers_in_ordinary_decimal_notation) {
    struct Case {
        std::string_view text;
        std::optional<double> value;
    };
    for (const Case& c : {
             Case{"42", 42.0},
             Case{"-3", -3.0},
             Case{"+2.5", 2.5},
             Case{".5", 0.5},
             Case{"5.", 5.0},
             Case{"1e3", 1000.0},
             Case{"1E-2", 0.01},
             Case{"1e400", HUGE_VAL},
             Case{"inf", HUGE_VAL},
             Case{"-Infinity", -HUGE_VAL},
             Case{"0x10", std::nullopt},
             Case{"1,5", std::nullopt},
             Case{"", std::nullopt},
             Case{".", std::nullopt},
             Case{"1e", std::nullopt},
             Case{"nan(1)", std::nullopt},
             Case{"12 apples", std::nullopt},
         })
        EXPECT_EQ(read_number(c.text), c.value) << c.text;
    // NaN is checked apart from the table because it doesn't compare equal to itself, so EXPECT_EQ
    // would fail even on a correct result.
    std::optional<double> nan = read_number("NaN");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
}

} // namespace
} // namespace kiv::markdown::diagram::parse
