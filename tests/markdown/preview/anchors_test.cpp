// Scroll anchors: the weighted-line arithmetic, unit counts and pixel offsets, and the reading
// position of a preview that does not follow its editor kept across edits.
#include "preview_fixture.h"

#include "markdown/preview/anchors.h"

#include <gtest/gtest.h>

namespace kiv::markdown::preview {
namespace {

using test::PreviewDriver;
using test::PreviewWindow;
using Hit = std::optional<std::pair<std::size_t, float>>;

// weighted_line_anchor turns a pixel y within a block of height h into a line index and a fraction
// of that line. The height left after the pads is shared out by weight; the top pad counts towards
// the first line and the bottom pad towards the last.
TEST(ScrollAnchors, WeightedLineAnchor) {
    struct Case {
        LineWeights w;
        float h, y;
        Hit hit;
    } cases[] = {
        {{{1, 1}, 0, 0}, 100, 50, Hit{{1, 0.0f}}},
        {{{1, 1}, 0, 0}, 100, 49, Hit{{0, 0.98f}}},
        {{{1, 1}, 0, 0}, 100, 100, Hit{{1, 1.0f}}},
        {{{1, 1}, 0, 0}, 100, -5, Hit{{0, 0.0f}}},
        {{{0, 2, 0}, 10, 10}, 100, 5, Hit{{0, 0.5f}}},
        {{{0, 2, 0}, 10, 10}, 100, 95, Hit{{2, 0.5f}}},
        {{{0, 0}, 0, 0}, 100, 5, std::nullopt},
        {{{2, -1}, 0, 0}, 100, 99, Hit{{0, 0.495f}}},
        {{{}, 0, 0}, 100, 5, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = weighted_line_anchor(c.w, c.h, c.y);
        ASSERT_EQ(got.has_value(), c.hit.has_value()) << c.y;
        if (got) {
            EXPECT_EQ(got->first, c.hit->first) << c.y;
            EXPECT_NEAR(got->second, c.hit->second, 1e-5) << c.y;
        }
    }
    // Weights [-1, 2]: line 0 has height only from the top pad.
    auto hit = weighted_line_anchor({{-1, 2}, 10, 0}, 110, 5);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->first, 0u);
    EXPECT_NEAR(hit->second, 0.5f, 1e-5);
}

TEST(ScrollAnchors, WeightedLinePositionAndPixelOffsets) {
    EXPECT_EQ(weighted_line_position({{1, 1}, 0, 0}, 2, 100, 0), 1.0f);
    EXPECT_NEAR(*weighted_line_position({{1, 1}, 0, 0}, 1, 100, 0.5f), 0.75f, 1e-6);
    EXPECT_FALSE(weighted_line_position({{0, 0}, 0, 0}, 0, 100, 0));
    // The offset is (line + fraction) / units * height, here 2.5 / 5 * 100 = 50. An exact offset
    // wins only while the height equals the one it was recorded with; at 100.5 the share is used
    // again and gives 50.25.
    RebasedScrollAnchor a;
    a.line = 2;
    a.fraction = 0.5f;
    a.units = 5;
    EXPECT_FLOAT_EQ(a.pixel_offset(100), 50);
    a.exact = 7;
    a.height = 100;
    EXPECT_FLOAT_EQ(a.pixel_offset(100), 7);
    EXPECT_FLOAT_EQ(a.pixel_offset(100.5f), 50.25f);
}

// The flag selects characters when true and lines when false. A final newline ends its line
// without starting another, so "a\n" is one line but two characters. Characters are not bytes:
// "é\n" counts 2, though it takes 3 bytes in UTF-8.
TEST(ScrollAnchors, UnitCounts) {
    struct Case {
        const char* text;
        std::size_t lines, chars;
    } cases[] = {{"", 0, 0},   {"a", 1, 1},    {"a\n", 1, 2}, {"a\nb", 2, 3},
                 {"\n", 1, 1}, {"\n\n", 2, 2}, {"é\n", 1, 2}};
    for (auto c : cases) {
        EXPECT_EQ(scroll_anchor_unit_count(false, c.text), c.lines) << c.text;
        EXPECT_EQ(scroll_anchor_unit_count(true, c.text), c.chars) << c.text;
    }
}

TEST(ScrollAnchors, VisualWeightsTakeMeasuredValuesOfTheSameCount) {
    LineWeights declared{{1, 0, 0}, 4, 5};
    VisualAnchorLayout layout{AnchorGeometry{std::vector<float>{3, 2, 1}, std::nullopt, 6}, {}};
    EXPECT_EQ(visual_line_weights(declared, layout)->weights, (std::vector<float>{3, 2, 1}));
    EXPECT_EQ(visual_line_weights(declared, layout)->top_pad, 4);
    // One measured weight against three declared lines cannot be matched up, so the declared
    // weights come back.
    layout.measured->weights = std::vector<float>{1};
    EXPECT_EQ(visual_line_weights(declared, layout)->weights, declared.weights);
    EXPECT_FALSE(visual_line_weights(std::nullopt, layout));
}

// The paragraphs differ only in their first field, 3 against 6, so equality shows that normalizing
// takes that difference out.
TEST(ScrollAnchors, AMovedBlockKeepsItsNormalizedIdentity) {
    render::Paragraph p{3, {}};
    render::Block a(p), b(render::Paragraph{6, {}});
    normalize_block_anchor(a);
    normalize_block_anchor(b);
    EXPECT_EQ(a, b);
}

// Each paragraph is a block of its own, so list item n is "Paragraph number n". The tests below
// rely on this when they expect item 20.
std::string long_document() {
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "Paragraph number " + std::to_string(i) + " with some words in it.\n\n";
    return text;
}

// A preview with following switched off, resting 5 px into item 20. Following goes off before the
// scroll, so the position under test is the preview's own.
struct Unfollowed : PreviewWindow {
    Unfollowed() : PreviewWindow(long_document()) {
        (void)w.update(app(), [](MarkdownPreview& v, gui::Window&, gui::Context<MarkdownPreview>&) {
            PreviewDriver::set_follow_editor(v, false);
        });
        scroll_to({20, 5});
    }
    void scroll_to(gui::ListPosition p) {
        (void)w.update(app(),
                       [&](MarkdownPreview& v, gui::Window&, gui::Context<MarkdownPreview>& c) {
                           PreviewDriver::list_state(v).scroll_to(p);
                           // The list state is changed from outside the view, so the view is told
                           // to redraw before pending work is run.
                           c.notify();
                       });
        t.run_until_parked();
    }
    gui::ListPosition top() { return PreviewDriver::list_state(view()).top(); }
    // The range {at, at} is empty, so nothing is replaced. Settling before returning lets callers
    // read the position as it stands after the edit.
    void insert_at(std::size_t at, std::string text) {
        edit([&](editor::Editor& e, gui::Context<editor::Editor>& cx) {
            e.apply_edits({text::Edit{{at, at}, std::move(text)}}, text::EditKind::Other, cx);
        });
        settle();
    }
};

TEST(ScrollAnchors, ABlockInsertedAboveKeepsTheTopParagraphAtTheTop) {
    Unfollowed p;
    ASSERT_EQ(p.top(), (gui::ListPosition{20, 5}));
    p.insert_at(0, "A new first paragraph.\n\n");
    EXPECT_EQ(p.view().doc()->blocks.size(), 61u);
    EXPECT_EQ(p.top(), (gui::ListPosition{21, 5}));
    EXPECT_FALSE(PreviewDriver::pending_restoration(p.view()));
}

TEST(ScrollAnchors, AnEditFurtherDownDoesNotMoveTheView) {
    Unfollowed p;
    const std::string text = p.editor_text();
    // Adding 6 steps over "number", so the text becomes "number edited 40", well below the top
    // item.
    p.insert_at(text.find("number 40") + 6, " edited");
    EXPECT_EQ(p.top(), (gui::ListPosition{20, 5}));
}

TEST(ScrollAnchors, TypingInTheTopParagraphFollowsTheMappedCharacter) {
    Unfollowed p;
    const std::string text = p.editor_text();
    p.insert_at(text.find("number 20"), "x");
    EXPECT_EQ(p.top().item, 20u);
    // The top paragraph's own text changed, so the offset is held only to within 1 px, while the
    // item must match exactly.
    EXPECT_NEAR(p.top().offset, 5, 1.0);
}

TEST(ScrollAnchors, ScrollingAwayBeforeTheLayoutDropsTheRestoration) {
    Unfollowed p;
    (void)p.w.update(p.app(), [](MarkdownPreview& v, gui::Window&, gui::Context<MarkdownPreview>&) {
        // The planted restoration carries the current parse generation, so its disappearance
        // cannot be put down to its belonging to an older parse.
        PreviewDriver::set_pending_restoration(
            v, PendingScrollRestoration{{}, PreviewDriver::parse_generation(v), 7, 0});
    });
    p.scroll_to({20, 5});
    EXPECT_FALSE(PreviewDriver::pending_restoration(p.view()));
    EXPECT_EQ(p.top(), (gui::ListPosition{20, 5}));
}

} // namespace
} // namespace kiv::markdown::preview

