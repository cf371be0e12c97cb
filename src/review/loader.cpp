#include "review/loader.h"

#include "base/path.h"

namespace kiv::review::diff_view {

namespace {

// Paths as the user names them: "/a/b" and "/a/b/" are one repository.
bool same_root(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
    if (!a || !b)
        return !a && !b;
    return same_normal_path(*a, *b);
}

// The sides of a review of the working tree: the unstaged and the staged changes, and all of
// them (against HEAD or the baseline). Each has content of its own, so each keeps its own place.
std::optional<std::size_t> side_slot(const DiffSource& source) {
    if (std::optional<bool> staged = index_side(source))
        return *staged ? 1 : 0;
    if (std::holds_alternative<LocalSource>(source) ||
        std::holds_alternative<BaselineSource>(source))
        return 2;
    return std::nullopt;
}

} // namespace

Loader::Loader(std::optional<fs::path> root, DiffSource source, bool trusted)
    : root_(std::move(root)), source_(std::move(source)), trusted_(trusted) {}

std::optional<std::string> Loader::error() const {
    if (status_ != Status::Failed)
        return std::nullopt;
    return failure_;
}

bool Loader::may_start() {
    if (!root_) {
        fail(std::string(REPOSITORY_TRASHED));
        return false;
    }
    if (!trusted_) {
        fail(std::string(NOT_TRUSTED_WAITING));
        return false;
    }
    return true;
}

std::uint64_t Loader::start() {
    status_ = Status::Loading;
    failure_.clear();
    return ++generation_;
}

bool Loader::finish(std::uint64_t generation) {
    if (generation_ != generation)
        return false;
    status_ = Status::Ready;
    return true;
}

void Loader::fail(std::string message) {
    status_ = Status::Failed;
    failure_ = std::move(message);
}

void Loader::show(std::shared_ptr<const Loaded> next) {
    if (auto* request = std::get_if<RequestSource>(&source_); request && next) {
        if (!request->host)
            request->host = next->host;
        if (!request->project)
            request->project = next->project;
    }
    loaded_ = std::move(next);
}

bool Loader::set_trusted(bool next) {
    if (trusted_ == next)
        return false;
    trusted_ = next;
    if (!next) {
        ++generation_;
        if (status_ == Status::Loading)
            status_ = Status::Ready;
    }
    return true;
}

void Loader::switch_to(DiffSource next, position::Position here) {
    position::Position place = pending_ ? *pending_ : std::move(here);
    if (std::optional<std::size_t> slot = side_slot(source_); slot && loaded_ && !loading())
        index_positions_[*slot] = place;
    open_at_start_ = false;
    if (std::optional<std::size_t> slot = side_slot(next)) {
        // Another side's place means nothing here: a side not left before opens at its start.
        if (index_positions_[*slot])
            pending_ = *index_positions_[*slot];
        else {
            pending_.reset();
            open_at_start_ = true;
        }
    } else {
        pending_ = std::move(place);
    }
    source_ = std::move(next);
    loaded_.reset();
}

bool Loader::move_to(std::optional<fs::path> next) {
    if (same_root(root_, next))
        return false;
    root_ = std::move(next);
    index_positions_ = {};
    pending_.reset();
    open_at_start_ = false;
    ++generation_;
    loaded_.reset();
    if (status_ == Status::Loading)
        status_ = Status::Ready;
    return true;
}

position::Position Loader::take_pending(position::Position here) {
    position::Position place = pending_ ? std::move(*pending_) : std::move(here);
    pending_.reset();
    return place;
}

} // namespace kiv::review::diff_view
