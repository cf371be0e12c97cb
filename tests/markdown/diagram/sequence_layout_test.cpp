/*
 * Parses short Mermaid sequence bodies, lays them out and checks the resulting primitives against
 * pixel positions worked out by hand. The text goes through the parser into a SeqDiagram, then
 * through layout_sequence with a ClusterMeasure, and helpers pick primitives out of the layout by
 * type and colour role. Picked primitives keep their paint order, so the indices in the checks are
 * part of what is tested. The expected sums share one model: a cursor starts below the participant
 * boxes and moves down by one band per item. The last tests check containment and band counts on
 * larger diagrams.
 */
#include "markdown/diagram/layout_support.h"
#include "markdown/diagram/parse.h"
#include "markdown/diagram/sequence_layout.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

namespace kiv::markdown::diagram::layout {
namespace {

using Tag = ColorRole::Tag;

// One line of 13 px text: 19 * 13 / 14 px high.
constexpr float LINE = 19.f * 13 / 14;

// Adds the header line so that tests state only the body. Variant index 1 is the sequence diagram.
// EXPECT_TRUE does not stop the test, so the second check returns an empty diagram instead of
// reading a result that isn't there.
parse::SeqDiagram sequence(std::string_view body) {
    parse::ParseResult result = parse::parse(std::string("sequenceDiagram\n") + std::string(body));
    EXPECT_TRUE(result && result->index() == 1);
    if (!result || result->index() != 1)
        return {};
    return std::get<parse::SeqDiagram>(*result);
}

// Each call gets its own measure. The expected widths in these tests come to half the font size
// per character: 7 px at 14 px, 6.5 at 13 and 6 at 12.
DiagramLayout lay_out(std::string_view body) {
    ClusterMeasure measure;
    return layout_sequence(sequence(body), measure);
}

// Selects by colour role because boxes, notes, bars, tabs and frames are all Quads. Paint order is
// kept: with two box participants, NodeFill gives the first one's top and bottom box at 0 and 1,
// and the second one's at 2 and 3.
std::vector<Quad> quads_with(const DiagramLayout& layout, Tag fill) {
    std::vector<Quad> out;
    for (const Quad& q : prims_of<Quad>(layout))
        if (q.fill.tag == fill)
            out.push_back(q);
    return out;
}

// Flattens the lines of multi-line texts into one list, so an expected list pins both the wording
// and the paint order.
std::vector<std::string> text_lines(const DiagramLayout& layout, Tag color) {
    std::vector<std::string> out;
    for (const Text& t : prims_of<Text>(layout))
        if (t.color.tag == color)
            out.insert(out.end(), t.lines.begin(), t.lines.end());
    return out;
}

// The 0.f start value makes accumulate add in float; an int 0 would cut off the fraction at each
// step.
float sum(const std::vector<float>& v) {
    return std::accumulate(v.begin(), v.end(), 0.f);
}

// The base geometry that later tests build on. A 28 px margin plus half of an 80 px box puts A's
// centre at 68; a 50 px gap between the boxes puts B's at 68 + 40 + 50 + 40 = 198, and the width
// is 198 + 40 + 28 = 266. Boxes are 36 high, so they end at 64, and the cursor starts 16 px lower,
// at 80.
TEST(MermaidSequenceLayout, two_short_participants_sit_80_wide_with_the_default_gap) {
    DiagramLayout layout = lay_out("A->>B: hi");
    std::vector<Quad> boxes = quads_with(layout, Tag::NodeFill);
    ASSERT_EQ(boxes.size(), 4u); // each participant at the top and at the bottom
    EXPECT_EQ(boxes[0].x, 68 - 40);
    EXPECT_EQ(boxes[0].w, 80);
    EXPECT_EQ(boxes[0].y, 28);
    EXPECT_EQ(boxes[2].x, 198 - 40);
    EXPECT_EQ(layout.width, 266);

    // The message line runs 2 px below its one line of text. The line and the arrow tip both end
    // at 196, 2 px short of B's lifeline at 198.
    float ly = 80 + LINE + 2;
    std::vector<Polyline> lines = prims_of<Polyline>(layout);
    ASSERT_EQ(lines.size(), 3u); // two lifelines, then the message
    EXPECT_EQ(lines[0].points, (std::vector<Point>{{68, 28 + 36}, {68, 80 + LINE + 24 + 8}}));
    EXPECT_EQ(lines[0].dash, 1);
    EXPECT_EQ(lines[2].points, (std::vector<Point>{{68, ly}, {196, ly}}));
    std::vector<Arrow> heads = prims_of<Arrow>(layout);
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0],
              (Arrow{parse::ArrowKind::Arrow, 9, 196, ly, 1, 0, ColorRole::of(Tag::Ink)}));

