#include "sys/file_read.h"

#include "sys/fd.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::sys {

namespace {

// The read behind both forms; `*size` receives the size fstat gave before the sink sees a byte.
Result<FileRead> read_pieces(const std::filesystem::path& path, const FileReadOptions& options,
                             const std::function<void(std::string_view)>& sink,
                             std::uint64_t* size_out) {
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
    *size_out = size;

    // Pieces of this size keep the read buffer in cache and a piece's copy cheap.
    constexpr std::size_t piece = 256 * 1024;
    std::unique_ptr<char[]> buffer(new char[piece]);
    std::uint64_t total = 0;
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer.get(), piece);
        if (n < 0) {
            int code = errno;
            if (code == EINTR)
                continue;
            return fail(step_error("cannot read", code));
        }
        if (n == 0)
            break;
        total += static_cast<std::uint64_t>(n);
        if (total > options.max_bytes)
            return FileRead{FileRead::TooLarge, {}, total};
        sink(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
    }
    return FileRead{FileRead::Read, {}, 0};
}

} // namespace

Result<FileRead> read_regular_file(const std::filesystem::path& path,
                                   const FileReadOptions& options,
                                   const std::function<void(std::string_view)>& sink) {
    std::uint64_t size = 0;
    return read_pieces(path, options, sink, &size);
}

Result<FileRead> read_regular_file(const std::filesystem::path& path,
                                   const FileReadOptions& options) {
    std::string bytes;
    std::uint64_t size = 0;
    FileRead read = TRY(read_pieces(
        path, options,
        [&](std::string_view piece) {
            if (bytes.capacity() < size)
                bytes.reserve(static_cast<std::size_t>(size));
            bytes += piece;
        },
        &size));
    read.bytes = std::move(bytes);
    return read;
}

} // namespace kiv::sys
