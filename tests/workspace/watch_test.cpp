/*
 * Checks how changes on disk become batches of paths: what is ignored, which folders are watched,
 * and how a failed start or a reached watch limit is reported. The tests that run a service share
 * a fixture whose callbacks record the batches and count the limit toasts. Such a test starts the
 * watcher, changes files, then calls settle, which waits in real time for the watcher thread and
 * moves the app's clock for the batching task. The helpers that filter paths and pick editors are
 * called directly, without a watcher.
 */
#include "workspace/services/watch.h"

#include "workspace/workspace.h"

#include "support/git_repo.h"

#include "gui/test_app.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace kiv::workspace;
namespace fs = std::filesystem;

TEST(FileWatch, IgnoredComponents) {
    EXPECT_TRUE(ignored_change("/p/.git/index"));
    EXPECT_TRUE(ignored_change("/p/a/node_modules/x.js"));
    EXPECT_TRUE(ignored_change("/p/target"));
    // A name counts only as a whole path component: target.rs and .gitignore merely begin like
    // ignored ones.
    EXPECT_FALSE(ignored_change("/p/src/target.rs"));
    EXPECT_FALSE(ignored_change("/p/.gitignore"));
}

TEST(FileWatch, OnlyEditorsNamedByTheBatchAreReconciled) {
    gui::TestApp t;
    auto make = [&](const char* path) {
        kiv::text::Buffer b("x");
        b.path = path;
        return kiv::editor::Editor::create(t.app(), std::move(b),
                                           kiv::syntax::LanguageId::PlainText,
                                           kiv::editor::EditorMode::full());
    };
    auto a = make("/nowhere/a.txt"), b = make("/nowhere/b.txt");
    // One path has no editor and one editor is not in the batch, so b.txt alone is left. None of
    // these files exist; the buffer's path decides.
    auto named = editors_named_by({"/nowhere/b.txt", "/nowhere/c.txt"}, {a, b}, t.app());
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].id(), b.id());
}

// Member order matters. The service is declared last and so destroyed first, while the vectors its
// callbacks write to still exist, and the scratch folder outlives them all. The callbacks hold
// this, so a Watched must stay where it was built.
struct Watched {
    kiv::test::Scratch scratch;
    fs::path root = normalize(scratch.path());
    gui::TestApp t;
    std::vector<std::vector<fs::path>> batches;
    int limit_toasts = 0;
    WatchService watch{[this](std::vector<fs::path> batch, std::vector<fs::path>, gui::App&) {
                           batches.push_back(std::move(batch));
                       },
                       [this](gui::App&) { ++limit_toasts; }};

    // Lets the watcher thread see the change and the batching task run.
    void settle(std::function<bool()> done) {
        // Gives up after 200 rounds, about two seconds, without failing; the caller has to check
        // the condition again.
        for (int i = 0; i < 200 && !done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            t.advance_time(FILE_BATCH_INTERVAL);
        }
    }
};

TEST(FileWatch, ChangesArriveAsOneBatchWithoutIgnoredPaths) {
    Watched w;
    ASSERT_TRUE(w.watch.start(w.root, w.t.app()));
    fs::create_directories(w.root / ".git");
    kiv::test::write_file(w.root / ".git" / "index", "ignored");
    kiv::test::write_file(w.root / "a.txt", "hello");
    w.settle([&] { return !w.batches.empty(); });
    ASSERT_FALSE(w.batches.empty());
    bool saw_a = false;
    // The changes may be spread over more than one batch, so all of them are searched.
    for (const auto& batch : w.batches)
        for (const auto& p : batch) {
            EXPECT_FALSE(ignored_change(p)) << p;
            saw_a = saw_a || p.filename() == "a.txt";
        }
    EXPECT_TRUE(saw_a);
}

TEST(FileWatch, AFailedStartIsReportedAndKeepsTheRunningWatcher) {
    Watched w;
    ASSERT_TRUE(w.watch.start(w.root, w.t.app()));
    auto failed = w.watch.start(w.root / "missing", w.t.app());
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().alternate().find("Could not watch"), std::string::npos);
    // The failed start did not count as a new generation. The write below then shows that the
    // first watcher still delivers.
    EXPECT_EQ(w.watch.generation(), 1u);
    kiv::test::write_file(w.root / "b.txt", "x");
    w.settle([&] { return !w.batches.empty(); });
    EXPECT_FALSE(w.batches.empty());
}