    // From the top: header, message band, 8 px of lifeline past the last item, the bottom boxes
    // and the bottom margin.
    EXPECT_FLOAT_EQ(layout.height, 80 + LINE + 24 + 8 + 36 + 28);
    // One band for the header and one per item. The last band also takes in everything below the
    // items, so the bands add up to the full height.
    ASSERT_TRUE(layout.row_heights);
    ASSERT_EQ(layout.row_heights->size(), 2u);
    EXPECT_EQ((*layout.row_heights)[0], 80);
    EXPECT_FLOAT_EQ(sum(*layout.row_heights), layout.height);
    // Messages and notes are painted last, over frames and bars.
    EXPECT_TRUE(std::holds_alternative<Arrow>(layout.prims.back()));
}

// Two participants need their centres at least the message's text width plus 24 apart. The name
// measures 40 * 7 + 28 = 308 px but its box is cut to 220, while the gap is still computed from
// the 308.
TEST(MermaidSequenceLayout, long_messages_widen_gaps_and_long_names_stay_capped) {
    std::string name(40, 'n'), text(80, 't'); // 308 px uncapped, 520 px at 13 px
    DiagramLayout layout = lay_out("participant A as " + name + "\nA->>B: " + text);
    std::vector<Quad> boxes = quads_with(layout, Tag::NodeFill);
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].w, 220);
    EXPECT_EQ(boxes[2].w, 80);
    // The gap grew against the uncapped width: 154 + gap + 40 = 520 + 24.
    float ca = boxes[0].x + 110, cb = boxes[2].x + 40;
    // With 154 as half the uncapped width, the gap is 544 - 154 - 40 = 350. The drawn centres are
    // then only 110 + 350 + 40 = 500 apart, less than the 544 that the uncapped pair below gets.
    EXPECT_FLOAT_EQ(cb - ca, 110 + 350 + 40);

    DiagramLayout neighbours = lay_out("A->>B: " + text);
    boxes = quads_with(neighbours, Tag::NodeFill);
    EXPECT_FLOAT_EQ((boxes[2].x + 40) - (boxes[0].x + 40), 520 + 24);
}

// The counter also advances on the message without text, so the third one is numbered 3 and not 2.
// The empty message still yields one empty text line.
TEST(MermaidSequenceLayout, autonumber_prefixes_only_messages_with_text) {
    DiagramLayout layout = lay_out("autonumber\nA->>B: one\nA->>B\nA->>B: three");
    EXPECT_EQ(text_lines(layout, Tag::Ink),
              (std::vector<std::string>{"A", "A", "B", "B", "1. one", "", "3. three"}));
}

