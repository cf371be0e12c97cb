// The text of one document with its revisions, undo history and records of applied edits.
#pragma once

#include "base/range.h"
#include "base/result.h"
#include "text/rope.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::text {

// A byte range start..end of UTF-8 text.
using Range = ByteRange;

// One replacement of a byte range by a string (start = end inserts, an empty text deletes).
struct Edit {
    Range range;
    std::string text;
    // Whether applying it changes nothing: an empty (or reversed) range and no text.
    bool is_noop() const { return range.start >= range.end && text.empty(); }
    friend bool operator==(const Edit&, const Edit&) = default;
};

// The record of one applied edit in the shape of a tree-sitter input edit: the start and old end
// are taken on the text before it, the new end on the text after it.
struct EditDelta {
    Point start_point;
    Point old_end_point;
    Point new_end_point;
    std::size_t start_byte = 0;
    std::size_t old_end_byte = 0;
    std::size_t new_end_byte = 0;
    friend bool operator==(const EditDelta&, const EditDelta&) = default;
};

// What kind of command made a batch; only Typing and Deleting batches join one undo step.
enum class EditKind : std::uint8_t { Typing = 0, Deleting = 1, Other = 2 };

// One undo step: the edits as applied and their inverses, with the selections around it.
// Edits are kept per joined batch: typing with many carets joins thousands of edits per key into
// one step, which then grows by one batch without moving or copying the edits it holds.
struct Transaction {
    // Per batch in application order, its edits in application order, each in the coordinates
    // left by the ones before.
    std::vector<std::vector<Edit>> forward;
    // Aligned with forward, one inverse per edit; applied in reverse order they undo the step.
    std::vector<std::vector<Edit>> inverse;
    std::vector<Range> selections_before;
    std::vector<Range> selections_after; // a caret at the end of each inserted text
    EditKind kind = EditKind::Other;
    bool inserts_lf = false; // whether a forward edit inserts an LF; no step with one joins
};

// The deltas applied in one revision, kept for the display caches.
struct DisplayChange {
    std::uint64_t revision = 0;
    std::vector<EditDelta> deltas;
};

// A Buffer holds the text of one document in a rope, and everything that changes in step with it:
// the revision, the state at the last load or save, the line-ending flag, the undo and redo
// history and the edit records consumed by the highlighter, the display caches and the editor.
// It belongs to one editor on the main thread; copies of its ropes may go to other threads.
class Buffer {
public:
    using Clock = std::chrono::steady_clock;
    // Undo steps kept; pushing one more drops the oldest.
    static constexpr std::size_t max_undo_steps = 10000;
    // Revisions kept in display_changes.
    static constexpr std::size_t max_display_changes = 64;
    // Batches of one kind closer together than this join one undo step.
    static constexpr std::chrono::nanoseconds join_window = std::chrono::milliseconds(400);

    Rope text;                        // the current text
    Rope saved_text;                  // the text at the last load, save or reload
    std::uint64_t revision = 0;       // +1 per applied batch, undo and redo
    std::uint64_t saved_revision = 0; // revision at the last load, save or reload
    bool file_missing = false;        // the file vanished or is no longer a regular file
    bool had_crlf = false;            // the loaded text used CR LF; saving writes CR LF
    std::optional<std::filesystem::path> path;
    // Set when the file could not be decoded without loss: saving would replace its bytes, so the
    // document must stay read-only. Holds the message to show.
    std::optional<std::string> read_only_reason;
    std::deque<Transaction> undo_stack;    // oldest first
    std::vector<Transaction> redo_stack;   // next to redo last
    std::vector<EditDelta> pending_deltas; // taken by the highlighter
    std::vector<Edit> pending_edits;       // taken by the editor's change event
    std::deque<DisplayChange> display_changes;
    std::optional<Clock::time_point> last_edit_at;

    // An empty buffer.
    Buffer() = default;
    // A clean buffer of `text`: CR LF pairs become LF (had_crlf remembers it), invalid UTF-8
    // becomes U+FFFD.
    explicit Buffer(std::string_view text);
    // Reads and decodes a whole file; fails with the operating system's read error. A file that is
    // not valid UTF-8 loads with U+FFFD in place of the bad bytes and read_only_reason set.
    static Result<Buffer> from_file(const std::filesystem::path& path);
    // A copy sharing both ropes, with the same revisions, flags and path and an empty history.
    Buffer fork() const;
    // A working buffer of the parse thread: the given rope, pending deltas and revision.
    static Buffer for_syntax(Rope rope, std::vector<EditDelta> deltas, std::uint64_t revision);

