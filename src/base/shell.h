// Quoting text for a POSIX shell command line.
#pragma once

#include <string>
#include <string_view>

namespace kiv {

// The text as one word of a POSIX shell command line: single-quoted, each "'" written "'\''",
// so that the shell expands nothing in it.
inline std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += "'";
    return out;
}

} // namespace kiv
