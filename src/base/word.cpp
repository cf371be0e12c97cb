/*
 * Classifies a code point by ASCII range tests first, then by ICU property lookups for the rest.
 */
#include "base/word.h"

#include <unicode/uchar.h>

namespace kiv::text {

bool is_word_char(char32_t c) {
    if (c < 0x80)
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '_';
    const auto cp = static_cast<UChar32>(c);
    if (cp > 0x10FFFF)
        return false;
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC))
        return true;
    // Numbers need this second test: U+00B2, superscript two, is No but not Alphabetic.
    switch (u_charType(cp)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
        return true;
    default:
        return false;
    }
}

} // namespace kiv::text
