// The program's logger: records to standard error, one named logger per module path; standard
// error of a run detached from the terminal is the run's log file, which is bounded.
#pragma once

#include "base/result.h"
#include "sys/files.h"

#include <spdlog/sinks/sink.h>

#include <spdlog/common.h>
#include <spdlog/formatter.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::sys {

// How large a log file grows: later records are dropped, after one line saying so.
inline constexpr std::size_t kMaxLogFileBytes = 4 << 20;

// Installs the logger once: standard error, level from SPDLOG_LEVEL ("warn" by default), colour
// from SPDLOG_STYLE; a standard error that is a file takes at most kMaxLogFileBytes.
void install_logger();

// A sink passing records to `inner`, which writes them to `file`, until the file holds `limit`
// bytes.
std::shared_ptr<spdlog::sinks::sink> bounded_file_sink(std::shared_ptr<spdlog::sinks::sink> inner,
                                                       std::FILE* file, std::size_t limit);

// Opens a new log at `path` (its folder made) for a run of the program, the previous run's log
// kept as `path` + ".old".
Result<Fd> open_run_log(const std::filesystem::path& path);

// The logger for a module path target such as "kiv::instance", sharing the one sink.
std::shared_ptr<spdlog::logger> logger(const std::string& target);

// The colour a SPDLOG_STYLE value asks for: "never", "always", anything else (or unset) automatic.
spdlog::color_mode log_color_mode(std::optional<std::string_view> style);

// The line layout of every record; the message is shown with its control characters escaped.
std::unique_ptr<spdlog::formatter> log_formatter();

// `text` safe to write to a terminal: C0 controls, DEL and C1 controls as escapes (\n, \t, \r,
// \x1b, \u{9b}), bytes that are not UTF-8 as \xNN; everything else as it is.
std::string escape_controls(std::string_view text);

// `text` as the one bounded line a view shows (text::utf8::one_line, SHOWN_LINE_LIMIT); a text
// that had to be cut or joined goes whole to the log of `target` first, as a warning.
std::string shown_line(std::string_view text, const std::string& target);

// `text` as the bounded lines a report box shows (text::utf8::bounded_lines, `max_lines` lines of
// SHOWN_LINE_LIMIT bytes); a text that had to be cut goes whole to the log of `target` first.
std::string shown_lines(std::string_view text, std::size_t max_lines, const std::string& target);

} // namespace kiv::sys
