// Line comments and drafts without a window: anchors, draft records and settling drafts after
// the request changed.
#include "review/comments.h"

#include "base/utf8.h"
#include "review/progress.h"
#include "review/view_state.h"

namespace kiv::review::diff_view {

using git::diff::LineKind;

namespace {

const git::diff::FileDiff* file_of_path(const Loaded& loaded, std::string_view path) {
    for (const auto& file : loaded.files)
        if (progress::file_path(file) == path)
            return &file;
    return nullptr;
}

// The new side wins when a line has both numbers: a context line with old 10 and new 12 anchors at
// RIGHT 12. A line with an old number alone, such as a removed one, anchors on LEFT. A line with
// neither gives no anchor, which `comment_target` passes on as no target.
std::optional<Anchor> line_anchor(std::string path, const git::diff::DiffLine& line) {
    if (line.new_line)
        return Anchor{std::move(path), "RIGHT", *line.new_line};
    if (line.old_line)
        return Anchor{std::move(path), "LEFT", *line.old_line};
    return std::nullopt;
}

} // namespace

std::optional<CommentTarget> comment_target(std::span<const Row> rows, std::size_t active,
                                            const Loaded& loaded, bool unified) {
    if (active >= rows.size())
        return std::nullopt;
    const Row& row = rows[active];
    // A thread row keeps the thread's own anchor and answers its first comment. When the thread
    // holds no comments, or the first index lies past `loaded.comments`, `reply_to` stays empty.
    if (const auto* thread = row.as<Row::Thread>()) {
        CommentTarget target{thread->anchor, std::nullopt};
        if (!thread->comments.empty() && thread->comments.front() < loaded.comments.size())
            target.reply_to = loaded.comments[thread->comments.front()].id;
        return target;
    }
    const auto* hunk_row = row.as<Row::Hunk>();
    const auto* line_row = row.as<Row::Line>();
    if (!hunk_row && !line_row)
        return std::nullopt;
    const std::size_t f = hunk_row ? hunk_row->file : line_row->file;
    const std::size_t h = hunk_row ? hunk_row->hunk : line_row->hunk;
    // Rows hold plain indices into `loaded`, so a row that doesn't match the record ends here
    // instead of reading past a vector.
    if (f >= loaded.files.size() || h >= loaded.files[f].hunks.size())
        return std::nullopt;
    const git::diff::Hunk& hunk = loaded.files[f].hunks[h];
    std::string path = progress::file_path(loaded.files[f]);
    const git::diff::DiffLine* line = nullptr;
    // A hunk header stands for the hunk's first changed line, skipping the leading context. A hunk
    // of context alone leaves `line` null and takes no comment.
    if (hunk_row) {
        for (const auto& l : hunk.lines)
            if (l.kind != LineKind::Context) {
                line = &l;
                break;
            }
    } else {
        // `left` and `right` are indices into `hunk.lines`, not line numbers. On a row that pairs
        // a removed line at index 3 with an added one at index 5, the unified layout picks 3 and
        // the split layout picks 5; the other side is the fallback.
        std::optional<std::size_t> k = unified
                                           ? (line_row->left ? line_row->left : line_row->right)
                                           : (line_row->right ? line_row->right : line_row->left);
        if (k && *k < hunk.lines.size())
            line = &hunk.lines[*k];
    }
    if (!line)
        return std::nullopt;
    std::optional<Anchor> anchor = line_anchor(std::move(path), *line);
    if (!anchor)
        return std::nullopt;
    return CommentTarget{std::move(*anchor), std::nullopt};
}

requests::gh::DraftComment make_draft(const CommentTarget& target, std::string body,
                                      const Loaded* loaded) {
    requests::gh::DraftComment draft;
    draft.path = target.anchor.path;
    draft.side = target.anchor.side;
    draft.line = target.anchor.line;
    draft.reply_to = target.reply_to;
    draft.body = std::move(body);
    const git::diff::FileDiff* file = loaded ? file_of_path(*loaded, target.anchor.path) : nullptr;
    // Without a matching file or a recorded old path, the anchor's path serves for both sides.
    draft.old_path = file && file->old_path ? *file->old_path : target.anchor.path;
    const bool right = target.anchor.side == "RIGHT";
    // Context lines are the ones present on both sides, so the search skips the others. With a
    // context line of old 10 and new 12, an anchor at RIGHT 12 gets `other_line` 10. An anchor on
    // a changed line or outside the hunks leaves `other_line` as the record was created.
    if (file && (right || target.anchor.side == "LEFT")) {
        for (const auto& hunk : file->hunks) {
            for (const auto& line : hunk.lines) {
                if (line.kind != LineKind::Context)
                    continue;
                const auto& here = right ? line.new_line : line.old_line;
                const auto& other = right ? line.old_line : line.new_line;
                if (here == target.anchor.line && other) {
                    draft.other_line = *other;
                    return draft;
                }
            }
        }
    }
    return draft;
}

// Reads the record from `loader_` at the moment of the call, so a new load has to be in place
// before the drafts can be settled against it.
void DiffViewState::settle_drafts() {
    if (std::optional<std::string> message = comments_.settle(loader_.loaded()))
        notice(std::move(*message), true);
}

} // namespace kiv::review::diff_view
