/*
 * Turns operations on pull requests into gh command lines, runs them in the given directory and
 * reads the JSON or plain text that comes back. Repository and host arguments are checked before
 * they reach a command line or a REST path. Pull request commands are built by pr_args and REST
 * calls by api_args. Where an older gh refuses a field or a flag, the error text is matched and
 * the call is repeated in a form it knows. Checkout and review submission run with the longer
 * write timeout, and checkout also takes the worktree lock.
 */
#include "requests/gh.h"

#include "base/strings.h"
#include "git/locks.h"
#include "sys/process.h"

#include <algorithm>
#include <chrono>

namespace kiv::requests::gh {

namespace {

// Posting a review or checking a branch out may take longer than a read.
constexpr std::chrono::minutes WRITE_TIMEOUT{5};

// Changes a copy, so the caller's tool keeps its own timeout for reads. The maximum only ever
// lengthens: 30 seconds becomes 5 minutes, while 10 minutes stays 10.
tool::Tool for_writes(const tool::Tool& gh) {
    tool::Tool copy = gh;
    copy.timeout = std::max<std::chrono::milliseconds>(copy.timeout, WRITE_TIMEOUT);
    return copy;
}

// "pr", `verb`, then "-R" and the repository when known.
std::vector<std::string> pr_args(std::string_view verb, const Repo& repo) {
    std::vector<std::string> args{"pr", std::string(verb)};
    // Without -R gh works the repository out from the directory it runs in.
    if (repo) {
        args.emplace_back("-R");
        args.push_back(*repo);
    }
    return args;
}

Result<Json> read_answer(std::string_view output) {
    return parse_json(trim(output, kJsonSpace));
}

// A repository argument beginning with '-' would be read by gh as an option.
Status check_repo(const Repo& repo) {
    // An absent repository passes, since no -R is written for it; an empty one fails, because -R
    // would then be followed by an empty name.
    if (repo && (repo->empty() || repo->starts_with('-')))
        return fail("Not a repository name: " + *repo);
    return ok();
}

// Without a host gh uses its own default. A host with a port is left out only when it equals that
// default; any other host is handed to --hostname as it is.
std::vector<std::string> api_args(const std::optional<std::string>& host) {
    std::vector<std::string> args{"api"};
    // gh's --hostname takes no port; a host with one is reachable only as gh's GH_HOST default.
    if (host && host->find(':') != std::string::npos && *host == default_host())
        return args;
    if (host) {
        args.emplace_back("--hostname");
        args.push_back(*host);
    }
    return args;
}

// An absent host passes and leaves the choice to gh. An empty one, or one that reads as an option,
// must not end up behind --hostname.
Status check_host(const std::optional<std::string>& host) {
    if (host && (host->empty() || host->starts_with('-')))
        return fail("Not a host name: " + *host);
    return ok();
}

// Stricter than check_repo, because here the name becomes part of a REST path instead of the value
// of an option. The empty name has its own message: it means the project could not be found out,
// not that it was misspelt.
Status check_repo_path(std::string_view repo) {
    if (repo.empty())
        return fail("Could not tell the request's project");
    if (!valid_repo_path(repo))
        return fail("Not a repository name: " + std::string(repo));
    return ok();
}

// Older gh releases know no "baseRefOid" field; the base commit is then read from the REST
// answer of the request.
bool lacks_base_field(const Error& error) {
    // Matches the complaint about this one field only, so that other failures, such as a lost
    // connection, are reported at once and not retried.
    return error.message().find("Unknown JSON field: \"baseRefOid\"") != std::string::npos;
}

// Needs `fields` to hold ",baseRefOid" with its leading comma, as DETAIL_FIELDS does: erase throws
// when find comes back with npos. "headRefOid,baseRefOid,url" becomes "headRefOid,url".
std::string without_base(std::string_view fields) {
    std::string out(fields);
    out.erase(out.find(",baseRefOid"), std::string_view(",baseRefOid").size());
    return out;
}

// The REST path takes owner/name alone, so a host in front is split off: "git.local/kiv/app" has
// two slashes and gives the host "git.local" and the path "kiv/app", while "kiv/app" has one and
// stays whole. Without a repository, gh is first asked for the name, which costs one more run.
Result<std::string> base_oid(const tool::Tool& gh, const fs::path& dir, const Repo& repo,
                             std::uint64_t number) {
    std::optional<std::string> host;
    std::string path;
    if (repo) {
        path = *repo;
        if (std::count(path.begin(), path.end(), '/') == 2) {
            host = path.substr(0, path.find('/'));
            path.erase(0, path.find('/') + 1);
        }
    } else {
        path = TRY(repo_name(gh, dir));
    }
    TRY(check_host(host));
    TRY(check_repo_path(path));
    std::vector<std::string> args = api_args(host);
    // gh applies the --jq filter itself, so the output is the bare commit id and not JSON;
    // trimming takes off the line end.
    args.insert(args.end(),
                {"repos/" + path + "/pulls/" + std::to_string(number), "--jq", ".base.sha"});
    std::string output = TRY(gh.run(dir, args));
    return std::string(trim(output));
}

} // namespace

bool valid_repo_path(std::string_view repo) {
    if (repo.empty())
        return false;
    std::size_t start = 0;
    std::size_t segments = 0;
    // The bound is inclusive so that a trailing slash is noticed: for "kiv/" the second round
    // starts at 4, the size of the text, finds an empty segment and rejects the name.
    while (start <= repo.size()) {
        std::size_t slash = repo.find('/', start);
        std::string_view segment =
            repo.substr(start, slash == std::string_view::npos ? repo.npos : slash - start);
        if (segment.empty() || segment == "." || segment == ".." || segment.front() == '-')
            return false;
        for (char c : segment) {
            // Written as ASCII ranges so that the locale has no say, and so that '%', '?' or '#'
            // cannot change the meaning of the REST path.
            bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
            if (!plain)
                return false;
        }
        ++segments;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    // A lone name is refused, but deeper paths pass: "a/b/c" counts 3 segments. Code that needs
    // exactly owner/name has to split a host off first, as base_oid does.
    return segments >= 2;
}

Result<PrList> list_prs(const tool::Tool& gh, const fs::path& dir, const Repo& repo,
                        std::string_view state, std::uint64_t limit) {
    TRY(check_repo(repo));
    std::vector<std::string> args = pr_args("list", repo);
    args.insert(args.end(), {"--state", std::string(state), "--limit", std::to_string(limit),
                             "--json", std::string(LIST_FIELDS)});
    std::string output = TRY(gh.run(dir, args));
    // Output that is no JSON and JSON of another shape get the same context, so the user reads one
    // message with the particular cause behind it.
    Json value = TRY(read_answer(output).context(std::string(NOT_A_LIST)));
    return read_pr_list(value).context(std::string(NOT_A_LIST));
}

// Missing or wrongly typed members become empty text or false, and a value that is no object still
// gives a usable brief: number 12 yields the reference "#12". The number comes from the caller and
// is not compared with the one in `value`.
PrBrief brief(const Json& value, std::uint64_t number) {
    PrBrief out;
    out.reference = "#" + std::to_string(number);
    out.number = number;
    if (!value.is_object())
        return out;
    auto text = [&](const char* key) {
        auto it = value.find(key);
        return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    out.title = text("title");
    out.state = text("state");
    out.reviewDecision = text("reviewDecision");
    auto draft = value.find("isDraft");
    out.isDraft = draft != value.end() && draft->is_boolean() && draft->get<bool>();
    return out;
}

Result<PrBrief> pr_brief(const tool::Tool& gh, const fs::path& dir, const Repo& repo,
                         std::uint64_t number) {
    TRY(check_repo(repo));
    std::vector<std::string> args = pr_args("view", repo);
    args.insert(args.end(), {std::to_string(number), "--json", std::string(BRIEF_FIELDS)});
    std::string output = TRY(gh.run(dir, args));
    Json value = TRY(read_answer(output));
    return brief(value, number);
}

Result<std::optional<PrBrief>> pr_for_branch(const tool::Tool& gh, const fs::path& dir,
                                             const Repo& repo, std::string_view branch) {
    TRY(check_repo(repo));
    // gh would take a branch beginning with '-' for an option; no branch is named so.
    if (branch.empty() || branch.starts_with('-'))
        return std::optional<PrBrief>();
    std::vector<std::string> args = pr_args("list", repo);
    // Only the first entry is read, so a limit of 1 is enough; when a branch heads several open
    // requests, gh's order decides which one is shown.
    args.insert(args.end(), {"--head", std::string(branch), "--state", "open", "--limit", "1",
                             "--json", std::string(BRIEF_FIELDS)});
    std::string output = TRY(gh.run(dir, args));
    Json value = TRY(read_answer(output));
    if (!value.is_array())
        return fail("invalid type: expected a sequence");
    // An empty array is the ordinary answer for a branch without an open request, hence none and
    // not an error.
    if (value.empty() || !value.front().is_object())
        return std::optional<PrBrief>();
    const Json& first = value.front();
    auto number = first.find("number");
    if (number == first.end())
        return std::optional<PrBrief>();
    // Accepts non-negative integers only: 7 is taken, while -1, 1.5 and the text "7" count as no
    // request. The sign is tested before the cast, which would turn -1 into a huge number.
    std::uint64_t n = 0;
    if (number->is_number_unsigned())
        n = number->get<std::uint64_t>();
    else if (number->is_number_integer() && number->get<std::int64_t>() >= 0)
        n = static_cast<std::uint64_t>(number->get<std::int64_t>());
    else
        return std::optional<PrBrief>();
    return std::optional<PrBrief>(brief(first, n));
}

Status checkout_pr(const tool::Tool& gh, const fs::path& dir, const Repo& repo,
                   std::uint64_t number) {
    TRY(check_repo(repo));
    // Kept in a local so that the lock lasts until gh has finished and the function returns. It is
    // taken after the name check, so a bad name fails without waiting for the lock.
    git::WorktreeOperation lock = TRY(git::WorktreeOperation::acquire(dir));
    std::vector<std::string> args = pr_args("checkout", repo);
    args.push_back(std::to_string(number));
    TRY(for_writes(gh).run(dir, args));
    return ok();
}

// The answer depends on the working directory alone. base_oid relies on it when no repository was
// given, and checks the name before building a path from it.
Result<std::string> repo_name(const tool::Tool& gh, const fs::path& dir) {
    std::string output =
        TRY(gh.run(dir, {"repo", "view", "--json", "nameWithOwner", "--jq", ".nameWithOwner"}));
    return std::string(trim(output));
}

// GH_HOST comes before GH_REPO, and a value that is blank after trimming falls through to the next
// source. The answer from either variable is in lower case.
std::string default_host() {
    // env_var yields only valid text; anything else counts as unset.
    if (std::optional<std::string> host = sys::env_var("GH_HOST")) {
        std::string_view trimmed = trim(*host);
        if (!trimmed.empty())
            return ascii_lower(trimmed);
    }
    if (std::optional<std::string> repo = sys::env_var("GH_REPO")) {
        std::string_view rest = trim(*repo);
        if (!rest.empty()) {
            if (std::size_t scheme = rest.find("://"); scheme != std::string_view::npos)
                rest.remove_prefix(scheme + 3);
            // A host is present only when there are more than two pieces: "Git.local/kiv/app" has
            // 3 and gives "git.local", while "kiv/app" has 2 and leads to the public host. The
            // scheme must be gone before this, as its slashes would be counted too.
            std::size_t pieces = 1;
            for (char c : rest)
                pieces += c == '/';
            if (pieces > 2)
                return ascii_lower(rest.substr(0, rest.find('/')));
        }
    }
    return std::string(PUBLIC_HOST);
}

// Each check adds to exactly one of the three groups, and letter case does not matter. No checks
// at all gives none, so that it can be told apart from a summary of zeros.
std::optional<ChecksSummary> summarize_checks(const std::vector<StatusCheck>& checks) {
    if (checks.empty())
        return std::nullopt;
    ChecksSummary summary;
    for (const StatusCheck& check : checks) {
        std::string conclusion = ascii_lower(check.conclusion);
        std::string state = ascii_lower(check.state);
        std::string status = ascii_lower(check.status);
        bool passes = conclusion == "success" || conclusion == "neutral" ||
                      conclusion == "skipped" || state == "success";
        bool waiting = status == "pending" || status == "in_progress" || status == "queued" ||
                       state == "pending" || state == "expected";
        // When both hold, passing wins: the conclusion "skipped" with the status "queued" counts
        // as passing. The conclusion "failure" with the status "queued" is still pending.
        if (waiting || passes) {
            ++(passes ? summary.passing : summary.pending);
        } else if (conclusion.empty() && state.empty()) {
            // Neither a conclusion nor a state has been given yet, so there is no result to call a
            // failure.
            ++summary.pending;
        } else {
            // Whatever is left has a result that is not among the accepted words, such as
            // "failure" or "cancelled"; an unknown word also lands here and so stays visible.
            // Label and link each fall back to the second field when the first is empty.
            summary.failing.emplace_back(check.name.empty() ? check.context : check.name,
                                         check.detailsUrl.empty() ? check.targetUrl
                                                                  : check.detailsUrl);
        }
    }
    return summary;
}

// Asks for everything in one run. Only when gh refuses baseRefOid does it ask again without that
// field and fetch the base through REST: three runs with a repository, four without, as base_oid
// then has to ask for the name.
Result<PrDetail> pr_detail(const tool::Tool& gh, const fs::path& dir, const Repo& repo,
                           std::uint64_t number) {
    TRY(check_repo(repo));
    std::vector<std::string> args = pr_args("view", repo);
    args.insert(args.end(), {std::to_string(number), "--json", std::string(DETAIL_FIELDS)});
    Result<std::string> output = gh.run(dir, args);
    if (!output && lacks_base_field(output.error())) {
        // The field list has to stay the last argument, because the retry replaces whatever is at
        // the back.
        args.back() = without_base(DETAIL_FIELDS);
        std::string older = TRY(gh.run(dir, args));
        PrDetail detail = TRY(read_pr_detail(TRY(read_answer(older))));
        detail.baseRefOid = TRY(base_oid(gh, dir, repo, number));
        return detail;
    }
    if (!output)
        return fail(output.error());
    Json value = TRY(read_answer(*output));
    return read_pr_detail(value);
}

// The diff is passed on without trimming, since white space at its end can belong to the patch.
Result<std::string> pr_diff(const tool::Tool& gh, const fs::path& dir, const Repo& repo,
                            std::uint64_t number) {
    TRY(check_repo(repo));
    std::vector<std::string> args = pr_args("diff", repo);
    args.push_back(std::to_string(number));
    return gh.run(dir, args);
}

Result<std::pair<std::string, std::string>> pr_refs(const tool::Tool& gh, const fs::path& dir,
                                                    const Repo& repo, std::uint64_t number) {
    TRY(check_repo(repo));
    std::vector<std::string> args = pr_args("view", repo);
    args.insert(args.end(), {std::to_string(number), "--json", "headRefOid,baseRefOid"});
    Result<std::string> output = gh.run(dir, args);
    // The same fallback as in pr_detail; without the base, the list shrinks to one field.
    if (!output && lacks_base_field(output.error())) {
        args.back() = "headRefOid";
        std::string older = TRY(gh.run(dir, args));
        Refs refs = TRY(read_refs(TRY(read_answer(older))));
        refs.baseRefOid = TRY(base_oid(gh, dir, repo, number));
        return std::pair(std::move(refs.headRefOid), std::move(refs.baseRefOid));
    }
    if (!output)
        return fail(output.error());
    Json value = TRY(read_answer(*output));
    Refs refs = TRY(read_refs(value));
    return std::pair(std::move(refs.headRefOid), std::move(refs.baseRefOid));
}

Result<std::vector<ReviewComment>> review_comments(const tool::Tool& gh, const fs::path& dir,
                                                   const std::optional<std::string>& host,
                                                   std::string_view repo, std::uint64_t number) {
    TRY(check_host(host));
    TRY(check_repo_path(repo));
    const std::string path = "repos/" + std::string(repo) + "/pulls/" + std::to_string(number) +
                             "/comments?per_page=100";
    std::vector<std::string> args = api_args(host);
    // --slurp gathers the pages that --paginate fetches into one outer array. It must stay second
    // from the end, with the path behind it, because the fallback removes it by that position.
    args.insert(args.end(), {"--paginate", "--slurp", path});
    Result<std::string> output = gh.run(dir, args);
    if (!output && output.error().message().find("unknown flag: --slurp") != std::string::npos) {
        // A gh without --slurp prints the pages one after another: read them in turn.
        args.erase(args.end() - 2);
        std::string pages = TRY(gh.run(dir, args));
        return read_review_comment_pages_in_turn(pages);
    }
    if (!output)
        return fail(output.error());
    Result<Json> value = read_answer(*output);
    if (value) {
        // Tries an array of pages first and a flat array of comments second. When neither fits,
        // the error of the flat reading is the one returned.
        if (Result<std::vector<ReviewComment>> pages = read_review_comment_pages(*value))
            return pages;
        return read_review_comments(*value);
    }
    return fail(value.error());
}

// Holds the drafts that start a thread on a line; replies are skipped because submit_review posts
// them one by one afterwards. The ordered JSON type keeps members in the order they are set here,
// so equal submissions give equal text.
std::string review_payload(const Submission& submission) {
    nlohmann::ordered_json comments = nlohmann::ordered_json::array();
    for (const DraftComment& draft : submission.drafts) {
        if (draft.reply_to)
            continue;
        nlohmann::ordered_json comment;
        comment["path"] = draft.path;
        comment["line"] = draft.line;
        comment["side"] = draft.side;
        comment["body"] = draft.body;
        comments.push_back(std::move(comment));
    }
    nlohmann::ordered_json review;
    review["commit_id"] = submission.head;
    review["event"] = submission.event;
    review["body"] = submission.body;
    review["comments"] = std::move(comments);
    // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
    // would throw.
    return review.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Posts the review with its line comments in one call, then the replies in draft order. Results
// are tracked as indexes into submission.drafts: for line, reply, line, reply, the review covers 0
// and 2; if reply 1 succeeds and reply 3 fails, the error carries 0, 2, 1, which leaves 3 unsent.
std::expected<void, Partial> submit_review(const tool::Tool& gh, const fs::path& dir,
                                           const std::optional<std::string>& host,
                                           std::string_view repo, const Submission& submission) {
    if (Status checked = check_host(host); !checked)
        return std::unexpected(Partial(checked.error()));
    if (Status checked = check_repo_path(repo); !checked)
        return std::unexpected(Partial(checked.error()));
    const bool comment_only = submission.event == "COMMENT";
    std::vector<std::size_t> line_comments;
    for (std::size_t i = 0; i < submission.drafts.size(); ++i)
        if (!submission.drafts[i].reply_to)
            line_comments.push_back(i);
    // Only a plain comment can be empty in this sense; another event says something by itself and
    // is posted without text or drafts.
    if (comment_only && submission.body.empty() && submission.drafts.empty())
        return std::unexpected(Partial(Error(std::string(EMPTY_REVIEW))));
    const tool::Tool writer = for_writes(gh);
    const std::string pulls =
        "repos/" + std::string(repo) + "/pulls/" + std::to_string(submission.number);
    // A plain comment made of replies alone needs no review object, so the first post is left out
    // and the replies go straight to their threads.
    const bool skip_review = comment_only && submission.body.empty() && line_comments.empty();
    if (!skip_review) {
        std::vector<std::string> args = api_args(host);
        // "--input -" makes gh read the request body from standard input, where the payload is
        // passed, so long texts never appear on the command line.
        args.insert(args.end(), {"-X", "POST", pulls + "/reviews", "--input", "-"});
        if (Result<std::string> posted = writer.run(dir, args, review_payload(submission)); !posted)
            return std::unexpected(Partial(posted.error()));
    } else {
        line_comments.clear();
    }
    // The line drafts travelled together in the review, so they count as sent before the first
    // reply is tried. The empty error is filled in only if a reply fails.
    Partial progress(std::move(line_comments), Error(""), true, !comment_only);
    for (std::size_t i = 0; i < submission.drafts.size(); ++i) {
        const DraftComment& draft = submission.drafts[i];
        if (!draft.reply_to)
            continue;
        nlohmann::ordered_json payload;
        payload["body"] = draft.body;
        std::vector<std::string> args = api_args(host);
        args.insert(args.end(),
                    {"-X", "POST",
                     pulls + "/comments/" + std::to_string(*draft.reply_to) + "/replies", "--input",
                     "-"});
        Result<std::string> posted = writer.run(
            dir, args, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        if (!posted) {
            // Stops at the first failed reply; the drafts after it are not tried and so are not
            // listed as sent.
            progress.error = posted.error();
            return std::unexpected(std::move(progress));
        }
        progress.sent.push_back(i);
    }
    return {};
}

} // namespace kiv::requests::gh