TEST(FileWatch, TheWatchLimitIsReportedOnce) {
    Watched w;
    // Made before the start, so there are more folders to watch than the limit of 1 allows.
    for (const char* d : {"a", "b", "c"})
        fs::create_directories(w.root / d);
    ASSERT_TRUE(w.watch.start(w.root, w.t.app(), {.watch_limit = 1}));
    fs::create_directories(w.root / "d");
    w.settle([&] { return w.limit_toasts > 0; });
    // Lets a second report come through, if there were one, before the count is checked.
    for (int i = 0; i < 3; ++i)
        w.t.advance_time(FILE_BATCH_INTERVAL);
    EXPECT_EQ(w.limit_toasts, 1);
}

} // namespace

namespace {

TEST(FileWatch, FoldersOfOpenFilesOutsideTheProjectAreWatchedAlone) {
    Watched w;
    fs::path project = w.root / "project";
    fs::path outside = w.root / "outside";
    fs::create_directories(project / "src");
    fs::create_directories(outside / "deeper");
    ASSERT_TRUE(w.watch.start(project, w.t.app()));
    // The project's own file needs no extra watch, and b.txt and c.txt share a parent, so a single
    // folder is added.
    w.watch.reconcile_files(project,
                            {project / "src" / "a.txt", outside / "b.txt", outside / "c.txt"});
    EXPECT_EQ(w.watch.watched_paths(), (std::set<fs::path>{outside}));

    // Written before b.txt, so a wrongly watched subfolder would have had its change seen first.
    kiv::test::write_file(outside / "deeper" / "not-seen.txt", "x");
    kiv::test::write_file(outside / "b.txt", "changed");
    w.settle([&] { return !w.batches.empty(); });
    bool saw_b = false;
    for (const auto& batch : w.batches)
        for (const auto& p : batch) {
            saw_b = saw_b || p == outside / "b.txt";
            EXPECT_NE(p.filename(), "not-seen.txt") << "subfolders are not watched";
        }
    EXPECT_TRUE(saw_b);

    // Each call gives the whole list of open files: a folder no longer named is dropped.
    w.watch.reconcile_files(project, {project / "src" / "a.txt"});
    EXPECT_TRUE(w.watch.watched_paths().empty());
    w.watch.reconcile_files(project, {w.root / "missing" / "x.txt"});
    EXPECT_TRUE(w.watch.watched_paths().empty()) << "a folder that cannot be watched is left out";
}

} // namespace

namespace {

TEST(FileWatch, AProjectInsideAFolderNamedLikeAnIgnoredOneStillSeesItsChanges) {
    Watched w;
    // Ignored names count below the project root only. The "target" above it hides nothing, while
    // node_modules inside it still does.
    fs::path project = w.root / "target" / "app";
    fs::create_directories(project / "node_modules");
    ASSERT_TRUE(w.watch.start(project, w.t.app()));
    kiv::test::write_file(project / "node_modules" / "m.js", "ignored");
    kiv::test::write_file(project / "main.rs", "seen");
    w.settle([&] { return !w.batches.empty(); });
    std::vector<fs::path> all;
    for (const auto& batch : w.batches)
        all.insert(all.end(), batch.begin(), batch.end());
    EXPECT_NE(std::find(all.begin(), all.end(), project / "main.rs"), all.end());
    EXPECT_EQ(std::find(all.begin(), all.end(), project / "node_modules" / "m.js"), all.end());
}

} // namespace

namespace {

TEST(FileWatch, ABatchNamesEachExistingFileOnceByItsResolvedPath) {
    kiv::test::Scratch scratch;
    fs::path dir = normalize(scratch.path());
    kiv::test::write_file(dir / "a.txt", "a");
    fs::create_directories(dir / "folder");
    fs::create_symlink(dir / "a.txt", dir / "link.txt");
    // The missing file and the folder drop out, the link resolves to a.txt, and the repeated path
    // merges with it: five entries become one.
    auto files = changed_files_of(
        {dir / "a.txt", dir / "gone.txt", dir / "folder", dir / "link.txt", dir / "a.txt"});
    EXPECT_EQ(files, std::vector<fs::path>{dir / "a.txt"});
}

} // namespace
