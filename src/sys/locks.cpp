/*
 * Opens lock files and takes flock locks on them without waiting.
 */
#include "sys/locks.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace kiv::sys {

Result<Fd> open_lock_file(const std::filesystem::path& path) {
    Fd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock)
        return fail(Error::from_errno(path.string()));
    return lock;
}

Result<bool> try_lock_exclusive(int fd) {
    // The lock belongs to the open file, so descriptors duplicated from this one share it.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    if (errno == EWOULDBLOCK)
        return false;
    return fail(Error::os());
}

} // namespace kiv::sys
