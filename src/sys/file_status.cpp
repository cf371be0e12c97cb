#include "sys/file_status.h"

#include <sys/stat.h>

namespace kiv::sys {

namespace {

FileStatus status_of(const struct stat& info) {
    FileStatus status;
    if (S_ISREG(info.st_mode))
        status.type = FileStatus::Type::Regular;
    else if (S_ISDIR(info.st_mode))
        status.type = FileStatus::Type::Directory;
    else if (S_ISLNK(info.st_mode))
        status.type = FileStatus::Type::Symlink;
    status.size = static_cast<std::uint64_t>(info.st_size);
    status.device = static_cast<std::uint64_t>(info.st_dev);
    status.inode = static_cast<std::uint64_t>(info.st_ino);
    status.modified_seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    status.modified_nanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
    return status;
}

} // namespace

Result<FileStatus> file_status(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return fail(Error::os());
    return status_of(info);
}

Result<FileStatus> link_status(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return fail(Error::os());
    return status_of(info);
}

} // namespace kiv::sys
