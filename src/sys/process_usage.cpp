/*
 * Asks getrusage for this process's peak resident set and scales it: 2048 KiB becomes 2097152
 * bytes.
 */
#include "sys/process_usage.h"

#include <sys/resource.h>

namespace kiv::sys {

Result<std::uint64_t> peak_resident_bytes() {
    struct rusage usage {};
    if (::getrusage(RUSAGE_SELF, &usage) != 0)
        return fail("getrusage failed");
    // Linux reports KiB.
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

} // namespace kiv::sys
