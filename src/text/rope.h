// The rope: a balanced tree of immutable UTF-8 chunks with cached summaries.
#pragma once

#include "base/result.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::text {

// A position as (zero-based line, byte column within that line).
struct Point {
    std::size_t line = 0;
    std::size_t column = 0;
    friend auto operator<=>(const Point&, const Point&) = default;
};

// One chunk of a rope: its text and the byte offset where it starts.
struct Chunk {
    std::string_view text;
    std::size_t start = 0;
    std::size_t end() const { return start + text.size(); }
};

namespace rope_detail {
struct Node;
using NodePtr = std::shared_ptr<const Node>;
} // namespace rope_detail

class ChunkCursor;
class CharCursor;

// One replacement of a batch: start..end of the text before the batch becomes `text`.
struct Replacement {
    std::size_t start = 0, end = 0;
    std::string_view text;
};

// Rope holds text as a balanced tree of shared immutable chunks. Copies are O(1) and share every
// chunk, so a copy may be handed to another thread. Edits, line lookups and conversions are
// O(log n). A line ends at LF, at a lone CR or at a CR LF pair; chunk boundaries never split a
// UTF-8 sequence nor a CR LF pair, so every chunk can be read on its own.
class Rope {
public:
    // Largest chunk the rope builds; chunks are normally between half of this and this size.
    static constexpr std::size_t max_chunk = 2048;

    // The empty rope.
    Rope() = default;
    // A rope holding `text` (expected to be valid UTF-8), built in one step.
    explicit Rope(std::string_view text);
    // The parts end to end as one balanced tree over their chunks, which it shares; for a text
    // built in slices. No part may end between CR and LF where the next one goes on.
    static Rope join(std::span<const Rope> parts);

    // Length in bytes.
    std::size_t len() const;
    bool empty() const { return len() == 0; }
    // Number of line breaks (a CR LF pair counts once).
    std::size_t line_breaks() const;
    // Number of lines: line breaks + 1.
    std::size_t line_count() const { return line_breaks() + 1; }
    // Length in UTF-16 code units, for the platform text-input edge.
    std::size_t utf16_len() const;

    // Index of the line containing min(offset, len). An offset between CR and LF is on the line
    // the pair ends.
    std::size_t line_of_offset(std::size_t offset) const;
    // Byte offset where `line` starts; len() for a line at or past line_count().
    std::size_t line_start(std::size_t line) const;
    // Byte offset of the end of the line's content (before its line break); len() past the end.
    std::size_t line_content_end(std::size_t line) const;
    // (line, column) of min(offset, len).
    Point offset_to_point(std::size_t offset) const;
    // Byte offset of a point; the line is clamped to the last line and the column to the line's
    // content end.
    std::size_t point_to_offset(Point point) const;
    // Characters that begin in start..end (clamped to the text), counted chunk by chunk without
    // copying; for character boundaries this is the length of text_in(start, end) in characters.
    std::size_t char_count(std::size_t start, std::size_t end) const;
    // UTF-16 code units before min(offset, len).
    std::size_t offset_to_utf16(std::size_t offset) const;
    // Byte offset of the character holding UTF-16 position `units` (clamped to the end); a
    // position inside a surrogate pair gives the start of its character.
    std::size_t utf16_to_offset(std::size_t units) const;

    // Whether `offset` lies on a character boundary within the text (0 and len() included).
    bool is_char_boundary(std::size_t offset) const;
    // The byte at `offset`; 0 past the end.
    unsigned char byte_at(std::size_t offset) const;
    // The character starting at `offset`; none off a character boundary or at the end.
    std::optional<char32_t> char_at(std::size_t offset) const;

    // The rope of start..end, sharing chunks; fails outside the text or off a character boundary.
    Result<Rope> slice(std::size_t start, std::size_t end) const;
    // The text of start..end, the range clamped to the text (callers pass character boundaries).
    std::string text_in(std::size_t start, std::size_t end) const;
    // The whole text.
    std::string to_string() const;

    // Checks that start..end lies within the text on character boundaries.
    Status check_range(std::size_t start, std::size_t end) const;
    // Replaces start..end by `text`; fails, changing nothing, on a bad range or invalid UTF-8.
    Status replace(std::size_t start, std::size_t end, std::string_view text);
    Status insert(std::size_t offset, std::string_view text) {
        return replace(offset, offset, text);
    }
    Status remove(std::size_t start, std::size_t end) { return replace(start, end, {}); }
    // Applies a batch of replacements in ascending, non-overlapping ranges of the text before
    // it (insertions at one offset keep their order), with the text replace() would give for
    // each in turn; fails, changing nothing, on a bad range or invalid UTF-8. A large batch
    // rebuilds only the chunks it touches, in one pass over the chunks. With `ranges_checked` the
    // caller has already checked every range against this text.
    Status replace_all(std::span<const Replacement> edits, bool ranges_checked = false);

