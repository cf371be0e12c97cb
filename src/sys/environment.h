// The environment: variables read the way the program's locations and modes expect, and the
// strict numbers given through them.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::sys {

// Environment variables, read the way the program's locations and modes expect.

// The variable's value, whatever its bytes; none when it is unset. The one place the program
// reads its environment: the forms below are built on it.
std::optional<std::string> env_var(const char* name);

// Whether the variable is present at all; an empty or non-UTF-8 value counts.
bool env_present(const char* name);

// The variable's value when it is present and valid UTF-8 (an empty value included).
std::optional<std::string> env_text(const char* name);

// Absent: none; present and valid UTF-8: the value; present but not UTF-8: an error.
Result<std::optional<std::string>> env_lookup(const char* name);

// Strict decimal numbers from text given by the user or the environment.

// An unsigned decimal: one optional leading '+', then digits only, without overflow.
Result<std::uint64_t> parse_unsigned(std::string_view text);

} // namespace kiv::sys
