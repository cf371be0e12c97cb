// The selections of one editor: carets and ranges, one of them primary, kept sorted and disjoint.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace kiv::text {

// One caret or selected range: the anchor stays put while the head moves.
struct Selection {
    std::size_t anchor = 0;
    std::size_t head = 0;
    // The horizontal position vertical motion tries to keep, in display units.
    std::optional<double> goal_x;

    // A caret without a goal at `offset`.
    static Selection caret(std::size_t offset) { return {offset, offset, std::nullopt}; }
    std::size_t start() const { return anchor < head ? anchor : head; }
    std::size_t end() const { return anchor < head ? head : anchor; }
    bool is_caret() const { return anchor == head; }
    bool is_reversed() const { return head < anchor; }
    friend bool operator==(const Selection&, const Selection&) = default;
};

// SelectionSet keeps an editor's selections sorted by (start, end) without overlaps once
// normalised, and follows the primary selection through merges. It stores offsets only; clamping
// them to the text is the caller's job.
class SelectionSet {
public:
    std::vector<Selection> selections;
    // Index of the primary selection; an index past the end means the last selection.
    std::size_t primary_index = 0;

    // Exactly one selection, which becomes the primary.
    void set_single(Selection selection);
    // Replaces every selection and the primary index, then normalises; an empty list becomes one
    // caret at 0.
    void set(std::vector<Selection> list, std::size_t primary);
    // The primary selection (a caret at 0 for a set that was wrongly left empty).
    Selection primary() const;
    // Sorts, merges overlapping selections and re-points the primary.
    void normalize();
    std::size_t size() const { return selections.size(); }
};

} // namespace kiv::text
