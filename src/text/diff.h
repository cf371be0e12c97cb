// Myers' difference algorithm over lines or any sequence of tokens, with an optional deadline.
#pragma once

#include "base/strings.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kiv::text {

// What one step of a diff does to the old sequence.
enum class DiffTag : std::uint8_t { Equal, Delete, Insert, Replace };

// One step: old[old_start, +old_len) becomes new[new_start, +new_len). A deletion and an insertion
// at the same place are always reported as one Replace step.
struct DiffOp {
    DiffTag tag = DiffTag::Equal;
    std::size_t old_start = 0;
    std::size_t old_len = 0;
    std::size_t new_start = 0;
    std::size_t new_len = 0;
    friend bool operator==(const DiffOp&, const DiffOp&) = default;
};

// A diff: steps covering both sequences in order. `complete` is false when the deadline cut the
// search short; the steps are then still a valid transformation, only not a minimal one.
struct Diff {
    std::vector<DiffOp> ops;
    bool complete = true;
};

using DiffDeadline = std::optional<std::chrono::steady_clock::time_point>;

// The minimal diff of two token sequences (tokens equal exactly when their ids are equal).
Diff diff_tokens(std::span<const std::uint32_t> old_tokens,
                 std::span<const std::uint32_t> new_tokens, DiffDeadline deadline = std::nullopt);

// The diff of any two sequences of hashable, equality-comparable items.
template <class T, class Hash = std::hash<T>>
Diff diff_sequences(std::span<const T> old_items, std::span<const T> new_items,
                    DiffDeadline deadline = std::nullopt) {
    std::unordered_map<T, std::uint32_t, Hash> ids;
    auto intern = [&](std::span<const T> items) {
        std::vector<std::uint32_t> out;
        out.reserve(items.size());
        for (const T& item : items)
            out.push_back(
                ids.try_emplace(item, static_cast<std::uint32_t>(ids.size())).first->second);
        return out;
    };
    std::vector<std::uint32_t> a = intern(old_items);
    std::vector<std::uint32_t> b = intern(new_items);
    return diff_tokens(a, b, deadline);
}

// The diff of two texts' lines (split_lines with LineEnds::keep_any), lines comparing byte for
// byte.
Diff diff_lines(std::span<const std::string_view> old_lines,
                std::span<const std::string_view> new_lines, DiffDeadline deadline = std::nullopt);

} // namespace kiv::text
