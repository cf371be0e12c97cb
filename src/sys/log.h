// The program's logger: records to standard error, one named logger per module path.
#pragma once

#include <spdlog/common.h>
#include <spdlog/formatter.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::sys {

// Installs the logger once: standard error, level from SPDLOG_LEVEL ("warn" by default), colour
// from SPDLOG_STYLE.
void install_logger();

// The logger for a module path target such as "kiv::instance", sharing the one sink.
std::shared_ptr<spdlog::logger> logger(const std::string& target);

// The colour a SPDLOG_STYLE value asks for: "never", "always", anything else (or unset) automatic.
spdlog::color_mode log_color_mode(std::optional<std::string_view> style);

// The line layout of every record; the message is shown with its control characters escaped.
std::unique_ptr<spdlog::formatter> log_formatter();

// `text` safe to write to a terminal: C0 controls, DEL and C1 controls as escapes (\n, \t, \r,
// \x1b, \u{9b}), bytes that are not UTF-8 as \xNN; everything else as it is.
std::string escape_controls(std::string_view text);

} // namespace kiv::sys
