/*
 * Runs the GitHub request functions against a scripted gh program and checks both directions: the
 * exact arguments and input handed to it, and the value or error made from its answer. Answers are
 * queued with answer() and used up one per run, so a test must queue them in the order the code
 * under test will ask. calls() then gives the recorded runs in that same order, and an empty list
 * proves that a request was refused before any program started. The last tests need no program and
 * check how the host name is chosen and how check results are counted.
 */
#include "requests/gh.h"

#include "git/locks.h"
#include "requests/stub_tool.h"

#include <gtest/gtest.h>

namespace kiv::requests::gh {
namespace {

using test::StubTool;
using test::value_of;
using Args = std::vector<std::string>;

class Gh : public ::testing::Test {
protected:
    // Must stay the first member: the initialisers of gh and dir both call scratch.path(), and
    // members are initialised in declaration order.
    test::Scratch scratch;
    StubTool gh{scratch.path(), "gh"};
    fs::path dir = scratch.path();
};

TEST_F(Gh, list_passes_the_repository_option_only_when_known) {
    gh.answer("[]").answer(R"([{"number": 4, "title": "T", "state": "OPEN"}])");
    // An empty array is a successful listing with no rows, not an error.
    ASSERT_TRUE(list_prs(gh.tool(), dir, std::nullopt, "open", 60));
    auto listed =
        value_of(list_prs(gh.tool(), dir, std::string("forge/owner/name"), "all", 60)).rows;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].number, 4u);
    auto calls = gh.calls();
    // The whole argument list is compared, so an added, dropped or reordered option fails here.
    // With no repository there is no -R at all, rather than -R with an empty value.
    EXPECT_EQ(calls[0].args, (Args{"pr", "list", "--state", "open", "--limit", "60", "--json",
                                   std::string(LIST_FIELDS)}));
    EXPECT_EQ(calls[1].args, (Args{"pr", "list", "-R", "forge/owner/name", "--state", "all",
                                   "--limit", "60", "--json", std::string(LIST_FIELDS)}));
}

// The repository becomes an argument of gh, where "--web" would be read as an option instead of a
// name. It has to be refused before the program starts, which the empty call list shows.
TEST_F(Gh, a_repository_that_reads_as_an_option_runs_nothing) {
    EXPECT_FALSE(list_prs(gh.tool(), dir, std::string("--web"), "open", 60));
    EXPECT_TRUE(gh.calls().empty());
}

TEST_F(Gh, branch_briefs_come_from_the_first_listed_request_only) {
    struct Case {
        std::string_view answer;
        std::optional<PrBrief> brief;
    };
    // A negative number and a number given as a string both count as no request, without an error.
    // In the last row the null title turns into an empty string and request 8 is ignored.
    const Case cases[] = {
        {"[]", std::nullopt},
        {R"([{"number": -1}])", std::nullopt},
        {R"([{"number": "12"}])", std::nullopt},
        {R"([{"number": 7, "title": null, "isDraft": true}, {"number": 8}])",
         PrBrief{"#7", "", "", "", 7, true}},
    };
    // All answers are queued before the first call, so the loop below must visit the cases in the
    // same order.
    for (const Case& c : cases)
        gh.answer(c.answer);
    for (const Case& c : cases)
        EXPECT_EQ(value_of(pr_for_branch(gh.tool(), dir, std::nullopt, "topic")), c.brief)
            << c.answer;
    EXPECT_EQ(gh.calls()[0].args, (Args{"pr", "list", "--head", "topic", "--state", "open",
                                        "--limit", "1", "--json", std::string(BRIEF_FIELDS)}));
}

// The brief is built around the number the caller asked for: 42 stays although the answer says 43.
// A field of the wrong type falls back to its default, so the string "true" leaves the draft flag
// false and the state 5 leaves an empty string.
TEST_F(Gh, a_brief_keeps_the_requested_number_and_ignores_wrong_types) {
    gh.answer(R"({"number": 43, "title": "T", "isDraft": "true", "state": 5})");
    EXPECT_EQ(value_of(pr_brief(gh.tool(), dir, std::nullopt, 42)),
              (PrBrief{"#42", "T", "", "", 42, false}));
}

