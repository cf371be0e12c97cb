#include "requests/records/records.h"

#include "base/json.h"
#include "base/json_fields.h"
#include "sys/log.h"

#include <iterator>

namespace kiv::requests::gh {

using json_fields::read_value;
using json_fields::type_error;

namespace {

// What parsing notes in each object, under a key no parsed text can hold (a lone 0xFF byte is
// never UTF-8): where the object ended, where each member's value ended, and the members given
// twice. Readers look at it only for the keys they read, so a key twice inside a skipped value
// is never an error.
const std::string NOTES = "\xff";

struct Place {
    std::size_t line = 1, column = 0;
};
// Where the reader stands, and where it stood one character before: a number ends only at the
// character after it, which the reader takes and then gives back.
struct Places {
    Place now, before;
};

Json at_place(const Place& place) {
    return Json::array({place.line, place.column});
}

std::string suffix(const Json& place) {
    return " at line " + std::to_string(place[0].get<std::size_t>()) + " column " +
           std::to_string(place[1].get<std::size_t>());
}

bool placed(const Error& error) {
    const std::string& message = error.message();
    const std::size_t at = message.rfind(" at line ");
    return at != std::string::npos && message.find(" column ", at) != std::string::npos;
}

// The object's notes, or null.
const Json* notes_of(const Json& object) {
    auto it = object.find(NOTES);
    return it == object.end() ? nullptr : &*it;
}

// The message of `error` with the place of `place` (a [line, column] pair) after it, unless it
// names a place already (an inner record's).
Error with_place(Error error, const Json* place) {
    if (!place || error.chain().size() != 1 || placed(error))
        return error;
    return Error(error.message() + suffix(*place));
}

// Reads the listed fields of one record object in declared order, as json_fields::Fields does,
// and also fails on a listed key given twice; every failure names where reading stopped.
class Fields {
public:
    explicit Fields(const Json& object) : object_(object), notes_(notes_of(object)) {}

    template <class T> Fields& req(std::string_view key, T& out) { return take(key, out, true); }
    template <class T> Fields& opt(std::string_view key, T& out) { return take(key, out, false); }
    Status status() { return std::move(status_); }

private:
    const Json* note(std::string_view part, std::string_view key) const {
        if (!notes_)
            return nullptr;
        auto members = notes_->find(part);
        if (members == notes_->end())
            return nullptr;
        auto found = members->find(key);
        return found == members->end() ? nullptr : &*found;
    }
    // Where the `index`th element of the array under `key` ended.
    const Json* item(std::string_view key, std::size_t index) const {
        const Json* items = note("items", key);
        return items && index < items->size() ? &(*items)[index] : nullptr;
    }
    const Json* end() const {
        if (!notes_)
            return nullptr;
        auto found = notes_->find("end");
        return found == notes_->end() ? nullptr : &*found;
    }

    template <class T> Fields& take(std::string_view key, T& out, bool required) {
        if (!status_)
            return *this;
        if (const Json* twice = note("twice", key)) {
            status_ = std::unexpected(
                with_place(Error("duplicate field `" + std::string(key) + "`"), twice));
            return *this;
        }
        auto it = object_.find(key);
        if (it == object_.end()) {
            if (required)
                status_ =
                    std::unexpected(with_place(json_fields::missing_field(key).error(), end()));
            return *this;
        }
        status_ = read_member(key, *it, out);
        if (!status_)
            status_ = std::unexpected(with_place(std::move(status_).error(), note("at", key)));
        return *this;
    }

    template <class T> Status read_member(std::string_view, const Json& value, T& out) {
        return read_value(value, out);
    }
    // An array's elements, so that a wrong one is placed where it stands, not at the array's end.
    template <class T>
    Status read_member(std::string_view key, const Json& value, std::vector<T>& out) {
        if (!value.is_array())
            return read_value(value, out);
        std::vector<T> items;
        items.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            T element{};
            if (Status read = read_value(value[i], element); !read)
                return std::unexpected(with_place(std::move(read).error(), item(key, i)));
            items.push_back(std::move(element));
        }
        out = std::move(items);
        return ok();
    }

    const Json& object_;
    const Json* notes_;
    Status status_;
};

Status need_object(const Json& value, std::string_view record) {
    if (!value.is_object())
        return type_error(value, "struct " + std::string(record));
    return ok();
}

// A character iterator that counts the lines and columns the JSON reader has taken.
class Counting {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    Counting(const char* at, Places* places) : at_(at), places_(places) {}
    reference operator*() const { return *at_; }
    Counting& operator++() {
        Place& now = places_->now;
        places_->before = now;
        if (*at_ == '\n') {
            ++now.line;
            now.column = 0;
        } else {
            ++now.column;
        }
        ++at_;
        return *this;
    }
    Counting operator++(int) {
        Counting before = *this;
        ++*this;
        return before;
    }
    bool operator==(const Counting& other) const { return at_ == other.at_; }

private:
    const char* at_;
    Places* places_;
};

} // namespace

// The record readers live in this namespace, not an unnamed one: the shared field readers find
// them by argument-dependent lookup.
Status read_value(const Json& value, Author& out) {
    TRY(need_object(value, "Author"));
    return Fields(value).req("login", out.login).status();
}

Status read_value(const Json& value, Label& out) {
    TRY(need_object(value, "Label"));
    return Fields(value).req("name", out.name).opt("color", out.color).status();
}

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

