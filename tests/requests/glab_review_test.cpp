/*
 * Follows review submissions to GitLab through a scripted glab. Line drafts and replies are each
 * created as a pending note and published before the next, then comes the summary, then the
 * approval or the request for changes. The merge request's ids are read again between these
 * stages, and a changed head stops the submission and takes back what can be undone. The queued
 * answers spell out that sequence, so adding or moving a request in the code means changing them
 * too.
 */
#include "requests/glab_review.h"

#include "requests/stub_tool.h"

#include <gtest/gtest.h>

namespace kiv::requests::glab {
namespace {

using test::StubTool;
using Args = std::vector<std::string>;

// These are the ids held by the fixture's submission, so this answer means that the request has
// not moved. MOVED_REFS differs from it only in the head.
constexpr std::string_view REFS =
    R"({"data": {"project": {"mergeRequest": {"diffRefs": {"baseSha": "b0b0", "headSha": "feed",
        "startSha": "5a5a"}}}}})";
constexpr std::string_view MOVED_REFS =
    R"({"data": {"project": {"mergeRequest": {"diffRefs": {"baseSha": "b0b0", "headSha": "beef",
        "startSha": "5a5a"}}}}})";

// Builds a one-page GraphQL list; with hasNextPage false, one answer per list is enough. The nodes
// text is pasted in as raw JSON and may be empty.
std::string connection(std::string_view name, std::string_view nodes) {
    return R"({"data": {"project": {"mergeRequest": {")" + std::string(name) +
           R"(": {"pageInfo": {"hasNextPage": false}, "nodes": [)" + std::string(nodes) + "]}}}}}";
}

class GlabReview : public ::testing::Test {
protected:
    test::Scratch scratch;
    StubTool glab{scratch.path(), "glab", tool::GLAB};
    fs::path dir = scratch.path();
    Project project{"group/app", "https://forge/group/app", "forge"};
    // The ids run head, base, start here, whereas DiffRefs runs base, start, head.
    gh::Submission submission{4, "feed", "b0b0", "5a5a", "APPROVE", "Looks good", {}};
    // Maps comment 41 to the discussion that holds it, which a reply needs as its target.
    Threads threads{{41, "abc"}};
};

TEST_F(GlabReview, note_bodies_carry_the_position_or_the_discussion) {
    DiffRefs refs{"b", "s", "h"};
    // An unchanged line exists on both sides, so both numbers are sent: side LEFT makes 7 the old
    // line and 9 the new one.
    gh::DraftComment unchanged{"n.c", "o.c", "LEFT", 7, 9, std::nullopt, "x"};
    EXPECT_EQ(test::value_of(draft_note_body(unchanged, refs, threads)),
              R"({"note":"x","position":{"base_sha":"b","start_sha":"s","head_sha":"h",)"
              R"("position_type":"text","old_path":"o.c","new_path":"n.c","old_line":7,)"
              R"("new_line":9}})");
    gh::DraftComment reply{"n.c", "n.c", "RIGHT", 1, std::nullopt, 41, "y"};
    // A reply names its discussion and carries no position, although the draft has a path and a
    // line.
    EXPECT_EQ(test::value_of(draft_note_body(reply, refs, threads)),
              R"({"note":"y","in_reply_to_discussion_id":"abc"})");
    // Comment 42 is not in the thread map. Posting it without a discussion would start a new
    // thread, so it fails instead.
    reply.reply_to = 42;
    EXPECT_EQ(draft_note_body(reply, refs, threads).error().message(),
              "The thread to reply to is gone. Refresh and try again");
}

TEST_F(GlabReview, a_full_review_goes_up_in_order_and_the_approval_is_checked) {
    submission.drafts = {{"a.c", "a.c", "RIGHT", 12, std::nullopt, std::nullopt, "new"},
                         {"a.c", "a.c", "RIGHT", 3, std::nullopt, 41, "reply"}};
    // In order: ids, create and publish for each of the two drafts, ids, the summary note, ids
    // twice, the user name, three lists of reviewers, the approval, and the ids once more to check
    // that the head stayed the same.
    glab.answer(REFS)
        .answer(R"({"id": 11})")
        .answer("{}")
        .answer(R"({"id": 12})")
        .answer("{}")
        .answer(REFS)
        .answer(R"({"id": 99})")
        .answer(REFS)
        .answer(REFS)
        .answer(R"({"username": "me"})")
        .answer(connection("approvedBy", ""))
        .answer(connection("changeRequesters", ""))
        .answer(connection("reviewers", ""))
        .answer("")
        .answer(REFS);
    auto sent = submit_review(glab.tool(), dir, project, submission, threads);
    ASSERT_TRUE(sent.has_value()) << sent.error().message();
    auto calls = glab.calls();
    ASSERT_EQ(calls.size(), 15u);
    const std::string mr = "projects/group%2Fapp/merge_requests/4";
    const Args json_input{"-H", "Content-Type: application/json", "--input", "-"};
    auto with_input = [&](Args args) {
        args.insert(args.end(), json_input.begin(), json_input.end());
        return args;
    };
    EXPECT_EQ(calls[1].args,
              with_input({"api", "--hostname", "forge", "-X", "POST", mr + "/draft_notes"}));
    EXPECT_NE(calls[1].input.find(R"("new_line":12})"), std::string::npos) << calls[1].input;
    EXPECT_EQ(calls[2].args,
              (Args{"api", "--hostname", "forge", "-X", "PUT", mr + "/draft_notes/11/publish"}));
    EXPECT_EQ(calls[3].input, R"({"note":"reply","in_reply_to_discussion_id":"abc"})");
    EXPECT_EQ(calls[6].args,
              with_input({"api", "--hostname", "forge", "-X", "POST", mr + "/notes"}));
    EXPECT_EQ(calls[6].input, R"({"body":"Looks good"})");
    // The --sha option ties the approval to the reviewed head, so it fails if a newer commit has
    // arrived.
    EXPECT_EQ(calls[13].args,
              (Args{"mr", "approve", "4", "-R", "https://forge/group/app", "--sha", "feed"}));
}

