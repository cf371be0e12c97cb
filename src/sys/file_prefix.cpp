/*
 * Collects the start of a file in a string, reading until `count` bytes or the end is reached.
 */
#include "sys/file_prefix.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kiv::sys {

Result<std::string> read_file_prefix(const std::filesystem::path& path, std::size_t count) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(Error::from_errno(path.string()));
    std::string content;
    char buffer[65536];
    while (content.size() < count) {
        // Never asks for more than is missing: a count of 100000 reads at most 65536 bytes, then
        // 34464.
        std::size_t want = std::min(sizeof buffer, count - content.size());
        ssize_t got = ::read(fd, buffer, want);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // Saved first, because close may overwrite errno.
            int code = errno;
            ::close(fd);
            return fail(Error::from_errno(path.string(), code));
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return content;
}

} // namespace kiv::sys
