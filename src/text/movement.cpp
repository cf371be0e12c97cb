/*
 * Turns a byte offset in a buffer into the offset where the caret lands, leaving the buffer
 * unchanged. Grapheme steps copy a bounded slice of the line out of the rope and let ICU find the
 * cluster edge in it. Word steps walk a character cursor until the character class changes, while
 * line and paragraph steps work from the rope's line index.
 */
#include "text/movement.h"

#include "base/utf8.h"
#include "base/word.h"
#include "text/graphemes.h"

namespace kiv::text::movement {

namespace {

// Grapheme segmentation looks at most this far from the caret, so a caret on a huge single line
// stays cheap. Clusters are far shorter; only a run of flag symbols longer than this could pair
// differently than from the line start.
constexpr std::size_t grapheme_window = 1024;

// Grapheme boundaries of a UTF-8 text, as byte offsets; falls back to code points without ICU.
template <class Fn> void with_graphemes(const std::string& text, Fn&& fn) {
    graphemes::Bound bound(graphemes::thread_iterator(), text);
    // When binding fails fn is not called at all, so a caller must hold a usable fallback result
    // beforehand.
    if (bound)
        fn(bound.get());
}

// Rounds down to a character start: for a two-byte character at 4..6, offset 5 becomes 4. The
// offset must lie within the rope.
std::size_t back_to_boundary(const Rope& rope, std::size_t offset) {
    while (!rope.is_char_boundary(offset))
        --offset;
    return offset;
}

bool line_is_empty(const Rope& rope, std::size_t line) {
    return rope.line_start(line) == rope.line_content_end(line);
}

} // namespace

CharClass char_class(char32_t c) {
    if (utf8::is_white_space(c))
        return Whitespace;
    return is_word_char(c) ? Word : Punctuation;
}

std::size_t left(const Buffer& buffer, std::size_t offset) {
    const Rope& rope = buffer.text;
    if (offset == 0)
        return 0;
    offset = std::min(offset, rope.len());
    std::size_t line = rope.line_of_offset(offset);
    std::size_t start = rope.line_start(line);
    // At a line start the caret goes before the preceding line break. As offset is above 0 here,
    // line is at least 1 and the subtraction cannot wrap.
    if (offset == start)
        return rope.line_content_end(line - 1);
    // With a line starting at 0 and the caret at 5000, the slice starts at 3976, or slightly lower
    // if that falls inside a character.
    std::size_t from =
        offset - start > grapheme_window ? back_to_boundary(rope, offset - grapheme_window) : start;
    std::string window = rope.text_in(from, offset);
    std::size_t result = back_to_boundary(rope, offset - 1);
    with_graphemes(window, [&](UBreakIterator* it) {
        int32_t b = ubrk_preceding(it, static_cast<int32_t>(window.size()));
        if (b != UBRK_DONE)
            result = from + static_cast<std::size_t>(b);
    });
    return result;
}

std::size_t right(const Buffer& buffer, std::size_t offset) {
    const Rope& rope = buffer.text;
    if (offset >= rope.len())
        return rope.len();
    std::size_t line = rope.line_of_offset(offset);
    std::size_t content_end = rope.line_content_end(line);
    if (offset >= content_end)
        return rope.line_start(line + 1);
    std::size_t to = content_end - offset > grapheme_window
                         ? back_to_boundary(rope, offset + grapheme_window)
                         : content_end;
    std::string window = rope.text_in(offset, to);
    // Without a segmenter, step one code point.
    std::size_t result = std::min(to, offset + utf8::sequence_length(rope.byte_at(offset)));
    with_graphemes(window, [&](UBreakIterator* it) {
        int32_t b = ubrk_following(it, 0);
        // A cluster reaching the slice's end, or no boundary at all, puts the caret at the slice's
        // end, so this step does not leave the line's content.
        if (b == UBRK_DONE || static_cast<std::size_t>(b) >= window.size())
            result = to;
        else
            result = offset + static_cast<std::size_t>(b);
    });
    return result;
}

std::size_t next_word_end(const Buffer& buffer, std::size_t offset) {
    const Rope& rope = buffer.text;
    if (offset >= rope.len())
        return rope.len();
    std::size_t result = offset;
    std::optional<CharClass> cls;
    CharCursor chars = rope.chars(offset);
    while (auto c = chars.next()) {
        // LF ends the walk and is crossed only when it is the first character met: in "ab  \ncd" a
        // step from 2 ends at 4, and the next one ends at 5.
        if (*c == U'\n') {
            if (result == offset)
                result = offset + 1;
            break;
        }
        CharClass k = char_class(*c);
        // While cls is unset, whitespace is being skipped; the first other character fixes the
        // class of the run.
        if (!cls) {
            if (k != Whitespace)
                cls = k;
        } else if (k != *cls) {
            break;
        }
        // Updated only for accepted characters, as the cursor has already moved past the one that
        // ends the loop.
        result = chars.offset();
    }
    return result;
}

std::size_t previous_word_start(const Buffer& buffer, std::size_t offset) {
    const Rope& rope = buffer.text;
    if (offset == 0)
        return 0;
    offset = std::min(offset, rope.len());
    std::size_t result = offset;
    std::optional<CharClass> cls;
    CharCursor chars = rope.chars(offset);
    while (auto c = chars.prev()) {
        if (*c == U'\n') {
            if (result == offset)
                result = offset - 1;
            break;
        }
        CharClass k = char_class(*c);
        // From offset 5 in "foo  bar" the two spaces are skipped, then the word is taken back to
        // 0.
        if (!cls) {
            if (k != Whitespace)
                cls = k;
        } else if (k != *cls) {
            break;
        }
        result = chars.offset();
    }
    return result;
}

// Chooses a class first, then grows the range both ways. In "foo bar" offset 3 is on the space, so
// the preceding o decides and the range is 0..3. Between two blanks, as at 2 in "a  b", the blanks
// form the range 1..3.
Range word_range(const Buffer& buffer, std::size_t offset) {
    const Rope& rope = buffer.text;
    CharClass cls;
    auto at = rope.char_at(offset);
    if (at && char_class(*at) != Whitespace) {
        cls = char_class(*at);
    } else if (offset == 0) {
        return {0, 0};
    } else if (offset > rope.len()) {
        return {offset, offset};
    } else {
        CharCursor before = rope.chars(offset);
        auto c = before.prev();
        if (!c)
            return {offset, offset};
        // An LF before the offset gives Whitespace here, but both loops stop at LF, so the range
        // stays on this line.
        cls = char_class(*c);
    }
    Range range{offset, offset};
    CharCursor back = rope.chars(offset);
    while (auto c = back.prev()) {
        if (*c == U'\n' || char_class(*c) != cls)
            break;
        range.start = back.offset();
    }
    CharCursor forward = rope.chars(offset);
    while (auto c = forward.next()) {
        if (*c == U'\n' || char_class(*c) != cls)
            break;
        range.end = forward.offset();
    }
    return range;
}

std::size_t line_beginning(const Buffer& buffer, std::size_t offset) {
    offset = std::min(offset, buffer.len());
    std::size_t line = buffer.text.line_of_offset(offset);
    std::size_t start = buffer.line_start(line);
    std::size_t indent_end = buffer.line_indent_end(line);
    // For a line starting at 10 with indentation up to 14, offsets 10 and 17 go to 14, while 12
    // and 14 go to 10.
    if (offset == start || offset > indent_end)
        return indent_end;
    return start;
}

std::size_t line_end(const Buffer& buffer, std::size_t offset) {
    const Rope& rope = buffer.text;
    return rope.line_content_end(rope.line_of_offset(std::min(offset, rope.len())));
}

std::size_t next_paragraph(const Buffer& buffer, std::size_t offset) {
    const Rope& rope = buffer.text;
    std::size_t line = rope.line_of_offset(std::min(offset, rope.len()));
    const std::size_t last = rope.line_count() - 1;
    if (line == last)
        return rope.len();
    std::size_t l = line + 1;
    // The bound keeps l a valid line index when only empty lines follow.
    while (l < last && line_is_empty(rope, l))
        ++l;
    if (l == last)
        return line_is_empty(rope, l) ? rope.line_start(l) : rope.len();
    for (;; ++l) {
        if (line_is_empty(rope, l))
            return rope.line_start(l);
        if (l == last)
            return rope.len();
    }
}

std::size_t previous_paragraph(const Buffer& buffer, std::size_t offset) {
    const Rope& rope = buffer.text;
    std::size_t line = rope.line_of_offset(std::min(offset, rope.len()));
    if (line == 0)
        return 0;
    std::size_t l = line - 1;
    while (l > 0 && line_is_empty(rope, l))
        --l;
    while (l > 0) {
        --l;
        if (line_is_empty(rope, l))
            return rope.line_start(l);
    }
    return 0;
}

} // namespace kiv::text::movement
