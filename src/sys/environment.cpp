/*
 * Reads variables through env_var, whose copied value the other lookups test for presence or
 * UTF-8, and turns decimal text into a 64-bit number.
 */
#include "sys/environment.h"

#include "base/utf8.h"

#include <charconv>
#include <cstdlib>
#include <string>

namespace kiv::sys {

std::optional<std::string> env_var(const char* name) {
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

bool env_present(const char* name) {
    return env_var(name).has_value();
}

std::optional<std::string> env_text(const char* name) {
    auto value = env_var(name);
    if (!value || !text::utf8::is_valid(*value))
        return std::nullopt;
    return value;
}

Result<std::optional<std::string>> env_lookup(const char* name) {
    auto value = env_var(name);
    if (value && !text::utf8::is_valid(*value))
        return fail(std::string("environment variable ") + name + " is not valid UTF-8");
    return value;
}

Result<std::uint64_t> parse_unsigned(std::string_view text) {
    std::string_view digits = text;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty())
        return fail("cannot read a number from an empty text");
    // Signs after the first, spaces and letters stop here, so "+42" gives 42 while "++42" and "4
    // 2" are refused.
    for (char c : digits)
        if (c < '0' || c > '9')
            return fail("\"" + std::string(text) + "\" is not a whole number");
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // With only digits left, overflow is what can still fail: 18446744073709551615 is accepted and
    // 18446744073709551616 is not.
    if (error != std::errc() || end != digits.data() + digits.size())
        return fail("\"" + std::string(text) + "\" is too large a number");
    return value;
}

} // namespace kiv::sys
