#include "workspace/repository.h"

#include "workspace/mod.h"

#include "support.h"

#include "gui/test_app.h"

#include <gtest/gtest.h>

namespace {

using namespace kiv::workspace;
namespace fs = std::filesystem;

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
