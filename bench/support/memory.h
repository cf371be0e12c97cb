// Memory figures of the running benchmark process, read from Linux's /proc.
#pragma once

#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>

namespace kiv::bench {

// A "Field:   N kB" line of /proc/self/status (VmRSS:, VmHWM:, ...), in KiB; 0 when absent.
inline std::size_t status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stoull(line.substr(std::strlen(field)));
    return 0;
}

} // namespace kiv::bench
