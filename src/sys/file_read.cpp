/*
 * Reads files through a descriptor that was opened first and examined afterwards, so a path
 * renamed in between cannot change which file is read. open_checked_file settles the outcome, and
 * read_pieces then reads from the file position up to the end, feeding a sink. read_into and
 * read_at work instead at explicit offsets on a descriptor the caller already holds. Both ways
 * share read_once, which deals with interrupted calls.
 */
#include "sys/file_read.h"

#include "sys/fd.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::sys {

namespace {

// Takes the error code as an argument, so that callers capture errno before the strings built here
// can disturb it.
Error step_error(const std::filesystem::path& path, const FileReadOptions& options,
                 const char* step, int code) {
    Error error = Error::os(code);
    if (!options.name_the_step)
        return error;
    return std::move(error).context(std::string(step) + " " + path.string());
}

// Pieces of this size keep the read buffer in cache and a piece's copy cheap.
constexpr std::size_t piece = 256 * 1024;

// One read of up to `length` bytes into `out`, at `offset` when given (the file position stays)
// or at the file position; retried when a signal interrupts it. 0 at the end of the file.
Result<std::size_t> read_once(const Fd& fd, std::optional<std::uint64_t> offset, char* out,
                              std::size_t length, const std::filesystem::path& path,
                              const FileReadOptions& options) {
    for (;;) {
        ssize_t n = offset ? ::pread(fd.get(), out, length, static_cast<off_t>(*offset))
                           : ::read(fd.get(), out, length);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        int code = errno;
        if (code != EINTR)
            return fail(step_error(path, options, "cannot read", code));
    }
}

// The read behind both forms; `*size` receives the size fstat gave before the sink sees a byte.
Result<FileRead> read_pieces(const std::filesystem::path& path, const FileReadOptions& options,
                             const std::function<void(std::string_view)>& sink,
                             std::uint64_t* size_out) {
    // Outcomes other than Read carry no descriptor, so they are handed on before any reading.
    CheckedFile file = TRY(open_checked_file(path, options));
    if (file.kind != FileRead::Read)
        return FileRead{file.kind, {}, file.size};
    *size_out = file.size;

    std::unique_ptr<char[]> buffer(new char[piece]);
    std::uint64_t total = 0;
    for (;;) {
        std::size_t n = TRY(read_once(file.fd, std::nullopt, buffer.get(), piece, path, options));
        if (n == 0)
            break;
        total += n;
        // Checked before the sink is called, so the sink never receives more than max_bytes in
        // total. With a limit of 300000, a first piece of 262144 bytes is passed on, and a second
        // full one ends the read as TooLarge with 524288.
        if (total > options.max_bytes)
            return FileRead{FileRead::TooLarge, {}, total};
        sink(std::string_view(buffer.get(), n));
    }
    return FileRead{FileRead::Read, {}, 0};
}

} // namespace

// Maps the open and the fstat to one outcome. On every return but the last the local Fd closes the
// descriptor by itself.
Result<CheckedFile> open_checked_file(const std::filesystem::path& path,
                                      const FileReadOptions& options) {
    int flags = O_RDONLY | O_CLOEXEC;
    if (options.non_blocking)
        flags |= O_NOCTTY | O_NONBLOCK;
    Fd fd(::open(path.c_str(), flags));
    if (!fd) {
        int code = errno;
        if (options.absent_is_outcome &&
            (code == ENOENT || code == ENOTDIR || code == EISDIR || code == ENXIO))
            return CheckedFile{FileRead::Absent, {}, 0};
        return fail(step_error(path, options, "cannot open", code));
    }

    // Zeroed, so a failed fstat that is tolerated below leaves no stray values.
    struct stat st {};
    bool examined = ::fstat(fd.get(), &st) == 0;
    if (options.regular_only) {
        if (!examined)
            return fail(step_error(path, options, "cannot examine", errno));
        if (!S_ISREG(st.st_mode))
            return CheckedFile{FileRead::NotRegular, {}, 0};
    }
    // Only a regular file's size is trusted as a length; pipes and devices count as 0, and the
    // limit then acts while reading.
    std::uint64_t size = examined && S_ISREG(st.st_mode) && st.st_size > 0
                             ? static_cast<std::uint64_t>(st.st_size)
                             : 0;
    if (size > options.max_bytes)
        return CheckedFile{FileRead::TooLarge, {}, size};
    return CheckedFile{FileRead::Read, std::move(fd), size};
}

Result<std::size_t> read_into(const Fd& fd, std::uint64_t offset, std::span<char> out,
                              const std::filesystem::path& path, const FileReadOptions& options) {
    std::size_t done = 0;
    while (done < out.size()) {
        std::size_t n =
            TRY(read_once(fd, offset + done, out.data() + done, out.size() - done, path, options));
        // A read may return less than asked before the end, so only 0 bytes means the file has
        // ended.
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

Result<std::uint64_t> read_at(const Fd& fd, std::uint64_t offset, std::uint64_t length,
                              const std::filesystem::path& path, const FileReadOptions& options,
                              const std::function<void(std::string_view)>& sink) {
    std::unique_ptr<char[]> buffer(new char[piece]);
    std::uint64_t done = 0;
    while (done < length) {
        // The last piece is cut to what remains: a length of 600000 is read as 262144, 262144 and
        // 75712 bytes.
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, length - done));
        std::size_t n =
            TRY(read_into(fd, offset + done, std::span(buffer.get(), want), path, options));
        if (n == 0)
            break;
        done += n;
        sink(std::string_view(buffer.get(), n));
        // read_into stops short only at the end of the file, so another read would bring nothing.
        if (n < want)
            break;
    }
    return done;
}

Result<FileRead> read_regular_file(const std::filesystem::path& path,
                                   const FileReadOptions& options,
                                   const std::function<void(std::string_view)>& sink) {
    // read_pieces needs a place for the size, though this form makes no use of it.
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
            // `size` is already set when the first piece arrives, so the string is allocated once
            // for the expected length. A file that grows meanwhile still fits, as appending
            // enlarges the string.
            if (bytes.capacity() < size)
                bytes.reserve(static_cast<std::size_t>(size));
            bytes += piece;
        },
        &size));
    // Also done when the file outgrew the limit, where these are only the pieces read so far;
    // `kind` has to be checked first.
    read.bytes = std::move(bytes);
    return read;
}

} // namespace kiv::sys
