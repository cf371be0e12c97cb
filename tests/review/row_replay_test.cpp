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
        v.read(app).focus_handle.focus(win);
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
    ASSERT_TRUE(t.run_until([&] { return !plain.view(t).loading && !replayed.view(t).loading; },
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
        EXPECT_EQ(replayed.view(t).active, plain.view(t).active) << step.name;
        EXPECT_EQ(replayed.view(t).composing.has_value(), plain.view(t).composing.has_value())
            << step.name;
        EXPECT_EQ(t.test_window(replayed.w).cursor_, t.test_window(plain.w).cursor_) << step.name;
    }
    // The steps did what they say, and rows were replayed on the way.
    EXPECT_TRUE(plain.view(t).composing.has_value());
    EXPECT_EQ(t.window(plain.w).replay_count(), 0u);
    EXPECT_GT(t.window(replayed.w).replay_count(), 0u);
}

} // namespace
