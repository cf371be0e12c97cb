// Running the forge command-line tools: finding the executable, a completed search path, no
// prompts or colours, and messages that say what to install or configure.
#pragma once

#include "base/result.h"
#include "sys/process.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::requests::tool {

// The static description of a supported tool.
struct Description {
    std::string_view program;
    std::string_view label;
    std::string_view setting;
    std::span<const std::pair<std::string_view, std::string_view>> env;
};

extern const Description GH;
extern const Description GLAB;

// Bytes of a tool's error output a message carries; the whole of it goes to the log.
inline constexpr std::size_t MESSAGE_LIMIT = 500;

// The first line of `text`, cut to at most `max_bytes` bytes on a character boundary, an
// ellipsis marking a cut: what a one-line place shows of a text that may be of any length.
std::string first_line(std::string_view text, std::size_t max_bytes);

// One configured tool: the executable path from the settings (none or empty: the bare name).
struct Tool {
    std::optional<std::string> path;
    const Description* description = &GH;
    // A hung tool is killed after this long: reads answer well within it, and a view that waits
    // on the run must not wait for ever.
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
    // A run is stopped (its process group killed) once a stop is requested here: a view that
    // no longer wants the answer does not keep the tool running.
    std::stop_token stop;

    // The process description for a run in `dir` (PATH completed, the tool's variables set).
    Result<sys::Command> command(const std::filesystem::path& dir) const;
    // Runs the tool to completion, feeding `input` while output is read; the untrimmed stdout.
    // A tool that writes more than sys::READ_OUTPUT_LIMIT is stopped and the run fails.
    Result<std::string> run(const std::filesystem::path& dir, const std::vector<std::string>& args,
                            const std::optional<std::string>& input = std::nullopt) const;
    // At most `limit` leading bytes of stdout; the tool is killed once they are read.
    Result<std::string> run_prefix(const std::filesystem::path& dir,
                                   const std::vector<std::string>& args, std::size_t limit) const;
};

} // namespace kiv::requests::tool
