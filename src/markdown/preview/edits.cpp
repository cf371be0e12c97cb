/*
 * Compares two texts and carries positions from the old one to the new one. Byte comparison strips
 * the common ends, diffs the middle and shifts the result back to whole-text offsets, giving up
 * when it is too large or slow. The mapping functions share one walk over the operations and
 * differ only in which side of new text they pick. Rebasing an offset works in characters instead,
 * so its result cannot land inside one.
 */
#include "markdown/preview/edits.h"

#include "base/utf8.h"
#include "markdown/convert.h"

#include <algorithm>

namespace kiv::markdown::preview {

std::optional<EditOps> byte_edits(std::string_view old_text, std::string_view new_text,
                                  std::chrono::milliseconds deadline) {
    if (old_text.size() + new_text.size() > BYTE_DIFF_LIMIT)
        return std::nullopt;
    // The common head and tail are cut first: an edit touches a little of a large text.
    const std::size_t head = render::common_prefix(old_text, new_text);
    // The tail may use only what the head left over, or the two could overlap. For "aa" and "aaa"
    // the head takes 2, leaving a tail limit of 0 and an insertion of one byte.
    const std::size_t tail = render::common_suffix(
        old_text, new_text, std::min(old_text.size(), new_text.size()) - head);
    std::string_view a = old_text.substr(head, old_text.size() - head - tail);
    std::string_view b = new_text.substr(head, new_text.size() - head - tail);
    std::vector<std::uint32_t> ta(a.begin(), a.end()), tb(b.begin(), b.end());
    // Where char is signed, a byte above 0x7f widens to a huge value; the mask brings each token
    // back to 0 to 255.
    for (auto& t : ta)
        t &= 0xff;
    for (auto& t : tb)
        t &= 0xff;
    auto diff = text::diff_tokens(ta, tb, std::chrono::steady_clock::now() + deadline);
    if (!diff.complete)
        return std::nullopt;
    EditOps ops;
    if (head)
        ops.push_back({text::DiffTag::Equal, 0, head, 0, head});
    for (auto op : diff.ops) {
        // The diff counted from the end of the common head, so both starts move by its length.
        op.old_start += head;
        op.new_start += head;
        ops.push_back(op);
    }
    if (tail)
        ops.push_back(
            {text::DiffTag::Equal, old_text.size() - tail, tail, new_text.size() - tail, tail});
    return ops;
}

EditOps byte_edits_or_replace(std::string_view old_text, std::string_view new_text) {
    if (auto ops = byte_edits(old_text, new_text, BYTE_DIFF_DEADLINE))
        return *ops;
    // Two empty texts need no operation, not an empty replacement.
    if (old_text.empty() && new_text.empty())
        return {};
    return {{text::DiffTag::Replace, 0, old_text.size(), 0, new_text.size()}};
}

namespace {
// Which place an insertion or replacement at x gives: before (true) or after the new text.
template <class Before>
std::size_t map_with(const EditOps& ops, std::size_t x, std::size_t new_size, Before before) {
    // The first operation that covers x decides. Equal excludes its end, so a position there
    // passes on to the operation that follows, while Delete and Replace include theirs. With 3
    // equal bytes and then 2 inserted, x = 3 skips the Equal and meets the Insert, giving 3 for
    // before and 5 for after.
    for (const auto& op : ops) {
        switch (op.tag) {
        case text::DiffTag::Equal:
            if (op.old_start <= x && x < op.old_start + op.old_len)
                return op.new_start + (x - op.old_start);
            break;
        case text::DiffTag::Delete:
            if (op.old_start <= x && x <= op.old_start + op.old_len)
                return op.new_start;
            break;
        case text::DiffTag::Insert:
            if (x == op.old_start)
                return before() ? op.new_start : op.new_start + op.new_len;
            break;
        case text::DiffTag::Replace:
            if (op.old_start <= x && x <= op.old_start + op.old_len)
                return before() ? op.new_start : op.new_start + op.new_len;
            break;
        }
    }
    // Reached, for example, by the end of the old text when the last operation is Equal.
    return new_size;
}
} // namespace

std::size_t map_position(const EditOps& ops, std::size_t x, std::size_t new_size) {
    return map_with(ops, x, new_size, [] { return false; });
}

std::size_t map_range_end(const EditOps& ops, std::size_t x, std::size_t new_size) {
    return map_with(ops, x, new_size, [] { return true; });
}

std::size_t map_selection_end(const EditOps& ops, std::size_t x, bool high_end,
                              std::size_t new_size) {
    return map_with(ops, x, new_size, [high_end] { return high_end; });
}

std::vector<char32_t> characters(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const text::utf8::Decoded d = text::utf8::decode_lossy(text, i);
        out.push_back(d.code_point);
        i += d.length;
    }
    return out;
}

std::size_t char_offset(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < text.size(); ++k)
        i += text::utf8::decode_lossy(text, i).length;
    return i;
}

std::size_t chars_before(std::string_view text, std::size_t offset) {
    std::size_t n = 0;
    // An offset inside a character counts that character too: offset 1 in a two-byte character
    // gives 1.
    for (std::size_t i = 0; i < std::min(offset, text.size()); ++n)
        i += text::utf8::decode_lossy(text, i).length;
    return n;
}

bool is_boundary(std::string_view text, std::size_t offset) {
    if (offset >= text.size())
        return offset == text.size();
    // UTF-8 continuation bytes have the form 10xxxxxx; any other byte starts a character.
    return (static_cast<unsigned char>(text[offset]) & 0xc0) != 0x80;
}

std::optional<std::pair<std::size_t, std::size_t>>
rebase_text_offset(std::string_view old_text, std::string_view new_text, std::size_t offset) {
    if (offset != 0 && (offset > old_text.size() || !is_boundary(old_text, offset)))
        return std::nullopt;
    auto a = characters(old_text), b = characters(new_text);
    std::size_t x = std::min(chars_before(old_text, offset), a.size());
    auto diff = text::diff_sequences<char32_t>(a, b);
    // Both sides count in characters here, so the new size is b.size() and not the byte length.
    std::size_t c = map_position(diff.ops, x, b.size());
    return std::pair{c, char_offset(new_text, c)};
}

} // namespace kiv::markdown::preview
