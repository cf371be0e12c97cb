/*
 * Keeps carets and ranges in order, folds overlapping ones together and works out which survivor
 * is the primary. A new list goes through normalize(), while set_single() stores a state that is
 * already normal. Code that changes the public list directly has to call normalize() afterwards to
 * get order and disjointness back. Offsets are compared only with each other, so nothing here
 * notices one beyond the text.
 */
#include "text/selection.h"

#include <algorithm>

namespace kiv::text {

void SelectionSet::set_single(Selection selection) {
    selections.assign(1, selection);
    primary_index = 0;
}

void SelectionSet::set(std::vector<Selection> list, std::size_t primary) {
    if (list.empty()) {
        selections.assign(1, Selection::caret(0));
        primary_index = 0;
        return;
    }
    selections = std::move(list);
    primary_index = primary;
    normalize();
}

Selection SelectionSet::primary() const {
    if (selections.empty())
        return Selection::caret(0);
    return selections[std::min(primary_index, selections.size() - 1)];
}

void SelectionSet::normalize() {
    if (selections.size() < 2) {
        primary_index = 0;
        return;
    }
    const std::size_t p = primary_index;
    // An index past the end matches no tag later on, so the head of the last selection is kept to
    // find the primary again by position.
    const std::size_t remembered_head = selections[std::min(p, selections.size() - 1)].head;
    auto in_order = [](const Selection& a, const Selection& b) {
        if (a.start() != b.start())
            return a.start() < b.start();
        return a.end() < b.end();
    };
    // Whether `s`, sorted after `l`, overlaps it and joins it.
    auto joins = [](const Selection& l, const Selection& s) {
        // Ranges that only touch stay apart: 2..5 and 5..8 do not join because 5 < 5 fails. A
        // caret on the edge of a range stays apart too.
        if (l.is_caret() && s.is_caret())
            return l.head == s.head;
        if (!l.is_caret() && !s.is_caret())
            return s.start() < l.end();
        if (l.is_caret())
            return s.start() < l.head && l.head < s.end();
        return l.start() < s.head && s.head < l.end();
    };
    // Carets placed after an edit usually come sorted and apart: then nothing moves.
    if (p < selections.size()) {
        bool settled = true;
        for (std::size_t i = 1; i < selections.size() && settled; ++i)
            settled = !in_order(selections[i], selections[i - 1]) &&
                      !joins(selections[i - 1], selections[i]);
        if (settled)
            return;
    }

    struct Tagged {
        Selection selection;
        std::size_t tag;
    };
    std::vector<Tagged> sorted;
    sorted.reserve(selections.size());
    for (std::size_t i = 0; i < selections.size(); ++i)
        sorted.push_back({selections[i], i});
    std::stable_sort(sorted.begin(), sorted.end(), [&](const Tagged& a, const Tagged& b) {
        return in_order(a.selection, b.selection);
    });

    std::vector<Tagged> result;
    result.reserve(sorted.size());
    for (const Tagged& c : sorted) {
        if (result.empty()) {
            result.push_back(c);
            continue;
        }
        // Comparing with the last result is enough: the input is sorted by start, so a selection
        // that begins at or after the last one's end cannot reach an earlier one.
        Tagged& last = result.back();
        const Selection& l = last.selection;
        const Selection& s = c.selection;
        if (!joins(l, s)) {
            result.push_back(c);
            continue;
        }
        std::size_t start = std::min(l.start(), s.start());
        std::size_t end = std::max(l.end(), s.end());
        // The primary's direction and goal win; otherwise the earlier selection's.
        const Tagged& winner = c.tag == p ? c : last;
        // The copy keeps the winner's tag, so the primary's tag survives each merge. A primary
        // caret at 3 inside a reversed 2..5 gives anchor 2 and head 5, since a caret does not
        // count as reversed.
        Tagged merged = winner;
        if (winner.selection.is_reversed()) {
            merged.selection.anchor = end;
            merged.selection.head = start;
        } else {
            merged.selection.anchor = start;
            merged.selection.head = end;
        }
        last = merged;
    }

    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < result.size() && !index; ++i)
        if (result[i].tag == p)
            index = i;
    for (std::size_t i = 0; i < result.size() && !index; ++i)
        if (result[i].selection.head == remembered_head)
            index = i;
    // Reached without an index only when the old index was past the end and its head vanished in a
    // merge.
    primary_index = index.value_or(result.size() - 1);

    selections.clear();
    for (const Tagged& t : result)
        selections.push_back(t.selection);
}

} // namespace kiv::text
