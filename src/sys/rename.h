// Renames that never replace what is already at the destination.
#pragma once

#include "base/result.h"

#include <filesystem>

namespace kiv::sys {

// Renames `from` to `to` only when nothing exists at `to`, in one step. Fails when the
// destination exists, the source is missing, or a path holds a NUL byte.
Status rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace kiv::sys
