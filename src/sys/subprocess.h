// Child processes: argv only (never a shell), environment edits, deadlines that take the whole
// process group down, and output read while input is written.
#pragma once

#include "base/result.h"
#include "sys/env.h"
#include "sys/paths.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::sys {

// Where a standard stream of the child goes.
enum class Stdio { Null, Pipe, Inherit };

// One change to the inherited environment: set `name` to `value`, or remove it when `value` is
// none.
struct EnvChange {
    std::string name;
    std::optional<std::string> value;
};

// A Command describes one process to start; nothing runs until `run` is called.
struct Command {
    std::string program;
    std::vector<std::string> args;
    std::optional<std::filesystem::path> cwd;
    std::vector<EnvChange> env;
    Stdio stdin_mode = Stdio::Null;
    Stdio stdout_mode = Stdio::Pipe;
    Stdio stderr_mode = Stdio::Pipe;

    explicit Command(std::string program_name) : program(std::move(program_name)) {}

    // Appends one argument.
    Command& arg(std::string value);
    // Appends several arguments in order.
    Command& args_from(std::span<const std::string> values);
    // Sets a variable for the child (a later change of the same name wins).
    Command& set_env(std::string name, std::string value);
    // Removes a variable from the child's environment.
    Command& remove_env(std::string name);
    // The value the child will see for `name`, after the edits on top of this process's
    // environment.
    std::optional<std::string> child_env(std::string_view name) const;
    // The full environment of the child as NAME=value entries.
    std::vector<std::string> child_environment() const;
};

// How a process ended: an exit code, or the signal that killed it.
struct ExitStatus {
    int code = -1;
    int signal = 0;
    // Exited by itself with code 0.
    bool success() const { return signal == 0 && code == 0; }
};

// What a finished run collected.
struct Output {
    ExitStatus status;
    std::string stdout_bytes;
    std::string stderr_bytes;
    // The deadline passed: the process group was killed and reaped, output is partial.
    bool timed_out = false;
    // Standard output went past its limit; what is kept is the first `stdout_limit` bytes.
    bool stdout_truncated = false;
    // Writing standard input failed (for example the child closed it early).
    std::optional<Error> input_error;
    // The run was cancelled through `RunOptions::stop`: the process group was killed and reaped.
    bool cancelled = false;
};

// How `run` treats a process.
struct RunOptions {
    // Bytes for standard input, written on a thread of their own while output is read.
    std::optional<std::string> input;
    // Kill the process group when it has not exited by then.
    std::optional<std::chrono::milliseconds> timeout;
    // Kill the process group once a stop is requested here (checked every poll interval).
    std::stop_token stop;
    // How often a running child is asked whether it exited.
    std::chrono::milliseconds poll_interval{10};
    // Bytes of standard output kept; with `kill_at_stdout_limit` the child is stopped once reached.
    std::size_t stdout_limit = static_cast<std::size_t>(-1);
    bool kill_at_stdout_limit = false;
    // Bytes of standard error kept; the rest is read and dropped.
    std::size_t stderr_limit = std::size_t{1} << 20;
    // How long the pipes may stay open after the child exited (a grandchild may hold them).
    std::chrono::milliseconds exit_grace{2000};
};

// Standard output a read keeps at most: far past any answer a tool or git gives a view, yet small
// enough that a process writing without end neither fills memory nor holds the view up.
inline constexpr std::size_t READ_OUTPUT_LIMIT = std::size_t{64} << 20;
// READ_OUTPUT_LIMIT as the messages name it.
inline constexpr std::string_view READ_OUTPUT_LIMIT_TEXT = "64 MB";

// Starts the command, feeds its input, drains its output and reaps it. Every path out of this call
// has killed (when needed) and reaped the child. A failure to start is the system's error text.
Result<Output> run(const Command& command, const RunOptions& options = {});

// The executable that `name` names, searched in `path_value` (colon-separated). Only absolute
// entries are searched: an empty or relative entry would mean the working directory.
Result<std::filesystem::path> find_program(std::string_view name, std::string_view path_value);

// PATH completed with `extra` directories that are missing from it, compared component by
// component; `inherited` none means the default system search path.
std::string completed_path(const std::optional<std::string>& inherited,
                           std::span<const std::string> extra);

// The default search path used when the environment has none.
inline constexpr std::string_view DEFAULT_PATH = "/usr/bin:/bin:/usr/sbin:/sbin";

// This process's environment value of `name`.
std::optional<std::string> env_var(const char* name);

// How a process ended, from the status word waitpid reported for it.
ExitStatus exit_status_from_wait(int raw);

} // namespace kiv::sys
