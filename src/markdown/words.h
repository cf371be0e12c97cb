// Words of a text for whitespace-insensitive comparisons of Markdown sources.
#pragma once

#include "base/strings.h"

#include <string>
#include <string_view>
#include <vector>

namespace kiv::markdown {

// The runs of bytes that are not ASCII white space, in order.
inline std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i]))
            ++i;
        std::size_t start = i;
        while (i < text.size() && !is_space(text[i]))
            ++i;
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}

// Appends the words of `text` to `out`, one space between words.
inline void append_words(std::string& out, std::string_view text) {
    for (std::string_view word : split_words(text)) {
        if (!out.empty())
            out += ' ';
        out.append(word);
    }
}

} // namespace kiv::markdown
