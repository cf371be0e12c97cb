// The document an editor shows: its text and syntax, how it may be edited, and what is known
// about it beside the text (its recovery identity, merge conflicts, version-control and on-disk
// changes).
#pragma once

#include "gui/base.h"
#include "syntax/highlighter.h"
#include "syntax/language.h"
#include "text/buffer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kiv::editor {

// What kind of input an editor is, chosen at construction.
enum class EditorModeKind : std::uint8_t { Full, SingleLine, AutoHeight };
struct EditorMode {
    EditorModeKind kind = EditorModeKind::Full;
    unsigned max_lines = 0; // AutoHeight only
    static EditorMode full() { return {EditorModeKind::Full, 0}; }
    static EditorMode single_line() { return {EditorModeKind::SingleLine, 0}; }
    static EditorMode auto_height(unsigned max_lines) {
        return {EditorModeKind::AutoHeight, max_lines};
    }
    bool is_full() const { return kind == EditorModeKind::Full; }
    bool is_single_line() const { return kind == EditorModeKind::SingleLine; }
};

// One gutter mark of a version-control change.
enum class DiffHunkKind : std::uint8_t { Added = 0, Modified = 1, Deleted = 2 };
struct DiffHunk {
    std::size_t start = 0;
    std::size_t end = 0;
    DiffHunkKind kind = DiffHunkKind::Added;
    friend bool operator==(const DiffHunk&, const DiffHunk&) = default;
};

// One merge-conflict region by line: opener < separator < closer. `base` is the line of a diff3
// base marker ("|||||||") between opener and separator, where ours ends.
struct Conflict {
    std::size_t opener = 0;
    std::size_t separator = 0;
    std::size_t closer = 0;
    std::optional<std::size_t> base;
    friend bool operator==(const Conflict&, const Conflict&) = default;
};

class Editor;
class EditorDriver;

// Read by anyone; changed only by the Editor that holds it, whose commands keep the text, the
// syntax tree, the conflict regions and the change marks consistent with each other.
class Document {
public:
    Document(text::Buffer buffer, syntax::LanguageId language);

    const text::Buffer& buffer() const { return buffer_; }
    const syntax::highlighter::Highlighter& highlighter() const { return highlighter_; }
    const EditorMode& mode() const { return mode_; }
    // A view that refuses the user's edits (a preview, a released commit message).
    bool read_only() const { return read_only_; }
    // Shown while the text is empty.
    const std::optional<std::string>& placeholder() const { return placeholder_; }
    // Shown instead of the file name.
    const std::optional<std::string>& title_override() const { return title_override_; }
    // The recovery snapshot this document is written to, and the writer that owns it (shared by
    // the tabs of one document).
    const std::string& recovery_key() const { return recovery_key_; }
    const std::string& recovery_owner() const { return recovery_owner_; }
    // Whether the edits being applied come from another tab of the document.
    bool mirroring() const { return mirroring_; }

    // Whether the text has held a conflict marker since it was attached.
    bool has_conflicts() const { return has_conflicts_; }
    const std::vector<Conflict>& conflicts() const { return conflicts_; }
    const std::vector<DiffHunk>& diff_hunks() const { return diff_hunks_; }
    // Line ranges a reconciliation with disk changed, not yet marked in the view.
    const std::vector<text::Range>& pending_external_changes() const {
        return pending_external_changes_;
    }
    // Line ranges marked as changed on disk, until they have been seen.
    const std::vector<text::Range>& external_changes() const { return external_changes_; }
    // Set when new marks arrive, until the owner takes it.
    bool external_changes_flag() const { return external_changes_flag_; }

private:
    friend class Editor;
    friend class EditorDriver; // tests/editor/editor_driver.h

    text::Buffer buffer_;
    syntax::highlighter::Highlighter highlighter_;
    EditorMode mode_;
    bool read_only_ = false;
    std::optional<std::string> placeholder_;
    std::optional<std::string> title_override_;
    std::string recovery_key_;
    std::string recovery_owner_;
    bool mirroring_ = false;

    bool has_conflicts_ = false;
    std::vector<Conflict> conflicts_;
    // A large text is scanned for conflict markers on the pool, so that opening it never waits
    // for a pass over all of it: the text as opened and its revision, while that scan runs.
    struct ConflictScan {
        text::Rope opened;
        std::uint64_t revision = 0;
        std::uint64_t generation = 0;
    };
    std::optional<ConflictScan> conflict_scan_;
    std::uint64_t conflict_scan_generation_ = 0;
    std::vector<DiffHunk> diff_hunks_;

    std::vector<text::Range> pending_external_changes_;
    std::vector<text::Range> external_changes_;
    bool external_changes_flag_ = false;
    std::optional<gui::Instant> external_seen_at_;
};

} // namespace kiv::editor
