// Lock files and the advisory whole-file lock on them.
#pragma once

#include "base/result.h"
#include "sys/fd.h"

#include <filesystem>

namespace kiv::sys {

// Opens the lock file at `path` for reading and writing, creating it with mode 0600; a
// symbolic link there is refused. The error names the path.
Result<Fd> open_lock_file(const std::filesystem::path& path);

// Takes the exclusive lock on the descriptor's file without waiting: true when taken, false
// when another open file holds it. The error is the system's text.
Result<bool> try_lock_exclusive(int fd);

} // namespace kiv::sys
