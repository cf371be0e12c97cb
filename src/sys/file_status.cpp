/*
 * Asks the system about a path, a link or a descriptor and converts each answer through status_of,
 * so the three lookups fill the same fields alike. The yes-or-no checks are built on those lookups
 * and turn a failed one into false.
 */
#include "sys/file_status.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace kiv::sys {
namespace {

FileStatus status_of(const struct stat& info) {
    FileStatus status;
    // Devices, FIFOs and sockets match no branch and keep the default type, Other.
    if (S_ISREG(info.st_mode))
        status.type = FileStatus::Type::Regular;
    else if (S_ISDIR(info.st_mode))
        status.type = FileStatus::Type::Directory;
    else if (S_ISLNK(info.st_mode))
        status.type = FileStatus::Type::Symlink;
    status.size = static_cast<std::uint64_t>(info.st_size);
    status.owner = info.st_uid;
    // Drops the file type bits: a mode of 0100644 leaves 0644.
    status.permissions = info.st_mode & 07777;
    status.device = info.st_dev;
    status.inode = info.st_ino;
    status.modified = info.st_mtim;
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

Result<FileStatus> descriptor_status(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return fail(Error::os());
    return status_of(info);
}

bool is_directory(const std::filesystem::path& path) {
    auto status = file_status(path);
    return status && status->is_directory();
}

bool is_regular_file(const std::filesystem::path& path) {
    auto status = file_status(path);
    return status && status->is_regular();
}

bool same_file(int fd, const std::filesystem::path& path) {
    // The open descriptor keeps its inode from being reused, so equal device and inode numbers do
    // mean the same file.
    auto held = descriptor_status(fd);
    if (!held)
        return false;
    auto named = file_status(path);
    return named && held->device == named->device && held->inode == named->inode;
}

Result<std::filesystem::path> real_path(const std::filesystem::path& path) {
    // Given a null buffer, realpath allocates the result itself, and it must be freed once copied.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return fail(Error::os());
    std::filesystem::path result(resolved);
    std::free(resolved);
    return result;
}

} // namespace kiv::sys