    // Applies a batch given in the coordinates of the text before it. Returns, per applied edit in
    // order, the range its text occupies in the final text. The batch is checked first (bounds,
    // character boundaries, UTF-8, order); overlapping deletions are merged, any other overlap
    // fails, and a failing batch changes nothing.
    Result<std::vector<Range>> edit(std::vector<Edit> edits, std::vector<Range> selections_before,
                                    EditKind kind);
    // The same with the clock reading given, for callers that own their clock.
    Result<std::vector<Range>> edit_at(std::vector<Edit> edits,
                                       std::vector<Range> selections_before, EditKind kind,
                                       Clock::time_point now);
    // Replaces a range in the rope and records its delta; no revision or history bookkeeping.
    Status apply_raw(const Edit& edit);
    // Replaces the whole text as one undoable batch of kind Other.
    Status set_text(std::string_view text, std::vector<Range> selections_before);
    // Appends (revision, pending_deltas[start_index..]) to display_changes, keeping the newest 64.
    void record_display_changes(std::size_t start_index);
    // Undoes the top step; returns the selections to restore, none with nothing to undo.
    std::optional<std::vector<Range>> undo();
    // Redoes the next step; returns the selections to restore, none with nothing to redo.
    std::optional<std::vector<Range>> redo();

    // Whether the document differs from its file: the file vanished, or the revision moved and
    // the text is no longer the saved text (undoing back to it leaves nothing to save).
    bool is_modified() const;
    // Fails with read_only_reason when saving would lose bytes of the original file.
    Status writable() const;
    // The whole text as it goes to disk: with had_crlf, every LF not already after a CR becomes
    // CR LF, so pasted CR LF pairs stay as they are.
    std::string text_for_save() const;
    // Whether the text contains `needle`, scanning chunk by chunk.
    bool contains(std::string_view needle) const;

    std::size_t len() const { return text.len(); }
    std::size_t line_count() const { return text.line_count(); }
    // Offset of the first byte of a line; len() for a line at or past line_count().
    std::size_t line_start(std::size_t line) const { return text.line_start(line); }
    // The line with its line break; a line past the last is the last line.
    Rope line_slice(std::size_t line) const;
    // The line without its line break.
    std::string line_text(std::size_t line) const;
    // Offset after the line's leading spaces and tabs (before its line break at most).
    std::size_t line_indent_end(std::size_t line) const;
    // (line, byte column): the line holding min(offset, len), the column counted from its start,
    // so an offset past the end gives the last line with a column past its end.
    Point offset_to_point(std::size_t offset) const {
        Point point = text.offset_to_point(offset);
        if (offset > text.len())
            point.column += offset - text.len();
        return point;
    }
    // Offset of (line, column), clamped to the last line and to the line's content end.
    std::size_t point_to_offset(std::size_t line, std::size_t column) const {
        return text.point_to_offset({line, column});
    }
    // The text of a byte range, clamped to the text and moved back onto character boundaries.
    std::string text_in(std::size_t start, std::size_t end) const;

private:
    // The last comparison of text with saved_text, reused while both are the same trees:
    // is_modified is asked every frame and a comparison is a pass over the text.
    struct SavedComparison {
        Rope text, saved;
        bool equal = false;
    };
    mutable std::optional<SavedComparison> saved_comparison_;
};

// BufferBuilder decodes a file's bytes handed over in pieces into the buffer that Buffer(bytes)
// gives for all of them, so that a large file is never held whole beside its rope. A piece may end
// anywhere, inside a UTF-8 sequence or a CR LF pair included.
class BufferBuilder {
public:
    void append(std::string_view bytes);
    // Offset of the first byte that is not valid UTF-8 among the bytes decoded so far (all of them
    // once finish() ran); none while every byte is valid.
    std::optional<std::size_t> first_invalid() const { return first_invalid_; }
    // The clean buffer of all the bytes; first_invalid() then covers the whole input.
    Buffer finish();

private:
    void decoded(std::string_view text);
    void replacement_at(std::size_t offset);

    RopeBuilder rope_;
    std::string held_;        // the start of a UTF-8 sequence the next piece may complete
    std::size_t decided_ = 0; // input bytes before held_
    std::optional<std::size_t> first_invalid_;
    bool cr_held_ = false;  // a CR ends the decoded text; the next byte decides on it
    char before_cr_ = '\0'; // the byte before that CR
    char last_ = '\0';      // the last decoded byte
    bool had_crlf_ = false;
    std::string scratch_; // a piece with its CR LF pairs rewritten
};

} // namespace kiv::text
