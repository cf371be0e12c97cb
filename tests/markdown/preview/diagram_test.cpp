// Diagram blocks in the preview: drawn through the layout cache, errors shown above their source,
// a new document installed only once its diagrams are laid out, edits elsewhere reusing the
// cached layouts, and wide diagrams scrolled sideways in each preview on its own.
#include "markdown/diagram/cache.h"
#include "markdown/preview/blocks.h"
#include "markdown/preview/other_views.h"
#include "preview_fixture.h"
#include "support/side_by_side.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kiv::markdown::preview {
namespace {

using test::PreviewDriver;
using test::PreviewWindow;

constexpr std::string_view FLOW = "graph TD\nStart[Begin here] --> Stop[Finish]\n";
constexpr std::string_view SEQUENCE = "sequenceDiagram\nAlice->>Bob: hello there\n";
constexpr std::string_view BROKEN = "graph TD\nsubgraph a\nA\n";

std::string fenced(std::string_view source) {
    return "```mermaid\n" + std::string(source) + "```\n\n";
}

std::string three_diagrams(std::string_view intro) {
    return std::string(intro) + "\n\n" + fenced(FLOW) + fenced(SEQUENCE) + fenced(BROKEN);
}

std::vector<std::string> texts(PreviewWindow& p) {
    std::vector<std::string> out;
    for (const auto* run : p.t.scene(p.w).all<gui::GlyphRun>())
        out.push_back(run->text);
    return out;
}

bool shows(const std::vector<std::string>& texts, std::string_view needle) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.find(needle) != std::string::npos; });
}

std::shared_ptr<const diagram::Cached> entry(PreviewWindow& p, std::string_view source) {
    return diagram::cached_layout(source, p.app().text_system(), p.app());
}

TEST(PreviewDiagrams, DrawsFlowchartAndSequenceAndShowsTheErrorAboveItsSource) {
    PreviewWindow p(three_diagrams("Intro"));
    const auto shown = texts(p);
    EXPECT_FALSE(shows(shown, "Rendering diagram"));
    for (std::string_view label : {"Begin here", "Finish", "Alice", "Bob", "hello there"})
        EXPECT_TRUE(shows(shown, label)) << label;
    EXPECT_TRUE(shows(shown, "mermaid: unclosed subgraph"));
    EXPECT_TRUE(shows(shown, "subgraph a")) << "the broken source is shown as written";
    // Edges, arrow heads and lifelines are meshes.
    EXPECT_GE(p.t.scene(p.w).all<gui::Mesh>().size(), 3u);

    // Each diagram registers its box; a drawn one with its measurement, the failed one without.
    const auto& blocks = p.view().doc()->blocks;
    ASSERT_EQ(blocks.size(), 4u);
    const auto& layouts = *PreviewDriver::visual_anchor_layouts(p.view());
    auto flow = layouts.find(AnchorKey{2, &blocks[1]});
    ASSERT_NE(flow, layouts.end());
    ASSERT_TRUE(flow->second.measured);
    EXPECT_TRUE(flow->second.measured->unit_starts);
    EXPECT_GT(flow->second.measured->unit_total, 0);
    EXPECT_GT(flow->second.bounds.size.height, flow->second.measured->unit_total);
    auto seq = layouts.find(AnchorKey{2, &blocks[2]});
    ASSERT_NE(seq, layouts.end());
    ASSERT_TRUE(seq->second.measured && seq->second.measured->weights);
    auto broken = layouts.find(AnchorKey{2, &blocks[3]});
    ASSERT_NE(broken, layouts.end());
    EXPECT_FALSE(broken->second.measured);
}

// An empty fence's error box holds its message and no blank area for a source it does not have.
TEST(PreviewDiagrams, AnEmptyDiagramShowsItsMessageWithoutABlankSource) {
    PreviewWindow p(fenced("") + "After.\n");
    const auto& blocks = p.view().doc()->blocks;
    ASSERT_EQ(blocks.size(), 2u);
    const auto& layouts = *PreviewDriver::visual_anchor_layouts(p.view());
    auto box = layouts.find(AnchorKey{2, &blocks[0]});
    ASSERT_NE(box, layouts.end());
    const auto message = p.t.find_text(p.w, "mermaid: empty diagram");
    ASSERT_EQ(message.size(), 1u);
    // The message's line, 8 px above and below it and the 1 px border.
    EXPECT_LE(box->second.bounds.bottom(), message[0].bounds.bottom() + 8 + 1 + 4);
}

