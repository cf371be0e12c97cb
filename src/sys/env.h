// Environment variables, read the way the program's locations and modes expect.
#pragma once

#include "base/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace kiv::sys {

// Whether the variable is present at all; an empty or non-UTF-8 value counts.
bool env_present(const char* name);

// The variable's value when it is present and valid UTF-8 (an empty value included).
std::optional<std::string> env_text(const char* name);

// Absent: none; present and valid UTF-8: the value; present but not UTF-8: an error.
Result<std::optional<std::string>> env_lookup(const char* name);

} // namespace kiv::sys
