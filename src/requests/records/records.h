// The pull and merge request records: one shape for both code hosts, with the field names and
// JSON keys of the gh tool, and their strict JSON readers.
#pragma once

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::requests::glab {

// The three commit ids that pin one GitLab diff: base, start, head.
struct DiffRefs {
    std::string base, start, head;
    friend bool operator==(const DiffRefs&, const DiffRefs&) = default;
};

} // namespace kiv::requests::glab

namespace kiv::requests::gh {

using Json = nlohmann::json;

// Who wrote a request, a review or a comment (GitLab: the user name).
struct Author {
    std::string login;
    friend bool operator==(const Author&, const Author&) = default;
};

// One label of a request.
struct Label {
    std::string name;
    std::string color;
    friend bool operator==(const Label&, const Label&) = default;
};

// One check run or commit status context of a request's head.
struct StatusCheck {
    std::string name;
    std::string context;
    std::string state;
    std::string conclusion;
    std::string status;
    std::string detailsUrl;
    std::string targetUrl;
    friend bool operator==(const StatusCheck&, const StatusCheck&) = default;
};

// One changed file of a request.
struct PrFile {
    std::string path;
    std::uint64_t additions = 0;
    std::uint64_t deletions = 0;
    friend bool operator==(const PrFile&, const PrFile&) = default;
};

// One submitted review.
struct ReviewSummary {
    Author author;
    std::string state;
    std::string body;
    std::string submittedAt;
    friend bool operator==(const ReviewSummary&, const ReviewSummary&) = default;
};

// One conversation comment, not tied to a line.
struct IssueComment {
    Author author;
    std::string body;
    std::string createdAt;
    friend bool operator==(const IssueComment&, const IssueComment&) = default;
};

// One request of a list.
struct PrSummary {
    std::uint64_t number = 0;
    std::string title;
    Author author;
    std::string headRefName;
    std::string baseRefName;
    std::string updatedAt;
    bool isDraft = false;
    std::string reviewDecision;
    std::uint64_t additions = 0;
    std::uint64_t deletions = 0;
    std::uint64_t changedFiles = 0;
    std::string url;
    std::string state;
    std::vector<Label> labels;
    std::vector<StatusCheck> statusCheckRollup;
    friend bool operator==(const PrSummary&, const PrSummary&) = default;
};

// One request in full, for the header and side panels of a review.
struct PrDetail {
    std::uint64_t number = 0;
    std::string title;
    std::string body;
    Author author;
    std::string headRefName;
    std::string baseRefName;
    std::string headRefOid;
    std::string baseRefOid;
    std::string start_sha; // GitLab's start commit; gh never sends it
    std::string url;
    std::string state;
    bool isDraft = false;
    std::string reviewDecision;
    std::vector<PrFile> files;
    std::vector<ReviewSummary> reviews;
    std::vector<IssueComment> comments;
    std::string mergeable;
    std::vector<StatusCheck> statusCheckRollup;
    std::vector<Label> labels;
    std::uint64_t additions = 0;
    std::uint64_t deletions = 0;
    std::uint64_t changedFiles = 0;
    std::string updatedAt;
    friend bool operator==(const PrDetail&, const PrDetail&) = default;
};

// One inline review comment (REST keys).
struct ReviewComment {
    std::uint64_t id = 0;
    std::string path;
    std::optional<std::uint64_t> line;
    std::optional<std::uint64_t> original_line;
    std::optional<std::uint64_t> start_line;
    std::optional<std::string> side;
    std::string body;
    Author user;
    std::string created_at;
    std::optional<std::uint64_t> in_reply_to_id;
    std::string diff_hunk;
    std::string html_url;
    // The GitLab discussion id; empty for GitHub.
    std::string thread;
    // Never read from JSON: a GitLab note's position ids, and what loading decides.
    std::optional<glab::DiffRefs> diff_refs;
    bool outdated = false;
    friend bool operator==(const ReviewComment&, const ReviewComment&) = default;
};

// The two commit ids of a request (`pr_refs` names the operation that reads them).
struct Refs {
    std::string headRefOid;
    std::string baseRefOid;
    friend bool operator==(const Refs&, const Refs&) = default;
};

// The short state of one request, shown beside request references.
struct PrBrief {
    std::string reference; // "#12" or "!12"
    std::string title;
    std::string state;
    std::string reviewDecision;
    std::uint64_t number = 0;
    bool isDraft = false;
    friend bool operator==(const PrBrief&, const PrBrief&) = default;
};

// The counts of a request's checks.
struct ChecksSummary {
    std::vector<std::pair<std::string, std::string>> failing; // (label, link)
    std::size_t passing = 0;
    std::size_t pending = 0;
    friend bool operator==(const ChecksSummary&, const ChecksSummary&) = default;
};

// One comment written in the review view and not yet sent.
struct DraftComment {
    std::string path;
    std::string old_path;
    std::string side;
    std::uint64_t line = 0;
    std::optional<std::uint64_t> other_line;
    std::optional<std::uint64_t> reply_to;
    std::string body;
    friend bool operator==(const DraftComment&, const DraftComment&) = default;
};

// A review handed to either code host.
struct Submission {
    std::uint64_t number = 0;
    std::string head;
    std::string base;
    std::string start;
    std::string event; // "APPROVE", "REQUEST_CHANGES" or "COMMENT"
    std::string body;
    std::vector<DraftComment> drafts;
};

// A submission that did not finish: which drafts reached the host, and how far the review got.
struct Partial {
    std::vector<std::size_t> sent;
    Error error{""};
    bool review_done = false;
    bool decision_sent = false;

