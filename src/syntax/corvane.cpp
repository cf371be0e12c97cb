/*
 * Decides how a line break at a caret treats Corvane text: whether the caret sits in a literal,
 * and how much of its line counts as code. With a syntax tree, corvane_break_with_tree climbs from
 * the node at the caret. Without one, corvane_break_by_scan drives a BreakScan from byte 0, so its
 * cost grows with the caret's offset. Both may then ask corvane_block_header about the line, so
 * that a header word which is really literal text does not lead to an indented block. Offsets are
 * bytes throughout.
 */
#include "syntax/corvane.h"

#include "base/strings.h"
#include "base/utf8.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

#include <unicode/uchar.h>

namespace kiv::syntax {
namespace {

using text::utf8::is_white_space;
using text::utf8::trim_end;
using text::utf8::trim_start;

// The code point at byte i (advancing i); invalid bytes read as U+FFFD.
UChar32 next_char(std::string_view s, size_t& i) {
    text::utf8::Decoded d = text::utf8::decode_lossy(s, i);
    i += d.length;
    return static_cast<UChar32>(d.code_point);
}

// The code point that ends at byte `end`, and where it starts.
UChar32 prev_char(std::string_view s, size_t end, size_t& start) {
    text::utf8::Decoded d = text::utf8::decode_before_lossy(s, end);
    start = end - d.length;
    return static_cast<UChar32>(d.code_point);
}

bool is_alphanumeric(UChar32 c) {
    if (u_isUAlphabetic(c))
        return true;
    int8_t t = u_charType(c);
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// Empty text fails the test, so a bare "class" or "enum" is no header.
bool first_char_is(std::string_view s, bool (*test)(UChar32)) {
    if (s.empty())
        return false;
    size_t i = 0;
    return test(next_char(s, i));
}

// The ICU test returns UBool; this wrapper gives it the plain bool signature that first_char_is
// takes.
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
    // A block closed on its own line leaves nothing to indent, so "if x then y end" is refused.
    // White space or ';' must stand before "end", which keeps "if append" a header. A bare "end"
    // skips this test and fails later, as it is no opener.
    if (text.size() > 3 && text.substr(text.size() - 3) == "end") {
        size_t start;
        UChar32 before = prev_char(text, text.size() - 3, start);
        if (is_white_space(static_cast<char32_t>(before)) || before == ';')
            return false;
    }
    // Splits at the first character that is no letter, digit or '_', and drops that character:
    // "if(a)" gives head "if" and rest "a)". Without one, the whole text is the head and rest
    // stays empty.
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
    // An upper-case letter must follow: "class Foo" is a header, "class = 1" is not.
    if (head == "class" || head == "module")
        return first_char_is(rest, upper);
    if (head == "public" || head == "export" || head == "private" || head == "protected") {
        size_t end = 0;
        // Measures the next word up to white space, so "private def run" yields "def" while
        // "private default" yields "default" and is refused.
        while (end < rest.size()) {
            size_t j = end;
            if (is_white_space(static_cast<char32_t>(next_char(rest, j))))
                break;
            end = j;
        }
        if (rest.substr(0, end) == "def")
            return corvane_block_header(rest);
        return false;
    }
    return false;
}

bool corvane_literal_before(const TSTree* tree, uint32_t offset) {
    if (offset == 0 || tree == nullptr)
        return false;
    // Starts at the smallest node over the byte before the offset and climbs. The first node that
    // decides wins, so the innermost literal or interpolation counts.
    TSNode node = ts_node_descendant_for_byte_range(ts_tree_root_node(tree), offset - 1, offset);
    for (; !ts_node_is_null(node); node = ts_node_parent(node)) {
        const char* kind = ts_node_type(node);
        // These nodes lie between the delimiters, so even at their end the closing delimiter is
        // still ahead and no end check is needed.
        if (std::strcmp(kind, "string_content") == 0 || std::strcmp(kind, "escape_sequence") == 0)
            return true;
        if (std::strcmp(kind, "string") == 0 || std::strcmp(kind, "regex") == 0 ||
            std::strcmp(kind, "quoted_symbol") == 0) {
            // With a string over bytes 4 to 9, offset 8 is inside, but offset 9 is past the
            // closing quote and the climb goes on.
            if (offset < ts_node_end_byte(node))
                return true;
        } else if (std::strcmp(kind, "interpolation") == 0) {
            // Code inside an interpolation is not literal. In "a#{b}c" with the interpolation at
            // bytes 2 to 6, offset 5 answers false; at offset 6 it has closed, and the string
            // around it answers true.
            if (offset < ts_node_end_byte(node))
                return false;
        }
    }
    return false;
}

// Corvane with a current tree: no block handling inside literals, trailing comments left out.
CorvaneBreak corvane_break_with_tree(const TSTree* tree, std::size_t start, std::size_t line_start,
                                     std::string_view before) {
    if (corvane_literal_before(tree, static_cast<uint32_t>(start)))
        return {true, before.size()};
    std::size_t cut = before.size();
    // Looks from one byte before the caret, so that a comment ending exactly at the caret is found
    // too.
    uint32_t from = start == 0 ? 0 : static_cast<uint32_t>(start - 1);
    TSNode node = ts_node_descendant_for_byte_range(ts_tree_root_node(tree), from,
                                                    static_cast<uint32_t>(start));
    if (!ts_node_is_null(node)) {
        std::string_view kind = ts_node_type(node);
        if (kind == "comment" || kind == "directive_comment") {
            std::size_t node_start = ts_node_start_byte(node);
            // A comment that began on an earlier line covers this line from its start, so no code
            // is left. The test also keeps the unsigned subtraction from wrapping.
            cut = node_start < line_start ? 0 : std::min(cut, node_start - line_start);
        }
    }
    std::string_view s = trim_start(before.substr(0, cut));
    // Asks about the line's first non-blank byte; the + 1 is there because the query looks at the
    // byte before its offset. With line_start 100, cut 10 and s of 6 bytes, it passes 105 and so
    // tests byte 104.
    bool in_literal =
        corvane_block_header(s) &&
        corvane_literal_before(tree, static_cast<uint32_t>(line_start + cut - s.size() + 1));
    return {in_literal, cut};
}

namespace {

// ASCII only, unlike the header test above; bytes of other characters take the default path of
// step_in_code.
bool is_word_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_word_char(char c) {
    return is_word_start(c) || (c >= '0' && c <= '9');
}

// The walk of corvane_break_by_scan from the start of the text to the caret, one token per
// step.
class BreakScan {
public:
    // line_end: the end of the line before the caret, which a trailing comment moves back.
    BreakScan(std::string_view scanned, std::size_t caret, std::size_t caret_line_start,
              std::size_t line_end)
        : text(scanned), start(caret), line_start(caret_line_start), cut(line_end) {}

