// What a review diff view shows (its source), the request records it reads, and the events it
// tells its owner.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace kiv::review::gh {

// One status check of a request.
struct StatusCheck {
    std::string name;
    std::string state;
    std::string link;
    friend bool operator==(const StatusCheck&, const StatusCheck&) = default;
};

// One changed file as the host lists it.
struct DetailFile {
    std::string path;
    std::uint64_t additions = 0;
    std::uint64_t deletions = 0;
    friend bool operator==(const DetailFile&, const DetailFile&) = default;
};

// What the code host says about a pull or merge request.
struct PrDetail {
    std::string title;
    std::string body;
    std::string author;
    std::string headRefName;
    std::string baseRefName;
    bool isDraft = false;
    std::string reviewDecision;
    std::vector<StatusCheck> statusCheckRollup;
    std::string head;
    std::string base;
    std::string start; // GitLab's start commit; empty on GitHub
    std::vector<DetailFile> files;
    std::uint64_t additions = 0;
    std::uint64_t deletions = 0;
    std::uint64_t changed_files = 0;
    std::string url;
    friend bool operator==(const PrDetail&, const PrDetail&) = default;
};

// The commit ids recorded with a GitLab discussion position: base, start, head.
struct CommitIds {
    std::string base, start, head;
    friend bool operator==(const CommitIds&, const CommitIds&) = default;
};

// An inline review comment of the host.
struct ReviewComment {
    std::uint64_t id = 0;
    std::string path;
    std::optional<std::uint64_t> line;
    std::optional<std::uint64_t> original_line;
    std::optional<std::string> side;
    std::optional<std::uint64_t> in_reply_to_id;
    std::string thread;
    std::string user;
    std::string body;
    std::string created_at;
    std::optional<CommitIds> commits;
    bool outdated = false; // set by loading, not read from the host
    friend bool operator==(const ReviewComment&, const ReviewComment&) = default;
};

// A pending review comment written in the view.
struct DraftComment {
    std::string path;
    std::string old_path;
    std::string side;
    std::uint64_t line = 0;
    std::optional<std::uint64_t> other_line;
    std::optional<std::uint64_t> in_reply_to;
    std::string body;
    friend bool operator==(const DraftComment&, const DraftComment&) = default;
};

} // namespace kiv::review::gh

namespace kiv::review::glab {

// A request's commit ids in the order base, start, head.
struct DiffRefs {
    std::string base, start, head;
    friend bool operator==(const DiffRefs&, const DiffRefs&) = default;
};

} // namespace kiv::review::glab

namespace kiv::review::diff_view {

// The sources a view can show, in their fixed order.
struct RequestSource {
    std::optional<std::string> remote;
    std::optional<std::string> host;
    std::optional<std::string> project;
    std::uint64_t number = 0;
    bool gitlab = false;
    friend bool operator==(const RequestSource&, const RequestSource&) = default;
};
struct LocalSource {
    friend bool operator==(const LocalSource&, const LocalSource&) = default;
};
struct IndexSource {
    bool staged = false;
    friend bool operator==(const IndexSource&, const IndexSource&) = default;
};
struct BaselineSource {
    friend bool operator==(const BaselineSource&, const BaselineSource&) = default;
};
struct SnapshotSource {
    std::string path;
    std::string title;
    std::optional<std::string> old_text;
    std::optional<std::string> new_text;
    friend bool operator==(const SnapshotSource&, const SnapshotSource&) = default;
};

// What a view shows; compared by variant and every field.
using DiffSource =
    std::variant<RequestSource, LocalSource, IndexSource, BaselineSource, SnapshotSource>;

// The staged or unstaged side of the staging view, when `source` is one.
std::optional<bool> index_side(const DiffSource& source);

// What the view tells its owner.
struct Notice {
    std::string message;
    bool error = false;
    friend bool operator==(const Notice&, const Notice&) = default;
};
struct CheckedOut {
    friend bool operator==(const CheckedOut&, const CheckedOut&) = default;
};
struct IndexChanged {
    friend bool operator==(const IndexChanged&, const IndexChanged&) = default;
};
struct PanelsChanged {
    friend bool operator==(const PanelsChanged&, const PanelsChanged&) = default;
};
struct OpenFile {
    std::uint64_t line = 0;
    std::string path;
    friend bool operator==(const OpenFile&, const OpenFile&) = default;
};
using DiffViewEvent = std::variant<Notice, CheckedOut, IndexChanged, PanelsChanged, OpenFile>;

// The request's commit ids, copied from its detail.
glab::DiffRefs request_refs(const gh::PrDetail& detail);

} // namespace kiv::review::diff_view
