// The disk primitives of the file operations: where a path ends up after a move, moving an item
// to the Trash, and renaming without replacing. They need no window and run on any thread; the
// recovery store calls the last two under its writer lock.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <optional>

namespace kiv::sys::file_primitives {

// Whether `path` is `base` or lies below it, compared by whole components (/a/bc is not below
// /a/b).
bool at_or_below(const std::filesystem::path& path, const std::filesystem::path& base);

// Where `path` is after `from` moved to `to`: unchanged when it is not at or below `from`;
// `to` in place of `from` when it is; none when it is and there is no `to` (the Trash).
std::optional<std::filesystem::path> moved_path(const std::filesystem::path& path,
                                                const std::filesystem::path& from,
                                                const std::optional<std::filesystem::path>& to);

// Moves the item at `path` to the user's Trash. Only the parent folder is made canonical, so a
// symbolic link goes to the Trash itself, never what it points to. Every failure reads
// "Error during a `trash` operation: ..." and moves nothing.
Status move_to_trash(const std::filesystem::path& path);

// Renames `source` to `target` in one step that never replaces an existing item (a file or an
// empty folder alike); the failure carries the system's errno (EEXIST, EXDEV...).
Status rename_without_replacing(const std::filesystem::path& source,
                                const std::filesystem::path& target);

} // namespace kiv::sys::file_primitives
