// The diff view's line rows drawn as last frame when unchanged: a view that replays them and one
// that builds every row must draw the same frames and answer the same input.
#include "review/diff_view.h"

#include "support/scene_dump.h"

#include "gui/test_app.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace kiv::review::diff_view;
using kiv::test::scene_dump;

SnapshotSource snapshot(std::size_t pairs) {
    std::string old_text, new_text;
    for (std::size_t i = 0; i < pairs; ++i) {
        std::string n = std::to_string(i);
        old_text += "let value_" + n + " = compute(x, y);\n";
        new_text += "let value_" + n + " = compute(x, z);\n";
        old_text += "// same " + n + "\n";
        new_text += "// same " + n + "\n";
    }
    return SnapshotSource{"lines.txt", "lines", std::move(old_text), std::move(new_text)};
}

struct Side {
    gui::WindowRef<DiffView> w;
    const DiffView& view(gui::TestApp& t) const { return w.root(t.app())->read(t.app()); }
};

Side open(gui::TestApp& t) {
    Side s;
    s.w = t.open_window<DiffView>({900, 400}, [&](gui::Window& win, gui::App& app) {
        auto v = app.make<DiffView>([&](gui::Context<DiffView>& cx) {
            return DiffView::with_trust("/", snapshot(60), true, cx);
        });
        v.read(app).focus_handle().focus(win);
        return v;
    });
    return s;
}

// The add-note button (a 16 px box) of the row drawn around `y`, the rightmost of its row.
std::optional<gui::Point> add_note_button(const gui::Scene& scene, float y) {
    std::optional<gui::Point> found;
    for (const auto* q : scene.all<gui::Quad>())
        if (q->bounds.size.width == 16 && q->bounds.size.height == 16 && q->bounds.top() - 4 <= y &&
            y <= q->bounds.bottom() + 4)
            found = q->bounds.center();
    return found;
}

TEST(RowReplay, ReplayedLineRowsDrawAndAnswerAsBuiltOnes) {
    gui::TestApp t;
    Side plain = open(t), replayed = open(t);
    t.window(plain.w).set_replay_enabled(false);
    ASSERT_TRUE(t.run_until([&] { return !plain.view(t).loading() && !replayed.view(t).loading(); },
                            std::chrono::seconds(20)));
    t.run_until_parked();

    // Where the pointer goes, found in each side's own frame (the same when the frames agree).
    auto line_point = [&](const Side& s, std::string_view text) {
        auto hits = t.find_text(s.w, text);
        EXPECT_FALSE(hits.empty()) << text;
        return hits.empty() ? gui::Point{-1, -1} : hits.back().bounds.center();
    };
    struct Step {
        const char* name;
        std::function<void(Side&)> act;
    };
    std::vector<Step> steps = {
        {"redrawn unchanged", [&](Side& s) { t.window(s.w).refresh(); }},
        {"hover a line", [&](Side& s) { t.mouse_move(s.w, line_point(s, "value_1 ")); }},
        {"hover another line", [&](Side& s) { t.mouse_move(s.w, line_point(s, "same 2")); }},
        {"click a line", [&](Side& s) { t.click(s.w, line_point(s, "value_3 ")); }},
        {"redrawn after the click", [&](Side& s) { t.window(s.w).refresh(); }},
        {"scroll by one row",
         [&](Side& s) {
             t.scroll(s.w, line_point(s, "same 3"), gui::PixelDelta{0, -20});
         }},
        {"hover after scrolling", [&](Side& s) { t.mouse_move(s.w, line_point(s, "value_4 ")); }},
        {"click a line's note button",
         [&](Side& s) {
             gui::Point p = line_point(s, "value_4 ");
             auto b = add_note_button(t.scene(s.w), p.y);
             ASSERT_TRUE(b);
             t.click(s.w, *b);
         }},
        {"type in the note", [&](Side& s) { t.type(s.w, "ok"); }},
        {"pointer off the rows",
         [&](Side& s) {
             t.mouse_move(s.w, {-5, -5});
         }},
    };
    for (const auto& step : steps) {
        for (Side* s : {&plain, &replayed}) {
            step.act(*s);
            t.run_until_parked();
        }
        EXPECT_EQ(scene_dump(t.scene(replayed.w)), scene_dump(t.scene(plain.w))) << step.name;
        EXPECT_EQ(replayed.view(t).active(), plain.view(t).active()) << step.name;
        EXPECT_EQ(replayed.view(t).state().composing().has_value(),
                  plain.view(t).state().composing().has_value())
            << step.name;
        EXPECT_EQ(t.test_window(replayed.w).cursor_, t.test_window(plain.w).cursor_) << step.name;
    }
    // The steps did what they say, and rows were replayed on the way.
    EXPECT_TRUE(plain.view(t).state().composing().has_value());
    EXPECT_EQ(t.window(plain.w).replay_count(), 0u);
    EXPECT_GT(t.window(replayed.w).replay_count(), 0u);
}

