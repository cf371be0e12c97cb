/*
 * Swaps two paths with a direct renameat2 system call, relative paths being taken from the current
 * folder.
 */
#include "sys/exchange.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace kiv::sys {

Status exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
    // c_str() would end at the first NUL, and the call would act on a shorter, different path.
    if (a.native().find('\0') != std::string::npos || b.native().find('\0') != std::string::npos)
        return fail("path contains a NUL byte");
    if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
        return fail(Error::os(errno));
    return ok();
}

} // namespace kiv::sys
