/*
 * Turns the merge request nodes of GitLab's GraphQL answers into the shared gh records, and runs
 * the glab calls that fetch them. A fetching function checks the project path, sends its query
 * through graphql, narrows the answer to the project or request and hands the node to brief,
 * summary or detail. detail builds on summary, and brief and summary share iid_of, state_name and
 * decision, so a request reads the same in a list as on its own. checkout_pr and my_states yield
 * no record: one runs glab under the worktree lock, the other works out where the signed-in user
 * stands.
 */
#include "requests/glab_requests.h"

#include "base/strings.h"
#include "git/locks.h"
#include "sys/log.h"

#include <algorithm>
#include <chrono>

namespace kiv::requests::glab {

namespace {

// The elements of value/name/"nodes" when that is an array.
const Json* nodes_of(const Json& value, std::string_view name) {
    // Null stands for each kind of miss, be it the field, its "nodes" or the array type, so a
    // caller needs one test before it loops.
    const Json* outer = member(value, name);
    const Json* nodes = outer ? member(*outer, "nodes") : nullptr;
    return nodes && nodes->is_array() ? nodes : nullptr;
}

// Changes ASCII letters only, whatever the locale; digits and underscores pass through.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Everything up to the first '/' after "://".
std::string web_root(std::string_view url) {
    std::size_t scheme = url.find("://");
    // Starting past the "://" keeps its own slashes from being taken for the end of the host. If
    // no later slash is found, substr gets npos and the whole text is kept.
    std::size_t from = scheme == url.npos ? 0 : scheme + 3;
    std::size_t slash = url.find('/', from);
    return std::string(url.substr(0, slash));
}

// Gives one check for each listed job, plus a "Pipeline" check when the jobs alone would not tell
// the pipeline's state. Links are the root of the request's webUrl with the job or pipeline path
// appended, so those paths have to begin with a slash. A node without a pipeline gives an empty
// list.
std::vector<gh::StatusCheck> checks_of(const Json& node) {
    std::vector<gh::StatusCheck> checks;
    const Json* pipeline = member(node, "headPipeline");
    if (!pipeline)
        return checks;
    std::string root = web_root(text(node, "webUrl"));
    std::size_t jobs = 0;
    bool job_failed = false;
    if (const Json* list = nodes_of(*pipeline, "jobs")) {
        for (const Json& job : *list) {
            ++jobs;
            gh::StatusCheck check;
            check.name = text(job, "name");
            // job_status answers with the conclusion first, so the tie must name the two fields in
            // that order.
            std::tie(check.conclusion, check.status) =
                job_status(text(job, "status"), flag(job, "allowFailure"));
            check.detailsUrl = root + text(job, "webPath");
            // A failure that the job was allowed comes back as "neutral" and is not counted, so it
            // cannot pass for the reason the pipeline failed.
            job_failed |= check.conclusion == "cancelled" || check.conclusion == "failure";
            checks.push_back(std::move(check));
        }
    }
    auto [conclusion, status] = job_status(text(*pipeline, "status"), false);
    // True when the pipeline failed or was cancelled but no listed job shows it. Three successful
    // jobs under a FAILED pipeline leave job_failed false, so a fourth check is added to carry the
    // failure.
    bool hidden_failure = (conclusion == "cancelled" || conclusion == "failure") && !job_failed;
    // SUMMARY_FIELDS asks for the first 100 jobs, so a count of 100 may mean the list was cut and
    // cannot speak for the whole pipeline. With no jobs at all, the pipeline's own state is the
    // only thing to show.
    if (jobs == 0 || jobs >= 100 || hidden_failure) {
        gh::StatusCheck check;
        check.name = "Pipeline";
        check.conclusion = conclusion;
        check.status = status;
        check.detailsUrl = root + text(*pipeline, "path");
        checks.push_back(std::move(check));
    }
    return checks;
}

// Zero is refused like a missing number, because later queries and commands address the request by
// this value.
Result<std::uint64_t> iid_of(const Json& node) {
    std::optional<std::uint64_t> number = number_of(node, "iid");
    if (!number || *number == 0)
        return fail(std::string(NO_NUMBER));
    return *number;
}

// The fields text is pasted into the query, so it must be a GraphQL selection written in the code.
// The path and number travel as variables instead, the number as text because the query declares
// $iid as a String.
Result<Json> one_request(const tool::Tool& glab, const fs::path& dir, const Project& project,
                         std::uint64_t number, std::string_view fields) {
    const std::string query = "query($path: ID!, $iid: String!) { project(fullPath: $path) { "
                              "mergeRequest(iid: $iid) { " +
                              std::string(fields) + " } } }";
    Json data = TRY(graphql(glab, dir, project, query,
                            {{"path", project.path}, {"iid", std::to_string(number)}}));
    // The pointer leads into data, a local that is not const itself, which is what makes the cast
    // and move below legal. The node has to leave in an object of its own, since data ends with
    // this function.
    const Json* request = TRY(request_of(data, project, number));
    // Moved out of the answer, which is dropped here: a copy would walk the whole node.
    Json out = std::move(*const_cast<Json*>(request));
    return out;
}

// Called for its failure alone, and the segment is dropped. Running it first means a path that
// project_segment refuses ends the call before glab is started.
Status check_project(const Project& project) {
    TRY(project_segment(project.path));
    return ok();
}

} // namespace

// Case does not matter. Whatever is neither merged nor closed counts as open, so "opened" and
// "locked" both give "OPEN".
std::string state_name(std::string_view state) {
    std::string lower = ascii_lower(state);
    if (lower == "merged")
        return "MERGED";
    if (lower == "closed")
        return "CLOSED";
    return "OPEN";
}

// The order of the tests is the rule: a request for changes outranks approvals, and an approval
// outranks the need for review. An empty result means that none of them applies.
std::string decision(const Json& node) {
    if (!node.is_object())
        return {};
    if (text(node, "detailedMergeStatus") == "REQUESTED_CHANGES")
        return "CHANGES_REQUESTED";
    // The merge status can name another obstacle while a reviewer still asks for changes, so the
    // reviewers are looked at one by one as well.
    if (const Json* reviewers = nodes_of(node, "reviewers"))
        for (const Json& reviewer : *reviewers) {
            const Json* interaction = member(reviewer, "mergeRequestInteraction");
            if (interaction && text(*interaction, "reviewState") == "REQUESTED_CHANGES")
                return "CHANGES_REQUESTED";
        }
    // One approval is not enough while more are due. With approvalsRequired 2, one approver and
    // approvalsLeft 1, this block returns nothing and the test below gives "REVIEW_REQUIRED"; once
    // approvalsLeft is 0 it is "APPROVED". A node with approvers and no approvalsLeft counts as
    // approved, but one whose value cannot be read as a number does not.
    const Json* approved = nodes_of(node, "approvedBy");
    if (approved && !approved->empty()) {
        std::optional<std::uint64_t> left = number_of(node, "approvalsLeft");
        const Json* raw_left = member(node, "approvalsLeft");
        if (!raw_left || (left && *left == 0))
            return "APPROVED";
    }
    if (std::optional<std::uint64_t> required = number_of(node, "approvalsRequired");
        required && *required > 0 && member(node, "approvalsRequired")->is_number())
        return "REVIEW_REQUIRED";
    return {};
}

// The conclusion stays empty until the job has ended, and the status is "completed" whenever a
// conclusion is set. Statuses not named here, such as RUNNING or PENDING, fall through to
// "in_progress".
std::pair<std::string, std::string> job_status(std::string_view status, bool allow_failure) {
    std::string s = upper(status);
    if (s == "SUCCESS")
        return {"success", "completed"};
    if (s == "FAILED")
        return {allow_failure ? "neutral" : "failure", "completed"};
    if (s == "CANCELED" || s == "CANCELING")
        return {"cancelled", "completed"};
    if (s == "SKIPPED")
        return {"skipped", "completed"};
    // A manual or scheduled job waits for someone or for its time. If it is allowed to fail it
    // holds nothing up and is shown as skipped; otherwise it stays queued.
    if (s == "MANUAL" || s == "SCHEDULED")
        return allow_failure ? std::pair<std::string, std::string>{"skipped", "completed"}
                             : std::pair<std::string, std::string>{"", "queued"};
    return {"", "in_progress"};
}

// Expects a node fetched with SUMMARY_FIELDS. A missing number is the one thing that fails the
// conversion; an absent author, stats or label list just leaves its field at the default.
Result<gh::PrSummary> summary(const Json& node) {
    gh::PrSummary out;
    out.number = TRY(iid_of(node));
    out.title = text(node, "title");
    if (const Json* author = member(node, "author"))
        out.author.login = text(*author, "username");
    out.headRefName = text(node, "sourceBranch");
    out.baseRefName = text(node, "targetBranch");
    out.updatedAt = text(node, "updatedAt");
    out.isDraft = flag(node, "draft");
    out.reviewDecision = decision(node);
    if (const Json* stats = member(node, "diffStatsSummary")) {
        out.additions = number_of(*stats, "additions").value_or(0);
        out.deletions = number_of(*stats, "deletions").value_or(0);
        out.changedFiles = number_of(*stats, "fileCount").value_or(0);
    }
    out.url = text(node, "webUrl");
    out.state = state_name(text(node, "state"));
    if (const Json* labels = nodes_of(node, "labels"))
        for (const Json& label : *labels)
            out.labels.push_back({text(label, "title"), text(label, "color")});
    out.statusCheckRollup = checks_of(node);
    return out;
}

// Expects the fields in BRIEF_FIELDS. The reference is the number behind GitLab's "!" sign, so
// number 12 becomes "!12".
Result<gh::PrBrief> brief(const Json& node) {
    gh::PrBrief out;
    out.number = TRY(iid_of(node));
    out.reference = "!" + std::to_string(out.number);
    out.title = text(node, "title");
    out.state = state_name(text(node, "state"));
    out.reviewDecision = decision(node);
    out.isDraft = flag(node, "draft");
    return out;
}

// Takes the shared fields from summary, and its failure too, then adds those that only pr_detail's
// query asks for. A field added to PrSummary reaches the detail only if it is also moved across
// here.
Result<gh::PrDetail> detail(const Json& node) {
    gh::PrSummary s = TRY(summary(node));
    gh::PrDetail out;
    out.number = s.number;
    out.title = std::move(s.title);
    out.author = std::move(s.author);
    out.headRefName = std::move(s.headRefName);
    out.baseRefName = std::move(s.baseRefName);
    out.updatedAt = std::move(s.updatedAt);
    out.isDraft = s.isDraft;
    out.reviewDecision = std::move(s.reviewDecision);
    out.additions = s.additions;
    out.deletions = s.deletions;
    out.changedFiles = s.changedFiles;
    out.url = std::move(s.url);
    out.state = std::move(s.state);
    out.labels = std::move(s.labels);
    out.statusCheckRollup = std::move(s.statusCheckRollup);
    out.body = text(node, "description");
    const Json* refs = member(node, "diffRefs");
    std::string head = refs ? text(*refs, "headSha") : std::string();
    out.headRefOid = head.empty() ? text(node, "diffHeadSha") : head;
    out.baseRefOid = refs ? text(*refs, "baseSha") : std::string();
    out.start_sha = refs ? text(*refs, "startSha") : std::string();
    if (const Json* stats = member(node, "diffStats"); stats && stats->is_array())
        for (const Json& file : *stats)
            out.files.push_back({text(file, "path"), number_of(file, "additions").value_or(0),
                                 number_of(file, "deletions").value_or(0)});
    // GitLab's approvers and reviewers become review entries with empty last fields. The two lists
    // are read independently, so a user who is in both can get two entries.
    if (const Json* approved = nodes_of(node, "approvedBy"))
        for (const Json& user : *approved)
            out.reviews.push_back({{text(user, "username")}, "APPROVED", "", ""});
    if (const Json* reviewers = nodes_of(node, "reviewers"))
        for (const Json& reviewer : *reviewers) {
            const Json* interaction = member(reviewer, "mergeRequestInteraction");
            if (interaction && text(*interaction, "reviewState") == "REQUESTED_CHANGES")
                out.reviews.push_back({{text(reviewer, "username")}, "CHANGES_REQUESTED", "", ""});
        }
    std::string merge = text(node, "detailedMergeStatus");
    // The conflicts flag is asked only when the merge status is neither CONFLICT nor MERGEABLE. A
    // request at NOT_APPROVED with conflicts set is "CONFLICTING", and without them it is
    // "UNKNOWN".
    out.mergeable = merge == "CONFLICT"       ? "CONFLICTING"
                    : merge == "MERGEABLE"    ? "MERGEABLE"
                    : flag(node, "conflicts") ? "CONFLICTING"
                                              : "UNKNOWN";
    return out;
}

// Fetches a single page, newest update first. A limit of 250 is cut to 100, so a caller gets at
// most 100 rows and skipped nodes together.
Result<gh::PrList> list_prs(const tool::Tool& glab, const fs::path& dir, const Project& project,
                            std::string_view state, std::uint64_t limit) {
    TRY(check_project(project));
    // GitLab's word is "opened" where callers say "open". A state not listed here asks for all
    // requests instead of failing.
    std::string mapped = state == "open"     ? "opened"
                         : state == "closed" ? "closed"
                         : state == "merged" ? "merged"
                                             : "all";
    const std::string query =
        "query($path: ID!, $state: MergeRequestState, $first: Int!) { project(fullPath: $path) "
        "{ mergeRequests(state: $state, first: $first, sort: UPDATED_DESC) { nodes { " +
        std::string(SUMMARY_FIELDS) + " } } } }";
    Json data = TRY(graphql(glab, dir, project, query,
                            {{"path", project.path},
                             {"state", mapped},
                             {"first", std::min<std::uint64_t>(limit, 100)}}));
    const Json* found = TRY(project_of(data, project));
    gh::PrList out;
    // An answer without the list gives an empty result, not an error.
    const Json* nodes = nodes_of(*found, "mergeRequests");
    if (!nodes)
        return out;
    for (const Json& node : *nodes) {
        // One bad node must not cost the user the whole list, so its error is logged and counted
        // while the loop goes on.
        Result<gh::PrSummary> row = summary(node);
        if (row) {
            out.rows.push_back(std::move(*row));
            continue;
        }
        ++out.skipped;
        sys::logger("kiv::requests::glab")
            ->warn("Skipped a merge request that could not be read: {}", row.error().alternate());
    }
    return out;
}

Result<gh::PrBrief> pr_brief(const tool::Tool& glab, const fs::path& dir, const Project& project,
                             std::uint64_t number) {
    TRY(check_project(project));
    Json node = TRY(one_request(glab, dir, project, number, BRIEF_FIELDS));
    return brief(node);
}

// Finds the first open request whose source branch has this name and lives in this project itself.
// An empty optional means the pages were read to the end without a match, while a failure means
// the search could not be finished.
Result<std::optional<gh::PrBrief>> pr_for_branch(const tool::Tool& glab, const fs::path& dir,
                                                 const Project& project, std::string_view branch) {
    TRY(check_project(project));
    const std::string query =
        "query($path: ID!, $branch: String!, $after: String) { project(fullPath: $path) { "
        "mergeRequests(sourceBranches: [$branch], state: opened, first: 100, after: $after) { "
        "pageInfo { hasNextPage endCursor } nodes { " +
        std::string(BRIEF_FIELDS) + " } } } }";
    std::optional<std::string> after;
    // Fifty pages of 100 bound the search at 5000 requests, so an endless run of pages cannot keep
    // it going.
    for (int page = 1; page <= 50; ++page) {
        std::vector<Variable> variables{{"path", project.path}, {"branch", std::string(branch)}};
        // The first page is asked for without a cursor, which the query permits because $after is
        // nullable.
        if (after)
            variables.push_back({"after", *after});
        Json data = TRY(graphql(glab, dir, project, query, variables));
        const Json* found = TRY(project_of(data, project));
        if (const Json* nodes = nodes_of(*found, "mergeRequests"))
            for (const Json& node : *nodes) {
                // The query filters by branch name alone, and a fork may use the same name, so the
                // source project has to match too. Paths are compared without regard to ASCII
                // case.
                const Json* source = member(node, "sourceProject");
                const Json* full = source ? member(*source, "fullPath") : nullptr;
                if (full && full->is_string() &&
                    ascii_iequals(full->get<std::string>(), project.path))
                    return std::optional<gh::PrBrief>(TRY(brief(node)));
            }
        const Json* requests = member(*found, "mergeRequests");
        const Json* info = requests ? member(*requests, "pageInfo") : nullptr;
        if (!info || !flag(*info, "hasNextPage"))
            return std::optional<gh::PrBrief>();
        // Without a cursor the next page cannot be asked for. Returning "none" here would hide
        // requests that were not looked at, so this is an error.
        const Json* cursor = member(*info, "endCursor");
        if (!cursor || !cursor->is_string())
            return fail("GitLab gave a page of requests with no way to the next");
        after = cursor->get<std::string>();
    }
    return fail("Too many requests from " + std::string(branch) + " to read through");
}

// The fields appended here are the ones detail reads beyond SUMMARY_FIELDS, so the two have to
// change together.
Result<gh::PrDetail> pr_detail(const tool::Tool& glab, const fs::path& dir, const Project& project,
                               std::uint64_t number) {
    TRY(check_project(project));
    Json node = TRY(one_request(glab, dir, project, number,
                                std::string(SUMMARY_FIELDS) +
                                    " description diffHeadSha diffRefs { baseSha headSha "
                                    "startSha } diffStats { path additions deletions }"));
    return detail(node);
}

Status checkout_pr(const tool::Tool& glab, const fs::path& dir, const Project& project,
                   std::uint64_t number) {
    // The locator ends up among glab's arguments, where a leading '-' would make it read as an
    // option.
    if (project.locator && project.locator->starts_with('-'))
        return fail("Not a GitLab project: " + *project.locator);
    // The lock object lives until the function returns, so it is held for the whole checkout.
    git::WorktreeOperation lock = TRY(git::WorktreeOperation::acquire(dir));
    tool::Tool writer = glab;
    // The caller's tool is const, so a copy gets the longer deadline. Taking the maximum keeps a
    // timeout that is already above five minutes.
    writer.timeout = std::max<std::chrono::milliseconds>(writer.timeout, std::chrono::minutes(5));
    std::vector<std::string> args{"mr", "checkout", std::to_string(number)};
    for (std::string& arg : project.repo())
        args.push_back(std::move(arg));
    TRY(writer.run(dir, args));
    return ok();
}

// Asks who the user is, then looks for that name among the approvers and among those requesting
// changes. Any failure ends the call, because decide relies on the answer to tell whether there is
// something to send.
Result<std::pair<bool, bool>> my_states(const tool::Tool& glab, const fs::path& dir,
                                        const Project& project, std::uint64_t number) {
    std::vector<std::string> args = api_args(project);
    args.emplace_back("user");
    std::string user;
    // A failed call and an unreadable answer both leave the name empty, so the one test below
    // covers them.
    if (Result<std::string> out = glab.run(dir, args); out)
        if (Result<Json> answer = parse(*out); answer)
            user = text(*answer, "username");
    if (user.empty())
        return fail("Could not tell who you are on GitLab, so no review state was changed");
    auto named = [&](const Json& node) { return text(node, "username") == user; };
    auto unreadable = [](Error error) {
        return std::move(error).context("Could not read your review state, so none was changed");
    };
    Result<bool> approved =
        page_through(glab, dir, project, number, "approvedBy", "username", named);
    if (!approved)
        return fail(unreadable(approved.error()));
    Result<bool> requested =
        page_through(glab, dir, project, number, "changeRequesters", "username", named);
    // A GitLab whose schema lacks changeRequesters rejects the query with this message. The match
    // rests on the wording, and any other error is reported as a failure.
    bool missing_field =
        !requested && requested.error().message().find("Field 'changeRequesters' doesn't exist") !=
                          std::string::npos;
    if (!requested && !missing_field)
        return fail(unreadable(requested.error()));
    // The reviewers' own states are the second source, used when the field does not exist and also
    // when it did not name the user. Only a yes from changeRequesters skips this query.
    if (missing_field || !*requested) {
        requested =
            page_through(glab, dir, project, number, "reviewers",
                         "username mergeRequestInteraction { reviewState }", [&](const Json& node) {
                             const Json* interaction = member(node, "mergeRequestInteraction");
                             return named(node) && interaction &&
                                    text(*interaction, "reviewState") == "REQUESTED_CHANGES";
                         });
        if (!requested)
            return fail(unreadable(requested.error()));
    }
    return std::pair(*approved, *requested);
}

} // namespace kiv::requests::glab
