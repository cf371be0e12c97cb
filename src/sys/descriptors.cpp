/*
 * Wraps the system calls for opening, reading, piping and polling descriptors, turning failures
 * into results that carry the system's error. Opened files and pipe ends come back as owning Fd
 * values, while functions that take a plain int leave closing to the caller. Reading and polling
 * start again when a signal interrupts them.
 */
#include "sys/descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kiv::sys {
namespace {

Result<Fd> open_nofollow(const std::filesystem::path& path, int access) {
    Fd file(::open(path.c_str(), access | O_CLOEXEC | O_NOFOLLOW));
    if (!file)
        return fail(Error::os());
    return file;
}

} // namespace

Result<Fd> open_read_only_nofollow(const std::filesystem::path& path) {
    return open_nofollow(path, O_RDONLY);
}

Result<Fd> open_write_only_nofollow(const std::filesystem::path& path) {
    return open_nofollow(path, O_WRONLY);
}

Result<std::string> read_all(int fd, std::size_t limit) {
    std::string content;
    char buffer[65536];
    // Tested between reads, so the result may pass `limit` by up to one buffer: with limit 10, a
    // 100-byte file can come back whole.
    while (content.size() <= limit) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(Error::os());
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

Status set_close_on_exec(int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0)
        return fail(Error::os());
    return ok();
}

Result<Pipe> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return fail(Error::os());
    return Pipe{Fd(ends[0]), Fd(ends[1])};
}

Result<std::vector<bool>> wait_readable(std::span<const int> fds) {
    std::vector<pollfd> entries;
    for (int fd : fds)
        entries.push_back({fd, POLLIN, 0});
    // `fds` must not be empty: with nothing to watch and no timeout, this wait would not end.
    while (::poll(entries.data(), entries.size(), -1) < 0)
        if (errno != EINTR)
            return fail(Error::os());
    std::vector<bool> ready;
    for (const auto& entry : entries)
        ready.push_back(entry.revents != 0);
    return ready;
}

} // namespace kiv::sys
