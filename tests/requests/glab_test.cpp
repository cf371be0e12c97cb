/*
 * Runs the glab-backed request functions against a stub tool that hands out queued answers in
 * order and records the arguments of its calls, so a test can check both the parsed result and the
 * command that was sent. Answers must be queued in the order in which the tested function asks,
 * and the call count shows what was cached, refused early or stopped. Tests outside the fixture
 * pass text or JSON straight to the parsers and need no tool.
 */
#include "requests/glab_requests.h"

#include "requests/stub_tool.h"
#include "sys/process.h"

#include <gtest/gtest.h>

namespace kiv::requests::glab {
namespace {

using test::StubTool;
using test::value_of;
using Args = std::vector<std::string>;

class Glab : public ::testing::Test {
protected:
    // The host caches outlive a test; a fact left in them would answer a lookup and shift the
    // queued answers onto the wrong calls.
    void SetUp() override { clear_host_caches(); }
    test::Scratch scratch;
    // Members are initialized in declaration order, so scratch has to stay above the stub and dir,
    // which both take its path.
    StubTool glab{scratch.path(), "glab", tool::GLAB};
    fs::path dir = scratch.path();
    Project project{"group/app", "https://forge/group/app", "forge"};
};

TEST_F(Glab, the_default_host_is_trimmed_lowered_and_cached) {
    glab.answer(" GitLab-Box\n");
    EXPECT_EQ(default_host(glab.tool(), dir), "gitlab-box");
    EXPECT_EQ(default_host(glab.tool(), dir), "gitlab-box");
    EXPECT_EQ(glab.calls().size(), 1u);
    EXPECT_EQ(glab.calls()[0].args, (Args{"config", "get", "host"}));
}

TEST_F(Glab, host_facts_are_asked_again_once_they_are_a_minute_old) {
    using std::chrono::seconds;
    // The lambda shares this time point, so moving *now moves the cache's clock. With the first
    // answer stored at 3600 s, the steps below give ages of 59, -61 and 60 seconds: the first two
    // are fresh, and an age of exactly 60 asks again.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1));
    set_host_cache_clock([now] { return *now; });
    glab.answer("one\n").answer("two\n");
    EXPECT_EQ(default_host(glab.tool(), dir), "one");
    *now += seconds(59);
    EXPECT_EQ(default_host(glab.tool(), dir), "one");
    *now -= seconds(120); // a clock that went back counts the fact as fresh
    EXPECT_EQ(default_host(glab.tool(), dir), "one");
    *now += seconds(121);
    EXPECT_EQ(default_host(glab.tool(), dir), "two");
    EXPECT_EQ(glab.calls().size(), 2u);
    set_host_cache_clock({});
}

TEST_F(Glab, host_settings_accept_only_known_values) {
    const std::pair<std::string_view, std::optional<std::string>> protocols[] = {
        {"HTTPS\n", "https"},
        {"ftp", std::nullopt},
        {"", std::nullopt},
        {"https://", std::nullopt}};
    for (const auto& [out, expected] : protocols)
        glab.answer(out);
    for (const auto& [out, expected] : protocols)
        EXPECT_EQ(api_protocol(glab.tool(), dir, "forge"), expected) << out;
    EXPECT_EQ(glab.calls()[0].args, (Args{"config", "get", "api_protocol", "--host", "forge"}));
    // A host that starts with a dash could be read as an option, so it is refused before the tool
    // runs and the count stays at 4.
    EXPECT_EQ(api_protocol(glab.tool(), dir, "--token"), std::nullopt);
    EXPECT_EQ(glab.calls().size(), 4u);
}

TEST_F(Glab, a_subfolder_loses_its_slashes) {
    glab.answer("/gitlab/\n").answer("/");
    EXPECT_EQ(subfolder(glab.tool(), dir, "a"), "gitlab");
    EXPECT_EQ(subfolder(glab.tool(), dir, "b"), std::nullopt);
}

// The repository's folder names the host caches; a git that writes past the read cap is stopped
// and gives none.
TEST_F(Glab, a_git_folder_answer_past_the_read_cap_is_refused) {
    const fs::path bin = scratch.path() / "bin";
    fs::create_directories(bin);
    const std::string past = std::to_string(sys::READ_OUTPUT_LIMIT + (std::size_t{1} << 20));
    test::write_script(bin / "git", "yes /repo/.git | head -c " + past + "\n");
    // The fake git comes first in the search path; the old path stays behind it because the script
    // itself needs yes and head.
    test::ScopedEnv path("PATH",
                         bin.string() + ":" + sys::env_var("PATH").value_or("/usr/bin:/bin"));
    EXPECT_FALSE(git_dir(dir).has_value());
}

TEST(GlabConfig, hosts_are_the_keys_at_the_first_indentation_below_hosts) {
    // Box-One sets the host indentation at two spaces, so ssh_host at four is a setting and not a
    // host. The unindented other: ends the section, which keeps box-three out. Quotes are stripped
    // and names lowered.
    EXPECT_EQ(config_hosts("hosts:\n  Box-One:\n    ssh_host: alt\n  \"box-two\":\n  # note\n"
                           "other:\n  box-three:\n"),
              (std::vector<std::string>{"box-one", "box-two"}));
    EXPECT_EQ(config_hosts(" hosts:\n  a:\n"), std::vector<std::string>{});
    // Windows line ends and single quotes are removed, but a space before the colon stays part of
    // the name, giving "host ".
    EXPECT_EQ(config_hosts("hosts:\r\n  'Quoted.Host':\r\n  Host :\n"),
              (std::vector<std::string>{"quoted.host", "host "}));
}

TEST(GlabConfig, relative_and_empty_config_dirs_are_never_read) {
    test::ScopedEnv own("GLAB_CONFIG_DIR", std::nullopt);
    test::ScopedEnv home("HOME", "/home/u");
    // Splits into /a, an empty entry, b and /c. The empty one and the relative b would depend on
    // the working folder, so they are dropped; the home folder's candidates come before the rest.
    test::ScopedEnv xdg("XDG_CONFIG_DIRS", "/a::b:/c");
    EXPECT_EQ(config_candidates(),
              (std::vector<fs::path>{"/home/u/.config/glab-cli/config.yml",
                                     "/home/u/Library/Application Support/glab-cli/config.yml",
                                     "/a/glab-cli/config.yml", "/c/glab-cli/config.yml"}));
}

TEST_F(Glab, api_host_matches_ssh_host_but_never_the_remote_itself) {
    test::ScopedEnv own("GLAB_CONFIG_DIR", (scratch.path() / "cfg").string());
    test::write_file(scratch.path() / "cfg/config.yml", "hosts:\n  alias.box:\n  real.box:\n");
    // The third answer gives alias.box as the ssh_host of real.box, which matches the remote and
    // ends the search, so the fourth answer stays unused. alias.box is listed first in the config,
    // yet it is not returned as its own API host.
    glab.answer("", 1).answer("real.box\n").answer("alias.box\n").answer("alias.box\n");
    EXPECT_EQ(api_host(glab.tool(), dir, "alias.box"), "real.box");
    auto calls = glab.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].args, (Args{"config", "get", "ssh_host", "--host", "real.box"}));
}

