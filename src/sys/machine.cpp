/*
 * Multiplies the number of physical pages by the page size, both from sysconf, and fails unless
 * both are positive.
 */
#include "sys/machine.h"

#include <unistd.h>

namespace kiv::sys {

Result<std::uint64_t> physical_memory_bytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0)
        return fail("the physical memory size is not known");
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

} // namespace kiv::sys
