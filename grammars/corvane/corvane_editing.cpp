/*
 * Answers two questions about Corvane text, one from the words of a line and one from the syntax
 * tree. The line test cuts off trailing semicolons and white space, rules out a block closed on
 * the same line, and then decides by the first word and, for some words, by what follows it. The
 * tree test starts at the node holding the byte before the offset and climbs until a node settles
 * the answer. Neither keeps state between calls, and the small helpers walk UTF-8 by whole code
 * points through ICU.
 */
#include "corvane_editing.h"

#include <cstring>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kiv::syntax {
namespace {

// Decodes the code point at byte i (advancing i); invalid bytes read as U+FFFD.
UChar32 next_char(std::string_view s, size_t& i) {
    // The caller must pass i below s.size(), since U8_NEXT reads a byte before it checks anything.
    // It gives a negative value for malformed bytes but still moves on, so loops over bad text
    // end.
    UChar32 c;
    int32_t pos = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
    i = static_cast<size_t>(pos);
    return c < 0 ? 0xFFFD : c;
}

// The code point that ends at byte `end`, and where it starts.
UChar32 prev_char(std::string_view s, size_t end, size_t& start) {
    UChar32 c;
    int32_t pos = static_cast<int32_t>(end);
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, pos, c);
    start = static_cast<size_t>(pos);
    return c < 0 ? 0xFFFD : c;
}

bool is_space(UChar32 c) {
    return u_isUWhiteSpace(c);
}

bool is_alphanumeric(UChar32 c) {
    if (u_isUAlphabetic(c))
        return true;
    int8_t t = u_charType(c);
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::string_view trim_start(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        // The step is taken on a copy, so i stays at the first character that is not white space.
        size_t j = i;
        if (!is_space(next_char(s, j)))
            break;
        i = j;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    size_t end = s.size();
    while (end > 0) {
        size_t start;
        if (!is_space(prev_char(s, end, start)))
            break;
        end = start;
    }
    return s.substr(0, end);
}

bool first_char_is(std::string_view s, bool (*test)(UChar32)) {
    if (s.empty())
        return false;
    size_t i = 0;
    return test(next_char(s, i));
}

bool alphabetic(UChar32 c) {
    return u_isUAlphabetic(c);
}
bool upper(UChar32 c) {
    return u_isUUppercase(c);
}

} // namespace

bool corvane_block_header(std::string_view line) {
    std::string_view text = line;
    while (!text.empty() && text.back() == ';')
        text.remove_suffix(1);
    text = trim_end(text);
    // A block closed on its own line, such as "if x; end", does not indent what follows. In "if
    // append" the character before "end" is a "p", so the test goes on to the first word. The size
    // must exceed 3 so that prev_char has a character to read.
    if (text.size() > 3 && text.substr(text.size() - 3) == "end") {
        size_t start;
        UChar32 before = prev_char(text, text.size() - 3, start);
        if (is_space(before) || before == ';')
            return false;
    }
    // Without a separator the whole text is the head and rest stays empty, as for "else". For
    // "if(x)" the head is "if"; the separator itself is dropped.
    std::string_view head = text, rest;
    for (size_t i = 0; i < text.size();) {
        size_t at = i;
        UChar32 c = next_char(text, i);
        if (!is_alphanumeric(c) && c != '_') {
            head = text.substr(0, at);
            rest = trim_start(text.substr(i));
            break;
        }
    }
    static const char* const openers[] = {"if",    "def",   "for",   "case",   "else",  "when",
                                          "while", "begin", "elsif", "rescue", "ensure"};
    for (const char* word : openers) {
        if (head == word)
            return true;
    }
    if (head == "enum")
        return first_char_is(rest, alphabetic);
    if (head == "class" || head == "module")
        return first_char_is(rest, upper);
    if (head == "public" || head == "export" || head == "private" || head == "protected") {
        size_t end = 0;
        while (end < rest.size()) {
            size_t j = end;
            if (is_space(next_char(rest, j)))
                break;
            end = j;
        }
        // Here rest starts with "def", so the nested call ends at the opener list and goes no
        // deeper: "private def run" is a header, "private run" is not.
        if (rest.substr(0, end) == "def")
            return corvane_block_header(rest);
        return false;
    }
    return false;
}

bool corvane_literal_before(const TSTree* tree, uint32_t offset) {
    if (offset == 0 || tree == nullptr)
        return false;
    // The byte before the offset picks the node, so in "ab" with its quotes, offset 3 still lands
    // in the content, while offset 4, past the closing quote, lands on that quote.
    TSNode node = ts_node_descendant_for_byte_range(ts_tree_root_node(tree), offset - 1, offset);
    for (; !ts_node_is_null(node); node = ts_node_parent(node)) {
        const char* kind = ts_node_type(node);
        if (std::strcmp(kind, "string_content") == 0 || std::strcmp(kind, "escape_sequence") == 0)
            return true;
        if (std::strcmp(kind, "string") == 0 || std::strcmp(kind, "regex") == 0 ||
            std::strcmp(kind, "quoted_symbol") == 0) {
            // An offset at the literal's end is already outside it, so the climb goes on to the
            // nodes around it.
            if (offset < ts_node_end_byte(node))
                return true;
        } else if (std::strcmp(kind, "interpolation") == 0) {
            // Code inside an interpolation is not literal text, even though a string encloses it.
            // Just after its closing brace the offset equals the end, and the climb reaches the
            // string.
            if (offset < ts_node_end_byte(node))
                return false;
        }
    }
    return false;
}

} // namespace kiv::syntax