TEST_F(Glab, locate_drops_the_subfolder_of_http_remotes_only) {
    glab.answer("gitlab");
    Project deep{"gitlab/group/app", "https://forge/gitlab/group/app", "forge"};
    auto moved = locate(glab.tool(), dir, deep, true);
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, (Project{"group/app", "https://forge/group/app", "forge"}));
    EXPECT_EQ(*locate(glab.tool(), dir, deep, false), deep);
    // Dropping gitlab here would leave only app, a project without a group, so the first part is
    // kept as the group.
    Project shallow{"gitlab/app", "https://forge/gitlab/app", "forge"};
    EXPECT_EQ(*locate(glab.tool(), dir, shallow, true), shallow);
}

TEST_F(Glab, repo_name_needs_a_named_project) {
    glab.answer(R"({"path_with_namespace": "g/a"})")
        .answer(R"({"path_with_namespace": ""})")
        .answer("nope");
    EXPECT_EQ(value_of(repo_name(glab.tool(), dir)), std::string("g/a"));
    EXPECT_EQ(repo_name(glab.tool(), dir).error().message(), "GitLab did not name the project");
    EXPECT_EQ(repo_name(glab.tool(), dir).error().message(), "GitLab returned no project");
}

TEST(GlabPaths, projects_are_checked_and_encoded_segment_by_segment) {
    EXPECT_EQ(value_of(project_segment("group/sub/app")), std::string("group%2Fsub%2Fapp"));
    EXPECT_EQ(project_segment("").error().message(), "Could not tell the request's project");
    for (std::string_view bad : {"g/../x", "-g/app", "g//app", "/g/app", "g/app/"})
        EXPECT_FALSE(project_segment(bad)) << bad;
    EXPECT_EQ(value_of(project_segment("g/a b?")), std::string("g%2Fa%20b%3F"));
}

