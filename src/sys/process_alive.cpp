#include "sys/process_alive.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace kiv::sys {
namespace {

// A descriptor that becomes readable when the process exits; -1 when the process is gone
// (ESRCH) or the kernel offers no pidfd, told apart by `gone`.
int open_pidfd(std::uint32_t pid, bool& gone) {
    gone = false;
#ifdef SYS_pidfd_open
    long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
    if (fd >= 0)
        return static_cast<int>(fd);
    gone = errno == ESRCH;
#endif
    return -1;
}

bool signal_says_alive(std::uint32_t pid) {
    if (::kill(static_cast<pid_t>(pid), 0) == 0)
        return true;
    // Another user's process exists all the same.
    return errno == EPERM;
}

} // namespace

bool process_alive(std::uint32_t pid) {
    // Process ids 0 and above the signed range name groups or nothing; never "alive".
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX))
        return false;
    bool gone = false;
    int fd = open_pidfd(pid, gone);
    if (fd >= 0) {
        pollfd entry{fd, POLLIN, 0};
        int ready = ::poll(&entry, 1, 0);
        ::close(fd);
        return ready == 0;
    }
    if (gone)
        return false;
    return signal_says_alive(pid);
}

void wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX))
        return;
    bool gone = false;
    int fd = open_pidfd(pid, gone);
    if (gone)
        return;
    while (true) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        auto step = std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(50),
                                                                  deadline - now);
        if (fd >= 0) {
            pollfd entry{fd, POLLIN, 0};
            int ms = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(step).count() + 1);
            int ready = ::poll(&entry, 1, ms);
            if (ready > 0)
                break;
            if (ready < 0 && errno != EINTR)
                break;
        } else {
            if (!signal_says_alive(pid))
                break;
            std::this_thread::sleep_for(step);
        }
    }
    if (fd >= 0)
        ::close(fd);
}

} // namespace kiv::sys
