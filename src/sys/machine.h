// What the machine the program runs on has.
#pragma once

#include "base/result.h"

#include <cstdint>

namespace kiv::sys {

// The machine's physical memory, in bytes.
Result<std::uint64_t> physical_memory_bytes();

} // namespace kiv::sys
