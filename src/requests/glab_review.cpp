/*
 * Submits a review to GitLab: line notes first, then the summary, then the approval or request for
 * changes. submit_review_from drives these steps and records in a gh::Partial how far it got,
 * which submit_review hands back on failure so the caller knows what already stands. The review is
 * tied to the head, base and start commits in the submission. They are compared with the request's
 * current refs before the notes, and again around the summary and the decision, and a summary or
 * decision that lands on a changed request is withdrawn.
 */
#include "requests/glab_review.h"

#include "base/strings.h"
#include "git/object_id.h"
#include "requests/glab_diff.h"
#include "requests/glab_requests.h"
#include "sys/log.h"

#include <chrono>

namespace kiv::requests::glab {

namespace {

using TakeBack = Status (*)(const tool::Tool&, const fs::path&, const Project&, std::uint64_t,
                            std::string_view);

// Writes go out with the longer deadline of a write.
tool::Tool writer(const tool::Tool& glab) {
    tool::Tool copy = glab;
    // A one-minute timeout becomes five, while a ten-minute one stays.
    copy.timeout = std::max<std::chrono::milliseconds>(copy.timeout, std::chrono::minutes(5));
    return copy;
}

// Runs one REST call through glab and returns its raw output. The path is relative to the API root
// and must already be encoded. A body goes in as JSON on standard input, which "--input -" tells
// glab to read; without one, neither the header nor the input option is passed.
Result<std::string> call(const tool::Tool& glab, const fs::path& dir, const Project& project,
                         std::string_view method, std::string path,
                         std::optional<std::string> body = std::nullopt) {
    std::vector<std::string> args = api_args(project);
    args.insert(args.end(), {"-X", std::string(method), std::move(path)});
    if (body)
        args.insert(args.end(), {"-H", "Content-Type: application/json", "--input", "-"});
    return writer(glab).run(dir, args, body);
}

// An answer that does not parse and one without an id both give an empty optional.
std::optional<std::uint64_t> id_of(std::string_view answer) {
    Result<Json> value = parse(answer);
    return value ? number_of(*value, "id") : std::nullopt;
}

// All three commits must agree. A new target branch can change the base while the head stays, and
// the diff that was reviewed is then a different one.
bool same(const DiffRefs& refs, const gh::Submission& submission) {
    return refs.head == submission.head && refs.base == submission.base &&
           refs.start == submission.start;
}

// Reads the refs anew each time, since the request can change between any two steps of a review.
Status check_refs(const tool::Tool& glab, const fs::path& dir, const Project& project,
                  const gh::Submission& submission) {
    DiffRefs now = TRY(refs(glab, dir, project, submission.number));
    if (!same(now, submission))
        return fail(std::string(MOVED));
    return ok();
}

// Invalid UTF-8 in a comment is replaced instead of making the dump throw, which is the library's
// default.
std::string dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Runs after a decision was accepted and confirms that it landed on the reviewed commits. If the
// refs moved or cannot be read, it calls take_back and fails either way, with a message that tells
// whether the decision still stands. The verb, noun and ended texts serve only those messages.
Status held_or_undone(const tool::Tool& glab, const fs::path& dir, const Project& project,
                      const gh::Submission& submission, gh::Partial& progress, TakeBack take_back,
                      std::string_view verb, std::string_view noun,
                      std::optional<std::string_view> ended) {
    // Set before the refs are read, so that a failed withdrawal leaves it true and the caller
    // learns the decision may still stand.
    progress.decision_sent = true;
    Result<DiffRefs> now = refs(glab, dir, project, submission.number);
    if (now && same(*now, submission))
        return ok();
    if (Status undone = take_back(glab, dir, project, submission.number, submission.head); !undone)
        return fail(Error(undone.error())
                        .context("The merge request changed while " + std::string(verb) +
                                 ", and the " + std::string(noun) +
                                 " could not be withdrawn; it may still stand on the changed "
                                 "request"));
    progress.decision_sent = false;
    // The opposite decision, which the new one ended, is not restored by take_back, so the user
    // has to be told.
    std::string tail = ended ? ", and the " + std::string(*ended) +
                                   " you held before, which it had ended, is not put back"
                             : std::string();
    if (!now)
        return fail(Error(now.error())
                        .context("The merge request could not be read back after " +
                                 std::string(verb) + ", so the " + std::string(noun) +
                                 " was withdrawn" + tail));
    return fail("The merge request changed while " + std::string(verb) + ". The " +
                std::string(noun) + " was withdrawn" + tail + "; refresh and review again");
}

// Puts up the approval or request for changes; any other event, such as COMMENT, has nothing to
// send and succeeds. The refs are checked before the write, and held_or_undone checks them after
// it.
Status decide(const tool::Tool& glab, const fs::path& dir, const Project& project,
              const gh::Submission& submission, gh::Partial& progress) {
    const bool approving = submission.event == "APPROVE";
    if (!approving && submission.event != "REQUEST_CHANGES")
        return ok();
    TRY(check_refs(glab, dir, project, submission));
    auto [approved, requested] = TRY(my_states(glab, dir, project, submission.number));
    // The user already holds this decision, so nothing is written and decision_sent is left alone.
    // The refs are checked once more because my_states took several calls, during which the
    // request may have changed.
    if (approving ? approved : requested) {
        TRY(check_refs(glab, dir, project, submission));
        sys::logger("kiv::requests::glab")
            ->info(approving ? "the merge request was already approved; nothing more to put up"
                             : "changes were already requested; nothing more to put up");
        return ok();
    }
    if (approving) {
        // The approval carries the reviewed head, so glab can refuse it if the head has moved.
        TRY(approve(glab, dir, project, submission.number, submission.head));
        return held_or_undone(
            glab, dir, project, submission, progress, undo_approval, "approving", "approval",
            requested ? std::optional<std::string_view>("request for changes") : std::nullopt);
    }
    // This mutation names no commit, so the refs check before it and the one after it are what tie
    // the request for changes to the reviewed diff.
    TRY(review_state(glab, dir, project, submission.number, "mergeRequestRequestChanges"));
    return held_or_undone(glab, dir, project, submission, progress, undo_request,
                          "requesting changes", "request",
                          approved ? std::optional<std::string_view>("approval") : std::nullopt);
}

} // namespace

// Builds the JSON for one pending note: either a reply, which needs only the thread, or a new note
// with a position in the diff.
Result<std::string> draft_note_body(const gh::DraftComment& draft, const DiffRefs& refs,
                                    const Threads& threads) {
    nlohmann::ordered_json body;
    body["note"] = draft.body;
    if (draft.reply_to) {
        // threads maps the id of a comment to GitLab's discussion id. A comment that is not in the
        // map cannot be replied to, and failing here keeps the reply from going up as a new
        // thread.
        auto thread = threads.find(*draft.reply_to);
        if (thread == threads.end())
            return fail("The thread to reply to is gone. Refresh and try again");
        body["in_reply_to_discussion_id"] = thread->second;
        return dump(body);
    }
    nlohmann::ordered_json position;
    position["base_sha"] = refs.base;
    position["start_sha"] = refs.start;
    position["head_sha"] = refs.head;
    position["position_type"] = "text";
    position["old_path"] = draft.old_path;
    position["new_path"] = draft.path;
    const bool left = draft.side == "LEFT";
    position[left ? "old_line" : "new_line"] = draft.line;
    if (draft.other_line)
        position[left ? "new_line" : "old_line"] = *draft.other_line;
    body["position"] = std::move(position);
    return dump(body);
}

// Stops at the first failure and leaves progress describing what was done before it. Notes already
// published are not taken back, so a retry has to leave out the drafts listed in progress.sent.
Status submit_review_from(const tool::Tool& glab, const fs::path& dir, const Project& project,
                          const gh::Submission& submission, const Threads& threads,
                          gh::Partial& progress) {
    if (submission.event == "COMMENT" && submission.body.empty() && submission.drafts.empty())
        return fail("Write a comment or leave a note on a line first");
    const std::string request = "projects/" + TRY(project_segment(project.path)) +
                                "/merge_requests/" + std::to_string(submission.number);
    // These refs are kept for the notes' positions, so each note is pinned to the reviewed commits
    // even if the request changes during the loop.
    DiffRefs reviewed = TRY(refs(glab, dir, project, submission.number));
    if (!same(reviewed, submission))
        return fail(std::string(MOVED));
    const std::string drafts_path = request + "/draft_notes";
    // Each draft is created and published before the next one starts, so a failure leaves earlier
    // notes up and later ones unsent. Publishing by id also leaves alone any other pending notes
    // the user has on GitLab.
    for (std::size_t i = 0; i < submission.drafts.size(); ++i) {
        std::string body = TRY(draft_note_body(submission.drafts[i], reviewed, threads));
        std::string created = TRY(call(glab, dir, project, "POST", drafts_path, body));
        Json answer = TRY(parse(created).context("GitLab returned no pending note"));
        std::optional<std::uint64_t> id = number_of(answer, "id");
        if (!id)
            return fail("GitLab did not name the pending note");
        const std::string note = drafts_path + "/" + std::to_string(*id);
        Result<std::string> published = call(glab, dir, project, "PUT", note + "/publish");
        if (!published) {
            // An unpublished note would linger as a draft and could go up with a later review, so
            // it is deleted. The publishing error stays the main one, and a failed delete is added
            // to it.
            Result<std::string> deleted = call(glab, dir, project, "DELETE", note);
            if (!deleted)
                return fail(Error(published.error())
                                .context("and the pending note could not be deleted: " +
                                         deleted.error().message()));
            return fail(published.error());
        }
        // Recorded only after publishing succeeded; the value is the draft's index in
        // submission.drafts, not GitLab's id.
        progress.sent.push_back(i);
    }
    if (!submission.body.empty()) {
        // A summary note carries no commit, so the refs are checked right before it goes up and
        // read again right after.
        TRY(check_refs(glab, dir, project, submission));
        nlohmann::ordered_json summary;
        summary["body"] = submission.body;
        std::string posted =
            TRY(call(glab, dir, project, "POST", request + "/notes", dump(summary)));
        Result<DiffRefs> after = refs(glab, dir, project, submission.number);
        if (!after || !same(*after, submission)) {
            Error main = after ? Error(std::string(MOVED))
                               : Error(after.error())
                                     .context("The merge request could not be read back after the "
                                              "summary went up");
            std::optional<std::string> take_down;
            // Deleting needs the id from the answer to the post. If it is missing or the delete
            // fails, the error says that the summary could not be taken down, since it may still
            // be visible.
            if (std::optional<std::uint64_t> id = id_of(posted)) {
                Result<std::string> deleted =
                    call(glab, dir, project, "DELETE", request + "/notes/" + std::to_string(*id));
                if (!deleted)
                    take_down = deleted.error().message();
            } else {
                take_down = "GitLab did not say which note the summary became";
            }
            if (take_down)
                main = std::move(main).context("and the summary could not be taken down: " +
                                               *take_down);
            return fail(std::move(main));
        }
    }
    // Notes and summary are up at this point. Setting this before decide lets a failed decision be
    // told apart from a failed review.
    progress.review_done = true;
    return decide(glab, dir, project, submission, progress);
}

std::expected<void, gh::Partial> submit_review(const tool::Tool& glab, const fs::path& dir,
                                               const Project& project,
                                               const gh::Submission& submission,
                                               const Threads& threads) {
    // The error text is a placeholder that is overwritten on failure; on success the whole record
    // is dropped.
    gh::Partial progress({}, Error("review did not finish"), false, false);
    if (Status done = submit_review_from(glab, dir, project, submission, threads, progress);
        !done) {
        progress.error = done.error();
        return std::unexpected(std::move(progress));
    }
    return {};
}

// Approves through "glab mr approve" as the signed-in user, for the given head commit only.
Status approve(const tool::Tool& glab, const fs::path& dir, const Project& project,
               std::uint64_t number, std::string_view head) {
    // The head comes from the caller and goes onto the command line, so anything that is not a
    // commit id is refused before glab starts.
    if (!git::is_abbreviated_object_id(head))
        return fail("Not a commit id: " + std::string(head));
    std::vector<std::string> args{"mr", "approve", std::to_string(number)};
    for (std::string& arg : project.repo())
        args.push_back(std::move(arg));
    args.insert(args.end(), {"--sha", std::string(head)});
    TRY(writer(glab).run(dir, args));
    return ok();
}

// Runs a mutation that takes only the project and request number. Its name is pasted into the
// query and used again as the key of the answer, so it must be a mutation name fixed in the code.
Status review_state(const tool::Tool& glab, const fs::path& dir, const Project& project,
                    std::uint64_t number, std::string_view mutation) {
    const std::string query = "mutation($path: ID!, $iid: String!) { " + std::string(mutation) +
                              "(input: { projectPath: $path, iid: $iid }) { errors } }";
    Json data = TRY(graphql(writer(glab), dir, project, query,
                            {{"path", project.path}, {"iid", std::to_string(number)}}));
    // A mutation can be refused inside an answer that otherwise succeeded, with the reasons in its
    // "errors" list. The first reason becomes the failure.
    if (data.is_object()) {
        auto result = data.find(std::string(mutation));
        if (result != data.end() && result->is_object()) {
            auto errors = result->find("errors");
            if (errors != result->end() && errors->is_array() && !errors->empty() &&
                errors->front().is_string())
                return fail("GitLab: " + errors->front().get<std::string>());
        }
    }
    return ok();
}

// The head parameter is unnamed because the mutation takes no commit; it is there to fit TakeBack,
// so held_or_undone can call either undo function.
Status undo_request(const tool::Tool& glab, const fs::path& dir, const Project& project,
                    std::uint64_t number, std::string_view) {
    return review_state(glab, dir, project, number, "mergeRequestDestroyRequestedChanges");
}

// Withdraws the signed-in user's approval over REST. Like undo_request, it ignores the head.
Status undo_approval(const tool::Tool& glab, const fs::path& dir, const Project& project,
                     std::uint64_t number, std::string_view) {
    TRY(call(glab, dir, project, "POST",
             "projects/" + TRY(project_segment(project.path)) + "/merge_requests/" +
                 std::to_string(number) + "/unapprove"));
    return ok();
}

} // namespace kiv::requests::glab