// Layouts that share height probes draw the view as the plain algorithm does, in either layout,
// scrolled and hovered.
TEST(RowReplay, SharedLayoutProbesDrawAsThePlainLayout) {
    gui::TestApp t;
    Side plain = open(t), shared = open(t);
    t.window(plain.w).set_replay_enabled(false);
    t.window(plain.w).set_layout_probe_sharing(false);
    ASSERT_TRUE(t.run_until([&] { return !plain.view(t).loading() && !shared.view(t).loading(); },
                            std::chrono::seconds(20)));
    t.run_until_parked();
    auto scroll_to = [&](std::size_t row) {
        return [&t, row](Side& s) {
            (void)s.w.update(t.app(), [&](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) {
                v.state().list_state().scroll_to(row, 0);
                cx.notify();
            });
        };
    };
    struct Step {
        const char* name;
        std::function<void(Side&)> act;
    };
    std::vector<Step> steps = {
        {"first frame", [&](Side& s) { t.window(s.w).refresh(); }},
        {"scrolled", scroll_to(37)},
        {"hover a line",
         [&](Side& s) {
             auto hits = t.find_text(s.w, "value_19 ");
             ASSERT_FALSE(hits.empty());
             t.mouse_move(s.w, hits.back().bounds.center());
         }},
        {"unified",
         [&](Side& s) {
             (void)s.w.update(t.app(), [&](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) {
                 v.toggle_layout(cx);
             });
         }},
        {"unified, scrolled", scroll_to(74)},
    };
    for (const auto& step : steps) {
        for (Side* s : {&plain, &shared}) {
            step.act(*s);
            t.run_until_parked();
        }
        const auto dump = scene_dump(t.scene(shared.w));
        EXPECT_FALSE(dump.empty()) << step.name;
        EXPECT_EQ(dump, scene_dump(t.scene(plain.w))) << step.name;
    }
}

// A unified line row is one line tall, as a split one is: its cell shares out the row's width,
// not a height.
TEST(RowReplay, UnifiedLineRowsAreOneLineTall) {
    gui::TestApp t;
    Side s = open(t);
    ASSERT_TRUE(t.run_until([&] { return !s.view(t).loading(); }, std::chrono::seconds(20)));
    t.run_until_parked();
    auto top_of = [&](std::string_view text) {
        auto hits = t.find_text(s.w, text);
        EXPECT_FALSE(hits.empty()) << text;
        return hits.empty() ? 0.f : hits.back().bounds.top();
    };
    const float split_step = top_of("same 1") - top_of("value_1 ");
    EXPECT_GT(split_step, 0);
    (void)s.w.update(t.app(), [&](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) {
        v.toggle_layout(cx);
    });
    t.run_until_parked();
    // The removed and the added line, then the unchanged one: a row each.
    EXPECT_EQ(top_of("same 1") - top_of("value_1 "), split_step);
    EXPECT_EQ(top_of("same 2") - top_of("same 1"), 3 * split_step);
}

} // namespace
