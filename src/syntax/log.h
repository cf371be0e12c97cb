// Named loggers for the syntax layer's module-path targets ("kiv::syntax::cache").
#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace kiv::syntax {

// The logger of a target, sharing the default logger's sinks; made on first use.
std::shared_ptr<spdlog::logger> logger(const std::string& target);

} // namespace kiv::syntax