TEST(PreviewDiagrams, ANewDocumentIsInstalledOnlyOnceItsDiagramsAreLaidOut) {
    PreviewWindow p("nothing yet");
    const std::string source = "graph LR\nWaitA --> WaitB\n";
    const auto preview = *p.w.root(p.app());
    // At every install, the diagrams of the installed document must already be laid out.
    auto pending_at_install = std::make_shared<std::vector<bool>>();
    auto last = std::make_shared<std::uint64_t>(p.view().installs());
    p.edit([&](editor::Editor&, gui::Context<editor::Editor>& cx) {
        cx.observe(preview, [pending_at_install, last,
                             source](editor::Editor&, const gui::Entity<MarkdownPreview>& e,
                                     gui::Context<editor::Editor>& c) {
              const MarkdownPreview& v = e.read(c.app());
              if (v.installs() == *last)
                  return;
              *last = v.installs();
              auto cached = diagram::cached_layout(source, c.app().text_system(), c.app());
              pending_at_install->push_back(
                  std::holds_alternative<std::shared_ptr<diagram::PendingLayout>>(*cached));
          }).detach();
    });
    p.set_text(fenced(source));
    p.settle();
    ASSERT_EQ(*pending_at_install, std::vector<bool>{false});
    EXPECT_TRUE(shows(texts(p), "WaitA"));
}

TEST(PreviewDiagrams, TypingOutsideADiagramKeepsItsCachedLayout) {
    PreviewWindow p(three_diagrams("Intro"));
    const auto flow = entry(p, FLOW);
    const auto seq = entry(p, SEQUENCE);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const diagram::Diagram>>(*flow));
    const auto installs = p.view().installs();
    p.set_text(three_diagrams("Intro, typed further"));
    p.settle();
    ASSERT_GT(p.view().installs(), installs);
    EXPECT_EQ(entry(p, FLOW), flow);
    EXPECT_EQ(entry(p, SEQUENCE), seq);
    const auto shown = texts(p);
    EXPECT_TRUE(shows(shown, "typed further"));
    EXPECT_TRUE(shows(shown, "Begin here"));
    EXPECT_FALSE(shows(shown, "Rendering diagram"));
}

TEST(PreviewDiagrams, AWideDiagramIsScaledToTheColumn) {
    std::string wide = "graph LR\n";
    for (int i = 0; i < 14; ++i)
        wide += "N" + std::to_string(i) + "[Wide node " + std::to_string(i) + "] --> ";
    wide += "End\n";
    PreviewWindow p(fenced(wide));
    const auto cached = entry(p, wide);
    const auto* diagram = std::get_if<std::shared_ptr<const diagram::Diagram>>(cached.get());
    ASSERT_TRUE(diagram);
    const float width = (*diagram)->layout().width;
    const float column = PreviewDriver::content_width(p.view());
    const float scale = diagram_fit_scale(width, column);
    ASSERT_LT(scale, 1.0f) << width << " in " << column;
    const auto& layouts = *PreviewDriver::visual_anchor_layouts(p.view());
    auto it = layouts.find(AnchorKey{2, &p.view().doc()->blocks[0]});
    ASSERT_NE(it, layouts.end());
    ASSERT_TRUE(it->second.measured);
    EXPECT_FLOAT_EQ(it->second.measured->unit_total, (*diagram)->layout().height * scale);
    // The scaled copy is drawn: its labels are there, at the column's width or less.
    EXPECT_TRUE(shows(texts(p), "Wide node 13"));
    EXPECT_LE(it->second.bounds.size.width, std::min(column, 860.0f));
}

