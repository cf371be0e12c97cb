// Line comments: where a new comment on the active row is anchored, and the draft record a
// saved comment becomes. No window needed.
#pragma once

#include "review/load.h"
#include "review/rows.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kiv::review::diff_view {

// The anchor of a new comment and the host comment it answers (none for a new thread).
struct CommentTarget {
    Anchor anchor;
    std::optional<std::uint64_t> reply_to;
    friend bool operator==(const CommentTarget&, const CommentTarget&) = default;
};

// The comment target of row `active`; none for rows that take no comment.
std::optional<CommentTarget> comment_target(std::span<const Row> rows, std::size_t active,
                                            const Loaded& loaded, bool unified);

// The draft of `body` (already trimmed, not empty) at `target`, with the old path and the other
// side's line number looked up in `loaded`.
requests::gh::DraftComment make_draft(const CommentTarget& target, std::string body,
                                      const Loaded* loaded);

// Messages of comments and drafts.
inline constexpr std::string_view SAVE_WHILE_SUBMITTING =
    "A review is going up; save the comment once it is through";
inline constexpr std::string_view SAVED_PENDING =
    "Comment saved as pending; submit your review to publish";
inline constexpr std::string_view SAVED_NOTE = "Note saved; e copies every note as Markdown";

} // namespace kiv::review::diff_view
