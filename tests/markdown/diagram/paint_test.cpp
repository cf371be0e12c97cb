// Diagram painting on the test platform: quads, meshes and shaped text in the scene, culling
// outside the clip, and the scaled copies with their warmed-up meshes.
#include "markdown/diagram/paint.h"
#include "markdown/diagram/style.h"

#include <gtest/gtest.h>
#include <gui/test_app.h>

namespace kiv::markdown::diagram {
namespace {

using namespace gui;
using layout::ColorRole;
using Tag = ColorRole::Tag;

// Lets a test supply its element tree as a plain lambda. The lambda runs again on every render, so
// a captured variable that changes between frames shows up in the next one.
struct Fn {
    std::function<ElementPtr(Window&, Context<Fn>&)> f;
    ElementPtr render(Window& w, Context<Fn>& cx) { return f(w, cx); }
};

// The callback is copied into the view, but the tests' lambdas capture diagram and theme by
// reference, so those locals must stay alive for as long as the window renders.
WindowRef<Fn> open(TestApp& t, Size s, std::function<ElementPtr(Window&, Context<Fn>&)> f) {
    return t.open_window<Fn>(
        s, [f](Window&, App& a) { return a.make<Fn>([f](Context<Fn>&) { return Fn{f}; }); });
}

std::shared_ptr<const theme::Theme> dark() {
    return std::make_shared<const theme::Theme>(theme::one_dark());
}

// A quad, a dashed frame, a dotted line, a pie wedge and three texts.
layout::DiagramLayout sample() {
    layout::DiagramLayout d;
    const ColorRole border = ColorRole::of(Tag::Border), ink = ColorRole::of(Tag::Ink);
    // The tests address these shapes by position: index 0 is the solid quad, 1 the dashed frame, 2
    // the dotted line and 3 the wedge. Reordering them breaks the mesh and colour checks below.
    d.prims = {
        layout::Quad{false, 10, 10, 60, 30, 4, 1, ColorRole::of(Tag::NodeFill), border},
        layout::Quad{true, 5, 50, 80, 40, 3, 1, ColorRole::of(Tag::None), border},
        layout::Polyline{1, 1, border, {{10, 100}, {90, 100}}},
        layout::Wedge{150, 60, 40, 0, 1, ColorRole::pie_slice(0)},
        layout::Text{false, true, 12, 14, 100, 14, ink, {"left", "two"}},
        layout::Text{false, false, 10, 60, 10, 10, ink, {"wide text"}},
        layout::Text{true, true, 20, 110, 100, 11, ColorRole::of(Tag::GroupTitle), {"AB"}},
    };
    d.width = 200;
    d.height = 130;
    return d;
}

TEST(MermaidPaint, paints_quads_meshes_and_text_on_top) {
    TestApp t;
    auto diagram = Diagram::create(sample());
    auto theme = dark();
    auto w = open(t, {300, 200}, [&](Window&, Context<Fn>&) -> ElementPtr {
        return div().size_full().child(diagram_canvas(diagram, theme));
    });
    const Scene& scene = t.scene(w);
    std::vector<const Quad*> quads = scene.all<Quad>();
    // The dashed frame still emits a quad, so both boxes count. ASSERT stops the test here,
    // because the lines below index into the vector.
    ASSERT_EQ(quads.size(), 2u);
    // Everything is drawn 4 px below the canvas top.
    EXPECT_EQ(quads[0]->bounds, (Rect{{10, 14}, {60, 30}}));
    EXPECT_EQ(quads[0]->borders, Sides<float>::all(1));
    EXPECT_EQ(quads[0]->background, style::color(*theme, ColorRole::of(Tag::NodeFill)));
    EXPECT_EQ(quads[0]->radii, Corners<float>::all(4));
    // The dashed frame's quad has no border of its own; its outline is a mesh.
    EXPECT_EQ(quads[1]->borders, Sides<float>::all(0));
    EXPECT_TRUE(quads[1]->border_color.transparent());

    std::vector<const Mesh*> meshes = scene.all<Mesh>();
    ASSERT_EQ(meshes.size(), 4u); // dashed outline, dotted line, wedge fill, wedge separator
    // An index at or past the vertex count would make the renderer read outside the mesh.
    for (const Mesh* m : meshes)
        for (uint16_t i : m->indices)
            ASSERT_LT(i, m->vertices.size());
    // The wedge separator is drawn in the editor background colour, so neighbouring slices look
    // cut apart.
    const theme::Hsla& surface = theme->editor_background;
    EXPECT_EQ(meshes[3]->color, hsla(surface.h, surface.s, surface.l, surface.a));
    EXPECT_EQ(meshes[2]->color, style::color(*theme, ColorRole::pie_slice(0)));
    float min_y = 1e9f;
    for (Point p : meshes[1]->vertices)
        min_y = std::min(min_y, p.y);
    // The line lies at y 100, is shifted down by 4 and is 1 px thick, so half its width reaches
    // above the centre: 100 + 4 - 0.5 = 103.5.
    EXPECT_FLOAT_EQ(min_y, 100 + 4 - 0.5f);

    // Text comes after every shape, one glyph run per shaped piece.
    const auto& prims = scene.primitives();
    // first_text starts past the end, so a scene without text would pass the order check; the run
    // count below rules that out.
    std::size_t last_shape = 0, first_text = prims.size();
    for (std::size_t i = 0; i < prims.size(); ++i) {
        if (prims[i].as<Quad>() || prims[i].as<Mesh>())
            last_shape = i;
        if (prims[i].as<GlyphRun>())
            first_text = std::min(first_text, i);
    }
    EXPECT_LT(last_shape, first_text);
    std::vector<const GlyphRun*> runs = scene.all<GlyphRun>();
    // Two lines of the first text, one centred text and two single letters of the title make five
    // runs.
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(runs[0]->text, "left");
    EXPECT_FLOAT_EQ(runs[0]->origin.x, 12);
    EXPECT_EQ(runs[1]->text, "two");
    // The line step is 19/14 of the font size, which is 19 px at size 14.
    EXPECT_FLOAT_EQ(runs[1]->origin.y - runs[0]->origin.y, 14.f * 19 / 14);
    // A centred text wider than its box starts left of it.
    EXPECT_EQ(runs[2]->text, "wide text");
    // Nine glyphs of 6 px make 54 px in a 10 px box, so the start moves by (10 - 54) / 2 = -22 and
    // lands at x = -12.
    EXPECT_FLOAT_EQ(runs[2]->origin.x, 10 + (10 - 9 * 6.f) / 2);
    // A group title is shaped letter by letter, 0.08 em apart.
    EXPECT_EQ(runs[3]->text, "A");
    EXPECT_EQ(runs[4]->text, "B");
    // At size 11 the glyph advance is 6.6 and the extra spacing 0.08 * 11 = 0.88, so the letters
    // start 7.48 px apart.
    EXPECT_FLOAT_EQ(runs[4]->origin.x - runs[3]->origin.x, 0.6f * 11 + 0.88f);
    EXPECT_EQ(runs[3]->color, style::color(*theme, ColorRole::of(Tag::GroupTitle)));
}

TEST(MermaidPaint, a_diagram_outside_the_clip_builds_no_paths) {
    TestApp t;
    auto diagram = Diagram::create(sample());
    auto theme = dark();
    // The 400 px spacer may not shrink, so it pushes the canvas below the 100 px window, where
    // overflow_hidden clips it.
    auto w = open(t, {300, 100}, [&](Window&, Context<Fn>&) -> ElementPtr {
        return div()
            .size_full()
            .overflow_hidden()
            .child(div().height(px(400)).shrink(0))
            .child(diagram_canvas(diagram, theme));
    });
    const Scene& scene = t.scene(w);
    // Quads are still emitted when clipped; what culling saves is the building of meshes.
    EXPECT_EQ(scene.all<Quad>().size(), 2u);
    EXPECT_TRUE(scene.all<Mesh>().empty());
    for (std::size_t i = 0; i < diagram->layout().prims.size(); ++i)
        EXPECT_FALSE(diagram->meshes_built(i)) << i;
}

TEST(MermaidPaint, meshes_take_the_element_opacity_in_their_colour) {
    TestApp t;
    auto diagram = Diagram::create(sample());
    auto theme = dark();
    auto w = open(t, {300, 200}, [&](Window&, Context<Fn>&) -> ElementPtr {
        return div().size_full().opacity(0.5f).child(diagram_canvas(diagram, theme));
    });
    std::vector<const Mesh*> meshes = t.scene(w).all<Mesh>();
    ASSERT_FALSE(meshes.empty());
    // Index 2 is the wedge fill, whose own alpha is halved by the parent's opacity.
    EXPECT_FLOAT_EQ(meshes[2]->color.a, style::color(*theme, ColorRole::pie_slice(0)).a * 0.5f);
}

TEST(MermaidPaint, a_theme_switch_repaints_the_same_diagram_in_the_new_colours) {
    TestApp t;
    auto diagram = Diagram::create(sample());
    auto theme = dark();
    auto w = open(t, {300, 200}, [&](Window&, Context<Fn>&) -> ElementPtr {
        return div().size_full().child(diagram_canvas(diagram, theme));
    });
    // Index 1 is the dashed frame, which has an outline mesh. Its address is kept to compare after
    // the repaint.
    const auto* before = &diagram->meshes(1);
    auto light = std::make_shared<const theme::Theme>(theme::one_light());
    // The render lambda holds theme by reference, so this assignment changes what the next frame
    // paints with.
    theme = light;
    t.window(w).refresh();
    // The redraw has to finish before the scene is read, or the old colours would still be there.
    t.run_until_parked();
    std::vector<const Quad*> quads = t.scene(w).all<Quad>();
    ASSERT_FALSE(quads.empty());
    EXPECT_EQ(quads[0]->background, style::color(*light, ColorRole::of(Tag::NodeFill)));
    // Shows that the two themes differ in this colour; otherwise the check above would also pass
    // without a repaint.
    EXPECT_NE(quads[0]->background, style::color(*dark(), ColorRole::of(Tag::NodeFill)));
    EXPECT_EQ(&diagram->meshes(1), before); // the meshes were kept, not rebuilt
}

TEST(MermaidPaint, scaled_copies_are_reused_per_factor_and_warmed_up) {
    TestApp t;
    std::shared_ptr<const Diagram> diagram = Diagram::create(sample());
    auto half = Diagram::scaled(diagram, 0.5f, t.app());
    // Comparing shared pointers tests identity: the second request returns the same object, not an
    // equal copy.
    EXPECT_EQ(Diagram::scaled(diagram, 0.5f, t.app()), half);
    EXPECT_FLOAT_EQ(half->layout().width, 100);
    const auto* quad = std::get_if<layout::Quad>(&half->layout().prims[0]);
    ASSERT_TRUE(quad);
    EXPECT_FLOAT_EQ(quad->x, 5);
    // Positions halve, 10 to 5, but the border stays 1 px wide instead of thinning to half a
    // pixel.
    EXPECT_FLOAT_EQ(quad->border_width, 1);
    t.run_until_parked();
    // Every primitive must report its slot as built, including quads and texts that need no path.
    for (std::size_t i = 0; i < half->layout().prims.size(); ++i)
        EXPECT_TRUE(half->meshes_built(i)) << i;
    EXPECT_FALSE(diagram->meshes_built(1)); // the original keeps its own, unbuilt slots
    auto twice = Diagram::scaled(diagram, 2.f, t.app());
    EXPECT_NE(twice, half);
    EXPECT_FLOAT_EQ(twice->layout().width, 400);
    EXPECT_EQ(Diagram::scaled(diagram, 2.f, t.app()), twice);
    t.run_until_parked();
}

} // namespace
} // namespace kiv::markdown::diagram
