/*
 * Turns JSON text into typed request records, checking the type of each listed field. Text goes
 * through parse_json, and the resulting value through a public reader into read, which picks a
 * read_value overload for the record. That overload walks its keys with Fields, which calls
 * read_value again for each member, so nested records and lists are handled by recursion. The
 * first error ends the read and is returned, except in read_pr_list, which drops the bad row and
 * carries on. Keys that a record does not list are ignored.
 */
#include "requests/records.h"

#include "base/json.h"
#include "sys/log.h"

namespace kiv::review::gh {

namespace {

// Scalars are shown with their value, while arrays and objects are only named, which keeps a large
// payload out of the error text. The number 3 becomes "integer `3`"; a string gets its quotes from
// dump().
std::string kind_of(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
        return "integer `" + value.dump() + "`";
    case Json::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
        return "string " + value.dump();
    case Json::value_t::array:
        return "a sequence";
    case Json::value_t::object:
        return "a map";
    default:
        return "a value";
    }
}

// Returning std::unexpected lets the same helper serve functions that return a Status and those
// that return a Result. A null where text is needed reads "invalid type: null, expected a string".
std::unexpected<Error> type_error(const Json& value, std::string_view expected) {
    return fail("invalid type: " + kind_of(value) + ", expected " + std::string(expected));
}

// Null is an error here, not an empty string. A member that may be null has to be a std::optional.
Status read_value(const Json& value, std::string& out) {
    if (!value.is_string())
        return type_error(value, "a string");
    out = value.get<std::string>();
    return ok();
}

// The JSON library stores a parsed non-negative integer as unsigned, but a value built in code
// from a signed int keeps the signed type, so a signed 7 is accepted as 7. A value of -1 fails,
// and so does 5.0, because floating point numbers are not converted.
Status read_value(const Json& value, std::uint64_t& out) {
    if (!value.is_number_unsigned()) {
        if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
            out = static_cast<std::uint64_t>(value.get<std::int64_t>());
            return ok();
        }
        return type_error(value, "u64");
    }
    out = value.get<std::uint64_t>();
    return ok();
}

Status read_value(const Json& value, bool& out) {
    if (!value.is_boolean())
        return type_error(value, "a boolean");
    out = value.get<bool>();
    return ok();
}

// Null clears the optional, and anything else must be a valid T. The value is read into a local
// first, so a failure leaves the target as it was. A key that is absent never gets here, since
// Fields skips it.
template <class T> Status read_value(const Json& value, std::optional<T>& out) {
    if (value.is_null()) {
        out.reset();
        return ok();
    }
    T inner{};
    TRY(read_value(value, inner));
    out = std::move(inner);
    return ok();
}

template <class T> Status read_value(const Json& value, std::vector<T>& out);

// The vector and Fields templates below call read_value for types they learn only when used, so
// the record overloads are declared ahead of them. Add a new record type here as well.
Status read_value(const Json& value, Author& out);
Status read_value(const Json& value, Label& out);
Status read_value(const Json& value, StatusCheck& out);
Status read_value(const Json& value, PrFile& out);
Status read_value(const Json& value, ReviewSummary& out);
Status read_value(const Json& value, IssueComment& out);
Status read_value(const Json& value, ReviewComment& out);
Status read_value(const Json& value, PrSummary& out);
Status read_value(const Json& value, PrDetail& out);
Status read_value(const Json& value, Refs& out);

// One bad element fails the whole list. Elements collect in a local vector and replace the target
// only after the last one succeeds, in their original order. An empty array gives an empty vector,
// while null is an error.
template <class T> Status read_value(const Json& value, std::vector<T>& out) {
    if (!value.is_array())
        return type_error(value, "a sequence");
    std::vector<T> items;
    items.reserve(value.size());
    for (const Json& element : value) {
        // The braces value-initialise the item, so a field that the element lacks holds a default
        // and not an indeterminate value.
        T item{};
        TRY(read_value(element, item));
        items.push_back(std::move(item));
    }
    out = std::move(items);
    return ok();
}

// Reads the listed fields of one object in declared order: a missing required key fails with
// its name, the first wrongly typed value fails the whole record.
class Fields {
public:
    // Only a reference is kept, so the JSON object must outlive the chain of calls. Call
    // need_object first: find() on a value that is not an object just finds nothing, and the error
    // would then name a missing field instead of the wrong type.
    Fields(const Json& object) : object_(object) {}

    template <class T> Fields& req(const char* key, T& out) { return take(key, out, true); }
    template <class T> Fields& opt(const char* key, T& out) { return take(key, out, false); }
    // Moves the status out, so call it once, at the end of the chain.
    Status status() { return std::move(status_); }

private:
    // After a failure the remaining calls do nothing, so the error reported is the first in the
    // order the keys are listed, not in the order of the JSON. Members read before the failure
    // stay filled in.
    template <class T> Fields& take(const char* key, T& out, bool required) {
        if (!status_)
            return *this;
        auto it = object_.find(key);
        if (it == object_.end()) {
            if (required)
                status_ = fail(std::string("missing field `") + key + "`");
            return *this;
        }
        // Optional means that the key may be absent, not that its value may be null. A null for a
        // plain string still fails, even through opt().
        status_ = read_value(*it, out);
        return *this;
    }

