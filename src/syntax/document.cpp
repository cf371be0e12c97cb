/*
 * Gives the syntax layer its chunked view of a text. Document builds range copies and the
 * tree-sitter input on the virtual chunk_at, while StringDocument implements it over one shared
 * immutable string. An edit swaps in a new string, so snapshots from for_syntax keep the old one,
 * and it queues a delta until take_deltas collects it.
 */
#include "syntax/document.h"

#include <algorithm>
#include <utility>

namespace kiv::syntax {

std::string Document::text_in(std::size_t start, std::size_t end) const {
    end = std::min(end, length());
    std::string out;
    if (start >= end)
        return out;
    out.reserve(end - start);
    std::size_t at = start;
    while (at < end) {
        std::string_view chunk = chunk_at(at);
        // An empty chunk ends the loop, as it would make no progress.
        if (chunk.empty())
            break;
        std::size_t take = std::min(chunk.size(), end - at);
        out.append(chunk.substr(0, take));
        at += take;
    }
    return out;
}

TSInput Document::input() const {
    TSInput in{};
    // The payload is this document itself, so it must outlive each parse that uses the input. The
    // callback casts it back to const.
    in.payload = const_cast<Document*>(this);
    in.read = [](void* payload, uint32_t byte, TSPoint, uint32_t* read) -> const char* {
        auto* doc = static_cast<const Document*>(payload);
        std::string_view chunk = doc->chunk_at(byte);
        *read = static_cast<uint32_t>(chunk.size());
        return chunk.data();
    };
    in.encoding = TSInputEncodingUTF8;
    in.decode = nullptr;
    return in;
}

// A chunk size of 0 becomes 1, because chunk_at divides by it.
StringDocument::StringDocument(std::string text, std::size_t chunk_size)
    : text_(std::make_shared<const std::string>(std::move(text))),
      chunk_size_(std::max<std::size_t>(chunk_size, 1)) {}

std::string_view StringDocument::chunk_at(std::size_t offset) const {
    if (offset >= text_->size())
        return {};
    // Chunks have fixed boundaries, as a rope's leaves do.
    std::size_t chunk_end = std::min(text_->size(), (offset / chunk_size_ + 1) * chunk_size_);
    // With chunks of 4096, offset 5000 yields bytes 5000 to 8192, or fewer at the end of the text.
    std::string_view chunk = std::string_view(*text_).substr(offset, chunk_end - offset);
    bytes_read_ += chunk.size();
    return chunk;
}

std::vector<EditDelta> StringDocument::take_deltas() {
    return std::exchange(pending_, {});
}

std::unique_ptr<Document> StringDocument::for_syntax(std::vector<EditDelta> deltas,
                                                     std::uint64_t revision) const {
    auto copy = std::make_unique<StringDocument>();
    copy->text_ = text_;
    copy->chunk_size_ = chunk_size_;
    copy->revision_ = revision;
    copy->pending_ = std::move(deltas);
    return copy;
}

TSPoint StringDocument::point_at(std::size_t offset) const {
    const std::string& t = *text_;
    offset = std::min(offset, t.size());
    uint32_t row = static_cast<uint32_t>(std::count(t.begin(), t.begin() + offset, '\n'));
    // Offset 0 is handled apart because offset - 1 would wrap. In "ab\ncd", offset 4 finds the
    // newline at 2 and gives row 1, column 1.
    std::size_t newline = offset == 0 ? std::string::npos : t.rfind('\n', offset - 1);
    std::size_t line_start = newline == std::string::npos ? 0 : newline + 1;
    return TSPoint{row, static_cast<uint32_t>(offset - line_start)};
}

void StringDocument::edit(std::size_t start, std::size_t end, std::string_view replacement) {
    start = std::min(start, text_->size());
    end = std::clamp(end, start, text_->size());
    EditDelta d;
    d.start = start;
    d.old_end = end;
    d.new_end = start + replacement.size();
    // The old points must be taken before text_ is replaced, the new end point after. Replacing
    // bytes 2 to 4 by three bytes gives old_end 4 and new_end 5.
    d.start_point = point_at(start);
    d.old_end_point = point_at(end);
    std::string next = *text_;
    next.replace(start, end - start, replacement);
    text_ = std::make_shared<const std::string>(std::move(next));
    d.new_end_point = point_at(d.new_end);
    pending_.push_back(d);
    ++revision_;
}

void StringDocument::set_text(std::string text) {
    std::size_t old_length = text_->size();
    // The start and its point keep their zero defaults, as the edit covers the text from its
    // beginning.
    EditDelta d;
    d.old_end = old_length;
    d.old_end_point = point_at(old_length);
    text_ = std::make_shared<const std::string>(std::move(text));
    d.new_end = text_->size();
    d.new_end_point = point_at(d.new_end);
    pending_.push_back(d);
    ++revision_;
}

} // namespace kiv::syntax