TEST(GlabJson, number_of_reads_integers_and_digit_texts) {
    // A plus sign is accepted, but a minus, a space, a fraction or a boolean is not. The value of
    // i has 20 digits and exceeds the 64-bit maximum of 18446744073709551615, so it gives nothing
    // instead of wrapping.
    Json value = Json::parse(R"({"a": "12", "b": 12, "c": "+7", "d": "-1", "e": "1.0", "f": 1.5,
        "g": -3, "h": " 12", "i": "99999999999999999999", "j": true})");
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"a", 12}, {"b", 12}, {"c", 7},  {"d", {}}, {"e", {}},      {"f", {}},
        {"g", {}}, {"h", {}}, {"i", {}}, {"j", {}}, {"missing", {}}};
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(number_of(value, name), expected) << name;
    EXPECT_EQ(text(Json::parse(R"({"n": 5})"), "n"), "");
}

TEST_F(Glab, graphql_passes_variables_and_reports_the_first_error) {
    glab.answer(R"({"errors": [{"message": "boom"}], "data": {}})")
        .answer(R"({"errors": [{"code": 1}]})")
        .answer(R"({"errors": [], "data": {"x": 1}})")
        .answer("null")
        .answer("<html>");
    // The variable's type picks the flag: -F lets the tool send 42 as a number, while -f keeps
    // "42" a string.
    std::vector<Variable> variables{{"n", std::uint64_t{42}}, {"t", std::string("42")}};
    EXPECT_EQ(graphql(glab.tool(), dir, project, "q", variables).error().message(), "GitLab: boom");
    // An error without a message still fails the call, with a general text, while the empty errors
    // list in the next answer does not count as a failure.
    EXPECT_EQ(graphql(glab.tool(), dir, project, "q", {}).error().message(),
              "GitLab: request failed");
    EXPECT_EQ(value_of(graphql(glab.tool(), dir, project, "q", {})), Json(Json{{"x", 1}}));
    EXPECT_EQ(value_of(graphql(glab.tool(), dir, project, "q", {})), Json(Json(nullptr)));
    EXPECT_EQ(graphql(glab.tool(), dir, project, "q", {}).error().message(),
              "GitLab returned no JSON");
    EXPECT_EQ(glab.calls()[0].args, (Args{"api", "--hostname", "forge", "graphql", "-f", "query=q",
                                          "-F", "n=42", "-f", "t=42"}));
}

// Builds one approvedBy page as the server would answer it. cursor is inserted as raw JSON, so
// callers bring their own quotes for a string and can pass null for a missing cursor.
std::string page(std::string_view nodes, bool next, std::string_view cursor = "\"c\"") {
    return R"({"data": {"project": {"mergeRequest": {"approvedBy": {"pageInfo": {"hasNextPage": )" +
           std::string(next ? "true" : "false") + R"(, "endCursor": )" + std::string(cursor) +
           R"(}, "nodes": [)" + std::string(nodes) + "]}}}}}";
}

