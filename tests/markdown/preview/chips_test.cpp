// Request chips ask the request layer's provider: the installed gh against a loopback HTTPS
// stand-in for GitHub, and a glab stand-in for a self-hosted GitLab that is not glab's default.
#include "markdown/preview/chips.h"

#include "requests/https_stand_in.h"
#include "requests/stub_tool.h"
#include "sys/process.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kiv::markdown::preview {
namespace {

using tasks::PrState;
using tasks::TaskStatus;
using Request = test::HttpsStandIn::Request;
using Response = test::HttpsStandIn::Response;

// Only the GraphQL endpoint gets an answer; a request for another target receives a 404. The
// fields here are what the chip's expected title, decision, draft flag and state are read from.
Response github(const Request& request) {
    if (request.target == "/api/graphql")
        return {200, R"({"data": {"repository": {"pullRequest": {"number": 7,
            "title": "Add the thing", "state": "OPEN", "reviewDecision": "CHANGES_REQUESTED",
            "isDraft": true}}}})"};
    return {404, R"({"message": "Not Found"})"};
}

TEST(Chips, aPullRequestChipIsTheBriefGhGivesThroughTheProvider) {
    if (!sys::find_program("gh", sys::env_var("PATH").value_or("")))
        GTEST_SKIP() << "gh is not installed";
    test::Scratch scratch;
    test::HttpsStandIn server{scratch.path() / "cert.pem", github};
    // The port is known only once the server exists, so the host is built after it and then given
    // to both gh and the provider.
    const std::string host = "localhost:" + std::to_string(server.port());
    test::ScopedEnv cert{"SSL_CERT_FILE", (scratch.path() / "cert.pem").string()};
    test::ScopedEnv cert_dir{"SSL_CERT_DIR", (scratch.path() / "no-certs").string()};
    // An empty place for gh's configuration keeps the login and settings of whoever runs the test
    // out of the result.
    test::ScopedEnv config{"GH_CONFIG_DIR", (scratch.path() / "gh-config").string()};
    test::ScopedEnv gh_host{"GH_HOST", host};
    // gh reads this variable for hosts other than github.com, which localhost is; GH_TOKEN is for
    // github.com and is left without a value.
    test::ScopedEnv token{"GH_ENTERPRISE_TOKEN", "test-token"};
    test::ScopedEnv github_token{"GH_TOKEN", std::nullopt};
    requests::forge::Provider provider;
    provider.kind = requests::forge::Kind::GitHub;
    provider.host = host;
    provider.project = "owner/name";
    const TaskStatus status =
        tasks::request_status(scratch.path(), 7, provider, false, provider_brief);
    const auto* request = std::get_if<TaskStatus::Request>(&status.value);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(*request,
              (TaskStatus::Request{"Add the thing", "CHANGES_REQUESTED", true, PrState::Open}));
    auto asked = server.requests();
    // One query has to be enough for the whole brief.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].target, "/api/graphql");
}

TEST(Chips, aMergeRequestChipAsksItsOwnHostAndReadsItsApprovals) {
    test::Scratch scratch;
    // Answers are handed out in the order they are queued, so the empty one goes to the first call
    // and the JSON to the second.
    test::StubTool glab(scratch.path(), "glab", requests::tool::GLAB);
    // glab's API protocol setting for the host, then the brief query.
    glab.answer("").answer(R"({"data": {"project": {"mergeRequest": {"iid": "7",
            "title": "Split the parser\nand the rest of a long description", "state": "opened",
            "draft": false, "approvedBy": {"nodes": [{"username": "dana"}]},
            "approvalsLeft": 0}}}})");
    requests::forge::Provider provider;
    provider.kind = requests::forge::Kind::GitLab;
    provider.url = "https://gitlab.corp.example/team/app.git";
    provider.host = "gitlab.corp.example";
    provider.project = "team/app";
    // The provider runs this stub in place of an installed glab.
    provider.glab = glab.tool();
    // The reply has no review decision field, so APPROVED must be worked out from the approvals:
    // one approver and 0 left to give. Its state "opened" becomes PrState::Open.
    const TaskStatus status =
        tasks::request_status(scratch.path(), 7, provider, true, provider_brief);
    const auto* request = std::get_if<TaskStatus::Request>(&status.value);
    ASSERT_NE(request, nullptr);
    // The same decision the request list shows for it, and its title cut to one line.
    EXPECT_EQ(*request,
              (TaskStatus::Request{"Split the parser", "APPROVED", false, PrState::Open}));
    const auto calls = glab.calls();
    ASSERT_EQ(calls.size(), 2u);
    // Call 0 was the protocol setting, so the query is call 1.
    const std::vector<std::string>& query = calls[1].args;
    ASSERT_GE(query.size(), 4u);
    // The host must be named outright, since glab would otherwise ask its default one. The project
    // path may stand anywhere among the later arguments.
    EXPECT_EQ((std::vector<std::string>(query.begin(), query.begin() + 4)),
              (std::vector<std::string>{"api", "--hostname", "gitlab.corp.example", "graphql"}));
    EXPECT_NE(std::find(query.begin(), query.end(), "path=team/app"), query.end());
}

} // namespace
} // namespace kiv::markdown::preview