// Bands per item: a message takes LINE + 24, a message to itself 10 more, a frame start 26, a
// divider 22, a frame end 20 and an activation nothing. A note takes its text height plus 28,
// which is a box 12 px higher than its text and 16 px below it. Closers with no open frame take
// nothing but still keep their band, so band i + 1 belongs to item i.
TEST(MermaidSequenceLayout, item_bands_follow_the_cursor) {
    struct Case {
        std::string_view body;
        std::vector<float> bands; // after the header, without the last (which is adjusted)
    };
    for (const Case& c : {
             Case{"A->>A: me\nA->>B: x\nNote over A: n", {LINE + 34, LINE + 24}},
             Case{"end\nelse\nA->>B: x", {0, 0}},
             Case{"loop l\nA->>B: x\nelse e\nend\nNote over A: n", {26, LINE + 24, 22, 20}},
             Case{"activate A\nA->>B: x\ndeactivate A\nNote over A: n", {0, LINE + 24, 0}},
             Case{"Note right of A: two<br>lines\nA->>B: x", {2 * LINE + 28}},
         }) {
        DiagramLayout layout = lay_out(c.body);
        ASSERT_TRUE(layout.row_heights) << c.body;
        const std::vector<float>& rows = *layout.row_heights;
        // The two extra bands are the header and the last item; the latter is covered by the sum
        // check instead.
        ASSERT_EQ(rows.size(), c.bands.size() + 2) << c.body;
        EXPECT_EQ(rows[0], 80) << c.body;
        for (std::size_t i = 0; i < c.bands.size(); ++i)
            EXPECT_FLOAT_EQ(rows[i + 1], c.bands[i]) << c.body << " item " << i;
        EXPECT_FLOAT_EQ(sum(rows), layout.height) << c.body;
    }
}

// Builds the diagram by hand because the parser adds a participant for an id it meets in a message
// or note, so parsed text would not leave these ids unknown. Only the last message has both ends
// known.
TEST(MermaidSequenceLayout, unknown_ids_and_unmatched_closers_draw_nothing) {
    parse::SeqDiagram d;
    d.participants = {{"A", "A", false}, {"B", "B", false}};
    d.items = {parse::FrameEnd{},
               parse::FrameElse{"x"},
               parse::Message{"X", "A", "lost", {}, parse::ArrowKind::Arrow, false, false},
               parse::Note{{"Z"}, parse::NotePosition::Over, "nobody"},
               parse::Activate{"Z"},
               parse::Deactivate{"A"},
               parse::Message{"A", "B", "kept", {}, parse::ArrowKind::Arrow, false, false}};
    ClusterMeasure measure;
    DiagramLayout layout = layout_sequence(d, measure);
    const std::vector<float>& rows = *layout.row_heights;
    // Seven items plus the header. The six that draw nothing keep bands of height 0, so indices
    // still line up with the items.
    ASSERT_EQ(rows.size(), 8u);
    for (std::size_t i = 1; i <= 6; ++i)
        EXPECT_EQ(rows[i], 0) << i;
    EXPECT_EQ(text_lines(layout, Tag::Ink), (std::vector<std::string>{"A", "A", "B", "B", "kept"}));
    EXPECT_TRUE(quads_with(layout, Tag::Activation).empty());
    EXPECT_TRUE(quads_with(layout, Tag::NoteFill).empty());

    // Without participants or items the layout is empty, and row_heights is unset rather than an
    // empty vector.
    ClusterMeasure empty_measure;
    DiagramLayout empty = layout_sequence(parse::SeqDiagram{}, empty_measure);
    EXPECT_TRUE(empty.prims.empty());
    EXPECT_FALSE(empty.row_heights);
    EXPECT_EQ(empty.width, 0);
    EXPECT_EQ(empty.height, 0);
}

