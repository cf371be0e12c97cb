// Comments and drafts of a review diff view: the pending drafts and the load they were written
// against, the comment being composed, the review panel, and a review submission's progress (the
// refs a verdict went up against). No window needed; the editors are the view's.
#pragma once

#include "review/load.h"
#include "review/rows.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kiv::review::diff_view {

class Drafts {
public:
    const std::vector<requests::gh::DraftComment>& drafts() const { return drafts_; }
    // Adds `draft`; the first draft remembers `shown`, the load it was written against.
    void add(requests::gh::DraftComment draft, std::shared_ptr<const Loaded> shown);
    // The load the drafts were written against.
    const std::shared_ptr<const Loaded>& written_on() const { return written_on_; }
    // False when `index` names no draft. The last one gone, the review starts afresh.
    bool remove(std::size_t index);

    const std::optional<Composing>& composing() const { return composing_; }
    void compose(Composing at) { composing_ = std::move(at); }
    void stop_composing() { composing_.reset(); }

    bool review_open() const { return review_open_; }
    void set_review_open(bool open) { review_open_ = open; }

    // A submission runs: drafts stay as they are until it ends.
    bool submitting() const { return submitting_; }
    void begin_submit() { submitting_ = true; }
    // A verdict went up with an earlier, partly failed submission: the next one only comments.
    bool review_sent() const { return partly_sent_ && partly_sent_->verdict_sent; }
    // Everything went up.
    void submitted();
    // Part went up: the drafts of `sent` are gone; `refs` and `record` are what it went against.
    void partly_submitted(requests::glab::DiffRefs refs, std::shared_ptr<const Loaded> record,
                          bool decision_sent, std::span<const std::size_t> sent);

    // A new load arrived after a partial submission: true when the request moved on since (the
    // review starts afresh and the user is told).
    bool request_moved(const Loaded& next);
    // After a load or a submission installed `shown`: line drafts written against other commit
    // ids of the request are dropped (replies and file-level drafts stay); the notice that
    // carries their text, if any were.
    std::optional<std::string> settle(const std::shared_ptr<const Loaded>& shown);

private:
    std::vector<requests::gh::DraftComment> drafts_;
    std::shared_ptr<const Loaded> written_on_;
    // What an earlier submission that went up only in part left: the refs it went against,
    // and whether its verdict was among what went up.
    struct PartlySent {
        requests::glab::DiffRefs refs;
        bool verdict_sent = false;
    };
    std::optional<PartlySent> partly_sent_;
    std::optional<Composing> composing_;
    bool review_open_ = false;
    bool submitting_ = false;
};

} // namespace kiv::review::diff_view
