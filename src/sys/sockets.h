// Unix-domain stream sockets, with the time-outs and peer checks the
// single-instance hand-off relies on.
#pragma once

#include "base/result.h"
#include "sys/files.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>
#include <sys/types.h>

namespace kiv::sys {

// Switches O_NONBLOCK on or off.
Status set_nonblocking(int fd, bool on);

// Sets the send or receive time-out of a socket; zero is refused (it would mean "never").
Status set_send_timeout(int fd, std::chrono::microseconds timeout);
Status set_receive_timeout(int fd, std::chrono::microseconds timeout);

// Writes all bytes, repeating after signals; a write of nothing fails.
Status send_all(int fd, std::string_view bytes);

// The user id of the process at the other end of a connected unix socket.
Result<uid_t> peer_uid(int fd);

// Connects to the socket at `path` (at most 103 bytes), waiting at most `timeout` for the
// connection to be made; the socket comes back in blocking mode.
Result<Fd> connect_unix(const std::filesystem::path& path, std::chrono::milliseconds timeout);

// Binds a listening socket at `path` with no permission for group or others at any moment,
// then sets the file's mode to 0600. The socket is non-blocking.
Result<Fd> listen_unix(const std::filesystem::path& path);

// Accepts the next connection on a listening socket; it comes back close-on-exec and in
// blocking mode. The error is the system's text (EAGAIN when none was waiting).
Result<Fd> accept_connection(int listening);

// Receives what has arrived, at most `buffer.size()` bytes, waiting within the receive time-out;
// 0 means the peer closed. A receive a signal interrupted fails with EINTR, so the caller can
// renew its time-out before trying again.
Result<std::size_t> receive_some(int fd, std::span<char> buffer);

// Whether `path` and its terminating NUL fit in a unix socket address.
bool fits_socket_address(const std::filesystem::path& path);

} // namespace kiv::sys