// The messages touch only B and C, centred at 198 and 328, so the frame runs from B's left box
// edge to C's right one with 8 px added on both sides, and A stays outside.
TEST(MermaidSequenceLayout, frames_span_what_they_touch_with_a_kind_tab_and_dividers) {
    DiagramLayout layout = lay_out("participant A\nparticipant B\nparticipant C\n"
                                   "alt yes\nB->>C: x\nelse no\nC->>B: y\nend");
    // Frame boxes have no fill; the kind tab is filled.
    std::vector<Quad> frames = quads_with(layout, Tag::None);
    ASSERT_EQ(frames.size(), 1u);
    const Quad& f = frames[0];
    EXPECT_FALSE(f.dashed_border);
    EXPECT_EQ(f.x, 198 - 40 - 8); // B's box edge, not A's
    EXPECT_EQ(f.x + f.w, 328 + 40 + 8);
    EXPECT_EQ(f.y, 80);
    // Start band, first message, divider band, second message, then 8 px below the cursor as it
    // stands when the end is reached. The 20 px band of the end itself does not count towards the
    // frame.
    EXPECT_FLOAT_EQ(f.h, 26 + (LINE + 24) + 22 + (LINE + 24) + 8);
    std::vector<Quad> tabs = quads_with(layout, Tag::GroupFill);
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(tabs[0].w, 3 * 6 + 12); // "ALT" at 12 px
    EXPECT_EQ(text_lines(layout, Tag::EdgeLabel),
              (std::vector<std::string>{"ALT", "[yes]", "[no]"}));
    std::vector<Polyline> dividers;
    // Equal y values select horizontal lines, which keeps out the vertical lifelines.
    for (const Polyline& p : prims_of<Polyline>(layout))
        if (p.stroke.tag == Tag::Border && p.points[0].y == p.points[1].y)
            dividers.push_back(p);
    ASSERT_EQ(dividers.size(), 1u);
    EXPECT_EQ(dividers[0].dash, 1);
    EXPECT_EQ(dividers[0].points[0].x, f.x);
    EXPECT_EQ(dividers[0].points[1].x, f.x + f.w);
}

TEST(MermaidSequenceLayout, rect_and_unclosed_frames_and_nesting) {
    // A "rect" frame: dashed square outline, still with its tab; one left open closes 8 px
    // below the last item; outer frames are drawn before the frames nested in them.
    DiagramLayout layout = lay_out("rect rgb(0, 0, 0)\nloop inner\nA->>B: x\nend\nend\n"
                                   "opt open\nA->>B: y");
    // The order is the reverse of closing: the loop closes first and is painted last, while the
    // frame left open comes first.
    std::vector<Quad> frames = quads_with(layout, Tag::None);
    ASSERT_EQ(frames.size(), 3u);
    // RECT has no label in brackets because the parser drops the colour argument and leaves the
    // label empty.
    EXPECT_EQ(text_lines(layout, Tag::EdgeLabel),
              (std::vector<std::string>{"OPT", "[open]", "RECT", "LOOP", "[inner]"}));
    const Quad& open = frames[0];
    const Quad& rect = frames[1];
    EXPECT_TRUE(rect.dashed_border);
    EXPECT_FALSE(frames[2].dashed_border);
    // The bands above it: the header, two frame starts, one message and two frame ends.
    float open_top = 80 + 26 + 26 + (LINE + 24) + 20 + 20;
    EXPECT_FLOAT_EQ(open.y, open_top);
    EXPECT_FLOAT_EQ(open.h, 26 + (LINE + 24) + 8);
    // A frame touching no participant spans all of them.
    DiagramLayout bare = lay_out("participant A\nparticipant B\nloop nothing\nend");
    std::vector<Quad> span = quads_with(bare, Tag::None);
    ASSERT_EQ(span.size(), 1u);
    // From 68 - 40 - 8 = 20 to 198 + 40 + 8 = 246, the outer box edges with the usual 8 px.
    EXPECT_EQ(span[0].x, 20);
    EXPECT_EQ(span[0].w, 246 - 20);
}

