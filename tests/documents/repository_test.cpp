/*
 * Checks that repository lookups and baseline changes do their work in the background and hand it
 * over once the test app is pumped. Each test builds a Fixture, starts work through its app and
 * calls run_until_parked before reading the outcome. The refresh callback appends to a shared
 * vector, so its size counts deliveries; baseline tasks are polled with try_take instead.
 */
#include "workspace/repository.h"

#include "workspace/mod.h"

#include "support.h"

#include "gui/test_app.h"

#include <gtest/gtest.h>

namespace {

using namespace kiv::workspace;
namespace fs = std::filesystem;

// Member order matters: repo is created inside scratch, so scratch must be built first and
// destroyed last. The refresh callback captures this, so a Fixture has to stay where it was
// constructed.
struct Fixture {
    kiv::test::Scratch scratch;
    fs::path repo = normalize(kiv::test::init_repo(scratch.path() / "repo"));
    gui::TestApp t;
    std::vector<std::optional<kiv::git::RepoInfo>> results;
    RepositoryRefresh refresh{[this](std::optional<kiv::git::RepoInfo> info, gui::App&) {
        results.push_back(std::move(info));
    }};
};

TEST(RepositoryRefresh, OnlyTheNewestRefreshIsApplied) {
    Fixture f;
    kiv::test::write_file(f.repo / "a.txt", "a");
    kiv::test::commit_all(f.repo, "first");
    // Started first and overtaken before the app runs; if it were still applied, results would
    // hold a second entry.
    f.refresh.refresh(f.scratch.path(), f.t.app()); // outside any repository
    f.refresh.refresh(f.repo, f.t.app());
    f.t.run_until_parked();
    ASSERT_EQ(f.results.size(), 1u);
    ASSERT_TRUE(f.results[0]);
    EXPECT_EQ(normalize(f.results[0]->root), f.repo);
    EXPECT_FALSE(f.results[0]->head.empty());
}

TEST(RepositoryRefresh, OutsideARepositoryGivesNone) {
    Fixture f;
    f.refresh.refresh(f.scratch.path(), f.t.app());
    f.t.run_until_parked();
    ASSERT_EQ(f.results.size(), 1u);
    EXPECT_FALSE(f.results[0]);
}

TEST(RepositoryRefresh, TicksEveryFiveSeconds) {
    Fixture f;
    f.refresh.start_ticks([&] { return std::optional<fs::path>(f.repo); }, f.t.app());
    // One millisecond short of 5000, so no tick may have fired; the later advance by 1 reaches it
    // exactly.
    f.t.advance_time(gui::Duration(4999));
    f.t.run_until_parked();
    EXPECT_TRUE(f.results.empty());
    f.t.advance_time(gui::Duration(1));
    f.t.run_until_parked();
    EXPECT_EQ(f.results.size(), 1u);
    f.t.advance_time(REPOSITORY_TICK);
    f.t.run_until_parked();
    EXPECT_EQ(f.results.size(), 2u);
}

} // namespace

namespace {

TEST(ReviewBaseline, MarkAndClearRunInTheBackground) {
    Fixture f;
    kiv::test::write_file(f.repo / "a.txt", "a");
    kiv::test::commit_all(f.repo, "first");
    kiv::test::write_file(f.repo / "b.txt", "untracked");
    auto first = start_mark_baseline(f.t.app(), f.repo);
    auto second = start_mark_baseline(f.t.app(), f.repo);
    EXPECT_FALSE(first.try_take()) << "nothing runs on the calling thread";
    f.t.run_until_parked();
    auto a = first.try_take(), b = second.try_take();
    ASSERT_TRUE(a && *a) << (a && !*a ? a->error().alternate() : "");
    ASSERT_TRUE(b && *b);
    // With two marks queued, the one started last is the baseline that stays.
    EXPECT_EQ(kiv::git::baseline(f.repo), std::optional<std::string>(**b));
    EXPECT_EQ(baseline_marked_message(**b), "Review baseline marked at " + (**b).substr(0, 7));
    // The user's index is untouched: the untracked file is still untracked.
    EXPECT_NE(kiv::test::git(f.repo, {"status", "--porcelain"}).find("?? b.txt"),
              std::string::npos);

    auto cleared = start_clear_baseline(f.t.app(), f.repo);
    f.t.run_until_parked();
    auto c = cleared.try_take();
    ASSERT_TRUE(c && *c);
    EXPECT_FALSE(kiv::git::baseline(f.repo));
}

} // namespace