TEST_F(Glab, paging_follows_cursors_and_stops_when_the_visitor_has_enough) {
    glab.answer(page(R"({"username": "a"})", true, "\"c1\""))
        .answer(page(R"({"username": "b"})", true, "\"c2\""))
        .answer(page(R"({"username": "me"}, {"username": "z"})", true, "\"c3\""));
    // The visitor returns true to stop. It sees a, b and me, so the count is 3: z on the same page
    // is not visited, and no fourth page is fetched although the third announces one.
    int seen = 0;
    auto stopped =
        page_through(glab.tool(), dir, project, 9, "approvedBy", "username", [&](const Json& node) {
            ++seen;
            return text(node, "username") == "me";
        });
    ASSERT_TRUE(stopped) << stopped.error().message();
    EXPECT_TRUE(*stopped);
    EXPECT_EQ(seen, 3);
    auto calls = glab.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].args.size(), 10u); // no "after" on the first page
    EXPECT_EQ(calls[2].args.back(), "after=c2");
}

TEST_F(Glab, paging_fails_without_a_cursor_and_after_fifty_pages) {
    // The page announces a next one but has no cursor. Its node is still visited before the walk
    // fails, so a caller may have seen part of the list.
    glab.answer(page(R"({"username": "a"})", true, "null"));
    int seen = 0;
    auto lost = page_through(glab.tool(), dir, project, 9, "approvedBy", "username",
                             [&](const Json&) { return ++seen, false; });
    EXPECT_EQ(lost.error().message(), "GitLab gave a page of approvedBy with no way to the next");
    EXPECT_EQ(seen, 1);

    test::Scratch many;
    StubTool endless(many.path(), "glab", tool::GLAB);
    for (int i = 0; i < 50; ++i)
        endless.answer(page("", true));
    auto endless_walk = page_through(endless.tool(), dir, project, 9, "approvedBy", "username",
                                     [](const Json&) { return false; });
    EXPECT_EQ(endless_walk.error().message(), "Too many pages of approvedBy to read through");
    EXPECT_EQ(endless.calls().size(), 50u);
}

TEST(GlabRecords, states_decisions_and_job_statuses_map_to_the_shared_words) {
    EXPECT_EQ(state_name("Merged"), "MERGED");
    EXPECT_EQ(state_name("locked"), "OPEN");
    // A request for changes in the merge status outranks an existing approval, and a reviewer's
    // own state is enough to report one. One approval still missing means review is required; with
    // none required and none given there is no decision.
    const std::pair<std::string_view, std::string_view> decisions[] = {
        {R"({"detailedMergeStatus": "REQUESTED_CHANGES", "approvedBy": {"nodes": [{}]}})",
         "CHANGES_REQUESTED"},
        {R"({"approvedBy": {"nodes": [{}]}, "approvalsLeft": 1, "approvalsRequired": 2})",
         "REVIEW_REQUIRED"},
        {R"({"approvedBy": {"nodes": [{}]}, "approvalsLeft": 0, "approvalsRequired": 2})",
         "APPROVED"},
        {R"({"approvedBy": {"nodes": []}, "approvalsRequired": 0})", ""},
        {R"({"reviewers": {"nodes": [{"mergeRequestInteraction": {"reviewState":
            "REQUESTED_CHANGES"}}]}})",
         "CHANGES_REQUESTED"},
    };
    for (const auto& [node, expected] : decisions)
        EXPECT_EQ(decision(Json::parse(node)), expected) << node;
    using Pair = std::pair<std::string, std::string>;
    // The pair is conclusion, then status. The flag turns a failure into neutral, and a job that
    // has not finished leaves the conclusion empty.
    EXPECT_EQ(job_status("failed", true), (Pair{"neutral", "completed"}));
    EXPECT_EQ(job_status("manual", false), (Pair{"", "queued"}));
    EXPECT_EQ(job_status("running", false), (Pair{"", "in_progress"}));
}