TEST_F(Gh, detail_diff_and_refs_use_the_documented_command_lines) {
    gh.answer(R"({"number": 7, "title": "T", "headRefOid": "h"})")
        .answer("")
        .answer(R"({"headRefOid": "h"})");
    Repo repo = std::string("owner/name");
    EXPECT_EQ(value_of(pr_detail(gh.tool(), dir, repo, 7)).headRefOid, "h");
    // An empty diff is a valid result and must not be taken for a failed run.
    EXPECT_EQ(value_of(pr_diff(gh.tool(), dir, repo, 7)), "");
    // The answer has no baseRefOid, which reads as an empty second value and not as an error.
    EXPECT_EQ(value_of(pr_refs(gh.tool(), dir, repo, 7)),
              (std::pair<std::string, std::string>("h", "")));
    auto calls = gh.calls();
    EXPECT_EQ(calls[0].args,
              (Args{"pr", "view", "-R", "owner/name", "7", "--json", std::string(DETAIL_FIELDS)}));
    EXPECT_EQ(calls[1].args, (Args{"pr", "diff", "-R", "owner/name", "7"}));
    EXPECT_EQ(calls[2].args,
              (Args{"pr", "view", "-R", "owner/name", "7", "--json", "headRefOid,baseRefOid"}));
}

TEST_F(Gh, review_comments_read_pages_then_a_flat_list) {
    // The first answer is a list of pages, as --slurp gives it: 2, 0 and 1 comments make 3. The
    // second is a plain list of comments and is accepted too. The last is not JSON and serves the
    // failing call after the loop.
    gh.answer(R"([[{"id": 1}, {"id": 2}], [], [{"id": 3}]])")
        .answer(R"([{"id": 9}])")
        .answer("[]")
        .answer("not json");
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 3; ++i)
        sizes.push_back(
            value_of(review_comments(gh.tool(), dir,
                                     i == 0 ? std::optional<std::string>("h") : std::nullopt,
                                     "owner/name", 5))
                .size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 1, 0}));
    EXPECT_FALSE(review_comments(gh.tool(), dir, std::nullopt, "owner/name", 5));
    auto calls = gh.calls();
    EXPECT_EQ(calls[0].args, (Args{"api", "--hostname", "h", "--paginate", "--slurp",
                                   "repos/owner/name/pulls/5/comments?per_page=100"}));
    EXPECT_EQ(calls[1].args, (Args{"api", "--paginate", "--slurp",
                                   "repos/owner/name/pulls/5/comments?per_page=100"}));
}

// A gh without --slurp prints the pages one after another; they are read as strictly as one
// answer, and a failure names its place in the whole output.
TEST_F(Gh, review_comments_of_an_older_gh_are_read_page_by_page_as_strictly) {
    // Each review_comments call uses two answers here: the refusal of --slurp, then the output of
    // a second run without that option.
    gh.answer("", 1, "unknown flag: --slurp")
        .answer("[{\"id\": 1}]\n[{\"id\": 2}]\n")
        .answer("", 1, "unknown flag: --slurp")
        .answer("[{\"id\": 1}]\n[{\"id\": 2, \"id\": 3}]\n");
    auto read = review_comments(gh.tool(), dir, std::nullopt, "owner/name", 5);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->size(), 2u);
    EXPECT_EQ(gh.calls()[1].args,
              (Args{"api", "--paginate", "repos/owner/name/pulls/5/comments?per_page=100"}));
    auto twice = review_comments(gh.tool(), dir, std::nullopt, "owner/name", 5);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message(), "duplicate field `id` at line 2 column 15");
}

// The repository is pasted into a REST path, so its form is checked first. An empty name has its
// own message, because it means the project is unknown rather than badly written.
TEST_F(Gh, rest_paths_take_only_plain_repository_names) {
    auto empty = review_comments(gh.tool(), dir, std::nullopt, "", 5);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "Could not tell the request's project");
    // These names would change the path if they got through: ".." climbs out of it, "o//n" has an
    // empty part and "?x=1" starts a query. A leading dash is refused as well, in the host below
    // too.
    for (std::string_view bad :
         {"owner", "owner/../x", "owner/na me", "-o/name", "o//n", "owner/name?x=1"})
        EXPECT_FALSE(review_comments(gh.tool(), dir, std::nullopt, bad, 5)) << bad;
    EXPECT_FALSE(review_comments(gh.tool(), dir, std::string("-x"), "owner/name", 5));
    EXPECT_TRUE(gh.calls().empty());
}

Submission review(std::string event, std::string body, std::vector<DraftComment> drafts) {
    return Submission{5, "head1", "", "", std::move(event), std::move(body), std::move(drafts)};
}

DraftComment line_comment(std::string body) {
    return DraftComment{"a.txt", "a.txt", "RIGHT", 3, std::nullopt, std::nullopt, std::move(body)};
}
// Setting reply_to is what sends a draft to the replies address of that comment instead of into
// the review.
DraftComment reply(std::uint64_t to, std::string body) {
    DraftComment draft = line_comment(std::move(body));
    draft.reply_to = to;
    return draft;
}

