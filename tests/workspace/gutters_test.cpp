/*
 * Compares the text a file has at HEAD with the text in its editor and checks the line marks that
 * result. The diff and the path helper are called directly, while the service runs against a real
 * repository in a temporary folder. There the fixture commits a file and opens an editor on the
 * same text, so a test starts without differences. It then changes the text, asks for marks with
 * schedule, which waits, or with refresh_all, and runs the app until parked before reading the
 * hunks or the number of computations.
 */
#include "editor/editor_driver.h"
#include "workspace/services/gutters.h"
#include "workspace/services/gutters.h"

#include "workspace/workspace.h"

#include "support/git_repo.h"

#include "gui/test_app.h"

#include <gtest/gtest.h>

namespace {

using namespace kiv::workspace;
using kiv::editor::DiffHunk;
using kiv::editor::DiffHunkKind;
namespace fs = std::filesystem;

// Ten lines that each hold their own number, so it is easy to see which line a hunk refers to.
const char* const BASE = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";

TEST(GutterHunks, MarksAgainstHead) {
    struct Case {
        const char* name;
        std::string head, text;
        std::vector<DiffHunk> want;
    } cases[] = {
        {"unchanged", BASE, BASE, {}},
        {"appended", BASE, std::string(BASE) + "11\n12\n", {{10, 12, DiffHunkKind::Added}}},
        {"changed in the middle",
         BASE,
         "1\n2\n3\n4\nfive\n6\n7\n8\n9\n10\n",
         {{4, 5, DiffHunkKind::Modified}}},
        {"two deleted after line 6",
         BASE,
         "1\n2\n3\n4\n5\n6\n9\n10\n",
         {{6, 6, DiffHunkKind::Deleted}}},
        {"inserted at the start", BASE, std::string("0\n") + BASE, {{0, 1, DiffHunkKind::Added}}},
        {"first line deleted",
         BASE,
         "2\n3\n4\n5\n6\n7\n8\n9\n10\n",
         {{0, 0, DiffHunkKind::Deleted}}},
        {"CRLF at HEAD only", "a\r\nb\r\n", "a\nb\n", {}},
        {"missing final newline", "a\nb\n", "a\nb", {{1, 2, DiffHunkKind::Modified}}},
    };
    // Line endings are not a difference, but a missing final newline is: "a\nb" against "a\nb\n"
    // marks row 1 as modified.
    for (const auto& c : cases)
        EXPECT_EQ(gutter_hunks_between(c.head, c.text), c.want) << c.name;
}

TEST(GutterHunks, RelativeBelow) {
    EXPECT_EQ(relative_below("/r", "/r/a/b.txt"), fs::path("a/b.txt"));
    // A slash at the end of the root changes nothing. Whole path components are compared, so /rx
    // is not below /r, and the root is not below itself.
    EXPECT_EQ(relative_below("/r/", "/r/a"), fs::path("a"));
    EXPECT_FALSE(relative_below("/r", "/rx/a"));
    EXPECT_FALSE(relative_below("/r", "/r"));
    EXPECT_FALSE(relative_below("/r/a", "/r"));
}

// The service is declared last and so destroyed first, while the editor and the app it works with
// still exist.
struct RepoFixture {
    kiv::test::Scratch scratch;
    fs::path repo;
    fs::path file;
    gui::TestApp t;
    gui::Entity<kiv::editor::Editor> editor;
    GutterService gutters;

