// What counts as a git object id where text from git, a repository file or a code host is about
// to reach git: the form git itself writes, lower-case hexadecimal digits only, so that no such
// text can be read as an option, a revision expression or a different id by its case.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace kiv::git {

// Whether `text` is lower-case hexadecimal digits only (and at least one).
constexpr bool is_lower_hex(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

// Whether `text` is a full object id: 40 digits (SHA-1) or 64 (SHA-256), since a repository may
// use either.
constexpr bool is_object_id(std::string_view text) {
    return (text.size() == 40 || text.size() == 64) && is_lower_hex(text);
}

// Whether `text` is an object id or an abbreviation git may expand: 4 to 64 digits, 4 being the
// shortest abbreviation git writes. For ids a person types or a host sends in short form.
constexpr bool is_abbreviated_object_id(std::string_view text) {
    return text.size() >= 4 && text.size() <= 64 && is_lower_hex(text);
}

} // namespace kiv::git
