// Scans of a Markdown source the conversion shares: where lines start, where the parser may
// start afresh, and quick searches for the markup that rules a partial parse out.
#pragma once

#include "base/strings.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::markdown::render {

// How many line breaks `text` holds.
std::size_t newlines(std::string_view text);
// Whether `text` holds the two bytes of `pair`, looked for by the second: "[" and "]" are common
// in Markdown, so a search that stops at each first byte is slow on a long text.
bool holds(std::string_view text, std::string_view pair);
// Whether a line outside the reparsed text could hold a link reference definition the parse of
// that text would need but cannot see: any "]:" outside code.
bool may_define(std::string_view line);

// Where each line of a text starts.
struct LineIndex {
    std::string_view text;
    std::vector<std::size_t> starts{0};

    // Eight bytes at a time: a search call per line costs more than the line's bytes on the
    // short lines of prose.
    explicit LineIndex(std::string_view t) : text(t) {
        static_assert(std::endian::native == std::endian::little);
        constexpr std::uint64_t LOW7 = 0x7f7f7f7f7f7f7f7fULL;
        constexpr std::uint64_t NEWLINES = 0x0a0a0a0a0a0a0a0aULL;
        starts.reserve(text.size() / 32 + 1);
        std::size_t i = 0;
        for (; i + 8 <= text.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, text.data() + i, 8);
            w ^= NEWLINES;
            // The high bit of each byte that was a line break, and of no other.
            std::uint64_t found = ~(((w & LOW7) + LOW7) | w | LOW7);
            while (found) {
                const int bit = __builtin_ctzll(found);
                starts.push_back(i + std::size_t(bit / 8) + 1);
                found &= found - 1;
            }
        }
        for (; i < text.size(); ++i)
            if (text[i] == '\n')
                starts.push_back(i + 1);
    }
    std::size_t count() const { return starts.size(); }
    std::size_t line_of(std::size_t byte) const {
        return std::size_t(std::upper_bound(starts.begin(), starts.end(), byte) - starts.begin()) -
               1;
    }
    std::string_view line(std::size_t l) const {
        const std::size_t b = starts[l];
        const std::size_t e = l + 1 < starts.size() ? starts[l + 1] : text.size();
        return text.substr(b, e - b);
    }
    // Appends lines [from, to), each ended by a line break.
    void append(std::size_t from, std::size_t to, std::string& out) const {
        for (std::size_t l = from; l < to; ++l) {
            out.append(line(l));
            if (!out.ends_with('\n'))
                out += '\n';
        }
    }
};

// Finds lines where the parser may start afresh, seen from the top: a line at the margin after a
// blank line, outside any fence opened at the top level. Only a guess (an HTML block, a list or a
// fence inside a container can run on), so a parse that relies on it checks it.
class CutFinder {
public:
    explicit CutFinder(std::string_view text) : text_(text) {}

    // The first such line at or past `min_at` whose first byte `starts` accepts; npos when none
    // starts before `max_at`. Calls go forward through the text.
    template <class Starts>
    std::size_t next(std::size_t min_at, Starts starts,
                     std::size_t max_at = std::string_view::npos) {
        while (at_ < text_.size() && at_ < max_at) {
            const std::size_t eol = text_.find('\n', at_);
            if (eol == std::string_view::npos)
                break;
            const std::string_view line = text_.substr(at_, eol - at_);
            const std::size_t indent = line.find_first_not_of(' ');
            const bool blank = indent == std::string_view::npos || trim(line).empty();
            if (at_ >= min_at && !fence_ && blank_before_ && !blank && indent == 0 &&
                starts(line[0]))
                return at_;
            if (!blank && indent <= 3 && (line[indent] == '`' || line[indent] == '~'))
                follow_fence(line, indent);
            blank_before_ = blank;
            at_ = eol + 1;
        }
        return std::string_view::npos;
    }

    // The parser found a fence open where the scan did not (one inside an HTML block or a quote
    // fools it): the scan goes on inside it.
    void enter_fence(char c, std::size_t run) { fence_ = std::pair{c, run}; }

private:
    void follow_fence(std::string_view line, std::size_t indent) {
        const char c = line[indent];
        const std::size_t end = line.find_first_not_of(c, indent);
        const std::size_t run = (end == std::string_view::npos ? line.size() : end) - indent;
        if (run < 3)
            return;
        if (!fence_) {
            fence_ = std::pair{c, run};
            return;
        }
        // Read through a copy: g++ 12 takes the engaged optional's members for uninitialised here.
        const auto [open_char, open_run] = *fence_;
        if (open_char == c && run >= open_run && trim(line.substr(indent + run)).empty())
            fence_.reset();
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::optional<std::pair<char, std::size_t>> fence_;
    bool blank_before_ = false;
};

} // namespace kiv::markdown::render
