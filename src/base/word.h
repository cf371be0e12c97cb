// What a word character is, once for every rule that asks: word motions and their deletions,
// double-click selection, whole-word occurrence and search matching, diff tokens and bracket
// auto-pairing.
#pragma once

#include <string_view>

namespace kiv::text {

// ASCII letters and digits, the underscore, and every character with the Unicode Alphabetic
// property or a numeric general category (Nd, Nl, No). So U+24B6 (circled A) is one.
bool is_word_char(char32_t c);

// The same class as a pattern-engine character class body, for assertions that must agree with
// is_word_char (the engine's own \w and \b leave out Alphabetic symbols such as U+24B6).
inline constexpr std::string_view WORD_CHAR_CLASS = "\\p{Alphabetic}\\p{Nd}\\p{Nl}\\p{No}_";

} // namespace kiv::text
