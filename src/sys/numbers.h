// Strict decimal numbers from text given by the user or the environment.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <string_view>

namespace kiv::sys {

// An unsigned decimal: one optional leading '+', then digits only, without overflow.
Result<std::uint64_t> parse_unsigned(std::string_view text);

} // namespace kiv::sys
