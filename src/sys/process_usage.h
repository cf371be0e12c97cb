// What the running process has used of the machine.
#pragma once

#include "base/result.h"

#include <cstdint>

namespace kiv::sys {

// The largest resident set this process has had, in bytes.
Result<std::uint64_t> peak_resident_bytes();

} // namespace kiv::sys
