/*
 * Reverses and re-applies patches in the working tree, and marks or reopens hunks in the review
 * progress. Both patch steps take the worktree's operation first, compare the checkout next and
 * touch the files last, so check and change fall under one held operation. The marking methods
 * edit the progress through the row model, save it, and then rebuild the rows, which are built
 * from that progress.
 */
#include "review/revert.h"

#include "git/locks.h"
#include "review/staging_view.h"
#include "review/view_state.h"

#include <algorithm>

namespace kiv::review::diff_view {

Result<git::undo::Undo> revert_step(const fs::path& root, std::string patch, std::string_view path,
                                    const git::undo::Checkout& loaded_checkout, std::size_t hunks) {
    git::WorktreeOperation held = TRY(git::WorktreeOperation::acquire(root));
    TRY(loaded_checkout.check(root));
    std::string message = (hunks > 1 ? "Reverted " + std::to_string(hunks) + " hunks in "
                                     : std::string("Reverted a hunk in ")) +
                          std::string(path);
    // Taken afresh under the held operation and stored in the record, where undo_step checks it
    // before it applies anything.
    git::undo::Checkout checkout = git::undo::Checkout::capture(root);
    // Reverse is true and cached false, in the order undo_step passes them. The record returned
    // below has both flags false, so undoing it applies the same patch forwards.
    TRY(git::undo::apply(root, patch, true, false));
    return git::undo::Undo{std::move(patch), std::move(message), std::move(checkout), false, false};
}

Status undo_step(const fs::path& root, const git::undo::Undo& record) {
    git::WorktreeOperation held = TRY(git::WorktreeOperation::acquire(root));
    TRY(record.checkout.check(root));
    if (Status applied = git::undo::apply(root, record.patch, record.reverse, record.cached);
        !applied)
        return fail(std::move(applied.error()).context(std::string(UNDO_DOES_NOT_APPLY)));
    return ok();
}

void DiffViewState::accept_hunk() {
    // A view that shows a load error shows rows of an older load: marks would land on them.
    if (loading() || index_.busy() || error() || !root() || !loaded())
        return;
    if (active() < rows().size())
        if (const auto* rendered = rows()[active()].as<Row::Rendered>()) {
            accept_file_hunks(rendered->file);
            return;
        }
    std::optional<HunkIndex> at = active_hunk(rows(), active());
    if (!at || at->file >= loaded()->files.size() ||
        at->hunk >= loaded()->files[at->file].hunks.size()) {
        notice(std::string(MOVE_ONTO_HUNK), true);
        return;
    }
    const git::diff::FileDiff& file = loaded()->files[at->file];
    const std::string& path = progress::file_path(file);
    const std::string* stored = loaded()->hunk_key(at->file, at->hunk);
    const std::string key = stored ? *stored
                                   : progress::hunk_key_at(path, file.hunks[at->hunk].lines,
                                                           file.hunks[at->hunk].old_start);
    bool unmarked = false;
    std::map<std::string, std::string> file_mark;
    row_model_.update_progress([&](progress::Progress& progress) {
        // The erase is also the test: it returns 1 for a marked hunk, which is thereby reopened,
        // and 0 for an unmarked one, which is then inserted.
        unmarked = progress.hunks.erase(key) > 0;
        if (!unmarked)
            progress.hunks.insert(key);
        // The file's own mark goes whichever way the hunk was toggled. It is copied out for
        // forget_shared_marks before the erase invalidates the iterator.
        if (auto marked = progress.files.find(path); marked != progress.files.end()) {
            file_mark.insert(*marked);
            progress.files.erase(marked);
        }
    });
    save_progress();
    // The file mark goes on every side too, or the next load brings it back from there.
    if (unmarked || !file_mark.empty())
        forget_shared_marks(unmarked ? std::unordered_set<std::string>{key}
                                     : std::unordered_set<std::string>{},
                            file_mark);
    rebuild_rows();
}

void DiffViewState::accept_file_hunks(std::size_t f) {
    if (f >= loaded()->files.size())
        return;
    // A rendered file shows all its hunks as one: they are marked, or reopened, together.
    const std::string& path = progress::file_path(loaded()->files[f]);
    const std::vector<std::string> keys = file_hunk_keys(*loaded(), f);
    row_model_.update_progress([&](progress::Progress& progress) {
        // With 2 of 3 hunks marked, `all` is false and the third is added; the next call finds all
        // 3 and erases them. With no keys `all` is true and the loop does nothing.
        const bool all = std::all_of(keys.begin(), keys.end(), [&](const std::string& k) {
            return progress.hunks.contains(k);
        });
        for (const std::string& key : keys)
            if (all)
                progress.hunks.erase(key);
            else
                progress.hunks.insert(key);
        progress.files.erase(path);
    });
    save_progress();
    rebuild_rows();
}

void DiffViewState::record_undo(git::undo::Undo record) {
    // The message has to be read before the next line moves the record away.
    notice(record.message + std::string(UNDO_AVAILABLE), false);
    index_.push_undo(std::move(record));
}

} // namespace kiv::review::diff_view
