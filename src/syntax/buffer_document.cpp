/*
 * Lets the syntax layer read a text::Buffer chunk by chunk and collect its edits, translating edit
 * records field by field; deltas drained by take_deltas can be passed to for_syntax, which builds
 * a separate document carrying them.
 */
#include "syntax/buffer_document.h"

#include <utility>

namespace kiv::syntax {
namespace {

TSPoint to_ts(text::Point p) {
    // TSPoint holds 32-bit numbers, so lines and columns must stay below 2^32.
    return TSPoint{static_cast<uint32_t>(p.line), static_cast<uint32_t>(p.column)};
}

text::Point to_text(TSPoint p) {
    return text::Point{p.row, p.column};
}

} // namespace

EditDelta to_syntax_delta(const text::EditDelta& d) {
    EditDelta out;
    out.start = d.start_byte;
    out.old_end = d.old_end_byte;
    out.new_end = d.new_end_byte;
    out.start_point = to_ts(d.start_point);
    out.old_end_point = to_ts(d.old_end_point);
    out.new_end_point = to_ts(d.new_end_point);
    return out;
}

text::EditDelta to_text_delta(const EditDelta& d) {
    text::EditDelta out;
    out.start_byte = d.start;
    out.old_end_byte = d.old_end;
    out.new_end_byte = d.new_end;
    out.start_point = to_text(d.start_point);
    out.old_end_point = to_text(d.old_end_point);
    out.new_end_point = to_text(d.new_end_point);
    return out;
}

std::string_view BufferDocument::chunk_at(std::size_t offset) const {
    if (offset >= buffer_->len())
        return {};
    text::Chunk chunk = buffer_->text.chunk_at(offset);
    // An offset outside the returned chunk gives an empty view, which keeps the subtraction below
    // from going under zero.
    if (offset < chunk.start || offset >= chunk.end())
        return {};
    // For a chunk starting at 100, offset 130 skips its first 30 bytes.
    return chunk.text.substr(offset - chunk.start);
}

std::vector<EditDelta> BufferDocument::take_deltas() {
    // Leaves an empty list behind, so a second call returns nothing until new edits are recorded.
    std::vector<text::EditDelta> pending = std::exchange(buffer_->pending_deltas, {});
    std::vector<EditDelta> out;
    out.reserve(pending.size());
    for (const text::EditDelta& d : pending)
        out.push_back(to_syntax_delta(d));
    return out;
}

// Does not drain this buffer's own pending deltas; the ones passed in keep their order.
std::unique_ptr<Document> BufferDocument::for_syntax(std::vector<EditDelta> deltas,
                                                     std::uint64_t revision) const {
    std::vector<text::EditDelta> converted;
    converted.reserve(deltas.size());
    for (const EditDelta& d : deltas)
        converted.push_back(to_text_delta(d));
    // The rope is shared, not copied.
    return std::make_unique<BufferDocument>(
        text::Buffer::for_syntax(buffer_->text, std::move(converted), revision));
}

} // namespace kiv::syntax