TEST(MermaidSequenceLayout, activation_bars) {
    // Two activations and one deactivation: one bar ends there (at least 6 high), the other
    // runs to the end of the items.
    DiagramLayout layout = lay_out("activate A\nactivate A\ndeactivate A\nA->>B: x");
    // The bar that was closed comes first and the one left open second. Both start at 68, 12 px
    // above the cursor at 80, and neither activation moves the cursor, so the closed bar would
    // have no real length and gets the minimum of 6.
    std::vector<Quad> bars = quads_with(layout, Tag::Activation);
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0].x, 68 - 5);
    EXPECT_EQ(bars[0].w, 10);
    EXPECT_EQ(bars[0].y, 68);
    EXPECT_EQ(bars[0].h, 6);
    EXPECT_EQ(bars[1].y, 68);
    EXPECT_FLOAT_EQ(bars[1].h, 80 + LINE + 24 - 68);

    // "+" and "-" on messages: from 22 px above the cursor after the call to 8 px above it
    // after the reply.
    layout = lay_out("A->>+B: call\nB-->>-A: done");
    bars = quads_with(layout, Tag::Activation);
    ASSERT_EQ(bars.size(), 1u);
    // The start, 22 px above the cursor, is 80 + LINE + 2, exactly the y of the call's line. The
    // plus opens a bar on the receiver B; the minus closes the one on the sender, again B, which
    // is why a single bar at B's centre is expected.
    float after_call = 80 + LINE + 24, after_reply = after_call + LINE + 24;
    EXPECT_EQ(bars[0].x, 198 - 5);
    EXPECT_FLOAT_EQ(bars[0].y, after_call - 22);
    EXPECT_FLOAT_EQ(bars[0].h, after_reply - 8 - (after_call - 22));
    std::vector<Polyline> lines = prims_of<Polyline>(layout);
    EXPECT_EQ(lines.back().dash, 1); // the dotted reply
}

// Beside a lifeline a note starts 14 px from the centre and is its text plus 20 wide. Over one
// participant it is at least 60 wide, so the 13 px text doesn't decide the width. Over two it
// spans the distance between the centres, 130, plus 60, centred on their midpoint at (68 + 198) /
// 2 = 133.
TEST(MermaidSequenceLayout, notes_by_position) {
    struct Case {
        std::string_view line;
        float x, w;
    };
    const float tw = 2 * 6.5f; // "nb" at 13 px
    for (const Case& c : {
             Case{"Note right of A: nb", 68 + 14, tw + 20},
             Case{"Note left of B: nb", 198 - 14 - (tw + 20), tw + 20},
             Case{"Note over A,B: nb", 133 - 95, 130 + 60},
             Case{"Note over A: nb", 68 - 30, 60},
         }) {
        DiagramLayout layout = lay_out("participant A\nparticipant B\n" + std::string(c.line));
        std::vector<Quad> notes = quads_with(layout, Tag::NoteFill);
        ASSERT_EQ(notes.size(), 1u) << c.line;
        EXPECT_FLOAT_EQ(notes[0].x, c.x) << c.line;
        EXPECT_FLOAT_EQ(notes[0].w, c.w) << c.line;
        EXPECT_EQ(notes[0].y, 80) << c.line;
        EXPECT_FLOAT_EQ(notes[0].h, LINE + 12) << c.line;
        EXPECT_EQ(notes[0].border.tag, Tag::Border);
    }
}

TEST(MermaidSequenceLayout, title_and_actors) {
    // The title moves the participants down from 28 to 55 and is the first text painted, centred
    // over the full width.
    DiagramLayout layout = lay_out("title Flow\nactor U\nU->>S: go");
    std::vector<Text> texts = prims_of<Text>(layout);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0].lines, std::vector<std::string>{"Flow"});
    EXPECT_TRUE(texts[0].bold);
    EXPECT_EQ(texts[0].box_width, layout.width);
    // The actor's name (19 px below its 36 px figure) is kept 16 px above the first message.
    EXPECT_EQ((*layout.row_heights)[0], 55 + 36 + 19 + 16);
    // The actor is a figure (head, body, arms, legs) at the top and the bottom; S is a box.
    std::vector<Ellipse> heads = prims_of<Ellipse>(layout);
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0].cx, 68);
    EXPECT_EQ(heads[0].cy, 55 + 8);
    EXPECT_EQ(heads[0].fill.tag, Tag::None);
    std::vector<Quad> boxes = quads_with(layout, Tag::NodeFill);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].y, 55);
}

