// The atomic swap of two paths on one file system, and the in-place lock of an installed file.
#pragma once

#include "base/result.h"

#include <filesystem>

namespace kiv::sys {

// Swaps what the two names refer to in one step (renameat2 with RENAME_EXCHANGE).
Status exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace kiv::sys
