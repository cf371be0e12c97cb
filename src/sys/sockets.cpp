/*
 * Wraps the system calls for Unix-domain stream sockets, turning failures into results. A server
 * goes through listen_unix and accept_connection, a client through connect_unix; both end up with
 * a blocking, close-on-exec descriptor for send_all and receive_some. Time-outs are set separately
 * on that descriptor. The functions share no state, but listen_unix changes the umask of the whole
 * process for a moment.
 */
#include "sys/sockets.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kiv::sys {
namespace {

Status set_timeout(int fd, int option, std::chrono::microseconds timeout) {
    if (timeout.count() <= 0)
        return fail(Error::from_errno("a socket time-out", EINVAL));
    timeval value{};
    // tv_usec must stay below one million, so the value is split: 1,500,000 microseconds become 1
    // second and 500,000 microseconds.
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000000);
    value.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000000);
    if (::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) != 0)
        return fail(Error::os());
    return ok();
}

Result<sockaddr_un> address_of(const std::filesystem::path& path) {
    const std::string& text = path.native();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, which leaves a byte for the terminating NUL; with
    // Linux's 108 bytes, 107 is the longest accepted.
    if (text.find('\0') != std::string::npos || text.size() >= sizeof address.sun_path) {
        if (text.find('\0') != std::string::npos)
            return fail("socket path holds a NUL byte");
        return fail("socket path is too long");
    }
    // The NUL is not copied: the address was zeroed above.
    std::memcpy(address.sun_path, text.data(), text.size());
    return address;
}

} // namespace

Status set_nonblocking(int fd, bool on) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return fail(Error::os());
    // F_SETFL replaces the whole set of status flags, so the others are read first and kept.
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(fd, F_SETFL, flags) != 0)
        return fail(Error::os());
    return ok();
}

Status set_send_timeout(int fd, std::chrono::microseconds timeout) {
    return set_timeout(fd, SO_SNDTIMEO, timeout);
}

Status set_receive_timeout(int fd, std::chrono::microseconds timeout) {
    return set_timeout(fd, SO_RCVTIMEO, timeout);
}

// send may take only part of the bytes, and the view shrinks by that much: of 10 bytes with 4
// sent, 6 remain. An error can follow a partial send, and the caller does not learn how much went
// out.
Status send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a closed peer is an error, never a SIGPIPE that ends the process.
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return fail(Error::os());
        }
        if (sent == 0)
            return fail(Error::from_errno("failed to write whole buffer", EIO));
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return ok();
}

// The kernel recorded these credentials when the connection was made; a later change of the peer's
// user id does not show.
Result<uid_t> peer_uid(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return fail(Error::os());
    return credentials.uid;
}

Result<Fd> connect_unix(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
    sockaddr_un address = TRY(address_of(path));
    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket)
        return fail(Error::os());
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINTR && errno != EAGAIN && errno != EINPROGRESS)
            return fail(Error::os());
        pollfd entry{socket.get(), POLLOUT, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
        if (ready == 0)
            return fail("the running Kiv did not answer");
        if (ready < 0)
            return fail(Error::os());
        int pending = 0;
        socklen_t size = sizeof pending;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &pending, &size) != 0)
            return fail(Error::os());
        if (pending != 0)
            return fail(Error::os(pending));
    }
    // The send and receive time-outs only matter on a blocking socket.
    TRY(set_nonblocking(socket.get(), false));
    return socket;
}

Result<Fd> listen_unix(const std::filesystem::path& path) {
    sockaddr_un address = TRY(address_of(path));
    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        return fail(Error::os());
    // The socket file takes its mode from the umask at bind: no moment where others may
    // connect. The program is single-threaded while it elects its instance.
    mode_t previous = ::umask(077);
    int bound = ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    int bind_error = errno;
    ::umask(previous);
    // bind does not replace an existing file: it fails with EADDRINUSE, and the file is left alone
    // here.
    if (bound != 0)
        return fail(Error::os(bind_error));
    if (::listen(socket.get(), SOMAXCONN) != 0)
        return fail(Error::os());
    if (::chmod(path.c_str(), 0600) != 0)
        return fail(Error::os());
    TRY(set_nonblocking(socket.get(), true));
    return socket;
}

Result<Fd> accept_connection(int listening) {
    Fd connection(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection)
        return fail(Error::os());
    // Set explicitly, so the result does not depend on the listening socket's mode.
    TRY(set_nonblocking(connection.get(), false));
    return connection;
}

// An expired receive time-out comes back as EAGAIN. An empty buffer also yields 0, so only a
// non-empty one lets 0 mean a close.
Result<std::size_t> receive_some(int fd, std::span<char> buffer) {
    ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got < 0)
        return fail(Error::os());
    return static_cast<std::size_t>(got);
}

// Looks at the length alone; a path holding a NUL byte passes here and is refused by address_of.
bool fits_socket_address(const std::filesystem::path& path) {
    return path.native().size() < sizeof(sockaddr_un::sun_path);
}

} // namespace kiv::sys