// The box a primitive covers; a text's is its box, or its measured lines centred in the box.
struct Box {
    float x0, y0, x1, y1;
    // The tolerance of 0.01 px absorbs float rounding where edges coincide.
    bool inside(const Box& o) const {
        return x0 >= o.x0 - 0.01f && y0 >= o.y0 - 0.01f && x1 <= o.x1 + 0.01f && y1 <= o.y1 + 0.01f;
    }
};
// Reduces each primitive type to one rectangle, so the containment checks below need no per-type
// code. A new type in Prim would fall into the last branch and has to offer cx, cy and r to
// compile.
Box box_of(const Prim& prim, Measure& measure) {
    return std::visit(
        [&](const auto& p) -> Box {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, Quad>) {
                return {p.x, p.y, p.x + p.w, p.y + p.h};
            } else if constexpr (std::is_same_v<T, Polyline> || std::is_same_v<T, Polygon>) {
                // Starts inside out so that the first point replaces all four bounds.
                Box b{1e9, 1e9, -1e9, -1e9};
                for (Point q : p.points)
                    b = {std::min(b.x0, q.x), std::min(b.y0, q.y), std::max(b.x1, q.x),
                         std::max(b.y1, q.y)};
                return b;
            } else if constexpr (std::is_same_v<T, Arrow>) {
                // Takes the full size on every side of the tip, so the result doesn't depend on
                // the arrow's direction.
                return {p.x - p.size, p.y - p.size, p.x + p.size, p.y + p.size};
            } else if constexpr (std::is_same_v<T, Ellipse>) {
                return {p.cx - p.rx, p.cy - p.ry, p.cx + p.rx, p.cy + p.ry};
            } else if constexpr (std::is_same_v<T, Text>) {
                float w = 0;
                for (const std::string& line : p.lines)
                    w = std::max(w, measure.width(line, p.font_size));
                // Centred text covers just its widest line, even when that is wider than its box;
                // left-aligned text covers at least its box.
                float x0 = p.left ? p.x : p.x + (p.box_width - w) / 2;
                float h = static_cast<float>(p.lines.size()) * p.font_size * 19 / 14;
                return {x0, p.y, x0 + std::max(w, p.left ? p.box_width : 0.f), p.y + h};
            } else {
                return {p.cx - p.r, p.cy - p.r, p.cx + p.r, p.cy + p.r};
            }
        },
        prim);
}