TEST_F(Gh, an_approval_without_drafts_posts_one_compact_review) {
    ASSERT_TRUE(
        submit_review(gh.tool(), dir, std::nullopt, "owner/name", review("APPROVE", "", {})));
    auto calls = gh.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args,
              (Args{"api", "-X", "POST", "repos/owner/name/pulls/5/reviews", "--input", "-"}));
    // The input is compared as text, so key order and the lack of spaces matter, and "comments" is
    // sent even when it is empty.
    EXPECT_EQ(calls[0].input, R"({"commit_id":"head1","event":"APPROVE","body":"","comments":[]})");
}

// The event is matched by exact spelling. "COMMENT" without body or drafts is refused before gh
// runs, while "comment" does not count as that event and goes through to one call.
TEST_F(Gh, an_empty_comment_is_refused_and_a_lower_case_event_is_not_a_comment) {
    auto refused =
        submit_review(gh.tool(), dir, std::nullopt, "owner/name", review("COMMENT", "", {}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), EMPTY_REVIEW);
    EXPECT_TRUE(gh.calls().empty());
    EXPECT_TRUE(
        submit_review(gh.tool(), dir, std::nullopt, "owner/name", review("comment", "", {})));
    EXPECT_EQ(gh.calls().size(), 1u);
}

// A comment event with no body and no line drafts leaves nothing for a review to carry, so the
// only call is the reply. Posting the review as well would send an empty one.
TEST_F(Gh, replies_alone_skip_the_review) {
    ASSERT_TRUE(submit_review(gh.tool(), dir, std::string("h"), "owner/name",
                              review("COMMENT", "", {reply(77, "yes")})));
    auto calls = gh.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args,
              (Args{"api", "--hostname", "h", "-X", "POST",
                    "repos/owner/name/pulls/5/comments/77/replies", "--input", "-"}));
    EXPECT_EQ(calls[0].input, R"({"body":"yes"})");
}

TEST_F(Gh, a_failing_reply_says_which_drafts_arrived) {
    struct Case {
        std::string event, body;
        int failing_call;
        std::vector<std::size_t> sent;
        bool review_done, decision_sent;
    };
    // Drafts 0 and 2 are line comments and travel together in call 1, the review. Replies 1 and 3
    // follow as calls 2 and 3. A failure at call 3 therefore reports {0, 2, 1}, in order of
    // arrival, and one at call 1 reports nothing. In the second row the review arrived, but a
    // plain comment holds no decision, so decision_sent stays false.
    const Case cases[] = {
        {"REQUEST_CHANGES", "", 3, {0, 2, 1}, true, true},
        {"COMMENT", "summary", 2, {0, 2}, true, false},
        {"REQUEST_CHANGES", "", 1, {}, false, false},
    };
    for (const Case& c : cases) {
        // Each case gets its own directory and stub, because answers left over after the failing
        // call would otherwise be served to the next case.
        test::Scratch run_dir;
        StubTool stub(run_dir.path(), "gh");
        for (int call = 1; call <= 3; ++call)
            stub.answer("{}", call == c.failing_call ? 1 : 0, "HTTP 422");
        auto sent = submit_review(stub.tool(), dir, std::nullopt, "owner/name",
                                  review(c.event, c.body,
                                         {line_comment("A \"q\"\nB"), reply(11, "B"),
                                          line_comment("C"), reply(12, "D")}));
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().sent, c.sent) << c.event;
        EXPECT_EQ(sent.error().review_done, c.review_done);
        EXPECT_EQ(sent.error().decision_sent, c.decision_sent);
        EXPECT_NE(sent.error().message().find("HTTP 422"), std::string::npos);
        auto calls = stub.calls();
        // Sending stops at the first failure, so no call follows the failing one.
        EXPECT_EQ(calls.size(), static_cast<std::size_t>(c.failing_call));
        EXPECT_NE(calls[0].input.find(R"("body":"A \"q\"\nB")"), std::string::npos)
            << calls[0].input;
    }
}

TEST_F(Gh, a_hung_gh_is_stopped_at_its_deadline) {
    gh.hang(30);
    // This reaches the call below only because tool() hands out the stub's own tool and not a
    // copy.
    gh.tool().timeout = std::chrono::milliseconds(300);
    auto listed = list_prs(gh.tool(), dir, std::nullopt, "open", 60);
    ASSERT_FALSE(listed);
    EXPECT_NE(listed.error().message().find("gave no answer"), std::string::npos)
        << listed.error().message();
}

