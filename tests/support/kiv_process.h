// Runs the real kiv executable as a child process with exactly the given arguments, environment
// and working directory, and collects its exit status and standard streams; shared by the tests
// that drive the program end to end.
#pragma once

#include "temp_env.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace kiv::testing {

using Env = std::map<std::string, std::string>;

struct KivOutcome {
    int status = -1; // the exit status, -1 when killed by a signal
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs kiv in `cwd` with standard input on the null device and standard output and error in
// `streams`/stdout and `streams`/stderr; `meanwhile` runs beside it. Kills it after `timeout`.
inline KivOutcome run_kiv(const std::vector<std::string>& args, const Env& env,
                          const std::filesystem::path& cwd, const std::filesystem::path& streams,
                          std::chrono::seconds timeout = std::chrono::seconds(60),
                          const std::function<void()>& meanwhile = {}) {
    std::string program = KIV_BINARY_DIR "/kiv";
    auto out_path = streams / "stdout";
    auto err_path = streams / "stderr";
    pid_t child = ::fork();
    if (child == 0) {
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        std::vector<std::string> argv_text = {program};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text;
        for (const auto& [k, v] : env)
            env_text.push_back(k + "=" + v);
        // Sanitizer builds: the font library's own leaks would fail every run that opens a
        // window.
        if (!env.count("LSAN_OPTIONS"))
            env_text.push_back("LSAN_OPTIONS=suppressions=" KIV_SOURCE_DIR
                               "/tests/support/lsan.supp");
        std::vector<char*> envp;
        for (auto& e : env_text)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    KivOutcome outcome;
    if (meanwhile)
        meanwhile();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            outcome.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = read_text(out_path);
    outcome.err = read_text(err_path);
    return outcome;
}

} // namespace kiv::testing