// Self messages and notes on the outer participants: inside the canvas and inside the loop
// that holds them, and the actor's name clear of the first message.
TEST(MermaidSequenceLayout, outer_items_stay_inside_the_canvas_and_their_frame) {
    DiagramLayout layout = lay_out("actor U as User\n"
                                   "participant E as Editor\n"
                                   "participant D as Disk\n"
                                   "U->>E: open the file\n"
                                   "Note left of U: asks for the file\n"
                                   "loop every change\n"
                                   "D->>D: flush the journal to disk\n"
                                   "Note right of D: written in place\n"
                                   "end\n"
                                   "loop again\n"
                                   "U->>U: think it over for a while\n"
                                   "Note left of U: a note on the left\n"
                                   "end\n");
    ClusterMeasure measure;
    const Box canvas{0, 0, layout.width, layout.height};
    for (const Prim& prim : layout.prims) {
        Box b = box_of(prim, measure);
        EXPECT_TRUE(b.inside(canvas))
            << prim.index() << " " << b.x0 << " " << b.x1 << " of " << layout.width;
    }
    // The frames in closing order: the loop on D, then the loop on U.
    std::vector<Quad> frames;
    // Even an empty frame is 26 + 8 = 34 high, so the threshold of 30 drops no frame.
    for (const Quad& q : quads_with(layout, Tag::None))
        if (q.h > 30)
            frames.push_back(q);
    ASSERT_EQ(frames.size(), 2u);
    // Sorting by height on the page makes frames[0] the loop on D and frames[1] the loop on U,
    // independent of paint order.
    std::sort(frames.begin(), frames.end(), [](const Quad& a, const Quad& b) { return a.y < b.y; });
    std::vector<Quad> notes = quads_with(layout, Tag::NoteFill);
    ASSERT_EQ(notes.size(), 3u);
    auto box = [](const Quad& q) { return Box{q.x, q.y, q.x + q.w, q.y + q.h}; };
    // Notes come in item order. notes[0] stands before both loops and is only checked against the
    // canvas.
    EXPECT_TRUE(box(notes[1]).inside(box(frames[0])));
    EXPECT_TRUE(box(notes[2]).inside(box(frames[1])));
    // The self messages: text, loop and head inside their frames.
    std::vector<Text> texts = prims_of<Text>(layout);
    for (const Prim& prim : layout.prims) {
        Box b = box_of(prim, measure);
        for (const Quad& frame : frames) {
            // Looks only at what starts below the frame's tab strip and ends above its bottom.
            // Lifelines are left out this way, since they run past the frame at both ends; Quads
            // are skipped by type.
            if (b.y0 > frame.y + 18 && b.y1 < frame.y + frame.h &&
                !std::holds_alternative<Quad>(prim)) {
                EXPECT_TRUE(b.inside(box(frame))) << prim.index() << " " << b.x1;
            }
        }
    }
    // The actor's name and the first message's text.
    const Text* name = nullptr;
    const Text* first = nullptr;
    for (const Text& t : texts) {
        // The name is painted at the top and again at the bottom; keeping the first match takes
        // the top one. The pointers refer into texts, which must stay unchanged until the last
        // check.
        if (t.lines == std::vector<std::string>{"User"} && !name)
            name = &t;
        if (t.lines == std::vector<std::string>{"open the file"})
            first = &t;
    }
    ASSERT_TRUE(name && first);
    EXPECT_GE(first->y - (name->y + 19), 12);
}

// Checks that the counts hold at scale: 128 participants and 2048 items.
TEST(MermaidSequenceLayout, a_diagram_at_the_parser_caps_keeps_one_band_per_item) {
    std::string body;
    for (int p = 0; p < 128; ++p)
        body += "participant P" + std::to_string(p) + "\n";
    // Each group of eight is a loop start, six messages and an end, which gives 256 closed loops
    // and 1536 messages. Every message opens an activation that is never closed. No message goes
    // to its own sender, because 4i + 1 is odd and so never a multiple of 128.
    for (int i = 0; i < 2048; ++i)
        body += i % 8 == 0   ? "loop l\n"
                : i % 8 == 7 ? "end\n"
                             : "P" + std::to_string(i % 128) + "->>+P" +
                                   std::to_string((i * 5 + 1) % 128) + ": m\n";
    parse::SeqDiagram d = sequence(body);
    ASSERT_EQ(d.participants.size(), 128u);
    ASSERT_EQ(d.items.size(), 2048u);
    ClusterMeasure measure;
    DiagramLayout layout = layout_sequence(d, measure);
    ASSERT_TRUE(layout.row_heights);
    EXPECT_EQ(layout.row_heights->size(), 2049u);
    // The tolerance is relative because adding 2049 floats accumulates rounding error.
    EXPECT_NEAR(sum(*layout.row_heights), layout.height, 1e-3 * layout.height);
    EXPECT_EQ(quads_with(layout, Tag::None).size(), 256u);
    EXPECT_EQ(quads_with(layout, Tag::Activation).size(), 1536u);
}

} // namespace
} // namespace kiv::markdown::diagram::layout