    const Json& object_;
    Status status_;
};

Status need_object(const Json& value, std::string_view record) {
    if (!value.is_object())
        return type_error(value, "struct " + std::string(record));
    return ok();
}

// Errors from nested records carry no path: a request whose author lacks a login reports just
// "missing field `login`".
Status read_value(const Json& value, Author& out) {
    TRY(need_object(value, "Author"));
    return Fields(value).req("login", out.login).status();
}

Status read_value(const Json& value, Label& out) {
    TRY(need_object(value, "Label"));
    return Fields(value).req("name", out.name).opt("color", out.color).status();
}

// A rollup mixes check runs with commit statuses, which use different keys, so none is required
// and even an empty object is accepted.
Status read_value(const Json& value, StatusCheck& out) {
    TRY(need_object(value, "StatusCheck"));
    return Fields(value)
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
    return Fields(value)
        .req("path", out.path)
        .opt("additions", out.additions)
        .opt("deletions", out.deletions)
        .status();
}

Status read_value(const Json& value, ReviewSummary& out) {
    TRY(need_object(value, "ReviewSummary"));
    return Fields(value)
        .opt("author", out.author)
        .opt("state", out.state)
        .opt("body", out.body)
        .opt("submittedAt", out.submittedAt)
        .status();
}

Status read_value(const Json& value, IssueComment& out) {
    TRY(need_object(value, "IssueComment"));
    return Fields(value)
        .opt("author", out.author)
        .opt("body", out.body)
        .opt("createdAt", out.createdAt)
        .status();
}

// Only the number and the title must be present. Any other key may be absent and then leaves the
// member at its default, but a wrongly typed value still fails the row.
Status read_value(const Json& value, PrSummary& out) {
    TRY(need_object(value, "PrSummary"));
    return Fields(value)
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

// Files, reviews, comments, labels and checks are read strictly: one malformed entry in any of
// them fails the whole detail, with no skipping as in read_pr_list.
Status read_value(const Json& value, PrDetail& out) {
    TRY(need_object(value, "PrDetail"));
    return Fields(value)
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

// These keys use snake case, unlike the camel case of most other records, and must match the JSON
// exactly. A misspelt optional key raises no error; its member just keeps the default.
Status read_value(const Json& value, ReviewComment& out) {
    TRY(need_object(value, "ReviewComment"));
    return Fields(value)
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
    return Fields(value)
        .opt("headRefOid", out.headRefOid)
        .opt("baseRefOid", out.baseRefOid)
        .status();
}

// A record that was half filled when an error occurred is dropped here, so callers get either a
// complete value or the error.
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
        // The message `key "id" is given twice` has 23 characters; taking off the 5 of the prefix
        // and the 16 of the suffix leaves the 2 of "id", giving "duplicate field `id`". Errors of
        // another form pass through unchanged, so rewording the shared reader's message would end
        // this translation without failing.
        constexpr std::string_view prefix = "key \"", suffix = "\" is given twice";
        if (message.starts_with(prefix) && message.ends_with(suffix))
            return fail(
                "duplicate field `" +
                message.substr(prefix.size(), message.size() - prefix.size() - suffix.size()) +
                "`");
    }
    return value;
}

// The templates above are local to this file, so each record type gets a plain function that other
// code can call.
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
// All or nothing: one unreadable request loses the list. Use read_pr_list where the remaining rows
// should survive.
Result<std::vector<PrSummary>> read_pr_summaries(const Json& value) {
    return read<std::vector<PrSummary>>(value);
}
// Reads row by row, so three requests of which the second has no title give two rows and a skipped
// count of one. A value that is not an array still fails as a whole.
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
        // The count lets a caller tell a shortened list from a complete one.
        ++out.skipped;
        sys::logger("kiv::review::gh")
            ->warn("Skipped a request that could not be read: {}", row.error().alternate());
    }
    return out;
}

Result<std::vector<ReviewComment>> read_review_comments(const Json& value) {
    return read<std::vector<ReviewComment>>(value);
}

// Expects an array of pages, each an array of comments, and joins them in order: [[a, b], [c]]
// becomes a, b, c. An empty page adds nothing. A flat array of comments fails, because each page
// must itself be a sequence.
Result<std::vector<ReviewComment>> read_review_comment_pages(const Json& value) {
    std::vector<std::vector<ReviewComment>> pages =
        TRY(read<std::vector<std::vector<ReviewComment>>>(value));
    std::vector<ReviewComment> all;
    for (std::vector<ReviewComment>& page : pages)
        for (ReviewComment& comment : page)
            all.push_back(std::move(comment));
    return all;
}

} // namespace kiv::review::gh
