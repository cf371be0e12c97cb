// Random bytes from the kernel, for secrets and unguessable names.
#pragma once

#include "base/result.h"

#include <span>

namespace kiv::sys {

// Fills `bytes` (at most 256 of them) from the kernel's random source.
Status random_bytes(std::span<unsigned char> bytes);

} // namespace kiv::sys
