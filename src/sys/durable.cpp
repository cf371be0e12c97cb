/*
 * Makes folders private to the user and puts bytes on disk so that they last. Folder creation
 * climbs to the first existing ancestor and then makes each level on the way back. Writing goes
 * through write_all, on which write_sync_close builds its order of write, fsync and close.
 * Failures come back as a Status taken from errno, so errno is read before another call can change
 * it.
 */
#include "sys/durable.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::sys {

Status create_private_dirs(const std::filesystem::path& dir) {
    std::error_code error;
    if (dir.empty() || std::filesystem::is_directory(dir, error))
        return ok();
    std::filesystem::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir)
        TRY(create_private_dirs(parent));
    // EEXIST passes because another process may have made the folder since the check above.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(Error::from_errno("Could not create " + dir.string()));
    return ok();
}

Status ensure_private_dir(const std::filesystem::path& dir) {
    TRY(create_private_dirs(dir));
    struct stat st {};
    // lstat does not follow a symbolic link, so a link placed at `dir` fails the folder test
    // below.
    if (::lstat(dir.c_str(), &st) != 0)
        return fail(Error::from_errno("Could not examine " + dir.string()));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return fail(dir.string() + " is not a folder of this user");
    // Any group or other bit triggers the chmod: 0755 & 077 is 055, while 0700 gives 0.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return fail(Error::from_errno("Could not make " + dir.string() + " private"));
    return ok();
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(Error::os());
        }
        // A short write leaves a tail for the next round: 4 of 10 bytes written leaves 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return ok();
}

Status sync_dir(const std::filesystem::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail(Error::from_errno("Could not open " + dir.string()));
    int result = ::fsync(fd);
    int code = errno;
    ::close(fd);
    // Some file systems cannot sync a folder; there is nothing more to do on them.
    if (result != 0 && code != EINVAL && code != EROFS)
        return fail(Error::from_errno("Could not flush " + dir.string(), code));
    return ok();
}

Result<UniqueFile> create_unique_file(std::string_view prefix, std::string_view suffix) {
    std::string name = std::string(prefix) + "XXXXXX" + std::string(suffix);
    // mkostemps replaces the X's inside `name` itself, and the suffix length tells it where they
    // end.
    int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0)
        return fail(Error::os());
    return UniqueFile{std::filesystem::path(std::move(name)), Fd(fd)};
}

Status write_sync_close(Fd fd, std::string_view bytes) {
    Status written = write_all(fd.get(), bytes);
    if (written && ::fsync(fd.get()) != 0)
        written = fail(Error::os());
    // The first error is kept, and release() stops the destructor from closing the descriptor
    // again.
    if (::close(fd.release()) != 0 && written)
        written = fail(Error::os());
    return written;
}

Status create_dir_if_missing(const std::filesystem::path& dir, unsigned mode) {
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST)
        return fail(Error::from_errno(dir.string()));
    return ok();
}

} // namespace kiv::sys