std::vector<std::string> check_names(std::string_view pipeline) {
    // The iid arrives as text and is read as 17. Job paths have no host, so links are built from
    // the scheme, host and port of webUrl; 8443 must survive that.
    Json node = Json::parse(R"({"iid": "17", "webUrl": "https://h:8443/g/a/-/merge_requests/17",
        "headPipeline": )" + std::string(pipeline) +
                            "}");
    auto made = summary(node);
    EXPECT_TRUE(made);
    EXPECT_EQ(made->number, 17u);
    std::vector<std::string> names;
    for (const gh::StatusCheck& check : made->statusCheckRollup)
        names.push_back(check.name + ":" + check.conclusion + ":" + check.detailsUrl);
    return names;
}

TEST(GlabRecords, a_pipeline_check_stands_in_for_failures_no_job_shows) {
    // Job b already shows the failure, so no Pipeline row is added. When the listed jobs passed in
    // a failed pipeline, the row is appended last; without jobs it is the only row, even on
    // success.
    EXPECT_EQ(
        check_names(R"({"status": "FAILED", "path": "/p", "jobs": {"nodes": [
        {"name": "a", "status": "SUCCESS", "webPath": "/j1"},
        {"name": "b", "status": "FAILED", "webPath": "/j2"}]}})"),
        (std::vector<std::string>{"a:success:https://h:8443/j1", "b:failure:https://h:8443/j2"}));
    EXPECT_EQ(check_names(R"({"status": "FAILED", "path": "/p", "jobs": {"nodes": [
        {"name": "a", "status": "SUCCESS"}, {"name": "b", "status": "SUCCESS"}]}})")
                  .back(),
              "Pipeline:failure:https://h:8443/p");
    EXPECT_EQ(check_names(R"({"status": "SUCCESS", "path": "/p"})"),
              (std::vector<std::string>{"Pipeline:success:https://h:8443/p"}));
}

TEST(GlabRecords, a_request_needs_a_positive_iid) {
    EXPECT_EQ(summary(Json::parse(R"({"iid": 0})")).error().message(), NO_NUMBER);
    EXPECT_EQ(brief(Json::parse(R"({"title": "t"})")).error().message(), NO_NUMBER);
    // An empty headSha falls back to diffHeadSha, and conflicts decides mergeable even though the
    // merge status only speaks of a running pipeline.
    auto made = detail(Json::parse(R"({"iid": 3, "diffHeadSha": "d", "diffRefs": {"headSha": ""},
        "conflicts": true, "detailedMergeStatus": "CI_RUNNING"})"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->headRefOid, "d");
    EXPECT_EQ(made->mergeable, "CONFLICTING");
}

TEST_F(Glab, an_answer_nested_past_the_cap_is_refused_without_copying_it) {
    // Copying a nested JSON value recurses once per level, so 60,000 levels could exhaust the
    // stack; the limit of 128 has to act before that. message() stays short and alternate() adds
    // the limit.
    std::string deep = R"({"data": {"project": )";
    for (int i = 0; i < 60000; ++i)
        deep += R"({"a":)";
    deep += "1" + std::string(60000, '}') + "}}";
    glab.answer(deep).answer(deep);
    auto brief = pr_brief(glab.tool(), dir, project, 7);
    ASSERT_FALSE(brief);
    EXPECT_EQ(brief.error().message(), "GitLab returned no JSON");
    EXPECT_EQ(brief.error().alternate(), "GitLab returned no JSON: nested deeper than 128 levels");
    EXPECT_FALSE(list_prs(glab.tool(), dir, project, "open", 60));
}

TEST_F(Glab, a_node_that_cannot_be_converted_is_skipped_and_counted) {
    glab.answer(R"({"data": {"project": {"mergeRequests": {"nodes": [{"iid": 3, "title": "a"},
        {"title": "no number"}, {"iid": 0}, {"iid": 1, "title": "b"}]}}}})");
    auto listed = value_of(list_prs(glab.tool(), dir, project, "open", 60));
    EXPECT_EQ(listed.skipped, 2u);
    ASSERT_EQ(listed.rows.size(), 2u);
    EXPECT_EQ(listed.rows[1].number, 1u);
}