namespace {

template <class T> Result<T> read(const Json& value) {
    T out{};
    TRY(read_value(value, out));
    return out;
}

} // namespace

namespace {

// The value of `text`, whose first character stands at `start` of a longer answer, with the
// places of its notes counted from there; `top_items`, when given, gains where each element of
// a top-level array ended.
Result<Json> parse_json_from(std::string_view text, Place start, std::vector<Place>* top_items) {
    // Per open container: whether it is an object, the member whose value comes next, and the
    // notes gathered for it.
    struct Open {
        bool object = false;
        std::string key;
        // An object's: where each member ended, members given twice, and where each element
        // of a member that is an array ended. An array's: where each element ended.
        Json at = Json::object(), twice = Json::object(), items = Json::object();
        Json ends = Json::array();
    };
    std::vector<Open> open;
    Places places{start, start};
    const auto at = at_place;
    const auto here = [&] { return at(places.now); };
    // A value ended: its parent object or array notes where.
    const auto ended = [&](const Json& where) {
        if (open.empty())
            return;
        if (open.back().object)
            open.back().at[open.back().key] = where;
        else
            open.back().ends.push_back(where);
    };
    auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            if (static_cast<std::size_t>(depth) >= JSON_DEPTH_LIMIT)
                throw json_detail::TooDeep{};
            open.push_back(Open{event == Json::parse_event_t::object_start});
            break;
        case Json::parse_event_t::key:
            open.back().key = parsed.get<std::string>();
            if (open.back().at.contains(open.back().key) &&
                !open.back().twice.contains(open.back().key))
                open.back().twice[open.back().key] = here();
            break;
        case Json::parse_event_t::object_end: {
            Open done = std::move(open.back());
            open.pop_back();
            Json notes = Json::object();
            notes["end"] = here();
            notes["at"] = std::move(done.at);
            if (!done.twice.empty())
                notes["twice"] = std::move(done.twice);
            if (!done.items.empty())
                notes["items"] = std::move(done.items);
            parsed[NOTES] = std::move(notes);
            ended(here());
            break;
        }
        case Json::parse_event_t::array_end: {
            Open done = std::move(open.back());
            open.pop_back();
            if (open.empty() && top_items)
                for (const Json& end : done.ends)
                    top_items->push_back(
                        Place{end[0].get<std::size_t>(), end[1].get<std::size_t>()});
            if (!open.empty() && open.back().object && !done.ends.empty())
                open.back().items[open.back().key] = std::move(done.ends);
            ended(here());
            break;
        }
        case Json::parse_event_t::value:
            ended(parsed.is_number() ? at(places.before) : here());
            break;
        }
        return true;
    };
    try {
        return Json::parse(Counting(text.data(), &places),
                           Counting(text.data() + text.size(), &places), watch);
    } catch (const json_detail::TooDeep&) {
        return fail(json_detail::too_deep(JSON_DEPTH_LIMIT));
    } catch (const Json::parse_error& error) {
        // The library counts from the start of `text`; the place is given from `start` as every
        // other reading error gives it.
        std::string message = json_detail::without_tag(error.what());
        if (message.starts_with("parse error at line "))
            if (std::size_t colon = message.find(": "); colon != std::string::npos)
                message = "parse error: " + message.substr(colon + 2);
        return fail(message + suffix(at(places.now)));
    } catch (const Json::exception& error) {
        return fail(json_detail::without_tag(error.what()));
    }
}

// Where the JSON value that starts at `from` ends: after its closing bracket, or at the next
// white space for a plain value; the text's end when it does not close.
std::size_t value_end(std::string_view text, std::size_t from) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    if (text[from] != '[' && text[from] != '{') {
        std::size_t end = from;
        while (end < text.size() && !space(text[end]))
            ++end;
        return end;
    }
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && --depth == 0) {
            return i + 1;
        }
    }
    return text.size();
}

} // namespace

Result<Json> parse_json(std::string_view text) {
    return parse_json_from(text, Place{}, nullptr);
}

Result<std::vector<ReviewComment>> read_review_comment_pages_in_turn(std::string_view text) {
    std::vector<ReviewComment> all;
    Place place;
    std::size_t at = 0;
    const auto move_to = [&](std::size_t to) {
        for (; at < to; ++at)
            if (text[at] == '\n') {
                ++place.line;
                place.column = 0;
            } else {
                ++place.column;
            }
    };
    for (;;) {
        std::size_t next = at;
        while (next < text.size() && (text[next] == ' ' || text[next] == '\t' ||
                                      text[next] == '\n' || text[next] == '\r'))
            ++next;
        move_to(next);
        if (at == text.size())
            return all;
        const std::size_t end = value_end(text, at);
        std::vector<Place> items;
        Json page = TRY(parse_json_from(text.substr(at, end - at), place, &items));
        move_to(end);
        const Json page_end = at_place(place);
        if (!page.is_array())
            return std::unexpected(with_place(type_error(page, "a sequence").error(), &page_end));
        for (std::size_t i = 0; i < page.size(); ++i) {
            ReviewComment comment{};
            if (Status read = read_value(page[i], comment); !read) {
                const Json where = i < items.size() ? at_place(items[i]) : page_end;
                return std::unexpected(with_place(std::move(read).error(), &where));
            }
            all.push_back(std::move(comment));
        }
    }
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
