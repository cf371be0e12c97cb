/*
 * Moves a path with the kernel's exclusive rename and turns to a hard link plus unlink only when
 * that call is rejected as invalid or unknown; the replacing rename stands apart from both.
 */
#include "sys/rename.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::sys {

namespace {

Error rename_error(const std::filesystem::path& from, const std::filesystem::path& to, int code) {
    return Error::os(code).context("Could not rename " + from.string() + " to " + to.string());
}

} // namespace

Status rename_without_replacing(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
    // The system calls stop at the first NUL, so "a\0b" would rename "a".
    if (from.native().find('\0') != std::string::npos ||
        to.native().find('\0') != std::string::npos)
        return fail("Could not rename " + from.string() + ": the path holds a NUL byte");
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return ok();
    int code = errno;
    // An occupied destination (EEXIST) ends here and never reaches the fallback.
    if (code != EINVAL && code != ENOSYS)
        return fail(rename_error(from, to, code));

    // File systems without the exclusive rename: a hard link cannot replace either, and for
    // anything but a directory link + unlink is the same move.
    return move_by_link(from, to);
}

Status move_by_link(const std::filesystem::path& from, const std::filesystem::path& to) {
    struct stat info;
    // lstat judges a symbolic link itself, so a link to a folder can still be moved.
    if (::lstat(from.c_str(), &info) != 0)
        return fail(rename_error(from, to, errno));
    if (S_ISDIR(info.st_mode))
        return fail(rename_error(from, to, EISDIR));
    if (::link(from.c_str(), to.c_str()) != 0)
        return fail(rename_error(from, to, errno));
    // Until this succeeds both names lead to the same file, so removing `to` undoes the move.
    if (::unlink(from.c_str()) != 0) {
        // Saved first, because the cleanup may overwrite errno.
        int unlink_code = errno;
        ::unlink(to.c_str());
        return fail(rename_error(from, to, unlink_code));
    }
    return ok();
}

Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return fail(Error::os());
    return ok();
}

} // namespace kiv::sys
