#include "requests/records/records.h"

#include "base/json.h"
#include "base/json_fields.h"
#include "sys/log.h"

namespace kiv::requests::gh {

using json_fields::Fields;
using json_fields::read_value;
using json_fields::type_error;

namespace {

Status need_object(const Json& value, std::string_view record) {
    if (!value.is_object())
        return type_error(value, "struct " + std::string(record));
    return ok();
}

} // namespace

// The record readers live in this namespace, not an unnamed one: the shared field readers find
// them by argument-dependent lookup.
Status read_value(const Json& value, Author& out) {
    TRY(need_object(value, "Author"));
    return Fields<Json>(value).req("login", out.login).status();
}

Status read_value(const Json& value, Label& out) {
    TRY(need_object(value, "Label"));
    return Fields<Json>(value).req("name", out.name).opt("color", out.color).status();
}

Status read_value(const Json& value, StatusCheck& out) {
    TRY(need_object(value, "StatusCheck"));
    return Fields<Json>(value)
        .opt("name", out.name)
        .opt("context", out.context)
        .opt("state", out.state)
        .opt("conclusion", out.conclusion)
        .opt("status", out.status)
        .opt("detailsUrl", out.detailsUrl)
        .opt("targetUrl", out.targetUrl)
        .status();
}

Status read_value(const Json& value, PrFile& out) {
    TRY(need_object(value, "PrFile"));
    return Fields<Json>(value)
        .req("path", out.path)
        .opt("additions", out.additions)
        .opt("deletions", out.deletions)
        .status();
}

Status read_value(const Json& value, ReviewSummary& out) {
    TRY(need_object(value, "ReviewSummary"));
    return Fields<Json>(value)
        .opt("author", out.author)
        .opt("state", out.state)
        .opt("body", out.body)
        .opt("submittedAt", out.submittedAt)
        .status();
}

Status read_value(const Json& value, IssueComment& out) {
    TRY(need_object(value, "IssueComment"));
    return Fields<Json>(value)
        .opt("author", out.author)
        .opt("body", out.body)
        .opt("createdAt", out.createdAt)
        .status();
}

Status read_value(const Json& value, PrSummary& out) {
    TRY(need_object(value, "PrSummary"));
    return Fields<Json>(value)
        .req("number", out.number)
        .req("title", out.title)
        .opt("author", out.author)
        .opt("headRefName", out.headRefName)
        .opt("baseRefName", out.baseRefName)
        .opt("updatedAt", out.updatedAt)
        .opt("isDraft", out.isDraft)
        .opt("reviewDecision", out.reviewDecision)
        .opt("additions", out.additions)
        .opt("deletions", out.deletions)
        .opt("changedFiles", out.changedFiles)
        .opt("url", out.url)
        .opt("state", out.state)
        .opt("labels", out.labels)
        .opt("statusCheckRollup", out.statusCheckRollup)
        .status();
}

Status read_value(const Json& value, PrDetail& out) {
    TRY(need_object(value, "PrDetail"));
    return Fields<Json>(value)
        .req("number", out.number)
        .req("title", out.title)
        .opt("body", out.body)
        .opt("author", out.author)
        .opt("headRefName", out.headRefName)
        .opt("baseRefName", out.baseRefName)
        .opt("headRefOid", out.headRefOid)
        .opt("baseRefOid", out.baseRefOid)
        .opt("start_sha", out.start_sha)
        .opt("url", out.url)
        .opt("state", out.state)
        .opt("isDraft", out.isDraft)
        .opt("reviewDecision", out.reviewDecision)
        .opt("files", out.files)
        .opt("reviews", out.reviews)
        .opt("comments", out.comments)
        .opt("mergeable", out.mergeable)
        .opt("statusCheckRollup", out.statusCheckRollup)
        .opt("labels", out.labels)
        .opt("additions", out.additions)
        .opt("deletions", out.deletions)
        .opt("changedFiles", out.changedFiles)
        .opt("updatedAt", out.updatedAt)
        .status();
}

Status read_value(const Json& value, ReviewComment& out) {
    TRY(need_object(value, "ReviewComment"));
    return Fields<Json>(value)
        .req("id", out.id)
        .opt("path", out.path)
        .opt("line", out.line)
        .opt("original_line", out.original_line)
        .opt("start_line", out.start_line)
        .opt("side", out.side)
        .opt("body", out.body)
        .opt("user", out.user)
        .opt("created_at", out.created_at)
        .opt("in_reply_to_id", out.in_reply_to_id)
        .opt("diff_hunk", out.diff_hunk)
        .opt("html_url", out.html_url)
        .opt("thread", out.thread)
        .status();
}

Status read_value(const Json& value, Refs& out) {
    TRY(need_object(value, "Refs"));
    return Fields<Json>(value)
        .opt("headRefOid", out.headRefOid)
        .opt("baseRefOid", out.baseRefOid)
        .status();
}

namespace {

template <class T> Result<T> read(const Json& value) {
    T out{};
    TRY(read_value(value, out));
    return out;
}

} // namespace

Result<Json> parse_json(std::string_view text) {
    Result<Json> value = parse_json_unique_keys(text, JSON_DEPTH_LIMIT);
    if (!value) {
        // The shared reader names a repeated key its own way; records name it as a field.
        const std::string& message = value.error().message();
        constexpr std::string_view prefix = "key \"", suffix = "\" is given twice";
        if (message.starts_with(prefix) && message.ends_with(suffix))
            return fail(
                "duplicate field `" +
                message.substr(prefix.size(), message.size() - prefix.size() - suffix.size()) +
                "`");
    }
    return value;
}

Result<Author> read_author(const Json& value) {
    return read<Author>(value);
}
Result<Label> read_label(const Json& value) {
    return read<Label>(value);
}
Result<StatusCheck> read_status_check(const Json& value) {
    return read<StatusCheck>(value);
}
Result<PrFile> read_pr_file(const Json& value) {
    return read<PrFile>(value);
}
Result<ReviewSummary> read_review_summary(const Json& value) {
    return read<ReviewSummary>(value);
}
Result<IssueComment> read_issue_comment(const Json& value) {
    return read<IssueComment>(value);
}
Result<PrSummary> read_pr_summary(const Json& value) {
    return read<PrSummary>(value);
}
Result<PrDetail> read_pr_detail(const Json& value) {
    return read<PrDetail>(value);
}
Result<ReviewComment> read_review_comment(const Json& value) {
    return read<ReviewComment>(value);
}
Result<Refs> read_refs(const Json& value) {
    return read<Refs>(value);
}
Result<std::vector<PrSummary>> read_pr_summaries(const Json& value) {
    return read<std::vector<PrSummary>>(value);
}
Result<PrList> read_pr_list(const Json& value) {
    if (!value.is_array())
        return type_error(value, "a sequence");
    PrList out;
    out.rows.reserve(value.size());
    for (const Json& element : value) {
        Result<PrSummary> row = read<PrSummary>(element);
        if (row) {
            out.rows.push_back(std::move(*row));
            continue;
        }
        ++out.skipped;
        sys::logger("kiv::requests::gh")
            ->warn("Skipped a request that could not be read: {}", row.error().alternate());
    }
    return out;
}

Result<std::vector<ReviewComment>> read_review_comments(const Json& value) {
    return read<std::vector<ReviewComment>>(value);
}

Result<std::vector<ReviewComment>> read_review_comment_pages(const Json& value) {
    std::vector<std::vector<ReviewComment>> pages =
        TRY(read<std::vector<std::vector<ReviewComment>>>(value));
    std::vector<ReviewComment> all;
    for (std::vector<ReviewComment>& page : pages)
        for (ReviewComment& comment : page)
            all.push_back(std::move(comment));
    return all;
}

} // namespace kiv::requests::gh