TEST_F(Gh, a_listing_gh_cannot_give_says_so_and_keeps_the_readers_words_as_its_cause) {
    // Text that is not JSON and a JSON object both fail as a listing in the loop. The third answer
    // is a failed run with 1 MiB of error output.
    gh.answer("no").answer(R"({"number": 1})").answer("", 1, std::string(1 << 20, 'e'));
    for (int run = 0; run < 2; ++run) {
        auto listed = list_prs(gh.tool(), dir, std::nullopt, "open", 60);
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.error().message(), NOT_A_LIST);
        EXPECT_GT(listed.error().chain().size(), 1u);
    }
    // A failure's whole error output is not the message: its start is.
    auto failed = list_prs(gh.tool(), dir, std::nullopt, "open", 60);
    ASSERT_FALSE(failed);
    // The 16 spare characters leave room for the "gh pr: " prefix, which takes 7.
    EXPECT_LE(failed.error().message().size(), tool::MESSAGE_LIMIT + 16);
    EXPECT_TRUE(failed.error().message().starts_with("gh pr: eee"));
}

// The listing must stop reading and end the program once the output passes the limit. Waiting for
// the program to finish would never return, since the script loops forever.
TEST_F(Gh, a_gh_that_writes_without_end_is_stopped_at_the_output_limit) {
    const fs::path endless = scratch.path() / "endless-gh";
    test::write_script(
        endless, "while :; do printf '[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[['; done\n");
    tool::Tool tool{endless.string(), &tool::GH};
    auto listed = list_prs(tool, dir, std::nullopt, "open", 60);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message(), "gh pr: answered with more than 64 MB; it was stopped");
}

TEST_F(Gh, checkout_waits_for_no_busy_worktree) {
    fs::path repo = test::init_repo(scratch.path() / "repo");
    // The lock lasts as long as this object, so it has to stay in scope across the checkout call.
    auto held = git::WorktreeOperation::acquire(repo);
    ASSERT_TRUE(held);
    // A busy worktree is reported at once instead of waited for, and before gh could change any
    // files in it.
    auto busy = checkout_pr(gh.tool(), repo, std::nullopt, 3);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message(), git::WORKTREE_BUSY);
    EXPECT_TRUE(gh.calls().empty());
}

TEST(GhHost, the_default_host_comes_from_gh_host_then_gh_repo) {
    struct Case {
        std::optional<std::string> host, repo;
        std::string expected;
    };
    // GH_HOST wins after trimming and lower-casing, and a blank one counts as unset. GH_REPO names
    // a host only with three parts or as a URL: "Host/owner/name" gives "host", while "owner/name"
    // falls back to the public host.
    const Case cases[] = {
        {"  Forge.Local  ", std::nullopt, "forge.local"},
        {"   ", "Host/owner/name", "host"},
        {std::nullopt, "owner/name", std::string(PUBLIC_HOST)},
        {std::nullopt, "https://Host/owner/name", "host"},
        {std::nullopt, std::nullopt, std::string(PUBLIC_HOST)},
    };
    for (const Case& c : cases) {
        // Both variables are set for every case, so that values from the shell running the tests
        // cannot decide the result.
        test::ScopedEnv host("GH_HOST", c.host);
        test::ScopedEnv repo("GH_REPO", c.repo);
        EXPECT_EQ(default_host(), c.expected)
            << c.host.value_or("-") << " " << c.repo.value_or("-");
    }
}

TEST(GhChecks, checks_are_counted_by_conclusion_state_and_status) {
    struct Case {
        StatusCheck check;
        ChecksSummary expected;
    };
    // An unfinished status outweighs the conclusion: FAILURE with QUEUED counts as pending. A
    // check with no fields set is pending too. An unknown conclusion such as "successful" is
    // listed as failed, so that nothing unrecognised passes. The failed entry takes its name and
    // link from whichever pair of fields is filled, "build" with "u" or "ci" with "t".
    const Case cases[] = {
        {{"b", "", "", "SUCCESS", "COMPLETED", "", ""}, {{}, 1, 0}},
        {{"build", "", "", "FAILURE", "COMPLETED", "u", ""}, {{{"build", "u"}}, 0, 0}},
        {{"b", "", "", "", "IN_PROGRESS", "", ""}, {{}, 0, 1}},
        {{"", "ci", "EXPECTED", "", "", "", ""}, {{}, 0, 1}},
        {{"", "ci", "ERROR", "", "", "", "t"}, {{{"ci", "t"}}, 0, 0}},
        {{}, {{}, 0, 1}},
        {{"b", "", "", "FAILURE", "QUEUED", "", ""}, {{}, 0, 1}},
        {{"b", "", "", "successful", "queued ", "", ""}, {{{"b", ""}}, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(summarize_checks({c.check}), c.expected) << c.check.conclusion << c.check.state;
    // No checks at all gives no summary, which callers can tell apart from a summary of zeros.
    EXPECT_EQ(summarize_checks({}), std::nullopt);
}

} // namespace
} // namespace kiv::requests::gh
