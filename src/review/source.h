// What a review diff view shows (its source), the request records it reads, and the events it
// tells its owner.
#pragma once

#include "requests/records/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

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
requests::glab::DiffRefs request_refs(const requests::gh::PrDetail& detail);

} // namespace kiv::review::diff_view
