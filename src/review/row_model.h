// The rows of a review diff view and what shapes them from the view's side: the active row, the
// collapsed files and the review progress (with the reviewed files it marks). No window needed.
#pragma once

#include "review/progress.h"
#include "review/rows.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kiv::review::diff_view {

class RowModel {
public:
    const std::vector<Row>& rows() const { return rows_; }
    // Grows with every rebuild.
    std::uint64_t revision() const { return revision_; }

    // The active row; kept inside the rows by every rebuild.
    std::size_t active() const { return active_; }
    void set_active(std::size_t row) { active_ = row; }

    // Paths of the files shown folded to their header.
    const std::set<std::string>& collapsed() const { return collapsed_; }
    void collapse(std::string path) { collapsed_.insert(std::move(path)); }
    void expand(const std::string& path) { collapsed_.erase(path); }
    // Folds the file of `path` when it is open, opens it when it is folded.
    void toggle_collapsed(const std::string& path);
    void expand_all() { collapsed_.clear(); }

    const progress::Progress& progress() const { return progress_; }
    // Paths of the files marked reviewed: the files of the progress.
    const std::set<std::string>& reviewed_files() const { return reviewed_files_; }
    void set_progress(progress::Progress progress);
    // Changes the progress in place; the reviewed files follow.
    template <typename Change> void update_progress(Change&& change) {
        std::forward<Change>(change)(progress_);
        sync_reviewed();
    }

    // Builds the rows of `in` (its collapsed files and reviewed hunks are this model's) into the
    // storage of the old ones; empty when nothing is loaded.
    void rebuild(RowInputs in);
    // Another source: no marks, no folds, the first row.
    void reset();
    // Drops the rows without a rebuild: they index a load that is gone.
    void drop_rows() { rows_.clear(); }

private:
    void sync_reviewed();

    std::vector<Row> rows_;
    std::uint64_t revision_ = 0;
    std::size_t active_ = 0;
    std::set<std::string> collapsed_;
    progress::Progress progress_;
    std::set<std::string> reviewed_files_;
};

} // namespace kiv::review::diff_view
