// The first bytes of a file, for checks that need no more of it.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace kiv::sys {

// At most the first `count` bytes of the file at `path` (fewer when it is shorter; npos for all
// of it); the error names the path.
Result<std::string> read_file_prefix(const std::filesystem::path& path, std::size_t count);

} // namespace kiv::sys
