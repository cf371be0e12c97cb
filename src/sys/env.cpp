/*
 * Reads variables with getenv and copies each value into a string, so that later changes to the
 * environment do not reach the caller.
 */
#include "sys/env.h"

#include "text/utf8.h"

#include <cstdlib>

namespace kiv::sys {

bool env_present(const char* name) {
    return std::getenv(name) != nullptr;
}

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    // The null test must come first, since the validity check reads the value.
    if (!value || !text::utf8::is_valid(value))
        return std::nullopt;
    return std::string(value);
}

Result<std::optional<std::string>> env_lookup(const char* name) {
    const char* value = std::getenv(name);
    if (!value)
        return std::optional<std::string>();
    if (!text::utf8::is_valid(value))
        return fail(std::string("environment variable ") + name + " is not valid UTF-8");
    return std::optional<std::string>(value);
}

} // namespace kiv::sys
