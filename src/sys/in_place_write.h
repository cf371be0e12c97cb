// Writing a file's new content over its old bytes, keeping the file itself (its inode, links,
// owner and permission bits).
#pragma once

#include "base/result.h"

#include <filesystem>
#include <string_view>

namespace kiv::sys {

// Writes `bytes` over the file at `path` in place, creating it (mode 0666 less the umask) when
// missing. The file is never cut short of content: room for the new content is reserved (without
// changing the file's size) before the old bytes are touched, the tail is cut only after
// everything was written, and the data is flushed before the close is checked. A crash part way
// leaves a mix of new and old bytes: documents are saved with save_file, which uses this only
// with a copy of the new content beside. Errors are the system's reason alone.
Status write_in_place(const std::filesystem::path& path, std::string_view bytes);

} // namespace kiv::sys