TEST_F(Glab, listing_maps_the_filter_and_caps_the_page) {
    glab.answer(R"({"data": {"project": {"mergeRequests": {"nodes": [{"iid": 2, "title": "T",
        "state": "opened", "author": {"username": "u"}}]}}}})")
        .answer(R"({"data": {"project": {"mergeRequests": null}}})")
        .answer(R"({"data": {"project": null}})");
    auto listed = list_prs(glab.tool(), dir, project, "open", 500);
    ASSERT_TRUE(listed) << listed.error().message();
    ASSERT_EQ(listed->rows.size(), 1u);
    EXPECT_EQ(listed->rows[0].author.login, "u");
    EXPECT_EQ(listed->rows[0].state, "OPEN");
    EXPECT_EQ(value_of(list_prs(glab.tool(), dir, project, "all", 5)), gh::PrList());
    EXPECT_EQ(list_prs(glab.tool(), dir, project, "bogus", 5).error().message(),
              "GitLab project group/app was not found");
    auto calls = glab.calls();
    EXPECT_EQ(Args(calls[0].args.end() - 6, calls[0].args.end()),
              (Args{"-f", "path=group/app", "-f", "state=opened", "-F", "first=100"}));
    // Two arguments, -F and first=5, follow the state. The unknown filter bogus falls back to all.
    EXPECT_EQ(calls[2].args[calls[2].args.size() - 3], "state=all");
}

TEST_F(Glab, branch_requests_come_from_the_project_itself) {
    auto branch_page = [](std::string_view path, bool next) {
        return R"({"data": {"project": {"mergeRequests": {"pageInfo": {"hasNextPage": )" +
               std::string(next ? "true" : "false") +
               R"(, "endCursor": "c"}, "nodes": [{"iid": 4, "sourceProject": {"fullPath": ")" +
               std::string(path) + R"("}}]}}}})";
    };
    // The same branch name can exist in a fork. The first page holds only such a request, so the
    // search goes on to the next; project paths are compared without regard to case.
    glab.answer(branch_page("fork/app", true)).answer(branch_page("Group/App", false));
    auto found = pr_for_branch(glab.tool(), dir, project, "topic");
    ASSERT_TRUE(found) << found.error().message();
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->reference, "!4");
    EXPECT_EQ(glab.calls()[1].args.back(), "after=c");
}

TEST_F(Glab, own_review_state_falls_back_to_reviewers_on_older_servers) {
    // The answers follow the order of the calls: the user's name, the approvals, a
    // changeRequesters query the server rejects, and the reviewers query that replaces it. An
    // approval and a change request are both found, so both flags are true.
    glab.answer(R"({"username": "me"})")
        .answer(page(R"({"username": "me"})", false))
        .answer(R"({"errors": [{"message": "Field 'changeRequesters' doesn't exist on type"}]})")
        .answer(R"({"data": {"project": {"mergeRequest": {"reviewers": {"nodes": [
            {"username": "me", "mergeRequestInteraction": {"reviewState": "REQUESTED_CHANGES"}}]}}}}})");
    auto states = my_states(glab.tool(), dir, project, 9);
    ASSERT_TRUE(states) << states.error().alternate();
    EXPECT_EQ(*states, std::pair(true, true));
}

TEST_F(Glab, checkout_runs_with_the_locator) {
    fs::path repo = test::init_repo(scratch.path() / "repo");
    ASSERT_TRUE(checkout_pr(glab.tool(), repo, project, 3));
    // -R gets the project's URL rather than its path, so the command names the host as well.
    EXPECT_EQ(glab.calls()[0].args, (Args{"mr", "checkout", "3", "-R", "https://forge/group/app"}));
}

} // namespace
} // namespace kiv::requests::glab
