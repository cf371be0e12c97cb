// What the file system says about a path: its type, size, identity and modification time.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>

namespace kiv::sys {

// One stat of a path.
struct FileStatus {
    enum class Type { Regular, Directory, Symlink, Other };
    Type type = Type::Other;
    std::uint64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // The modification time as the system gives it: seconds, then nanoseconds within them.
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
};

// The status of `path`, a symbolic link followed to its target; the error is the system's
// reason alone.
Result<FileStatus> file_status(const std::filesystem::path& path);
// The status of `path` itself: a symbolic link is described, not followed.
Result<FileStatus> link_status(const std::filesystem::path& path);

} // namespace kiv::sys