namespace kiv::markdown::preview {
namespace {

TEST(ScrollAnchors, DiagramAnchorTextsWeighTheirLines) {
    auto flow = mermaid_anchor_text("graph TD\n  A --> B\n  B --> C\n", false, false);
    ASSERT_TRUE(flow);
    EXPECT_EQ(scroll_anchor_unit_count(false, flow->text), 6u);
    EXPECT_EQ(flow->weights->weights, (std::vector<float>{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(flow->weights->top_pad, 1);
    EXPECT_EQ(flow->weights->bottom_pad, 23);
    auto first = mermaid_anchor_text("graph TD\n  A --> B\n", true, false);
    EXPECT_EQ(first->weights->top_pad, 15);
    auto last = mermaid_anchor_text("graph TD\n  A --> B\n", false, true);
    EXPECT_EQ(last->weights->bottom_pad, 143);
    auto seq = mermaid_anchor_text("sequenceDiagram\n  A->>A: hello\n", false, false);
    ASSERT_TRUE(seq);
    EXPECT_EQ(seq->weights->weights, (std::vector<float>{68, 17 + 34 + 60}));
    // The same source gives the same text.
    EXPECT_EQ(mermaid_anchor_text("graph TD\n  A --> B\n  B --> C\n", false, false)->text,
              flow->text);
}

TEST(ScrollAnchors, ADiagramBlockCarriesItsVisualSegmentPads) {
    render::Block block(render::Mermaid{0, "graph TD\n  A --> B\n"});
    // The segment pads stay at 1 and 9 for each flag pair, unlike the text weights' pads above,
    // which grow for a first or last block.
    for (auto [first, last] : {std::pair{false, false}, {true, false}, {false, true}}) {
        const BlockAnchorText a = block_anchor_text(block, std::nullopt, {}, first, last);
        ASSERT_EQ(a.visual_segments.size(), 1u);
        EXPECT_EQ(a.visual_segments[0].top_pad, 1);
        EXPECT_EQ(a.visual_segments[0].bottom_pad, 9);
    }
}

} // namespace
} // namespace kiv::markdown::preview
