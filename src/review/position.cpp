/*
 * Describes a row by the path, hunk key and line text it shows, and finds the closest match for
 * that description among rebuilt rows. capture stores such descriptions of the active row and the
 * top row, and restore hands them to locate later and moves the caller's row index and scroll.
 * Both directions read rows through location_ref, so a candidate row is judged by the same facts
 * that were stored for the target.
 */
#include "review/position.h"

#include <tuple>
#include <vector>

namespace kiv::review::diff_view::position {

// A bottom-aligned list that was never scrolled has its top at item_count, one past the last item.
// When that is past the rows too, location gives nothing, so capture stores no top and restore
// leaves the scroll alone.
ListScroll::Top ListScroll::logical_top() const {
    if (top)
        return *top;
    return {bottom_aligned ? item_count : 0, 0};
}

namespace {

// A row's location by reference into the rows and the load, so that scoring every row of a
// large diff copies no text.
struct LocationRef {
    const std::string* path = nullptr;
    const std::string* key = nullptr;
    std::uint64_t old_start = 0;
    bool has_hunk = false;
    bool has_line = false;
    bool rendered = false; // a rendered Markdown file, which stands for all its hunks
    std::optional<std::uint64_t> old_line;
    const std::string* text = nullptr;
};

std::optional<LocationRef> location_ref(std::span<const Row> rows, const Loaded* loaded,
                                        std::size_t index) {
    if (!loaded || index >= rows.size())
        return std::nullopt;
    const Row& row = rows[index];
    if (row.as<Row::Description>())
        return std::nullopt;
    LocationRef out;
    if (const auto* thread = row.as<Row::Thread>()) {
        out.path = &thread->anchor.path;
        return out;
    }
    if (const auto* editor = row.as<Row::CommentEditor>()) {
        out.path = &editor->anchor.path;
        return out;
    }
    // Row kinds other than the description, threads and editors must have a file here, as the
    // optional is read without a check.
    const std::size_t f = *row.file();
    if (f >= loaded->files.size())
        return std::nullopt;
    const auto& file = loaded->files[f];
    out.path = &progress::file_path(file);
    out.rendered = row.as<Row::Rendered>() != nullptr;
    std::optional<HunkIndex> at = row.hunk();
    if (!at)
        return out;
    const git::diff::Hunk* hunk = at->hunk < file.hunks.size() ? &file.hunks[at->hunk] : nullptr;
    if (hunk)
        if (const std::string* key = loaded->hunk_key(f, at->hunk)) {
            out.has_hunk = true;
            out.key = key;
            out.old_start = hunk->old_start;
        }
    if (const auto* line = row.as<Row::Line>(); line && hunk) {
        // A row with two sides is described by its right line, so a changed pair is found again by
        // its new text.
        std::optional<std::size_t> k = line->right ? line->right : line->left;
        if (k && *k < hunk->lines.size()) {
            out.has_line = true;
            out.old_line = hunk->lines[*k].old_line;
            out.text = &hunk->lines[*k].text;
        }
    }
    return out;
}

} // namespace

std::optional<Location> location(std::span<const Row> rows, const Loaded* loaded,
                                 std::size_t index) {
    std::optional<LocationRef> ref = location_ref(rows, loaded, index);
    if (!ref)
        return std::nullopt;
    Location out;
    out.path = *ref->path;
    if (ref->has_hunk)
        out.hunk = Location::HunkAt{*ref->key, ref->old_start};
    if (ref->has_line)
        out.line = Location::LineAt{ref->old_line, *ref->text};
    return out;
}

std::optional<std::size_t> locate(std::span<const Row> rows, const Loaded* loaded,
                                  const Location& target) {
    std::optional<std::size_t> best;
    // Compared from left to right: a better hunk match beats any line match, and the distance
    // decides only between equal scores.
    std::tuple<int, int, std::uint64_t> best_score{};
    if (!loaded)
        return best;
    // Whether each file has the target's path, found once per file rather than once per row.
    std::vector<signed char> file_matches(loaded->files.size(), -1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (std::optional<std::size_t> f = rows[i].file(); f && *f < file_matches.size()) {
            // -1 means not compared yet, 0 no and 1 yes. Rows without a file, such as threads,
            // skip this test and have their path compared below.
            if (file_matches[*f] < 0)
                file_matches[*f] = progress::file_path(loaded->files[*f]) == target.path;
            if (!file_matches[*f])
                continue;
        }
        std::optional<LocationRef> row = location_ref(rows, loaded, i);
        if (!row || *row->path != target.path)
            continue;
        // With a target hunk, the same key gives 4, the same old start 3, a rendered file 2,
        // another hunk 1 and no hunk 0. A hunk whose lines were edited has a new key, and its
        // unchanged start still finds it.
        int hunk_score;
        if (!target.hunk)
            hunk_score = row->has_hunk ? 0 : 3;
        else if (row->rendered)
            hunk_score = 2; // a hunk of the file is in it, if not one to point at
        else if (!row->has_hunk)
            hunk_score = 0;
        else if (*row->key == target.hunk->key)
            hunk_score = 4;
        else
            hunk_score = row->old_start == target.hunk->old_start ? 3 : 1;
        // A line with another number and another text scores 0, below the 1 of a row without a
        // line. So when the target line is gone, its hunk's header wins, unless a line with the
        // same text scores 2.
        int line_score;
        if (!target.line)
            line_score = row->has_line ? 0 : 3;
        else if (!row->has_line)
            line_score = 1;
        else {
            const bool same_text = *row->text == target.line->text;
            if (target.line->old_line) {
                if (row->old_line == target.line->old_line)
                    line_score = same_text ? 4 : 3;
                else
                    line_score = same_text ? 2 : 0;
            } else {
                line_score = !row->old_line && same_text ? 4 : same_text ? 2 : 0;
            }
        }
        // For a target at 40, hunks at 30 and 55 are 10 and 15 away. The complement ~10 is larger
        // than ~15, so the nearer hunk gets the higher score.
        std::uint64_t distance = 0;
        if (target.hunk && row->has_hunk)
            distance = target.hunk->old_start > row->old_start
                           ? target.hunk->old_start - row->old_start
                           : row->old_start - target.hunk->old_start;
        // Higher scores first, then the smaller distance; ties keep the earlier row.
        std::tuple<int, int, std::uint64_t> score{hunk_score, line_score, ~distance};
        if (!best || score > best_score) {
            best = i;
            best_score = score;
        }
    }
    return best;
}

Position capture(std::span<const Row> rows, const Loaded* loaded, std::size_t active,
                 const ListScroll& scroll) {
    ListScroll::Top top = scroll.logical_top();
    return {location(rows, loaded, active), location(rows, loaded, top.item), top.offset};
}

void restore(std::span<const Row> rows, const Loaded* loaded, const Position& position,
             std::size_t& active, ListScroll& scroll) {
    if (position.active)
        if (auto found = locate(rows, loaded, *position.active))
            active = *found;
    if (position.top)
        if (auto found = locate(rows, loaded, *position.top)) {
            // scroll.item_count should already count the new rows. A row at or past it scrolls to
            // the end, where the stored pixel offset belongs to no row and becomes 0.
            const bool inside = *found < scroll.item_count;
            scroll.scroll_to(inside ? *found : scroll.item_count, inside ? position.offset : 0);
        }
}

} // namespace kiv::review::diff_view::position
