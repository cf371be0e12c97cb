// The GitHub layer against the installed gh, pointed at a loopback HTTPS stand-in for the host:
// the command lines and answers are those of the real tool.
#include "requests/gh.h"

#include "requests/https_stand_in.h"
#include "requests/stub_tool.h"
#include "sys/process.h"

#include <gtest/gtest.h>

namespace kiv::requests::gh {
namespace {

using Request = test::HttpsStandIn::Request;
using Response = test::HttpsStandIn::Response;

// One pull request, used in the answers to both the listing and the detail query. It has no base
// commit id; that comes from the REST answer below, with different digits so that head and base
// cannot be mistaken for each other.
constexpr std::string_view PR_NODE = R"({"number": 7, "title": "Add the thing",
  "author": {"__typename": "User", "id": "U_1", "login": "ada", "name": "Ada"}, "headRefName": "topic", "baseRefName": "main",
  "updatedAt": "2026-12-20T10:00:00Z", "isDraft": false, "reviewDecision": "APPROVED",
  "additions": 3, "deletions": 1, "changedFiles": 1, "url": "https://forge/owner/name/pull/7",
  "state": "OPEN", "headRefOid": "1111111111111111111111111111111111111111",
  "body": "Why", "mergeable": "MERGEABLE",
  "labels": {"nodes": [{"name": "bug", "color": "d73a4a"}], "totalCount": 1},
  "files": {"nodes": [{"path": "a.txt", "additions": 3, "deletions": 1}]},
  "reviews": {"nodes": [], "totalCount": 0}, "comments": {"nodes": [], "totalCount": 0},
  "statusCheckRollup": {"nodes": [{"commit": {"statusCheckRollup": {"contexts": {"nodes": [
    {"__typename": "CheckRun", "name": "build", "status": "COMPLETED", "conclusion": "FAILURE",
     "detailsUrl": "https://ci/1"}], "pageInfo": {"hasNextPage": false}}}}}]}})";

// Plays the host, using the paths gh takes for hosts other than github.com: /api/graphql and
// /api/v3. It keeps no state, so the answer depends on the request alone.
Response answer(const Request& request) {
    if (request.target == "/api/graphql") {
        // Both queries go to the same address; the operation name in the body tells the listing
        // from the query for a single pull request.
        if (request.body.find("PullRequestList") != std::string::npos)
            return {200,
                    R"({"data": {"repository": {"pullRequests": {"totalCount": 1, "nodes": [)" +
                        std::string(PR_NODE) +
                        R"(], "pageInfo": {"hasNextPage": false, "endCursor": null}}}}})"};
        return {200, R"({"data": {"repository": {"pullRequest": )" + std::string(PR_NODE) + "}}}"};
    }
    if (request.target == "/api/v3/repos/owner/name/pulls/7") {
        // The diff and the JSON share one address too, and the Accept header decides between them.
        if (request.accept.find("diff") != std::string::npos)
            return {200, "diff --git a/a.txt b/a.txt\n", "text/plain; charset=utf-8"};
        return {200,
                R"({"number": 7, "base": {"sha": "2222222222222222222222222222222222222222"}})"};
    }
    if (request.target == "/api/v3/repos/owner/name/pulls/7/comments?per_page=100")
        return {200, R"([{"id": 31, "path": "a.txt", "line": 2, "side": "RIGHT", "body": "Hm",
                         "user": {"login": "bob"}, "in_reply_to_id": null}])"};
    // This must stay below the GraphQL branch: GraphQL queries are sent as POST as well and would
    // otherwise get an empty object.
    if (request.method == "POST")
        return {200, "{}"};
    // A request nobody planned for gets an error, so a changed command line shows up as a failing
    // test.
    return {404, R"({"message": "Not Found"})"};
}

class GhReal : public ::testing::Test {
protected:
    // Skips the test where gh is missing. The members are already built at this point, so the
    // server is started even for a skipped test.
    void SetUp() override {
        if (!sys::find_program("gh", sys::env_var("PATH").value_or("")))
            GTEST_SKIP() << "gh is not installed";
    }
    // The members below build on each other in this order: the folder holds the certificate, the
    // server supplies the port, the port makes the host, and the host goes into the repository
    // name and the environment.
    test::Scratch scratch;
    test::HttpsStandIn server{scratch.path() / "cert.pem", answer};
    std::string host = "localhost:" + std::to_string(server.port());
    Repo repo = host + "/owner/name";
    // gh trusts the stand-in's certificate only; its configuration and token are the test's.
    test::ScopedEnv cert{"SSL_CERT_FILE", (scratch.path() / "cert.pem").string()};
    // Names a folder that nothing here creates, so that no certificates are picked up from the
    // system's own folders.
    test::ScopedEnv cert_dir{"SSL_CERT_DIR", (scratch.path() / "no-certs").string()};
    test::ScopedEnv config{"GH_CONFIG_DIR", (scratch.path() / "gh-config").string()};
    test::ScopedEnv gh_host{"GH_HOST", host};
    // gh uses this variable for hosts other than github.com, which includes localhost with a port.
    // GH_TOKEN is meant for github.com and is cleared, so a developer's own token plays no part.
    test::ScopedEnv token{"GH_ENTERPRISE_TOKEN", "test-token"};
    test::ScopedEnv github_token{"GH_TOKEN", std::nullopt};
    tool::Tool gh{std::nullopt, &tool::GH};
};

