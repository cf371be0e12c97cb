// Messages from outside (git's error output, a hook's) as the review shows them: one bounded line
// however long the message, in the body of a failed load and under the commit editor.
#include "review/diff_view.h"

#include "settle_review.h"
#include "support/git_repo.h"
#include "support/outside_messages.h"

#include "gui/test_app.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace kiv::review::diff_view;
using kiv::test::commit_all;
using kiv::test::git;
using kiv::test::write_file;
namespace fs = std::filesystem;

// A repository with a file changed and staged, `answer` holding what a fake git or a hook prints,
// and the review in a window once opened.
struct ReviewWindow {
    // Members are built in this order and destroyed in reverse: `repo` and `answer` take their
    // paths from `scratch`, so it must stay first, which also makes it outlive the window and the
    // view.
    kiv::test::Scratch scratch;
    fs::path repo = kiv::test::init_repo(scratch.path() / "repo");
    fs::path answer = scratch.path() / "answer";
    gui::TestApp t;
    gui::WindowRef<DiffView> w;
    gui::Entity<DiffView> view;

    // Leaves one staged change, "a" to "A", with the working tree equal to the index. `answer`
    // lies beside the repository, not in it, so it never counts as an untracked file.
    explicit ReviewWindow(const std::string& text) {
        write_file(repo / "a.txt", "a\n");
        commit_all(repo, "first");
        write_file(repo / "a.txt", "A\n");
        git(repo, {"add", "a.txt"});
        write_file(answer, text);
    }
    // Kept apart from the constructor so that a test can put its fake git or hook in place before
    // the view first runs git. It settles before returning, so callers can check the result of the
    // load at once.
    void open(DiffSource source) {
        w = t.open_window<DiffView>({900, 600}, [&](gui::Window&, gui::App& a) {
            view = a.make<DiffView>([&](gui::Context<DiffView>& vc) {
                return DiffView::with_trust(repo, std::move(source), true, vc);
            });
            return view;
        });
        settle();
    }
    const DiffView& v() { return view.read(t.app()); }
    void settle() { kiv::test::settle_review(t, view); }
    // The bytes of text the last frame drew.
    std::size_t drawn_bytes() {
        // Sums the glyph runs of the whole window, labels and buttons included, so the limits
        // tested against it need room beyond the message itself.
        std::size_t bytes = 0;
        for (const auto& p : t.scene(w).primitives())
            if (const auto* run = p.as<gui::GlyphRun>())
                bytes += run->text.size();
        return bytes;
    }
};

TEST(ReviewLongMessages, AFailedLoadShowsOneBoundedLine) {
    for (const auto& [shape, answer] : kiv::test::outside_messages("fatal: ")) {
        SCOPED_TRACE(shape);
        ReviewWindow f(answer);
        // The spaces around `$*` let ' diff ' match even as the first or last argument: plain `git
        // diff` becomes " diff ". Other commands go on to git by its absolute path, since a bare
        // `git` would find this script again.
        kiv::test::write_script(f.scratch.path() / "bin" / "git",
                                "case \" $* \" in\n  *' diff '*)\n    cat '" + f.answer.string() +
                                    "' >&2\n    exit 128 ;;\nesac\nexec /usr/bin/git \"$@\"\n");
        // Set only after `f` has made its commit with the real git. The system folders stay in the
        // list because the script needs `cat`.
        kiv::test::ScopedEnv path("PATH", (f.scratch.path() / "bin").string() + ":/usr/bin:/bin");
        f.open(LocalSource{});
        ASSERT_TRUE(f.v().error());
        EXPECT_FALSE(f.t.find_text(f.w, "fatal:").empty());
        EXPECT_LT(f.drawn_bytes(), 4 * kiv::text::utf8::SHOWN_LINE_LIMIT);
    }
}

TEST(ReviewLongMessages, ACommitRefusedByAHookShowsItsReportInBoundedLines) {
    auto cases = kiv::test::outside_messages("hook: ");
    // A report short enough to be kept whole, to show that bounding leaves line breaks and
    // indentation alone.
    cases.push_back(
        {"a report of three lines", "hook: lint failed\n  a.py:3: unused name\nthe end\n"});
    for (const auto& [shape, answer] : cases) {
        SCOPED_TRACE(shape);
        ReviewWindow f(answer);
        // Written after the constructor's commit, which this hook would otherwise refuse too. Its
        // exit status of 1 is what makes git give up the commit.
        kiv::test::write_script(f.repo / ".git" / "hooks" / "pre-commit",
                                "cat '" + f.answer.string() + "' >&2\nexit 1\n");
        f.open(IndexSource{true});
        (void)f.w.update(f.t.app(), [](DiffView& d, gui::Window& win, gui::Context<DiffView>& c) {
            // Has to come first: the commit editor dereferenced below exists only once the commit
            // box is open.
            d.toggle_commit(win, c);
        });
        auto editor = *f.v().commit_editor();
        editor.update(f.t.app(), [](kiv::editor::Editor& e, gui::Context<kiv::editor::Editor>& c) {
            e.insert("Change a", c);
        });
        f.view.update(f.t.app(),
                      [](DiffView& d, gui::Context<DiffView>& c) { d.commit_staged(c); });
        f.settle();
        const auto& error = f.v().state().index().commit_error();
        ASSERT_TRUE(error);
        // Line feeds are dropped so that each size counts the text alone.
        const auto lines = kiv::split_lines(*error, kiv::LineEnds::drop_lf);
        EXPECT_LE(lines.size(), 40u);
        for (const auto& line : lines)
            EXPECT_LE(line.size(), kiv::text::utf8::SHOWN_LINE_LIMIT);
        EXPECT_NE(error->find("hook: "), std::string::npos);
        if (shape == "a report of three lines") {
            // Only the final line feed is gone from what the hook printed.
            EXPECT_EQ(*error, "hook: lint failed\n  a.py:3: unused name\nthe end");
        }
        EXPECT_FALSE(f.t.find_text(f.w, "hook:").empty());
        EXPECT_LT(f.drawn_bytes(), 40 * kiv::text::utf8::SHOWN_LINE_LIMIT);
    }
}

} // namespace
