/*
 * Checks how task references, commits and pull or merge requests, resolve to a status against a
 * scratch git repository. The fixture starts each test with one commit on main, and the tests then
 * add commits, refs or remotes to shape their case. Requests go through lookup lambdas that stand
 * in for the forge and note their calls, so a test can check both the resulting status and whether
 * a lookup was made at all.
 */
#include "base/strings.h"
#include "markdown/tasks.h"
#include "support/git_repo.h"

#include <gtest/gtest.h>

namespace kiv::markdown::tasks {
namespace {

using test::commit_all;
using test::git;
using test::write_file;

// The output of rev-parse ends in a line feed, which has to go before the id can be compared or
// passed back to git as an argument.
std::string head(const fs::path& repo) {
    return std::string(kiv::trim(git(repo, {"rev-parse", "HEAD"})));
}

class StatusTest : public ::testing::Test {
protected:
    // The branch is named outright so that git's configured default branch does not matter. The id
    // is taken here because HEAD moves once a test commits more, while `first` must go on naming
    // "First commit".
    void SetUp() override {
        repo = test::init_repo(scratch.path() / "repo", {"-b", "main"});
        write_file(repo / "a.txt", "a\n");
        commit_all(repo, "First commit");
        first = head(repo);
    }
    test::Scratch scratch;
    fs::path repo;
    std::string first;
};

TEST_F(StatusTest, base_reference_falls_back_through_the_candidates) {
    // With no remote refs yet, the local main is the answer. Adding origin/main below takes
    // precedence over it.
    EXPECT_EQ(base_reference(repo), "main");
    git(repo, {"update-ref", "refs/remotes/origin/main", "HEAD"});
    EXPECT_EQ(base_reference(repo), "origin/main");
    git(repo, {"update-ref", "refs/remotes/origin/trunk", "HEAD"});
    // Git lets a symbolic ref point at a ref that does not exist yet; the next command creates the
    // target. origin/main is still there, so the answer below also shows that origin/HEAD is
    // preferred to it.
    git(repo, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/origin/trunk"});
    git(repo, {"update-ref", "refs/remotes/origin/origin/trunk", "HEAD"});
    // "origin/origin/trunk" loses both prefixes: the candidate is origin/trunk.
    EXPECT_EQ(base_reference(repo), "origin/trunk");
    // Takes away the candidates one by one: the local main by renaming, the remote ones by
    // deletion. The leftover origin/origin/trunk is not found without origin/HEAD leading to it.
    git(repo, {"branch", "-m", "main", "other"});
    git(repo, {"update-ref", "-d", "refs/remotes/origin/main"});
    git(repo, {"update-ref", "-d", "refs/remotes/origin/trunk"});
    git(repo, {"symbolic-ref", "-d", "refs/remotes/origin/HEAD"});
    EXPECT_EQ(base_reference(repo), std::nullopt);
}

TEST_F(StatusTest, commit_status_reports_head_and_remote_containment) {
    // origin/main is set before the second commit, so it stays at the first one. The first commit
    // is then in both histories, and the second in HEAD's alone.
    git(repo, {"update-ref", "refs/remotes/origin/main", "HEAD"});
    write_file(repo / "b.txt", "b\n");
    commit_all(repo, "Local only");
    std::string local = head(repo);
    std::optional<std::string> base = base_reference(repo);
    // Nine characters of the id are enough to find the commit.
    auto pushed = std::get<TaskStatus::Commit>(commit_status(repo, first.substr(0, 9), base).value);
    EXPECT_EQ(pushed.subject, "First commit");
    EXPECT_TRUE(pushed.in_head);
    EXPECT_TRUE(pushed.on_remote);
    EXPECT_FALSE(pushed.age.empty());
    auto unpushed = std::get<TaskStatus::Commit>(commit_status(repo, local, base).value);
    EXPECT_TRUE(unpushed.in_head);
    EXPECT_FALSE(unpushed.on_remote);
    // Three kinds of bad id: an object that exists but is a tree, hex digits that name no object,
    // and a word shaped like a git option. All three must come out as Missing rather than as an
    // error or another commit.
    std::string tree = std::string(kiv::trim(git(repo, {"rev-parse", "HEAD^{tree}"})));
    for (const std::string& bad : {tree, std::string("1234567890abcdef"), std::string("--all")})
        EXPECT_TRUE(
            std::holds_alternative<TaskStatus::Missing>(commit_status(repo, bad, base).value))
            << bad;
    // The answers stand in the order of the ids asked for, one per id.
    EXPECT_EQ(commits_exist(repo, {first, tree, "--help", "abcdef0"}),
              (std::vector<bool>{true, false, false, false}));
}

TEST_F(StatusTest, requests_resolve_only_on_their_forge_and_map_states) {
    std::vector<std::pair<std::uint64_t, bool>> asked;
    BriefLookup lookup = [&](const requests::forge::Provider&, const fs::path&, std::uint64_t n,
                             bool merge) -> Result<RequestBrief> {
        asked.push_back({n, merge});
        if (n == 404)
            return fail("not found");
        // The number picks the state through n % 4: 4 gives OPEN, 1 MERGED, 2 CLOSED and 3 the
        // lower-case word. Number 5 is the one draft, and 404 has already failed above.
        const char* states[] = {"OPEN", "MERGED", "CLOSED", "merged"};
        return RequestBrief{n, "Title", states[n % 4], "APPROVED", n == 5};
    };
    requests::forge::Provider github;
    github.kind = requests::forge::Kind::GitHub;
    auto state = [&](std::uint64_t n) {
        return std::get<TaskStatus::Request>(request_status(repo, n, github, false, lookup).value)
            .state;
    };
    EXPECT_EQ(state(4), PrState::Open);
    EXPECT_EQ(state(1), PrState::Merged);
    EXPECT_EQ(state(2), PrState::Closed);
    EXPECT_EQ(state(3), PrState::Open); // lower case is not MERGED
    EXPECT_TRUE(
        std::get<TaskStatus::Request>(request_status(repo, 5, github, false, lookup).value).draft);
    EXPECT_TRUE(std::holds_alternative<TaskStatus::Missing>(
        request_status(repo, 404, github, false, lookup).value));
    // The calls above have filled the record, so it is emptied first. With the merge flag set, a
    // GitHub provider gives Missing before the lookup is reached.
    asked.clear();
    EXPECT_TRUE(std::holds_alternative<TaskStatus::Missing>(
        request_status(repo, 7, github, true, lookup).value));
    EXPECT_TRUE(asked.empty());
}

TEST_F(StatusTest, a_run_skips_other_repositories_and_caps_its_lookups) {
    // The remote is what makes o/r this repository's own address, to which the PrAt references
    // below are compared.
    git(repo, {"remote", "add", "origin", "https://github.com/o/r.git"});
    int calls = 0;
    BriefLookup lookup = [&](const requests::forge::Provider&, const fs::path&, std::uint64_t n,
                             bool) -> Result<RequestBrief> {
        ++calls;
        return RequestBrief{n, "T" + std::to_string(n), "OPEN", "", false};
    };
    RunInput input;
    input.repo = repo;
    input.clis.kind = requests::forge::Kind::GitHub;
    // Six references give four entries: Pr(1) is listed twice and counts once, and number 3
    // belongs to another repository. Of the four, two are requests, hence two lookups.
    input.refs = {TaskRef::Pr(1),
                  TaskRef::PrAt(2, "https://github.com/o/r"),
                  TaskRef::PrAt(3, "https://github.com/other/repo"),
                  TaskRef::Commit(first),
                  TaskRef::Commit("abcdef1"),
                  TaskRef::Pr(1)};
    StatusTable table = resolve(input, lookup);
    EXPECT_EQ(table.size(), 4u);
    // A reference to another repository gets no entry, unlike the unknown commit below, which gets
    // one that says Missing.
    EXPECT_EQ(table.count(TaskRef::PrAt(3, "https://github.com/other/repo")), 0u);
    EXPECT_EQ(
        std::get<TaskStatus::Request>(table.at(TaskRef::PrAt(2, "https://github.com/o/r")).value)
            .title,
        "T2");
    EXPECT_TRUE(std::holds_alternative<TaskStatus::Commit>(table.at(TaskRef::Commit(first)).value));
    EXPECT_TRUE(
        std::holds_alternative<TaskStatus::Missing>(table.at(TaskRef::Commit("abcdef1")).value));
    EXPECT_EQ(calls, 2);

    input.refs.clear();
    // Forty distinct requests exceed the cap. Those past it are left out of the table, not entered
    // as Missing, and cost no lookup.
    for (std::uint64_t n = 1; n <= 40; ++n)
        input.refs.push_back(TaskRef::Pr(n));
    calls = 0;
    EXPECT_EQ(resolve(input, lookup).size(), MAX_REQUESTS);
    EXPECT_EQ(calls, static_cast<int>(MAX_REQUESTS));
}

TEST_F(StatusTest, an_address_is_compared_with_the_web_path_the_provider_gives) {
    git(repo, {"remote", "add", "origin", "https://gitlab.corp/team/app.git"});
    std::vector<std::uint64_t> asked;
    BriefLookup lookup = [&](const requests::forge::Provider&, const fs::path&, std::uint64_t n,
                             bool) -> Result<RequestBrief> {
        asked.push_back(n);
        return RequestBrief{n, "T", "OPEN", "", false};
    };
    int web_lookups = 0;
    // A host serving below a sub-path: its web addresses carry it, the remote does not.
    WebRepoLookup web_repo = [&](const requests::forge::Provider&,
                                 const fs::path&) -> std::optional<std::string> {
        ++web_lookups;
        // The path has neither scheme nor host, and it replaces the remote's team/app in the
        // comparison.
        return "gitlab/team/app";
    };
    RunInput input;
    input.repo = repo;
    input.clis.kind = requests::forge::Kind::GitLab;
    // Numbers 7 and 9 carry the sub-path and are looked up. Number 8 matches the remote's own path
    // but not the web path, so it is dropped.
    input.refs = {TaskRef::MrAt(7, "https://gitlab.corp/gitlab/team/app"),
                  TaskRef::MrAt(8, "https://gitlab.corp/team/app"),
                  TaskRef::MrAt(9, "https://gitlab.corp/gitlab/team/app")};
    StatusTable table = resolve(input, lookup, web_repo);
    EXPECT_EQ(asked, (std::vector<std::uint64_t>{7, 9}));
    EXPECT_EQ(table.count(TaskRef::MrAt(8, "https://gitlab.corp/team/app")), 0u);
    // One answer serves all three addresses.
    EXPECT_EQ(web_lookups, 1);
}

} // namespace
} // namespace kiv::markdown::tasks
