/*
 * Starts a program on a new pseudo-terminal and follows it to its end. The parent keeps the
 * primary end and the process id, while the child gets the secondary end as its standard streams.
 * Output is read without blocking and the exit is polled separately. The child can be reaped only
 * once, so a caller that got a status from poll_exit passes `reaped` as true to
 * kill_group_and_reap.
 */
#include "sys/pty_process.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace kiv::sys {

Result<PtyChild> spawn_in_pty(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& env,
                              const std::filesystem::path& cwd) {
    int primary = -1, secondary = -1;
    if (::openpty(&primary, &secondary, nullptr, nullptr, nullptr) != 0)
        return fail(Error::os(errno));
    Fd p(primary), s(secondary);
    ::fcntl(primary, F_SETFD, FD_CLOEXEC);
    ::fcntl(secondary, F_SETFD, FD_CLOEXEC);
    // Raw mode turns off echo and newline translation, so "\n" is not read back as "\r\n"; a
    // failure here is tolerated.
    termios raw{};
    if (::tcgetattr(secondary, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(secondary, TCSANOW, &raw);
    }
    // Three close-on-exec copies numbered from 3, so the child's dup2 onto 0-2 never meets one
    // of its own sources.
    Fd copies[3];
    for (auto& c : copies) {
        int fd = ::fcntl(secondary, F_DUPFD_CLOEXEC, 3);
        if (fd < 0)
            return fail(Error::os(errno));
        c = Fd(fd);
    }
    // Everything the child needs is built before the fork: after it only system calls run.
    std::vector<char*> argv, envp;
    std::string name = program;
    argv.push_back(name.data());
    // These copies own the writable strings argv and envp point into, so they must not change
    // before execve.
    std::vector<std::string> a = args, e = env;
    for (auto& x : a)
        argv.push_back(x.data());
    argv.push_back(nullptr);
    for (auto& x : e)
        envp.push_back(x.data());
    envp.push_back(nullptr);
    std::string dir = cwd.string();
    pid_t pid = ::fork();
    if (pid < 0)
        return fail(Error::os(errno));
    if (pid == 0) {
        // setsid comes first: TIOCSCTTY needs a session leader, and the new group's id equals the
        // pid, which kill_group_and_reap relies on. A failure here or in execve, which does not
        // search PATH, shows only as exit code 127.
        if (::setsid() < 0 || ::dup2(copies[0].get(), 0) < 0 || ::dup2(copies[1].get(), 1) < 0 ||
            ::dup2(copies[2].get(), 2) < 0 || ::ioctl(0, TIOCSCTTY, 0) < 0 ||
            ::chdir(dir.c_str()) < 0)
            ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // While the parent held a secondary descriptor, read_pty would never see the end of the
    // output.
    s.reset();
    for (auto& c : copies)
        c.reset();
    int flags = ::fcntl(primary, F_GETFL);
    ::fcntl(primary, F_SETFL, flags | O_NONBLOCK);
    return PtyChild{std::move(p), pid};
}

Result<PtyRead> read_pty(int fd, char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n > 0)
            return PtyRead{PtyRead::Kind::Data, static_cast<std::size_t>(n)};
        if (n == 0)
            return PtyRead{PtyRead::Kind::Ended, 0};
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return PtyRead{PtyRead::Kind::Empty, 0};
        // The secondary end closed: every process on the terminal is gone.
        if (errno == EIO)
            return PtyRead{PtyRead::Kind::Ended, 0};
        return fail(Error::os(errno));
    }
}

void kill_group_and_reap(pid_t pid, bool reaped) {
    ::kill(-pid, SIGKILL);
    // The group is signalled even when its leader was reaped, since descendants may still be in
    // it.
    if (reaped)
        return;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

Result<std::optional<ExitStatus>> poll_exit(pid_t pid) {
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return std::optional<ExitStatus>(exit_status_from_wait(status));
        // Zero means still running; a child already reaped gives ECHILD, returned as an error.
        if (r == 0)
            return std::optional<ExitStatus>();
        if (errno != EINTR)
            return fail(Error::os(errno));
    }
}

} // namespace kiv::sys
