/*
 * Pairs a commit with its completion by generation, so that the completion of any other commit
 * changes nothing, and trims the undo stack by its newest record or by checkout.
 */
#include "review/index_ops.h"

#include <algorithm>

namespace kiv::review::diff_view {

void IndexOps::begin_commit(std::uint64_t generation) {
    commit_generation_ = generation;
}

bool IndexOps::finish_commit(std::uint64_t generation) {
    if (commit_generation_ != generation)
        return false;
    commit_generation_.reset();
    return true;
}

void IndexOps::pop_undo() {
    if (!undo_.empty())
        undo_.pop_back();
}

void IndexOps::keep_undo_of(const git::undo::Checkout& checkout) {
    std::erase_if(undo_, [&](const git::undo::Undo& entry) { return entry.checkout != checkout; });
}

} // namespace kiv::review::diff_view
