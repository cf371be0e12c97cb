// The reader's place in a review diff view described by what the rows show, so that it can be
// found again after the rows were rebuilt from new data.
#pragma once

#include "review/rows.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kiv::review::diff_view::position {

// A row described without indices.
struct Location {
    struct LineAt {
        std::optional<std::uint64_t> old_line;
        std::string text;
        friend bool operator==(const LineAt&, const LineAt&) = default;
    };
    struct HunkAt {
        std::string key;
        std::uint64_t old_start = 0;
        friend bool operator==(const HunkAt&, const HunkAt&) = default;
    };
    std::optional<LineAt> line;
    std::string path;
    std::optional<HunkAt> hunk;
    friend bool operator==(const Location&, const Location&) = default;
};

// The active row, the top row and the pixels the list is scrolled into the top row.
struct Position {
    std::optional<Location> active;
    std::optional<Location> top;
    float offset = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

// The scroll state of the virtual row list, as far as positions need it.
struct ListScroll {
    struct Top {
        std::size_t item = 0;
        float offset = 0;
        friend bool operator==(const Top&, const Top&) = default;
    };
    std::optional<Top> top; // unset: the list was never scrolled
    std::size_t item_count = 0;
    bool bottom_aligned = false;

    // The top item and offset the list shows now.
    Top logical_top() const;
    // Scrolls so that `item` is the top item with `offset` pixels into it.
    void scroll_to(std::size_t item, float offset) { top = Top{item, offset}; }
};

// The location of row `index`; none past the last row, for the description and for rows whose
// indices are not in `loaded`.
std::optional<Location> location(std::span<const Row> rows, const Loaded* loaded,
                                 std::size_t index);
// The row that matches `target` best; none when no row is of its path.
std::optional<std::size_t> locate(std::span<const Row> rows, const Loaded* loaded,
                                  const Location& target);
// The place of the active row and the list's top.
Position capture(std::span<const Row> rows, const Loaded* loaded, std::size_t active,
                 const ListScroll& scroll);
// Moves the active row and the scroll to `position`, each only when its row is found.
void restore(std::span<const Row> rows, const Loaded* loaded, const Position& position,
             std::size_t& active, ListScroll& scroll);

} // namespace kiv::review::diff_view::position
