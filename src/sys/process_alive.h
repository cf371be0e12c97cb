// Whether another process still exists, and waiting for it to end, by process id.
#pragma once

#include <chrono>
#include <cstdint>

namespace kiv::sys {

// True while the process exists. Uses a pidfd where the kernel has one; a process that
// exists but may not be signalled by us (EPERM) is alive.
bool process_alive(std::uint32_t pid);

// Returns once the process is gone or `limit` has passed, checking every 50 ms (or woken
// by the pidfd as soon as it exits).
void wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds limit);

} // namespace kiv::sys
