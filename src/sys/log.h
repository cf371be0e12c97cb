// The program's logger: records to standard error, one named logger per module path.
#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace kiv::sys {

// Installs the logger once: standard error, level from SPDLOG_LEVEL, "warn" by default.
void install_logger();

// The logger for a module path target such as "kiv::instance", sharing the one sink.
std::shared_ptr<spdlog::logger> logger(const std::string& target);

} // namespace kiv::sys