TEST_F(GhReal, a_listing_reads_gh_json_into_summaries) {
    auto listed = test::value_of(list_prs(gh, scratch.path(), repo, "open", 60)).rows;
    ASSERT_EQ(listed.size(), 1u);
    const PrSummary& row = listed[0];
    EXPECT_EQ(row.number, 7u);
    EXPECT_EQ(row.author.login, "ada");
    EXPECT_EQ(row.labels, (std::vector<Label>{{"bug", "d73a4a"}}));
    ASSERT_EQ(row.statusCheckRollup.size(), 1u);
    // The check is nested several levels deep in the answer and arrives here as a flat list; its
    // conclusion FAILURE puts it among the failing ones, with its name and link.
    EXPECT_EQ(summarize_checks(row.statusCheckRollup)->failing,
              (std::vector<std::pair<std::string, std::string>>{{"build", "https://ci/1"}}));
    auto requests = server.requests();
    // The answer says there is no next page, so a single request must be enough.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].authorization, "token test-token");
    // The limit of 60 passed above must reach the host in the query's variables.
    EXPECT_NE(requests[0].body.find(R"("limit":60)"), std::string::npos);
}

TEST_F(GhReal, detail_refs_and_diff_come_back_whole) {
    PrDetail detail = test::value_of(pr_detail(gh, scratch.path(), repo, 7));
    EXPECT_EQ(detail.title, "Add the thing");
    EXPECT_EQ(detail.headRefOid, "1111111111111111111111111111111111111111");
    // The GraphQL answer lacks this value, so pr_detail has to combine it with the REST answer.
    EXPECT_EQ(detail.baseRefOid, "2222222222222222222222222222222222222222");
    EXPECT_EQ(detail.files, (std::vector<PrFile>{{"a.txt", 3, 1}}));
    // The pair holds the head commit first and the base second.
    EXPECT_EQ(test::value_of(pr_refs(gh, scratch.path(), repo, 7)),
              (std::pair<std::string, std::string>("1111111111111111111111111111111111111111",
                                                   "2222222222222222222222222222222222222222")));
    EXPECT_EQ(test::value_of(pr_diff(gh, scratch.path(), repo, 7)), "diff --git a/a.txt b/a.txt\n");
}

TEST_F(GhReal, review_comments_are_read_through_the_rest_api) {
    auto comments = test::value_of(review_comments(gh, scratch.path(), host, "owner/name", 7));
    ASSERT_EQ(comments.size(), 1u);
    EXPECT_EQ(comments[0].id, 31u);
    EXPECT_EQ(comments[0].user.login, "bob");
    // The host sends null for a comment that starts a thread, which must read as absent and not as
    // id 0.
    EXPECT_EQ(comments[0].in_reply_to_id, std::nullopt);
}

TEST_F(GhReal, a_review_with_a_reply_reaches_the_host_as_two_posts) {
    // The two comments differ in one respect that matters: the second names comment 31 as the one
    // it answers, so it cannot travel inside the review.
    Submission submission{7,
                          "1111111111111111111111111111111111111111",
                          "",
                          "",
                          "REQUEST_CHANGES",
                          "Please split",
                          {{"a.txt", "a.txt", "RIGHT", 2, std::nullopt, std::nullopt, "Why?"},
                           {"a.txt", "a.txt", "RIGHT", 2, std::nullopt, 31, "Agreed"}}};
    auto sent = submit_review(gh, scratch.path(), host, "owner/name", submission);
    ASSERT_TRUE(sent.has_value()) << sent.error().message();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/v3/repos/owner/name/pulls/7/reviews");
    // The review carries just the new comment. Values that are not set, such as the missing line
    // range, are left out instead of being sent as null.
    EXPECT_EQ(
        requests[0].body,
        R"({"commit_id":"1111111111111111111111111111111111111111","event":"REQUEST_CHANGES",)"
        R"("body":"Please split","comments":[{"path":"a.txt","line":2,"side":"RIGHT",)"
        R"("body":"Why?"}]})");
    // The reply follows the review as a request of its own, with the id 31 in the address and
    // nothing but the text in the body.
    EXPECT_EQ(requests[1].target, "/api/v3/repos/owner/name/pulls/7/comments/31/replies");
    EXPECT_EQ(requests[1].body, R"({"body":"Agreed"})");
}

} // namespace
} // namespace kiv::requests::gh