    Partial() = default;
    // Nothing was sent.
    Partial(Error cause) : error(std::move(cause)) {}
    Partial(std::vector<std::size_t> sent_drafts, Error cause, bool review, bool decision)
        : sent(std::move(sent_drafts)), error(std::move(cause)), review_done(review),
          decision_sent(decision) {}
    const std::string& message() const { return error.message(); }
};

// How deep an answer of gh or glab may nest its arrays and objects. Their deepest real answers
// (GraphQL nodes inside connections inside a project) stay near ten levels; a hundred and
// twenty-eight leaves room for any query while keeping every copy and walk of a value shallow.
inline constexpr std::size_t JSON_DEPTH_LIMIT = 128;

// One listing of requests: the rows in the host's order, and how many records of the answer could
// not be read (each skipped and logged, so that one bad record hides no other).
struct PrList {
    std::vector<PrSummary> rows;
    std::size_t skipped = 0;
    friend bool operator==(const PrList&, const PrList&) = default;
};

// Parses one JSON value with nothing but whitespace around it; a key twice in one object fails
// with "duplicate field `key`", nesting past JSON_DEPTH_LIMIT with "nested deeper than 128
// levels".
Result<Json> parse_json(std::string_view text);

// Record readers: strict types, required keys checked in declared order, unknown keys skipped.
Result<Author> read_author(const Json& value);
Result<Label> read_label(const Json& value);
Result<StatusCheck> read_status_check(const Json& value);
Result<PrFile> read_pr_file(const Json& value);
Result<ReviewSummary> read_review_summary(const Json& value);
Result<IssueComment> read_issue_comment(const Json& value);
Result<PrSummary> read_pr_summary(const Json& value);
Result<PrDetail> read_pr_detail(const Json& value);
Result<ReviewComment> read_review_comment(const Json& value);
Result<Refs> read_refs(const Json& value);
Result<std::vector<PrSummary>> read_pr_summaries(const Json& value);
// An array of requests, each element read as a PrSummary; an element that cannot be read is
// skipped, counted and logged. Only a value that is not an array fails.
Result<PrList> read_pr_list(const Json& value);
Result<std::vector<ReviewComment>> read_review_comments(const Json& value);
// An array of pages, each an array of comments, joined in page order.
Result<std::vector<ReviewComment>> read_review_comment_pages(const Json& value);
// Pages written one after another (arrays of comments, as a gh without --slurp prints them),
// joined in page order; each page is read as parse_json reads, with its places counted from
// the start of `text`.
Result<std::vector<ReviewComment>> read_review_comment_pages_in_turn(std::string_view text);

} // namespace kiv::requests::gh
