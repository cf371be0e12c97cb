/*
 * Passes on and closes an owned descriptor, with -1 marking an empty owner that closes nothing.
 */
#include "sys/fd.h"

#include <unistd.h>

namespace kiv::sys {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other)
        reset(other.release());
    return *this;
}

int Fd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void Fd::reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

} // namespace kiv::sys
