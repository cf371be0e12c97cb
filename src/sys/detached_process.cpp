/*
 * Starts a program in its own session with a filtered environment, and collects its exit status
 * later. The new session does not change parentage: the program is still this process's child and
 * has to be reaped through the returned id. Reaping, by the killing or the polling function, uses
 * that id up, because the system may then give it to another process.
 */
#include "sys/detached_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace kiv::sys {
namespace {

bool unset_entry(std::string_view entry, std::span<const std::string_view> unset) {
    return std::any_of(unset.begin(), unset.end(), [&](std::string_view name) {
        // The '=' must follow the name directly, so unsetting "PATH" drops "PATH=/bin" but keeps
        // "PATHEXT=x".
        return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
    });
}

} // namespace

Result<pid_t> spawn_detached(const std::filesystem::path& executable,
                             const std::vector<std::string>& args, int inherit_fd,
                             std::span<const std::string_view> unset) {
    std::vector<std::string> full{executable.string()};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of `full`, which must not change or go away before posix_spawn
    // returns.
    for (auto& arg : full)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<char*> envp;
    for (char** entry = environ; *entry; ++entry)
        if (!unset_entry(*entry, unset))
            envp.push_back(*entry);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // File actions run in the order added, so an `inherit_fd` below 3 would already be /dev/null
    // when it is duplicated.
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    // Duplicating a descriptor onto itself clears its close-on-exec flag in the child only.
    if (inherit_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, inherit_fd, inherit_fd);
    // A session of its own: the copy leaves the terminal and survives it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = -1;
    int failed =
        posix_spawn(&child, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (failed != 0)
        return fail(Error::os(failed));
    return child;
}

// A child that ended before the signal but was not yet reaped still reports its own status.
Result<ExitStatus> kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0)
        if (errno != EINTR)
            return fail(Error::os());
    return exit_status_from_wait(raw);
}

std::optional<ExitStatus> reap_if_exited(pid_t pid) {
    int raw = 0;
    // waitpid gives 0 while the child runs and -1 on error, such as an id already reaped; both
    // answer none.
    if (::waitpid(pid, &raw, WNOHANG) != pid)
        return std::nullopt;
    return exit_status_from_wait(raw);
}

} // namespace kiv::sys