    explicit RepoFixture(std::string head_text = BASE) {
        repo = normalize(kiv::test::init_repo(scratch.path() / "repo"));
        file = repo / "notes.txt";
        kiv::test::write_file(file, head_text);
        // The commit has to come before any edit, since the marks are measured against what HEAD
        // holds.
        kiv::test::commit_all(repo, "first");
        kiv::text::Buffer buffer(head_text);
        // The buffer is built from a string and has no path of its own; the service needs one to
        // find the file in the repository.
        buffer.path = file;
        editor = kiv::editor::Editor::create(t.app(), std::move(buffer),
                                             kiv::syntax::LanguageId::PlainText,
                                             kiv::editor::EditorMode::full());
    }
    void set_text(std::string_view text) {
        editor.update(t.app(), [&](kiv::editor::Editor& e, gui::Context<kiv::editor::Editor>& cx) {
            (void)cx;
            // A rejected edit would leave the old text in place and make later checks meaningless,
            // so it is reported here.
            ASSERT_TRUE(kiv::editor::EditorDriver(e).buffer().set_text(text, {}));
        });
    }
    const std::vector<DiffHunk>& hunks() { return editor.read(t.app()).document().diff_hunks(); }
};

TEST(GutterService, DebouncesABurstIntoOneComputation) {
    RepoFixture f;
    for (int i = 0; i < 3; ++i) {
        // The last line grows from x to xx to xxx, so each round schedules a different text.
        f.set_text(std::string(BASE) + std::string(static_cast<std::size_t>(i + 1), 'x') + "\n");
        f.gutters.schedule(f.editor, f.repo, f.t.app());
        f.t.advance_time(gui::Duration(100));
    }
    EXPECT_EQ(f.gutters.generation(f.editor.id()), 3u);
    // The clock stands 100 after the last request and nothing has run yet, although 300 have
    // passed since the first: every request starts the wait anew. A further 150 is enough.
    EXPECT_EQ(f.gutters.computations(), 0u);
    EXPECT_TRUE(f.hunks().empty());
    f.t.advance_time(gui::Duration(150));
    f.t.run_until_parked();
    EXPECT_EQ(f.gutters.computations(), 1u);
    // One added line, "xxx", in row 10: the single computation used the latest text.
    EXPECT_EQ(f.hunks(), (std::vector<DiffHunk>{{10, 11, DiffHunkKind::Added}}));
}

TEST(GutterService, ResultOlderThanTheEditorIsDropped) {
    RepoFixture f;
    f.set_text("changed\n");
    f.gutters.refresh_all({f.editor}, f.repo, "head", f.t.app());
    // The text now differs from the one handed to refresh_all. Its result must not be shown, and
    // as nothing asks for a new one, the editor has no marks.
    f.set_text(std::string(BASE) + "typed after the snapshot\n"); // before the result lands
    f.t.run_until_parked();
    EXPECT_TRUE(f.hunks().empty());
}

TEST(GutterService, UnchangedEditorsAreNotRediffed) {
    RepoFixture f;
    f.set_text("1\n2\n");
    f.gutters.refresh_all({f.editor}, f.repo, "h1", f.t.app());
    f.t.run_until_parked();
    EXPECT_FALSE(f.hunks().empty());
    f.gutters.refresh_all({f.editor}, f.repo, "h1", f.t.app());
    f.t.run_until_parked();
    // Same text and same head name, so the second call did no work.
    EXPECT_EQ(f.gutters.computations(), 1u);
    // The repository itself has no new commit; a different head name is enough to have the editor
    // compared again.
    f.gutters.refresh_all({f.editor}, f.repo, "h2", f.t.app()); // HEAD moved
    f.t.run_until_parked();
    EXPECT_EQ(f.gutters.computations(), 2u);
}

TEST(GutterService, NoComputationOutsideTheRepositoryOrWithoutHead) {
    RepoFixture f;
    kiv::text::Buffer outside("x\n");
    outside.path = f.scratch.path() / "elsewhere.txt";
    auto other = kiv::editor::Editor::create(f.t.app(), std::move(outside),
                                             kiv::syntax::LanguageId::PlainText,
                                             kiv::editor::EditorMode::full());
    f.gutters.schedule(other, f.repo, f.t.app());
    f.gutters.refresh_all({other}, f.repo, "h", f.t.app());
    f.gutters.schedule(f.editor, std::nullopt, f.t.app());
    // Longer than the wait in the burst test, so a computation wrongly scheduled above would have
    // run by now.
    f.t.advance_time(gui::Duration(300));
    f.t.run_until_parked();
    EXPECT_EQ(f.gutters.computations(), 0u);

    // A file not in HEAD keeps the marks it showed.
    kiv::text::Buffer fresh("new\n");
    fresh.path = f.repo / "untracked.txt";
    // The file exists on disk but is never committed, so HEAD has no text to compare with.
    kiv::test::write_file(*fresh.path, "new\n");
    auto untracked =
        kiv::editor::Editor::create(f.t.app(), std::move(fresh), kiv::syntax::LanguageId::PlainText,
                                    kiv::editor::EditorMode::full());
    untracked.update(f.t.app(), [](kiv::editor::Editor& e, gui::Context<kiv::editor::Editor>&) {
        (void)e.show_diff_hunks({{0, 1, DiffHunkKind::Added}});
    });
    f.gutters.refresh_all({untracked}, f.repo, "h", f.t.app());
    f.t.run_until_parked();
    // The mark set by hand above is still there; having nothing to compare with does not clear it.
    EXPECT_EQ(untracked.read(f.t.app()).document().diff_hunks().size(), 1u);
}

TEST(GutterService, HeadWithCrlfEqualsTheBuffer) {
    RepoFixture f("a\r\nb\r\n");
    f.editor.update(f.t.app(), [](kiv::editor::Editor& e, gui::Context<kiv::editor::Editor>&) {
        (void)e.show_diff_hunks({{0, 1, DiffHunkKind::Modified}});
    });
    f.gutters.refresh_all({f.editor}, f.repo, "h", f.t.app());
    f.t.run_until_parked();
    // The mark was set by hand first, so an empty list proves that the comparison ran and found no
    // difference, not that nothing happened.
    EXPECT_TRUE(f.hunks().empty());
}

} // namespace