    // The chunk holding `offset` (the last chunk for offset = len(); an empty chunk for an empty
    // rope). Offsets past the end are clamped.
    Chunk chunk_at(std::size_t offset) const;
    // A cursor on the chunk holding `offset`, for walking chunks forwards and backwards.
    ChunkCursor chunks(std::size_t offset = 0) const;
    // A cursor between characters at `offset` (a character boundary), walking both ways.
    CharCursor chars(std::size_t offset = 0) const;

    // Byte-wise comparison with another rope or a string, chunk by chunk.
    bool equals(const Rope& other) const;
    bool equals(std::string_view text) const;
    friend bool operator==(const Rope& a, const Rope& b) { return a.equals(b); }

    // Whether both ropes are the same tree (a copy that no edit has touched since).
    bool shares_root_with(const Rope& other) const { return root_ == other.root_; }
    // Verifies the tree's structure and cached summaries; used by tests.
    Status check_invariant() const;
    // Bytes allocated for the tree (nodes and chunk texts), for benchmarks.
    std::size_t memory_usage() const;

private:
    friend class ChunkCursor;
    friend class OffsetCursor;
    friend class RopeBuilder;
    explicit Rope(rope_detail::NodePtr root) : root_(std::move(root)) {}
    rope_detail::NodePtr root_; // null for the empty rope
};

// RopeBuilder builds the rope of a text handed over in pieces, keeping little more than the rope
// itself: the result equals Rope(whole text), chunk for chunk. A piece may end inside a UTF-8
// sequence or between CR and LF; the whole text is expected to be valid UTF-8.
class RopeBuilder {
public:
    void append(std::string_view piece);
    Rope finish() &&;

private:
    std::string pending_; // text not yet cut into chunks: less than a chunk and a half
    std::vector<rope_detail::NodePtr> leaves_;
};

// OffsetCursor answers the lookups of a walk through a rope's offsets that mostly moves forward
// by small steps: each answer equals the rope's own, and one in the chunk of the previous
// lookup needs no descent of the tree. It must not outlive the rope, which must not change.
class OffsetCursor {
public:
    explicit OffsetCursor(const Rope& rope) : rope_(&rope) {}
    // As Rope::offset_to_point, Rope::line_of_offset, Rope::byte_at and Rope::is_char_boundary.
    Point point(std::size_t offset);
    std::size_t line(std::size_t offset);
    unsigned char byte(std::size_t offset);
    // Answered from the chunk's counts alone when the chunk is all ASCII.
    bool is_char_boundary(std::size_t offset);
    // Whether the byte at `offset` is a CR; the text is not read when the chunk holds none.
    bool is_cr(std::size_t offset);

private:
    const Rope* rope_;
    const rope_detail::Node* leaf_ = nullptr;
    const rope_detail::Node* parent_ = nullptr; // the leaf's parent, none for a single leaf
    std::size_t index_ = 0;                     // the leaf's place in the parent
    std::size_t start_ = 0, breaks_ = 0;        // the leaf's offset and the line breaks before it
    // Moves to a chunk holding `offset` (already clamped to the text) or ending at it.
    void reach(std::size_t offset);
    // Moves to the chunk holding the byte at `offset` (< len).
    void reach_byte(std::size_t offset);
};

// ChunkCursor walks the chunks of a rope. It keeps the rope's tree alive while it exists.
class ChunkCursor {
public:
    // Whether the cursor is on a chunk (false past either end or for an empty rope).
    bool valid() const { return leaf_ != nullptr; }
    // The current chunk.
    Chunk chunk() const;
    // Moves to the next / previous chunk; returns valid().
    bool next();
    bool prev();
    // Repositions on the chunk holding `offset`.
    void seek(std::size_t offset);

private:
    friend class Rope;
    struct Level {
        const rope_detail::Node* node;
        std::size_t index;
    };
    rope_detail::NodePtr root_;
    std::vector<Level> path_;
    const rope_detail::Node* leaf_ = nullptr;
    std::size_t start_ = 0;
    void descend_leftmost(const rope_detail::Node* node);
    void descend_rightmost(const rope_detail::Node* node);
};

// CharCursor sits between two characters and steps over one in either direction.
class CharCursor {
public:
    // The byte offset of the cursor.
    std::size_t offset() const { return offset_; }
    // The character after the cursor, moving past it; none at the end.
    std::optional<char32_t> next();
    // The character before the cursor, moving before it; none at the start.
    std::optional<char32_t> prev();
    // The character after / before the cursor without moving.
    std::optional<char32_t> peek_next();
    std::optional<char32_t> peek_prev();

private:
    friend class Rope;
    ChunkCursor chunks_;
    std::size_t offset_ = 0;
    std::size_t len_ = 0;
    bool at_chunk(std::size_t offset);
};

} // namespace kiv::text
