/*
 * Checks how a Provider, the description of one remote, turns into the repository argument, URL
 * scheme, project and locator that gh and glab are given. A test queues answers for two stub
 * tools, calls a provider function and then reads the recorded calls. Those calls count as much as
 * the results, since several cases must be settled from the fields without running a tool. The
 * closing test covers the map from comment ids to threads and needs no tool.
 */
#include "requests/provider.h"

#include "requests/stub_tool.h"

#include <gtest/gtest.h>

namespace kiv::requests::provider {
namespace {

using test::StubTool;
using test::value_of;
using Args = std::vector<std::string>;

class Providers : public ::testing::Test {
protected:
    // The tests share the host name forge and count glab's runs, so what one test learned about a
    // host must not reach the next. The glab before :: still names the namespace, because that
    // lookup passes over the data member of the same name.
    void SetUp() override { glab::clear_host_caches(); }

    Provider make(forge::Kind kind, std::optional<std::string> url, std::optional<std::string> host,
                  std::optional<std::string> project) {
        Provider p;
        p.kind = kind;
        p.url = std::move(url);
        p.host = std::move(host);
        p.project = std::move(project);
        p.gh = gh.tool();
        p.glab = glab.tool();
        return p;
    }

    // Declared before the stubs, whose initialisers read its path; members are built in this
    // order.
    test::Scratch scratch;
    StubTool gh{scratch.path(), "gh"};
    StubTool glab{scratch.path(), "glab", tool::GLAB};
    fs::path dir = scratch.path();
};

TEST_F(Providers, the_github_repository_argument_joins_host_and_project) {
    EXPECT_EQ(repo_argument(make(forge::Kind::GitHub, {}, "forge", "owner/name")),
              "forge/owner/name");
    EXPECT_EQ(repo_argument(make(forge::Kind::GitHub, {}, {}, "owner/name")), "owner/name");
    EXPECT_EQ(repo_argument(make(forge::Kind::GitHub, {}, "forge", {})), std::nullopt);
    EXPECT_EQ(value_of(project_path(make(forge::Kind::GitHub, {}, "forge", "owner/name"), dir)),
              "owner/name");
    EXPECT_TRUE(gh.calls().empty());
}

TEST_F(Providers, schemes_follow_the_remote_url) {
    // The two results differ: scheme falls back to https for ssh, scp-like, malformed and absent
    // URLs, while over_http is true just for an actual http or https prefix. Letter case is
    // ignored, and http:/forge/x fails for its single slash.
    const std::tuple<std::optional<std::string>, std::string, bool> cases[] = {
        {"HTTP://Forge/x", "http", true},   {"https://forge/x", "https", true},
        {"HTTPS://forge/x", "https", true}, {"git@forge:x.git", "https", false},
        {"ssh://forge/x", "https", false},  {"http:/forge/x", "https", false},
        {std::nullopt, "https", false},
    };
    for (const auto& [url, expected_scheme, http] : cases) {
        Provider p = make(forge::Kind::GitLab, url, {}, {});
        EXPECT_EQ(scheme(p), expected_scheme) << url.value_or("-");
        EXPECT_EQ(over_http(p), http) << url.value_or("-");
    }
}

TEST_F(Providers, a_pinned_gitlab_project_is_used_as_it_is) {
    glab.answer("", 1); // no api_protocol configured
    Provider p = make(forge::Kind::GitLab, "git@forge:group/app.git", "forge", {});
    p.pinned_project = "group/app";
    auto project = gitlab_project(p, dir);
    ASSERT_TRUE(project) << project.error().message();
    EXPECT_EQ(*project, (glab::Project{"group/app", "https://forge/group/app", "forge"}));
    EXPECT_EQ(glab.calls().size(), 1u);
}

TEST_F(Providers, an_http_remote_is_reached_over_https_unless_glab_says_otherwise) {
    // One answer for each call below: the first question fails and gives https, the second says
    // http. The same host is asked again, so a failed question must not be remembered as an
    // answer.
    glab.answer("", 1).answer("http\n");
    Provider p = make(forge::Kind::GitLab, "http://forge/team/app.git", "forge", "team/app");
    auto upgraded = gitlab_project(p, dir);
    ASSERT_TRUE(upgraded) << upgraded.error().message();
    EXPECT_EQ(upgraded->locator, "https://forge/team/app");
    auto configured = gitlab_project(p, dir);
    ASSERT_TRUE(configured);
    EXPECT_EQ(configured->locator, "http://forge/team/app");
}

TEST_F(Providers, a_gitlab_project_without_host_has_no_locator) {
    Provider p = make(forge::Kind::GitLab, {}, {}, "g/a");
    auto project = gitlab_project(p, dir);
    ASSERT_TRUE(project);
    EXPECT_EQ(*project, (glab::Project{"g/a", std::nullopt, std::nullopt}));
}

TEST_F(Providers, an_unnamed_or_option_like_project_is_refused) {
    glab.answer(R"({"path_with_namespace": "g/a"})");
    Provider unnamed = make(forge::Kind::GitHub, {}, {}, {});
    gh.answer("\n");
    auto path = project_path(unnamed, dir);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "Could not tell the request's project");
    // A host or project beginning with a dash would be read by the tool as an option, so the
    // listing fails before anything is run.
    Provider dashed = make(forge::Kind::GitLab, {}, "--config", "g/a");
    EXPECT_FALSE(list_prs(dashed, dir, "open", 60));
    Provider dashed_project = make(forge::Kind::GitHub, {}, {}, "-R/x");
    EXPECT_FALSE(list_prs(dashed_project, dir, "open", 60));
    // The one run is project_path asking for the unnamed project; the queued glab answer stays
    // unused.
    EXPECT_EQ(gh.calls().size(), 1u);
    EXPECT_TRUE(glab.calls().empty());
}

TEST_F(Providers, web_repo_adds_the_subfolder_of_ssh_remotes) {
    // glab reports the subfolder gitlab. The ssh path team/app lacks it and gets it in front; the
    // https path below already carries it, so it must not be doubled.
    glab.answer("gitlab");
    EXPECT_EQ(
        web_repo(make(forge::Kind::GitLab, "git@forge:team/app.git", "forge", "team/app"), dir),
        "gitlab/team/app");
    EXPECT_EQ(web_repo(make(forge::Kind::GitLab, "https://forge/gitlab/team/app", "forge",
                            "gitlab/team/app"),
                       dir),
              "gitlab/team/app");
    EXPECT_EQ(web_repo(make(forge::Kind::GitHub, {}, {}, {}), dir), std::nullopt);
}

TEST_F(Providers, a_gitlab_review_of_an_unknown_project_sends_nothing) {
    glab.answer("", 1, "not a repository");
    Provider p = make(forge::Kind::GitLab, {}, {}, {});
    gh::Submission submission{1, "h", "b", "s", "APPROVE", "", {}};
    auto sent = submit_review(p, dir, "", submission, {});
    ASSERT_FALSE(sent);
    // The error tells what had already gone out; here nothing had, as the project is settled
    // before the first part is sent.
    EXPECT_TRUE(sent.error().sent.empty());
    EXPECT_FALSE(sent.error().review_done);
    EXPECT_EQ(glab.calls().size(), 1u); // only the project question
}

TEST_F(Providers, github_listing_goes_through_gh_with_the_repository) {
    gh.answer("[]");
    Provider p = make(forge::Kind::GitHub, "https://forge/owner/name", "forge", "owner/name");
    ASSERT_TRUE(list_prs(p, dir, "open", 60));
    Args args = gh.calls().at(0).args;
    EXPECT_EQ(Args(args.begin(), args.begin() + 4), (Args{"pr", "list", "-R", "forge/owner/name"}));
}

TEST(ThreadMap, a_later_comment_with_the_same_id_wins) {
    // Ids 1, 2, 1 in this order: the third entry replaces d1 with d3, so the map ends with two
    // entries.
    std::vector<gh::ReviewComment> comments(3);
    comments[0].id = 1, comments[0].thread = "d1";
    comments[1].id = 2, comments[1].thread = "d2";
    comments[2].id = 1, comments[2].thread = "d3";
    EXPECT_EQ(thread_map(comments), (std::map<std::uint64_t, std::string>{{1, "d3"}, {2, "d2"}}));
}

} // namespace
} // namespace kiv::requests::provider
