// Processes: children run with argv only, detached and on a pseudo-terminal; other processes
// by id; this process's identity, usage, thread names and random bytes.
#pragma once

#include "base/result.h"
#include "sys/environment.h"
#include "sys/files.h"
#include "sys/paths.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kiv::sys {

// Child processes: argv only (never a shell), environment edits, deadlines that take the whole
// process group down, and output read while input is written.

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
    // Hears each piece of standard output as it is kept, on the reading thread, so that a
    // reader can start on it while the child still writes; it must return quickly.
    std::function<void(std::string_view)> on_stdout;
};

// Standard output a read keeps at most: far past any answer a tool or git gives a view, yet small
// enough that a process writing without end neither fills memory nor holds the view up.
inline constexpr std::size_t READ_OUTPUT_LIMIT = std::size_t{64} << 20;
// READ_OUTPUT_LIMIT as the messages name it.
inline constexpr std::string_view READ_OUTPUT_LIMIT_TEXT = "64 MB";

// Options that stop a program at the read cap, past which what it wrote is cut
// (`stdout_truncated`).
inline RunOptions capped_read() {
    RunOptions options;
    options.stdout_limit = READ_OUTPUT_LIMIT;
    options.kill_at_stdout_limit = true;
    return options;
}

// A guard against waiting on a child where nothing may wait, such as a window's UI thread:
// `forbidden` tells whether the calling thread is such a place, and `report` hears each command
// `run` is about to wait for there (it runs anyway). The program runs without one; a test
// installs one that fails on such a wait.
struct ChildWaitGuard {
    std::function<bool()> forbidden;
    std::function<void(const Command&)> report;
};

// Installs `guard` for every thread, or removes it when none. Install it before the threads
// that run children start and remove it after they are done.
void set_child_wait_guard(std::optional<ChildWaitGuard> guard);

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

// How a process ended, from the status word waitpid reported for it.
ExitStatus exit_status_from_wait(int raw);

// Copies of a program started in a session of their own, detached from this process's
// terminal, and how they end.

// Starts `executable` with `args` after its own path, in a new session, its standard streams
// on /dev/null (output and error on `output_fd` unless it is -1) and this process's environment
// without the `unset` variables. `inherit_fd` (or -1) stays open in the child at the same
// number; every other descriptor the program holds is close-on-exec. Answers the child's
// process id.
Result<pid_t> spawn_detached(const std::filesystem::path& executable,
                             const std::vector<std::string>& args, int inherit_fd = -1,
                             std::span<const std::string_view> unset = {}, int output_fd = -1);

// Kills the child with SIGKILL and waits for it to end.
Result<ExitStatus> kill_and_reap(pid_t pid);

// How the child ended, when it has; none while it runs. Does not wait.
std::optional<ExitStatus> reap_if_exited(pid_t pid);

// A program started on a new pseudo-terminal as the leader of its own session, with that
// terminal as its controlling terminal and standard streams: for reading what a shell does
// when it starts in a terminal window.

struct PtyChild {
    // The primary end, non-blocking and close-on-exec.
    Fd primary;
    pid_t pid = -1;
};

// Starts `program` with `args` (after its name) and exactly `env` ("NAME=value") in `cwd`.
Result<PtyChild> spawn_in_pty(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& env,
                              const std::filesystem::path& cwd);

// What a read of the primary end gave: bytes, nothing yet, or the end of the output.
struct PtyRead {
    enum class Kind { Data, Empty, Ended } kind = Kind::Empty;
    std::size_t length = 0;
};
Result<PtyRead> read_pty(int fd, char* buffer, std::size_t size);

// Kills the child's process group and reaps the child unless `reaped`.
void kill_group_and_reap(pid_t pid, bool reaped);

// The child's status once it has ended, without waiting; an error when waiting fails.
Result<std::optional<ExitStatus>> poll_exit(pid_t pid);

// Whether another process still exists, and waiting for it to end, by process id.

// True while the process exists. Uses a pidfd where the kernel has one; a process that
// exists but may not be signalled by us (EPERM) is alive.
bool process_alive(std::uint32_t pid);

// Returns once the process is gone or `limit` has passed, checking every 50 ms (or woken
// by the pidfd as soon as it exits).
void wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds limit);

// What the running process has used of the machine.

// The largest resident set this process has had, in bytes.
Result<std::uint64_t> peak_resident_bytes();

// Who this process is: its user, its own id, the host it runs on.

// The effective user id: whose files and sockets this process may trust.
uid_t effective_uid();

// This process's id.
pid_t own_pid();

// The path of the running program's executable, as the kernel names it. The error is the
// system's reason alone.
Result<std::filesystem::path> executable_path();

// The host name, up to its terminating NUL.
Result<std::string> host_name();

// Names of the program's threads, as debuggers and process lists show them.

// Names the calling thread; a name past 15 bytes is refused and the old one stays.
void name_this_thread(const char* name);

// Random bytes from the kernel, for secrets and unguessable names.

// Fills `bytes` (at most 256 of them) from the kernel's random source.
Status random_bytes(std::span<unsigned char> bytes);

// Shared libraries loaded while the program runs.

// Loads the shared library `soname` (its own symbols kept to itself) for the rest of the run: it
// is never unloaded, so entry points found in it stay valid. The error is the loader's reason.
Result<void*> load_library(const char* soname);

// The entry point `name` of a library from load_library; null when it has none.
void* library_symbol(void* library, const char* name);

} // namespace kiv::sys
