/*
 * Maps case over a whole ICU UTF-16 string rather than byte by byte, since a mapping can depend on
 * neighbouring characters or change the length; malformed UTF-8 becomes U+FFFD on the way in.
 */
#include "text/case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace kiv::text {

namespace {
icu::UnicodeString from_utf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}
} // namespace

std::string lower_case(std::string_view text) {
    std::string out;
    from_utf8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::string upper_case(std::string_view text) {
    std::string out;
    from_utf8(text).toUpper(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

} // namespace kiv::text
