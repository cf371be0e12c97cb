// What the highlighter reads of a document: length, revision, chunks, pending edits, snapshots.
#pragma once

#include <tree_sitter/api.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::syntax {

// One applied edit: start, old end and new end as byte offsets and (line, byte column) points.
struct EditDelta {
    std::size_t start = 0;
    std::size_t old_end = 0;
    std::size_t new_end = 0;
    TSPoint start_point{};
    TSPoint old_end_point{};
    TSPoint new_end_point{};
};

// A document as the syntax layer sees it. The text buffer adapts its rope to this; tests and
// one-off highlighting use StringDocument.
class Document {
public:
    virtual ~Document() = default;
    // Length in bytes.
    virtual std::size_t length() const = 0;
    // Raised by every applied edit batch.
    virtual std::uint64_t revision() const = 0;
    // The text from `offset` to the end of the chunk holding it; empty at or past the end. The
    // view stays valid while the document is not edited.
    virtual std::string_view chunk_at(std::size_t offset) const = 0;
    // Takes the pending edits, oldest first, leaving none.
    virtual std::vector<EditDelta> take_deltas() = 0;
    // A snapshot sharing this text, carrying the given pending edits and revision.
    virtual std::unique_ptr<Document> for_syntax(std::vector<EditDelta> deltas,
                                                 std::uint64_t revision) const = 0;

    // The bytes of [start, end), clipped to the length, gathered from the chunks.
    std::string text_in(std::size_t start, std::size_t end) const;
    // A tree-sitter input reading this document chunk by chunk.
    TSInput input() const;
};

// A document held in one shared string, split into chunks of a chosen size when read. Edits
// record their deltas like the text buffer does.
class StringDocument : public Document {
public:
    explicit StringDocument(std::string text = {}, std::size_t chunk_size = 4096);

    std::size_t length() const override { return text_->size(); }
    std::uint64_t revision() const override { return revision_; }
    std::string_view chunk_at(std::size_t offset) const override;
    std::vector<EditDelta> take_deltas() override;
    std::unique_ptr<Document> for_syntax(std::vector<EditDelta> deltas,
                                         std::uint64_t revision) const override;

    // Replaces [start, end) by `replacement` (a copy-on-write of the shared text).
    void edit(std::size_t start, std::size_t end, std::string_view replacement);
    // Replaces the whole text as one edit.
    void set_text(std::string text);
    const std::string& text() const { return *text_; }
    // Bytes handed out by chunk_at since the last reset: how much a parse read.
    std::size_t bytes_read() const { return bytes_read_; }
    void reset_bytes_read() { bytes_read_ = 0; }

private:
    TSPoint point_at(std::size_t offset) const;

    std::shared_ptr<const std::string> text_;
    std::size_t chunk_size_;
    std::uint64_t revision_ = 0;
    std::vector<EditDelta> pending_;
    mutable std::size_t bytes_read_ = 0;
};

} // namespace kiv::syntax
