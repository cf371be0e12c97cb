/*
 * Turns signals into bytes on one process-wide pipe. open_signal_pipe has to come before
 * forward_signal, because the handler writes to the global write end it fills in. next_signal then
 * takes the numbers off the read end in ordinary code.
 */
#include "sys/signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace kiv::sys {
namespace {

int signal_pipe[2] = {-1, -1};

void on_signal(int number) {
    // write may change errno while the interrupted code is about to read it, so the handler puts
    // it back.
    int saved = errno;
    auto byte = static_cast<unsigned char>(number);
    (void)!::write(signal_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

Result<int> open_signal_pipe() {
    if (::pipe2(signal_pipe, O_CLOEXEC) != 0)
        return fail(Error::os());
    // A full pipe drops the signal rather than block the handler.
    ::fcntl(signal_pipe[1], F_SETFL, O_NONBLOCK);
    return signal_pipe[0];
}

void forward_signal(int number) {
    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(number, &action, nullptr);
}

std::optional<int> next_signal(int read_end) {
    unsigned char byte = 0;
    while (true) {
        ssize_t got = ::read(read_end, &byte, 1);
        if (got == 1)
            return byte;
        if (got < 0 && errno == EINTR)
            continue;
        // End of file and errors other than EINTR end the wait.
        return std::nullopt;
    }
}

void ignore_file_size_signal() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGXFSZ, &action, nullptr);
}

} // namespace kiv::sys
