/*
 * Holds the progress, folds and active row that shape the rows, and rebuilds the rows from them.
 * The reviewed files mirror the paths in the progress, so a change to one must refresh the other.
 */
#include "review/row_model.h"

#include <algorithm>

namespace kiv::review::diff_view {

void RowModel::toggle_collapsed(const std::string& path) {
    // The erase returns 0 when the path was not folded, and then it is added.
    if (!collapsed_.erase(path))
        collapsed_.insert(path);
}

void RowModel::set_progress(progress::Progress progress) {
    progress_ = std::move(progress);
    sync_reviewed();
}

void RowModel::sync_reviewed() {
    reviewed_files_.clear();
    for (const auto& [path, key] : progress_.files)
        reviewed_files_.insert(path);
}

void RowModel::rebuild(RowInputs in) {
    ++revision_;
    if (!in.loaded) {
        rows_.clear();
        return;
    }
    in.collapsed = &collapsed_;
    in.reviewed_hunks = &progress_.hunks;
    build_rows_into(in, rows_);
    // If 10 rows shrink to 4, an active row of 7 becomes 3.
    active_ = rows_.empty() ? 0 : std::min(active_, rows_.size() - 1);
}

void RowModel::reset() {
    progress_ = {};
    reviewed_files_.clear();
    collapsed_.clear();
    active_ = 0;
}

} // namespace kiv::review::diff_view
