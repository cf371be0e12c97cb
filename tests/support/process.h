// Starts real programs for the end-to-end tests: chosen arguments, exactly the environment
// given, a working directory, and standard streams sent to files; then waits with a bound.
#pragma once

#include "support/temp_env.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kiv::testing {

using Env = std::map<std::string, std::string>;

// One program to start.
struct Command {
    std::string program;
    std::vector<std::string> args;
    // The whole environment of the program; nothing of the test's own leaks in.
    Env env;
    std::filesystem::path cwd = "/";
    // Where standard output and error go (truncated first); standard input is the null device.
    std::filesystem::path out = "/dev/null";
    std::filesystem::path err = "/dev/null";
    // Leads a process group of its own, so that it and whatever it starts can be ended as one.
    bool own_group = false;
};

// Creates a home, runtime, configuration, recovery and work folder below `scratch` and returns
// the environment of a run of the real program offscreen that uses only them, so that it can
// never meet a developer's editor or files.
inline Env isolated_env(const std::filesystem::path& scratch) {
    for (const char* d : {"home", "runtime", "config", "recovery", "work"})
        std::filesystem::create_directories(scratch / d);
    ::chmod((scratch / "runtime").c_str(), 0700);
    return {
        {"PATH", "/usr/bin:/bin"},
        {"HOME", (scratch / "home").string()},
        {"XDG_RUNTIME_DIR", (scratch / "runtime").string()},
        {"KIV_CONFIG_DIR", (scratch / "config").string()},
        {"KIV_RECOVERY_DIR", (scratch / "recovery").string()},
        {"QT_QPA_PLATFORM", "offscreen"},
    };
}

// Starts the command without waiting; the child's id.
inline pid_t spawn(const Command& command) {
    // Everything the child needs is built before the fork: it only calls what is safe there.
    std::vector<std::string> argv_text = {command.program};
    argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (const auto& [name, value] : command.env)
        env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : env_text)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t child = ::fork();
    if (child == 0) {
        if (command.own_group)
            ::setpgid(0, 0);
        int null = ::open("/dev/null", O_RDWR);
        int out = ::open(command.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(command.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (null < 0 || out < 0 || err < 0)
            ::_exit(125);
        ::dup2(null, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (::chdir(command.cwd.c_str()) != 0)
            ::_exit(126);
        ::execve(command.program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    // Set from both sides: the group exists before either goes on.
    if (child > 0 && command.own_group)
        ::setpgid(child, child);
    return child;
}

// The exit status of a child that has ended (-1 when a signal ended it).
inline int exit_status(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for the child to end; its exit status, or none when it still runs after `limit`.
inline std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid)
            return exit_status(status);
        if (got < 0 || std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Waits for the child to end, however long it takes; its exit status.
inline int wait_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return exit_status(status);
}

// Kills a child and reaps it; with `group`, first every process of the group it leads, which
// outlives its leader while any member runs.
inline void kill_and_reap(pid_t pid, bool group = false) {
    if (group)
        ::kill(-pid, SIGKILL);
    if (::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// How a bounded run ended: the exit status (-1 when a signal or the limit ended it), whether
// the limit ended it, and what the program wrote to its standard output and error files.
struct Outcome {
    int status = -1;
    bool timed_out = false;
    std::string out, err;
};

// Runs the command to its end, killing it once it has run for `limit`; `meanwhile`, when given,
// runs while the program does.
inline Outcome run_bounded(const Command& command, std::chrono::milliseconds limit,
                           const std::function<void()>& meanwhile = {}) {
    pid_t child = spawn(command);
    if (meanwhile)
        meanwhile();
    Outcome outcome;
    auto status = wait_for(child, limit);
    if (!status) {
        kill_and_reap(child);
        outcome.timed_out = true;
    }
    outcome.status = status.value_or(-1);
    if (command.out != "/dev/null")
        outcome.out = read_text(command.out);
    if (command.err != "/dev/null")
        outcome.err = read_text(command.err);
    return outcome;
}

// Whether the process has ended (a zombie counts as ended).
inline bool process_gone(pid_t pid) {
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return stat.empty() ||
           (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// The live processes whose environment holds the entry `mark` ("NAME=value"), and that run
// `program` when one is given: how a test finds what it started, whoever started it.
inline std::set<pid_t> processes_marked(const std::string& mark,
                                        const std::optional<std::filesystem::path>& program = {}) {
    namespace fs = std::filesystem;
    std::set<pid_t> found;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit) ||
            process_gone(std::stoi(name)))
            continue;
        std::error_code missing;
        if (program && (fs::read_symlink(it->path() / "exe", missing) != *program || missing))
            continue;
        std::string environ = read_text(it->path() / "environ");
        for (size_t at = 0; at < environ.size();) {
            size_t end = environ.find('\0', at);
            if (end == std::string::npos)
                end = environ.size();
            if (environ.compare(at, end - at, mark) == 0)
                found.insert(std::stoi(name));
            at = end + 1;
        }
    }
    return found;
}

} // namespace kiv::testing
