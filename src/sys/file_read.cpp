#include "sys/file_read.h"

#include "sys/fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::sys {

Result<FileRead> read_regular_file(const std::filesystem::path& path,
                                   const FileReadOptions& options) {
    auto step_error = [&](const char* step, int code) {
        Error error = Error::os(code);
        if (!options.name_the_step)
            return error;
        return std::move(error).context(std::string(step) + " " + path.string());
    };

    int flags = O_RDONLY | O_CLOEXEC;
    if (options.non_blocking)
        flags |= O_NOCTTY | O_NONBLOCK;
    Fd fd(::open(path.c_str(), flags));
    if (!fd) {
        int code = errno;
        if (options.absent_is_outcome &&
            (code == ENOENT || code == ENOTDIR || code == EISDIR || code == ENXIO))
            return FileRead{FileRead::Absent, {}, 0};
        return fail(step_error("cannot open", code));
    }

    struct stat st {};
    bool examined = ::fstat(fd.get(), &st) == 0;
    if (options.regular_only) {
        if (!examined)
            return fail(step_error("cannot examine", errno));
        if (!S_ISREG(st.st_mode))
            return FileRead{FileRead::NotRegular, {}, 0};
    }
    std::uint64_t size = examined && S_ISREG(st.st_mode) && st.st_size > 0
                             ? static_cast<std::uint64_t>(st.st_size)
                             : 0;
    if (size > options.max_bytes)
        return FileRead{FileRead::TooLarge, {}, size};

    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    char chunk[65536];
    for (;;) {
        ssize_t n;
        int code = 0;
        std::size_t room = bytes.capacity() - bytes.size();
        if (room > 0) {
            // Read straight into the reserved space.
            std::size_t old = bytes.size();
            bytes.resize(bytes.capacity());
            n = ::read(fd.get(), bytes.data() + old, room);
            code = errno;
            bytes.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
        } else {
            n = ::read(fd.get(), chunk, sizeof chunk);
            code = errno;
            if (n > 0)
                bytes.append(chunk, static_cast<std::size_t>(n));
        }
        if (n < 0) {
            if (code == EINTR)
                continue;
            return fail(step_error("cannot read", code));
        }
        if (n == 0)
            break;
        if (bytes.size() > options.max_bytes)
            return FileRead{FileRead::TooLarge, {}, bytes.size()};
    }
    return FileRead{FileRead::Read, std::move(bytes), 0};
}

} // namespace kiv::sys
