#include "sys/identity.h"

#include <unistd.h>

namespace kiv::sys {

uid_t effective_uid() {
    return ::geteuid();
}

pid_t own_pid() {
    return ::getpid();
}

Result<std::string> host_name() {
    // Zero-filled and one byte short, so the name ends in a NUL even when it was cut.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return fail(Error::os());
    return std::string(name);
}

} // namespace kiv::sys
