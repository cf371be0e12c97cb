// The desktop's Trash: the freedesktop.org home trash under $XDG_DATA_HOME/Trash.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <vector>

namespace kiv::sys {

// The home trash folder: $XDG_DATA_HOME/Trash, else ~/.local/share/Trash.
Result<std::filesystem::path> trash_dir();

// Moves each path, made canonical first, into the Trash with the record that lets it be put
// back. Stops at the first path that cannot be moved; the ones before it stay in the Trash.
// A path on another file system than the Trash is refused and left where it is.
Status move_to_trash(const std::vector<std::filesystem::path>& paths);

} // namespace kiv::sys