TEST(PreviewDiagrams, ADiagramWiderThanItsColumnScrollsSideways) {
    std::string wide = "graph LR\n";
    for (int i = 0; i < 20; ++i)
        wide += "N" + std::to_string(i) + "[Wide node " + std::to_string(i) + "] --> ";
    wide += "End\n";
    // A tilt wheel, and Shift with a plain wheel (line steps, as a mouse wheel sends them).
    struct Case {
        const char* name;
        gui::ScrollDelta delta;
        gui::Modifiers mods;
    } cases[] = {
        {"sideways wheel", gui::PixelDelta{-200, 0}, {}},
        {"shift and wheel", gui::LineDelta{0, -10}, {.shift = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewWindow p(fenced(wide) + "After the diagram.\n");
        const auto& layouts = *PreviewDriver::visual_anchor_layouts(p.view());
        auto it = layouts.find(AnchorKey{2, &p.view().doc()->blocks[0]});
        ASSERT_NE(it, layouts.end());
        const gui::Rect box = it->second.bounds;
        auto last_label = [&] {
            auto hits = p.t.find_text(p.w, "Wide node 19");
            EXPECT_EQ(hits.size(), 1u);
            return hits.empty() ? gui::Rect{} : hits[0].bounds;
        };
        const gui::Rect before = last_label();
        ASSERT_GT(before.right(), box.right()) << "the diagram is cut at the column's edge";
        const auto after_text = p.t.find_text(p.w, "After the diagram.");
        ASSERT_EQ(after_text.size(), 1u);
        // The wheel over the diagram brings its right end into view, and the page stays.
        for (int i = 0; i < 40; ++i) {
            p.t.scroll(p.w, box.center(), c.delta, c.mods);
            p.t.run_until_parked();
        }
        const gui::Rect after = last_label();
        EXPECT_LT(after.right(), box.right());
        EXPECT_GT(after.left(), box.left());
        EXPECT_EQ(after.top(), before.top());
        const auto still = p.t.find_text(p.w, "After the diagram.");
        ASSERT_EQ(still.size(), 1u);
        EXPECT_EQ(still[0].bounds.top(), after_text[0].bounds.top());
    }
}

// A code line wider than its column scrolls sideways under the wheel, as a wide diagram does.
TEST(PreviewDiagrams, ACodeLineWiderThanItsColumnScrollsSideways) {
    std::string line = "start";
    for (int i = 0; i < 60; ++i)
        line += " word" + std::to_string(i);
    PreviewWindow p("```rust\n" + line + "\n```\n\nAfter the code.\n");
    auto code = [&] {
        auto hits = p.t.find_text(p.w, line);
        EXPECT_EQ(hits.size(), 1u);
        return hits.empty() ? gui::Rect{} : hits[0].bounds;
    };
    const gui::Rect before = code();
    ASSERT_GT(before.right(), 900.f) << "the line runs past the window";
    for (int i = 0; i < 10; ++i) {
        p.t.scroll(p.w, before.center() - gui::Point{before.center().x - 100, 0},
                   gui::PixelDelta{-200, 0}, {});
        p.t.run_until_parked();
    }
    EXPECT_LT(code().left(), before.left() - 200) << "the line moved left";
}

// Two previews of one editor side by side in a window, as a side preview beside a reading view.
using TwoPreviews = kiv::test::SideBySide<MarkdownPreview>;

// The sideways offset of a diagram is each preview's own: panning it in one leaves the other.
TEST(PreviewDiagrams, TwoPreviewsOfOneFilePanTheirDiagramsApart) {
    std::string wide = "graph LR\n";
    for (int i = 0; i < 20; ++i)
        wide += "N" + std::to_string(i) + "[Wide node " + std::to_string(i) + "] --> ";
    wide += "End\n";
    gui::TestApp t;
    auto editor = PreviewWindow::make_editor(t, fenced(wide) + "After the diagram.\n", {});
    auto w = t.open_window<TwoPreviews>({1400, 700}, [&](gui::Window& win, gui::App& app) {
        auto make = [&] {
            return app.make<MarkdownPreview>([&](gui::Context<MarkdownPreview>& cx) {
                return MarkdownPreview::create(editor, std::nullopt, {}, win, cx);
            });
        };
        return app.make<TwoPreviews>([&](gui::Context<TwoPreviews>&) {
            return TwoPreviews{make(), make()};
        });
    });
    t.run_until_parked();
    t.advance_time(gui::Duration(50));
    t.run_until_parked();
    // The first node's label in the left and the right preview, by x.
    auto first_labels = [&] {
        auto hits = t.find_text(w, "Wide node 0");
        std::sort(hits.begin(), hits.end(),
                  [](const auto& a, const auto& b) { return a.bounds.left() < b.bounds.left(); });
        EXPECT_EQ(hits.size(), 2u);
        return hits.size() == 2 ? std::pair{hits[0].bounds.left(), hits[1].bounds.left()}
                                : std::pair{0.0f, 0.0f};
    };
    const auto [left_before, right_before] = first_labels();
    ASSERT_LT(left_before, 700);
    ASSERT_GT(right_before, 700);
    const auto hits = t.find_text(w, "Wide node 0");
    const gui::Point over_left{left_before + 10, hits[0].bounds.center().y};
    for (int i = 0; i < 10; ++i) {
        t.scroll(w, over_left, gui::PixelDelta{-100, 0}, {});
        t.run_until_parked();
    }
    const auto [left_after, right_after] = first_labels();
    EXPECT_LT(left_after, left_before - 100) << "the left diagram moved";
    EXPECT_EQ(right_after, right_before) << "the right diagram stayed";
}

// A view that renders a Markdown text each frame, noting whether its diagram was still running.
struct Rendered {
    std::string source;
    std::shared_ptr<std::vector<bool>> pending;
    gui::ElementPtr render(gui::Window& w, gui::Context<Rendered>& cx) {
        auto element = render_markdown_text(fenced(source), w, cx.app());
        auto cached = diagram::cached_layout(source, cx.app().text_system(), cx.app());
        pending->push_back(
            std::holds_alternative<std::shared_ptr<diagram::PendingLayout>>(*cached));
        return gui::div().size_full().child(std::move(element));
    }
};

TEST(PreviewDiagrams, OutsideThePreviewAPendingDiagramIsRedrawnOnceLaidOut) {
    gui::TestApp t;
    auto pending = std::make_shared<std::vector<bool>>();
    auto w = t.open_window<Rendered>({600, 400}, [&](gui::Window&, gui::App& a) {
        return a.make<Rendered>([&](gui::Context<Rendered>&) {
            return Rendered{"graph TD\nOtherA --> OtherB\n", pending};
        });
    });
    ASSERT_GE(pending->size(), 2u);
    EXPECT_TRUE(pending->front());
    EXPECT_FALSE(pending->back()) << "the finished layout refreshed the window";
    std::vector<std::string> shown;
    for (const auto* run : t.scene(w).all<gui::GlyphRun>())
        shown.push_back(run->text);
    EXPECT_TRUE(shows(shown, "OtherA"));
    EXPECT_FALSE(shows(shown, "Rendering diagram"));
}

} // namespace
} // namespace kiv::markdown::preview
