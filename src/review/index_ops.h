// The staging (index) controller of a review diff view: whether an index operation (stage,
// unstage, commit, revert, undo) runs, the commit in flight, the undo stack, the entry counts of
// both sides of the index, and the commit panel's state. The git work itself is in
// staging_view.h and revert.h; the view starts the operations and lands their completions.
#pragma once

#include "git/undo.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kiv::review::diff_view {

class IndexOps {
public:
    // Entries of the unstaged and the staged side.
    using Counts = std::pair<std::size_t, std::size_t>;

    // One operation at a time; loads wait for it too.
    bool busy() const { return busy_; }
    void begin() { busy_ = true; }
    void end() { busy_ = false; }
    // A commit of `generation` begins: only its completion may release the commit editor.
    void begin_commit(std::uint64_t generation);
    bool committing() const { return commit_generation_.has_value(); }
    // The commit of `generation` finished: true when it was the commit in flight.
    bool finish_commit(std::uint64_t generation);
    // Trust was withdrawn: the commit in flight will not land.
    void abandon_commit() { commit_generation_.reset(); }

    const std::vector<git::undo::Undo>& undo() const { return undo_; }
    void push_undo(git::undo::Undo record) { undo_.push_back(std::move(record)); }
    void pop_undo();
    void clear_undo() { undo_.clear(); }
    // Records of another checkout can no longer be taken back.
    void keep_undo_of(const git::undo::Checkout& checkout);

    const std::optional<Counts>& counts() const { return counts_; }
    void set_counts(std::optional<Counts> counts) { counts_ = counts; }

    bool commit_open() const { return commit_open_; }
    void set_commit_open(bool open) { commit_open_ = open; }
    const std::optional<std::string>& commit_error() const { return commit_error_; }
    void set_commit_error(std::optional<std::string> error) { commit_error_ = std::move(error); }
    // The commit editor's submit and cancel, served at the next render.
    void request_commit() { commit_requested_ = true; }
    void request_close() { close_requested_ = true; }
    bool take_commit_request() { return std::exchange(commit_requested_, false); }
    bool take_close_request() { return std::exchange(close_requested_, false); }

private:
    bool busy_ = false;
    std::optional<std::uint64_t> commit_generation_;
    std::vector<git::undo::Undo> undo_;
    std::optional<Counts> counts_;
    bool commit_open_ = false;
    std::optional<std::string> commit_error_;
    bool commit_requested_ = false;
    bool close_requested_ = false;
};

} // namespace kiv::review::diff_view