    // Where the scan is.
    std::size_t at() const { return i; }
    // Where the line's code ends: before a trailing comment.
    std::size_t code_end() const { return cut; }
    bool in_code() const { return stack.back().code; }
    void step_in_string();
    // False when the caret is inside a regular expression literal.
    bool step_in_code();

private:
    struct Context {
        bool code;
        int depth;      // code: open braces
        char delimiter; // string
        bool interpolates;
    };

    // The whole text, not just the part before the caret, because regex_close must look past the
    // caret for the closing slash.
    std::string_view text;
    std::size_t start, line_start;
    std::size_t cut; // where the line's code ends: before a trailing comment
    // The bottom entry is top-level code and is not popped, so back() is valid at each step.
    // Strings and interpolations stack above it in turn.
    std::vector<Context> stack{{true, 0, 0, false}};
    // What the last token implies: whether a '/' here can open a regular expression, whether that
    // token was an ordinary word, and whether the last ':' can begin a symbol.
    bool regex_allowed = true, after_word = false, symbol_colon = false;
    std::size_t i = 0;

    void skip_comment();
    // False when the caret is inside the regular expression that opens here.
    bool slash();
    // Where the regular expression opening at i closes on its line.
    std::optional<std::size_t> regex_close() const;
    void word();
};

void BreakScan::step_in_string() {
    char c = text[i];
    bool has_next = i + 1 < text.size();
    char next = has_next ? text[i + 1] : 0;
    // This reference must not be used after a push, which can move the vector's entries.
    Context& top = stack.back();
    if (c == top.delimiter) {
        stack.pop_back();
        regex_allowed = after_word = false;
        ++i;
    } else if (c == '\\') {
        // In double quotes a backslash takes any next byte with it. In single quotes it does so
        // only before a quote or a backslash; otherwise it is plain text.
        if (top.delimiter == '"')
            i += has_next ? 2 : 1;
        else
            i += (next == '\'' || next == '\\') ? 2 : 1;
    } else if (c == '#' && next == '{' && top.interpolates) {
        // Starts at depth 1 for the brace just opened, so that its matching '}' returns to the
        // string.
        stack.push_back({true, 1, 0, false});
        regex_allowed = true;
        after_word = false;
        i += 2;
    } else {
        ++i;
    }
}

bool BreakScan::step_in_code() {
    char c = text[i];
    Context& top = stack.back();
    switch (c) {
    // Blanks leave the flags alone, so slash() can still tell "x /a/" from "x/a".
    case ' ':
    case '\t':
        ++i;
        return true;
    case '"': {
        // A quoted symbol such as :"a" does not interpolate. The previous byte is checked because
        // symbol_colon keeps its value through later tokens.
        bool symbol = symbol_colon && i > 0 && text[i - 1] == ':';
        stack.push_back({false, 0, '"', !symbol});
        ++i;
        return true;
    }
    case '\'':
        stack.push_back({false, 0, '\'', false});
        ++i;
        return true;
    case '#':
        skip_comment();
        return true;
    case ')':
    case ']':
        regex_allowed = after_word = false;
        ++i;
        return true;
    case '}':
        // In "#{ {a} }" the depth goes 1, 2, 1, and the last '}' pops the context. At top level an
        // unmatched '}' leaves the depth at 0.
        if (top.depth == 1 && stack.size() > 1)
            stack.pop_back();
        else
            top.depth = std::max(top.depth - 1, 0);
        regex_allowed = after_word = false;
        ++i;
        return true;
    case '{':
        ++top.depth;
        regex_allowed = true;
        after_word = false;
        ++i;
        return true;
    case ':':
        // A colon right after a word, as in a: "b", is a key and not the start of a symbol.
        symbol_colon = regex_allowed || (after_word && i > 0 && is_space(text[i - 1], kBlank));
        regex_allowed = true;
        after_word = false;
        ++i;
        return true;
    case '/':
        return slash();
    default:
        break;
    }
    if (is_word_start(c)) {
        word();
        return true;
    }
    // After a number '/' divides. After operators, openers and line ends a regular expression may
    // follow.
    regex_allowed = !(c >= '0' && c <= '9');
    after_word = false;
    ++i;
    return true;
}

void BreakScan::skip_comment() {
    // Stops on the line end without consuming it, so that the default step resets the flags. The
    // search ends at the caret.
    std::size_t eol = text.substr(0, start).find_first_of("\n\r", i);
    if (eol != std::string_view::npos) {
        i = eol;
        return;
    }
    cut = i >= line_start ? i - line_start : 0;
    i = start;
}

bool BreakScan::slash() {
    bool has_next = i + 1 < text.size();
    char next = has_next ? text[i + 1] : 0;
    if (next == '/') {
        i += 2;
        regex_allowed = true;
        after_word = false;
        return true;
    }
    // After an ordinary word the spacing decides: "puts /a/" opens, while "x / y", "x/y" and "x /=
    // 2" do not.
    bool opens = (after_word && i > 0 && is_space(text[i - 1], kBlank) && has_next &&
                  !is_space(next, kSpaceExceptVt) && (next != '=' || regex_allowed)) ||
                 (regex_allowed && has_next);
    std::optional<std::size_t> close;
    if (opens)
        close = regex_close();
    if (!close) {
        regex_allowed = true;
        after_word = false;
        ++i;
        return true;
    }
    // A closing slash at or after the caret means that the caret is inside.
    if (*close >= start)
        return false;
    regex_allowed = after_word = false;
    i = *close + 1;
    return true;
}

std::optional<std::size_t> BreakScan::regex_close() const {
    // A slash in brackets does not close: in /[/]x/ opening at 0, the slash at 2 is passed over
    // and 5 is returned.
    bool in_class = false;
    for (std::size_t j = i + 1; j < text.size(); ++j) {
        char r = text[j];
        if (r == '\n' || r == '\r')
            break;
        if (r == '\\') {
            if (j + 1 >= text.size() || text[j + 1] == '\n' || text[j + 1] == '\r')
                break;
            ++j;
        } else if (r == '[') {
            in_class = true;
        } else if (r == ']') {
            in_class = false;
        } else if (r == '/' && !in_class) {
            return j;
        }
    }
    return std::nullopt;
}

void BreakScan::word() {
    std::size_t j = i;
    // The word is cut at the caret, so only its part before the caret is compared.
    while (j < start && is_word_char(text[j]))
        ++j;
    static constexpr std::string_view opens_regex[] = {
        "if", "in", "when", "case", "then", "else", "while", "elsif", "yield", "raise", "return"};
    std::string_view name = text.substr(i, j - i);
    regex_allowed =
        std::find(std::begin(opens_regex), std::end(opens_regex), name) != std::end(opens_regex);
    after_word = !regex_allowed;
    i = j;
}

} // namespace

// Corvane without a current tree: a lexical scan from the start of the text to the caret that
// tracks strings, interpolations, regular expressions and comments.
CorvaneBreak corvane_break_by_scan(std::string_view text, std::size_t start, std::size_t line_start,
                                   std::string_view before) {
    BreakScan scan(text, start, line_start, before.size());
    bool starts_in_string = false;
    // The first byte after the indentation, despite the name; on a blank line it is the end of
    // `before`.
    std::size_t first_blank = line_start + (before.size() - trim_start(before).size());
    while (scan.at() < start) {
        if (scan.at() == first_blank)
            starts_in_string = !scan.in_code();
        if (!scan.in_code())
            scan.step_in_string();
        else if (!scan.step_in_code())
            return {true, before.size()};
    }
    std::size_t cut = scan.code_end();
    if (!scan.in_code())
        return {true, cut};
    // The line began inside a string that has closed since, so its leading header word was string
    // text.
    if (starts_in_string && corvane_block_header(trim_start(before.substr(0, cut))))
        return {true, cut};
    return {false, cut};
}

} // namespace kiv::syntax
