/*
 * Keeps the review comments that are written but not yet sent, with the load they were written on.
 * The first `add` ties the list to a load; removing the last draft or submitting everything unties
 * it. After a partial submission the unsent drafts stay, with the refs they were sent against,
 * until `request_moved` sees others. `settle` drops line comments once the shown refs differ from
 * those written on.
 */
#include "review/drafts.h"

#include <algorithm>

namespace kiv::review::diff_view {

void Drafts::add(requests::gh::DraftComment draft, std::shared_ptr<const Loaded> shown) {
    if (drafts_.empty())
        written_on_ = std::move(shown);
    drafts_.push_back(std::move(draft));
}

bool Drafts::remove(std::size_t index) {
    if (index >= drafts_.size())
        return false;
    drafts_.erase(drafts_.begin() + static_cast<std::ptrdiff_t>(index));
    if (drafts_.empty()) {
        partly_sent_.reset();
        written_on_.reset();
    }
    return true;
}

void Drafts::submitted() {
    submitting_ = false;
    drafts_.clear();
    partly_sent_.reset();
    written_on_.reset();
    review_open_ = false;
}

void Drafts::partly_submitted(requests::glab::DiffRefs refs, std::shared_ptr<const Loaded> record,
                              bool decision_sent, std::span<const std::size_t> sent) {
    submitting_ = false;
    // A verdict that went up earlier stays sent.
    partly_sent_ = PartlySent{std::move(refs), decision_sent || review_sent()};
    written_on_ = std::move(record);
    if (sent.empty())
        return;
    std::vector<requests::gh::DraftComment> left;
    // `sent` holds positions in the list as submitted: with drafts a, b, c and sent 0 and 2, only
    // b stays.
    for (std::size_t i = 0; i < drafts_.size(); ++i)
        if (std::find(sent.begin(), sent.end(), i) == sent.end())
            left.push_back(std::move(drafts_[i]));
    drafts_ = std::move(left);
}

bool Drafts::request_moved(const Loaded& next) {
    if (!partly_sent_)
        return false;
    // A load without detail counts as moved, since it has no refs to compare.
    if (next.detail && request_refs(*next.detail) == partly_sent_->refs)
        return false;
    partly_sent_.reset();
    review_open_ = false;
    return true;
}

std::optional<std::string> Drafts::settle(const std::shared_ptr<const Loaded>& shown) {
    // Dropping drafts during a submission would shift the positions that `partly_submitted`
    // receives.
    if (submitting_ || drafts_.empty() || !written_on_ || !shown)
        return std::nullopt;
    if (!written_on_->detail || !shown->detail ||
        request_refs(*written_on_->detail) == request_refs(*shown->detail))
        return std::nullopt;
    std::vector<requests::gh::DraftComment> kept, dropped;
    for (auto& draft : drafts_)
        (draft.reply_to || draft.line == 0 ? kept : dropped).push_back(std::move(draft));
    drafts_ = std::move(kept);
    // Later calls compare against this revision, so the same move is not reported twice.
    written_on_ = shown;
    const std::size_t n = dropped.size();
    if (n == 0)
        return std::nullopt;
    const bool one = n == 1;
    std::string message = std::string("The request changed since your pending ") +
                          (one ? "comment was" : "comments were") + " written; " +
                          std::to_string(n) + " on lines of the old revision " +
                          (one ? "was" : "were") +
                          " dropped. Review the new changes and comment again";
    // The user's text is not lost with the draft: it travels with the notice.
    for (std::size_t i = 0; i < n; ++i)
        message += (i == 0 ? ". Dropped: \"" : "; \"") + dropped[i].path + ":" +
                   std::to_string(dropped[i].line) + " " + dropped[i].body + "\"";
    return message;
}

} // namespace kiv::review::diff_view
