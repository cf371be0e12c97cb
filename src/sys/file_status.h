// What a path or an open file is: its type, size, owner, permissions, identity and modification
// time, and the canonical spelling of a path.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <sys/types.h>

namespace kiv::sys {

// One stat of a file: the facts about it that the program checks.
struct FileStatus {
    enum class Type { Regular, Directory, Symlink, Other };
    Type type = Type::Other;
    std::uint64_t size = 0;
    uid_t owner = 0;
    // The permission bits, set-id and sticky bits included (mode & 07777).
    unsigned permissions = 0;
    // The device and inode: together they name the file whatever path reaches it.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // The modification time as the system gives it, to the nanosecond.
    timespec modified{};

    bool is_directory() const { return type == Type::Directory; }
    bool is_regular() const { return type == Type::Regular; }
};

// The status of what `path` names, a symbolic link followed. The error is the system's reason
// alone.
Result<FileStatus> file_status(const std::filesystem::path& path);

// The status of `path` itself: a symbolic link is described, never followed.
Result<FileStatus> link_status(const std::filesystem::path& path);

// The status of an open descriptor's file.
Result<FileStatus> descriptor_status(int fd);

// Whether `path` (links followed) is a directory; false when it cannot be examined.
bool is_directory(const std::filesystem::path& path);

// Whether `path` (links followed) is a regular file; false when it cannot be examined.
bool is_regular_file(const std::filesystem::path& path);

// Whether the descriptor's file is the one `path` names now.
bool same_file(int fd, const std::filesystem::path& path);

// The canonical form of an existing path, links resolved. The error is the system's text.
Result<std::filesystem::path> real_path(const std::filesystem::path& path);

} // namespace kiv::sys
