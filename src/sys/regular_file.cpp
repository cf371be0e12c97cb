/*
 * Opens the path once and checks the open descriptor rather than the path, so the reads act on the
 * very file that fstat found regular.
 */
#include "sys/regular_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::sys {

Result<std::optional<RegularFile>> RegularFile::open(const std::filesystem::path& path) {
    // O_NOCTTY keeps a terminal at the path from becoming the controlling terminal before its type
    // is checked.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        return fail(Error::os(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(Error::os(errno));
    if (!S_ISREG(st.st_mode))
        return std::optional<RegularFile>();
    return std::optional<RegularFile>(
        RegularFile(std::move(fd), st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0));
}

Result<std::size_t> RegularFile::read(char* buffer, std::size_t count) {
    for (;;) {
        ssize_t n = ::read(fd_.get(), buffer, count);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        // A signal before any byte was read is retried; a short read is returned as it is.
        if (errno != EINTR)
            return fail(Error::os(errno));
    }
}

} // namespace kiv::sys