TEST_F(GlabReview, a_failed_publish_deletes_its_pending_note_and_stops) {
    submission.body.clear();
    submission.drafts = {{"a.c", "a.c", "RIGHT", 1, std::nullopt, std::nullopt, "A"},
                         {"a.c", "a.c", "RIGHT", 2, std::nullopt, std::nullopt, "B"},
                         {"a.c", "a.c", "RIGHT", 3, std::nullopt, std::nullopt, "C"}};
    // Draft A is created and published. B is created as note 2 but its publishing fails, so the
    // last answer serves the deletion of that pending note. C is never tried, and only index 0 is
    // reported as sent.
    glab.answer(REFS)
        .answer(R"({"id": 1})")
        .answer("{}")
        .answer(R"({"id": 2})")
        .answer("", 1, "403 Forbidden")
        .answer("");
    auto sent = submit_review(glab.tool(), dir, project, submission, threads);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().sent, (std::vector<std::size_t>{0}));
    EXPECT_FALSE(sent.error().review_done);
    EXPECT_NE(sent.error().message().find("403 Forbidden"), std::string::npos);
    auto calls = glab.calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[5].args.back(), "projects/group%2Fapp/merge_requests/4/draft_notes/2");
}

TEST_F(GlabReview, a_summary_posted_while_the_request_moved_is_taken_down) {
    submission.event = "COMMENT";
    // The third answer is the posted summary, note 99, and the fourth shows a new head. The fifth
    // serves the deletion of that note, after which review_done must be false because nothing
    // remains on the server.
    glab.answer(REFS).answer(REFS).answer(R"({"id": 99})").answer(MOVED_REFS).answer("");
    auto sent = submit_review(glab.tool(), dir, project, submission, threads);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().message(), MOVED);
    EXPECT_FALSE(sent.error().review_done);
    auto calls = glab.calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[4].args, (Args{"api", "--hostname", "forge", "-X", "DELETE",
                                   "projects/group%2Fapp/merge_requests/4/notes/99"}));
}

TEST_F(GlabReview, requested_changes_are_withdrawn_when_the_request_moves) {
    submission.event = "REQUEST_CHANGES";
    submission.body.clear();
    // The lists are read before the decision and show that this user had approved. Requesting
    // changes ends that approval, and withdrawing the request once the head has moved does not
    // restore it, which the error has to say.
    glab.answer(REFS)
        .answer(REFS)
        .answer(R"({"username": "me"})")
        .answer(connection("approvedBy", R"({"username": "me"})"))
        .answer(connection("changeRequesters", ""))
        .answer(connection("reviewers", ""))
        .answer(R"({"data": {"mergeRequestRequestChanges": {"errors": []}}})")
        .answer(MOVED_REFS)
        .answer(R"({"data": {"mergeRequestDestroyRequestedChanges": {"errors": []}}})");
    auto sent = submit_review(glab.tool(), dir, project, submission, threads);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().message(),
              "The merge request changed while requesting changes. The request was withdrawn, and "
              "the approval you held before, which it had ended, is not put back; refresh and "
              "review again");
    // The review part counts as done even though there was no body or draft to send; only the
    // decision is missing.
    EXPECT_TRUE(sent.error().review_done);
    EXPECT_FALSE(sent.error().decision_sent);
}

// With neither text nor drafts the submission is refused before even the ids are read.
TEST_F(GlabReview, an_empty_comment_runs_nothing) {
    submission.event = "COMMENT";
    submission.body.clear();
    auto sent = submit_review(glab.tool(), dir, project, submission, threads);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().message(), "Write a comment or leave a note on a line first");
    EXPECT_TRUE(glab.calls().empty());
}

} // namespace
} // namespace kiv::requests::glab
