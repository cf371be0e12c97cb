/*
 * Parses a decimal strictly, checking the characters before converting them.
 */
#include "sys/numbers.h"

#include <charconv>
#include <string>

namespace kiv::sys {

Result<std::uint64_t> parse_unsigned(std::string_view text) {
    std::string_view digits = text;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty())
        return fail("cannot read a number from an empty text");
    // from_chars would stop quietly at the x of "12x". With such text rejected here, a failure
    // below means overflow, as for 18446744073709551616.
    for (char c : digits)
        if (c < '0' || c > '9')
            return fail("\"" + std::string(text) + "\" is not a whole number");
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return fail("\"" + std::string(text) + "\" is too large a number");
    return value;
}

} // namespace kiv::sys
