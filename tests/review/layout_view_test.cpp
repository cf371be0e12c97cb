// The review diff view as a user sees it, on the test platform: every state of the view passes the
// layout check, and the boxes that once collapsed or overgrew (the comment editor, the result bar,
// rendered Markdown blocks, the header title in a narrow pane) keep the size of what they hold.
#include "config/keymap.h"
#include "review/diff_view.h"

#include "support/git_repo.h"
#include "support/layout_sanity.h"

#include "gui/test_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <set>

namespace {

using namespace kiv::review::diff_view;
using kiv::test::commit_all;
using kiv::test::layout_is_sane;
using kiv::test::write_file;
namespace fs = std::filesystem;

struct ReviewLayout : ::testing::Test {
    kiv::test::Scratch scratch;
    fs::path repo = kiv::test::init_repo(scratch.path() / "repo");
    gui::TestApp t;
    gui::WindowRef<DiffView> w;
    // The review's own id, above the ids of everything it draws.
    gui::ElementId review_id() { return gui::ElementId("review", w.root(t.app())->id().key()); }

    ReviewLayout() { (void)kiv::keymap::install(kiv::keymap::UserKeys{}, t.app()); }

    // A Rust file with two changed lines and a Markdown file with a changed paragraph and a new
    // list item.
    void changes() {
        std::string code;
        for (int i = 1; i <= 40; ++i)
            code += "fn line_" + std::to_string(i) + "() -> u32 { " + std::to_string(i) + " }\n";
        write_file(repo / "lib.rs", code);
        write_file(repo / "README.md", "# Title\n\nFirst paragraph of text.\n\n## Section\n\n"
                                       "- item one\n- item two\n\nClosing paragraph.\n");
        commit_all(repo, "first");
        std::string changed = code;
        changed.replace(changed.find("line_5()"), 8, "line_five()");
        write_file(repo / "lib.rs", changed);
        write_file(repo / "README.md",
                   "# Title\n\nFirst paragraph of text, changed.\n\n## Section\n\n"
                   "- item one\n- item two\n- item three\n\nClosing paragraph.\n");
    }
    void open(gui::Size size = {1160, 860}) {
        w = t.open_window<DiffView>(size, [&](gui::Window& win, gui::App& app) {
            auto v = app.make<DiffView>([&](gui::Context<DiffView>& cx) {
                return DiffView::with_trust(repo, LocalSource{}, true, cx);
            });
            v.read(app).focus_handle().focus(win);
            return v;
        });
        ASSERT_TRUE(t.run_until(
            [&] { return !view().loading() && view().loaded() && view().loaded()->enriched; },
            std::chrono::seconds(20)));
        t.run_until_parked();
    }
    const DiffView& view() { return w.root(t.app())->read(t.app()); }
    void keys(std::string_view strokes) {
        t.keystrokes(w, strokes);
        t.run_until_parked();
    }
    gui::Rect text(std::string_view s) {
        auto hits = t.find_text(w, s);
        EXPECT_FALSE(hits.empty()) << s;
        return hits.empty() ? gui::Rect{} : hits[0].bounds;
    }
    // Makes the first added line of lib.rs the active row.
    void activate_added_code_line() {
        (void)w.update(t.app(), [&](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) {
            for (std::size_t i = 0; i < v.rows().size(); ++i) {
                const auto* line = v.rows()[i].as<Row::Line>();
                // In one column an added line is on the left.
                const std::optional<std::size_t> k =
                    line ? (line->right ? line->right : line->left) : std::nullopt;
                if (!k)
                    continue;
                const auto& file = v.loaded()->files[line->file];
                if (kiv::review::progress::file_path(file) == "lib.rs" &&
                    file.hunks[line->hunk].lines[*k].kind == kiv::git::diff::LineKind::Added) {
                    v.state().row_model().set_active(i);
                    break;
                }
            }
            cx.notify();
        });
        t.run_until_parked();
    }
};

TEST_F(ReviewLayout, SplitAndUnifiedRowsPassTheCheck) {
    changes();
    open();
    EXPECT_TRUE(layout_is_sane(t, w)) << "split";
    keys("t");
    ASSERT_TRUE(view().state().layout().unified());
    EXPECT_TRUE(layout_is_sane(t, w)) << "unified";
}

// The comment editor is as tall as the lines typed into it, and stays so once saved as a draft.
TEST_F(ReviewLayout, TheCommentEditorShowsWhatIsTyped) {
    changes();
    open();
    activate_added_code_line();
    keys("c");
    ASSERT_TRUE(view().state().composing());
    t.type(w, "Typed note text");
    t.run_until_parked();
    EXPECT_TRUE(layout_is_sane(t, w)) << "comment editor open";
    const gui::Rect typed = text("Typed note text");
    const gui::Rect button = text("Add review comment");
    EXPECT_GT(typed.size.height, 0);
    EXPECT_LE(typed.bottom(), button.top()) << "the typed line sits above the buttons";
    for (const auto& p : t.scene(w).primitives())
        if (const auto* run = p.as<gui::GlyphRun>(); run && run->text == "Typed note text") {
            EXPECT_GE(p.clip.size.height, run->size) << "the editor box clips its own line";
        }
    keys("ctrl-enter");
    ASSERT_EQ(view().drafts().size(), 1u);
    EXPECT_TRUE(layout_is_sane(t, w)) << "draft";
    EXPECT_FALSE(t.find_text(w, "Typed note text").empty());
    EXPECT_FALSE(t.find_text(w, "Pending").empty());
}

// Read result: the bar sits right under the header, the file's text fills the rest.
TEST_F(ReviewLayout, TheResultBarSitsOnTopOfTheFileText) {
    changes();
    open();
    activate_added_code_line();
    keys("d");
    ASSERT_TRUE(view().state().layout().read_result());
    ASSERT_TRUE(t.run_until([&] { return view().result() && view().result()->loaded; },
                            std::chrono::seconds(20)));
    t.run_until_parked();
    EXPECT_TRUE(layout_is_sane(t, w)) << "result";
    auto result = t.bounds_of(w, {review_id(), "review-result"});
    ASSERT_TRUE(result);
    const gui::Rect label = text("lib.rs \u00b7 Result");
    EXPECT_LT(label.top() - result->top(), 20.f) << "the bar's label is its first line";
    // The text of the file starts just under the bar and fills the height below it: more than
    // twenty of its forty lines are in view.
    float top = INFINITY;
    std::set<float> lines;
    for (const auto& hit : t.find_text(w, "line_"))
        if (hit.bounds.top() > label.bottom() && hit.bounds.bottom() <= result->bottom()) {
            top = std::min(top, hit.bounds.top());
            lines.insert(hit.bounds.top());
        }
    EXPECT_LT(top - label.bottom(), 40.f);
    EXPECT_GT(lines.size(), 20u);
}

TEST_F(ReviewLayout, RenderedMarkdownBlocksFollowEachOtherWithoutGaps) {
    changes();
    open();
    ASSERT_TRUE(view().state().layout().rendered_markdown());
    for (const bool unified : {false, true}) {
        if (unified)
            keys("t");
        SCOPED_TRACE(unified ? "unified" : "split");
        EXPECT_TRUE(layout_is_sane(t, w));
        const gui::Rect title = text("Title");
        const gui::Rect old_part = text("First paragraph of text.");
        const gui::Rect new_part = text("First paragraph of text, changed.");
        const gui::Rect section = text("Section");
        // An unchanged block, the changed pair, the next unchanged block: each a line or so
        // below the last.
        EXPECT_LT(old_part.top() - title.bottom(), 40.f);
        const gui::Rect lower = unified ? new_part : old_part;
        EXPECT_LT(section.top() - lower.bottom(), 48.f);
        if (unified)
            EXPECT_GT(new_part.top(), old_part.bottom());
        else
            EXPECT_EQ(new_part.top(), old_part.top());
    }
}

// About half a 1400 px window beside the project panel: the title keeps its text, and so do the
// controls of the file rows beside the file list.
TEST_F(ReviewLayout, ANarrowPaneKeepsTheHeaderTitle) {
    changes();
    open({460, 800});
    EXPECT_TRUE(layout_is_sane(t, w)) << "narrow";
    EXPECT_FALSE(t.find_text(w, "Uncommitted changes").empty());
    ASSERT_TRUE(view().state().layout().show_file_list());
    // Beside the file list a file row keeps its controls whole and a few letters of its path.
    EXPECT_FALSE(t.find_text(w, "Mark reviewed").empty());
    EXPECT_FALSE(t.find_text(w, "REA").empty());
    keys("f");
    EXPECT_TRUE(layout_is_sane(t, w)) << "narrow, file list shown";
}

// A 290 px pane with the file list shown, in the diff and in the result: the file list and the
// diff share the width, the controls wrap to lines of their own instead of running past the
// pane's edge, and the result bar's label stays one line.
TEST_F(ReviewLayout, A290PxPaneKeepsEveryControlWhole) {
    changes();
    open({290, 800});
    ASSERT_TRUE(view().state().layout().show_file_list());
    activate_added_code_line();
    for (const bool result : {false, true}) {
        SCOPED_TRACE(result ? "result" : "diff");
        if (result) {
            keys("d");
            ASSERT_TRUE(t.run_until([&] { return view().result() && view().result()->loaded; },
                                    std::chrono::seconds(20)));
            t.run_until_parked();
            const gui::Rect label = text("lib.rs \u00b7 Result");
            EXPECT_LT(label.size.height, 24.f) << "one line, not a letter per line";
            EXPECT_GT(label.size.width, 60.f);
        }
        EXPECT_TRUE(layout_is_sane(t, w));
        for (const char* control : {"Mark reviewed", "Next commit", "Commit\u2026"}) {
            const auto hits = t.find_text(w, control);
            ASSERT_FALSE(hits.empty()) << control;
            EXPECT_LE(hits[0].bounds.right(), 290.f) << control;
            EXPECT_GE(hits[0].bounds.left(), 0.f) << control;
        }
        // The diff beside the file list is wider than the list's file-name column was.
        auto files = t.bounds_of(w, {review_id(), "diff-files"});
        ASSERT_TRUE(files);
        EXPECT_GT(290.f - files->right(), 120.f);
    }
}

// In the narrowest pane a code line stays one row: Shift and the wheel over it, or Right, move the
// code sideways while its line number stays where it is.
TEST_F(ReviewLayout, TheNarrowestPaneScrollsCodeSidewaysBesideItsGutter) {
    const std::string line = "let total = orders.sum(price) + shipping.cost(region)";
    write_file(repo / "notes.txt", "one\n");
    commit_all(repo, "first");
    write_file(repo / "notes.txt", "one\n" + line + "\n");
    open({120, 800});
    ASSERT_TRUE(view().state().layout().sideways());
    EXPECT_TRUE(layout_is_sane(t, w));
    // The line's run and its number "2", each drawn once and whole.
    auto exact = [&](std::string_view s) {
        std::vector<gui::Rect> out;
        for (const auto& hit : t.find_text(w, s))
            if (hit.text == s)
                out.push_back(hit.bounds);
        EXPECT_EQ(out.size(), 1u) << s;
        return out.empty() ? gui::Rect{} : out[0];
    };
    const gui::Rect code = exact(line), number = exact("2");
    EXPECT_LT(code.size.height, 24.f) << "one row";
    gui::Modifiers shift;
    shift.shift = true;
    t.scroll(w, {code.left() + 4, code.center().y}, gui::PixelDelta{0, -60}, shift);
    t.run_until_parked();
    EXPECT_FLOAT_EQ(view().scroll_x(), 60.f);
    EXPECT_FLOAT_EQ(exact(line).left(), code.left() - 60);
    EXPECT_EQ(exact("2"), number) << "the gutter stays";
    keys("right");
    EXPECT_GT(view().scroll_x(), 60.f);
    EXPECT_TRUE(layout_is_sane(t, w)) << "scrolled";
}

} // namespace
