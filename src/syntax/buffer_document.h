// The text buffer as the syntax layer reads it: rope chunks, revision and pending edits.
#pragma once

#include "syntax/document.h"
#include "text/buffer.h"

#include <memory>
#include <optional>

namespace kiv::syntax {

// Converts between the buffer's edit records and the syntax layer's.
EditDelta to_syntax_delta(const text::EditDelta& delta);
text::EditDelta to_text_delta(const EditDelta& delta);

// A Document over a text::Buffer: either a view of an editor's buffer (which must outlive it) or
// an owned working buffer such as the parse thread's.
class BufferDocument : public Document {
public:
    explicit BufferDocument(text::Buffer& buffer) : buffer_(&buffer) {}
    explicit BufferDocument(text::Buffer&& owned)
        : owned_(std::make_unique<text::Buffer>(std::move(owned))), buffer_(owned_.get()) {}

    std::size_t length() const override { return buffer_->len(); }
    std::uint64_t revision() const override { return buffer_->revision; }
    std::string_view chunk_at(std::size_t offset) const override;
    std::vector<EditDelta> take_deltas() override;
    std::unique_ptr<Document> for_syntax(std::vector<EditDelta> deltas,
                                         std::uint64_t revision) const override;

    text::Buffer& buffer() const { return *buffer_; }

private:
    std::unique_ptr<text::Buffer> owned_;
    text::Buffer* buffer_;
};

} // namespace kiv::syntax
