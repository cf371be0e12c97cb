#include "sys/file_prefix.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kiv::sys {

Result<std::string> read_file_prefix(const std::filesystem::path& path, std::size_t count) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(Error::from_errno(path.string()));
    std::string content(count, '\0');
    std::size_t held = 0;
    while (held < count) {
        ssize_t got = ::read(fd, content.data() + held, count - held);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            int code = errno;
            ::close(fd);
            return fail(Error::from_errno(path.string(), code));
        }
        if (got == 0)
            break;
        held += static_cast<std::size_t>(got);
    }
    ::close(fd);
    content.resize(held);
    return content;
}

} // namespace kiv::sys
