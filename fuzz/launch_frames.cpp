// The instance socket: a connection's bytes (length-prefixed JSON frames) read by the real
// reader over a socket pair, with the token check, the merging of continued launches and the
// acknowledgement. The peer has sent everything and shut its side, so no read waits.
#include "check.h"
#include "instance/internal.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv::instance;
    // What fits in the socket's buffer at once; a longer frame is a size check, not a new path.
    size = std::min<std::size_t>(size, 65536);
    int pair[2];
    kiv::fuzz::check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0, "socketpair");
    kiv::fuzz::check(kiv::sys::send_all(pair[1], kiv::fuzz::text_of(data, size)).has_value(),
                     "writing the frames");
    ::shutdown(pair[1], SHUT_WR);

    auto [sender, receiver] = RequestChannel::make();
    Shutdown shutdown;
    // The seeds' frames carry this token: 32 zero bytes.
    const Token token{};
    auto served = receive(pair[0], token, sender, shutdown);
    std::size_t queued = 0;
    while (auto launch = receiver.try_recv()) {
        (void)launch->debug();
        ++queued;
    }
    kiv::fuzz::check(served || queued == 0, "launches queued for a refused connection");
    ::close(pair[0]);
    ::close(pair[1]);
    return 0;
}
