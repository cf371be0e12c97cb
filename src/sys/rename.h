// Renames in one step: ones that never replace what is already at the destination, and the
// plain one that does.
#pragma once

#include "base/result.h"

#include <filesystem>

namespace kiv::sys {

// Renames `from` to `to` only when nothing exists at `to`, in one step. Fails when the
// destination exists, the source is missing, or a path holds a NUL byte.
Status rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// The exclusive rename of file systems that lack one (they answer EINVAL): a hard link, which
// never replaces, then the removal of `from`. Refuses a folder (EISDIR); on failure both paths
// are as they were.
Status move_by_link(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to `to` in one step, replacing what is at `to`; the error is the system's
// reason alone.
Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace kiv::sys
