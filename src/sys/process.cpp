#include "sys/process.h"

#include "sys/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kiv::sys {

namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
    Fd read;
    Fd write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(Error::os());
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

bool env_name_matches(const char* entry, std::string_view name) {
    return std::strncmp(entry, name.data(), name.size()) == 0 && entry[name.size()] == '=';
}

ExitStatus decode_status(int raw) {
    ExitStatus status;
    if (WIFEXITED(raw))
        status.code = WEXITSTATUS(raw);
    else if (WIFSIGNALED(raw))
        status.signal = WTERMSIG(raw);
    return status;
}

// Split `text` at ':' keeping empty pieces.
std::vector<std::string> split_path(std::string_view text) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (true) {
        std::size_t colon = text.find(':', start);
        if (colon == std::string_view::npos) {
            entries.emplace_back(text.substr(start));
            break;
        }
        entries.emplace_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    return entries;
}

// The child as seen from the parent; the destructor kills its group and reaps it when the owner
// did not, so no path leaves a zombie or a running child behind.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (!reaped_) {
            (void)kill_group();
            (void)wait();
        }
    }

    // The status when the child has exited, without blocking.
    Result<std::optional<ExitStatus>> try_wait() {
        if (reaped_)
            return status_;
        int raw = 0;
        pid_t got;
        do {
            got = ::waitpid(pid_, &raw, WNOHANG);
        } while (got < 0 && errno == EINTR);
        if (got < 0)
            return fail(Error::os());
        if (got == 0)
            return std::optional<ExitStatus>();
        reaped_ = true;
        status_ = decode_status(raw);
        return status_;
    }

    Result<ExitStatus> wait() {
        if (reaped_)
            return *status_;
        int raw = 0;
        pid_t got;
        do {
            got = ::waitpid(pid_, &raw, 0);
        } while (got < 0 && errno == EINTR);
        if (got < 0)
            return fail(Error::os());
        reaped_ = true;
        status_ = decode_status(raw);
        return *status_;
    }

    // SIGKILL to the child's process group (it leads its own), so helpers it started die too.
    Status kill_group() {
        if (::kill(-pid_, SIGKILL) == 0)
            return ok();
        int group_error = errno;
        if (!reaped_ && ::kill(pid_, SIGKILL) == 0)
            return ok();
        return fail(Error::os(group_error));
    }

    bool reaped() const { return reaped_; }

private:
    pid_t pid_;
    bool reaped_ = false;
    std::optional<ExitStatus> status_;
};

// Writes `input` to `fd` (non-blocking) until done, a write fails or `stop` becomes readable.
// SIGPIPE is blocked on this thread, so a child that closed its input surfaces as EPIPE; a
// pending thread-directed SIGPIPE is discarded when the thread ends.
void write_input(Fd fd, const std::string& input, int stop, std::optional<Error>& error) {
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
    std::size_t written = 0;
    while (written < input.size()) {
        pollfd fds[2] = {{fd.get(), POLLOUT, 0}, {stop, POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            error = Error::os();
            return;
        }
        if (fds[1].revents != 0) {
            // Told to stop with input left: the child is gone or stopped reading. One last
            // attempt tells a closed pipe (EPIPE) from a full one.
            ssize_t n = ::write(fd.get(), input.data() + written, input.size() - written);
            if (n < 0 && errno != EAGAIN)
                error = Error::os();
            else if (static_cast<std::size_t>(std::max<ssize_t>(n, 0)) < input.size() - written)
                error = Error::os(EPIPE);
            return;
        }
        if (fds[0].revents & (POLLERR | POLLHUP)) {
            error = Error::os(EPIPE);
            return;
        }
        std::size_t chunk = std::min<std::size_t>(input.size() - written, 1 << 16);
        ssize_t n = ::write(fd.get(), input.data() + written, chunk);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            error = Error::os();
            return;
        }
        written += static_cast<std::size_t>(n);
    }
}

struct Stream {
    Fd fd;
    std::string* sink = nullptr;
    std::size_t limit = 0;
    bool truncated = false;
    std::optional<Error> error;
};

// Pointers to the strings' characters and a null pointer last, as the exec family takes them.
std::vector<char*> null_terminated(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The pipes of the child's standard streams; only the piped ones are open.
struct StdioPipes {
    Pipe in, out, err;
};

Result<StdioPipes> make_stdio_pipes(const Command& command) {
    StdioPipes pipes;
    if (command.stdin_mode == Stdio::Pipe)
        pipes.in = TRY(make_pipe());
    if (command.stdout_mode == Stdio::Pipe)
        pipes.out = TRY(make_pipe());
    if (command.stderr_mode == Stdio::Pipe)
        pipes.err = TRY(make_pipe());
    return pipes;
}

// Starts `program` with the child's ends of `pipes` as its standard streams, in a process group
// of its own, with no signal blocked and every signal at its default.
Result<pid_t> spawn(const std::string& program, const Command& command, StdioPipes& pipes,
                    std::vector<char*>& argv, std::vector<char*>& envp) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    auto route = [&](Stdio mode, int target, Pipe& pipe, bool child_reads) {
        if (mode == Stdio::Null)
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                             child_reads ? O_RDONLY : O_WRONLY, 0);
        else if (mode == Stdio::Pipe)
            posix_spawn_file_actions_adddup2(
                &actions, child_reads ? pipe.read.get() : pipe.write.get(), target);
    };
    route(command.stdin_mode, 0, pipes.in, true);
    route(command.stdout_mode, 1, pipes.out, false);
    route(command.stderr_mode, 2, pipes.err, false);
    std::string cwd_text;
    if (command.cwd) {
        cwd_text = command.cwd->string();
        posix_spawn_file_actions_addchdir_np(&actions, cwd_text.c_str());
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int spawn_error =
        ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawn_error != 0)
        return fail(Error::os(spawn_error));
    return pid;
}

// The thread that writes the child's input while its output is read, and the stop pipe that
// ends it. Every way out of `run` ends the thread before the child is reaped.
class InputWriter {
public:
    InputWriter() = default;
    InputWriter(const InputWriter&) = delete;
    InputWriter& operator=(const InputWriter&) = delete;
    ~InputWriter() { finish(); }

    // Starts writing `input` (which outlives the writer) to `fd`, made non-blocking.
    Status start(Fd fd, const std::string& input) {
        stop_ = TRY(make_pipe());
        int flags = ::fcntl(fd.get(), F_GETFL);
        ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
        try {
            thread_ = std::thread(write_input, std::move(fd), std::cref(input), stop_.read.get(),
                                  std::ref(error_));
        } catch (const std::system_error& e) {
            return fail(Error(std::string("could not start the input writer: ") + e.what()));
        }
        return ok();
    }

    // Stops the writer and waits for it.
    void finish() {
        if (thread_.joinable()) {
            // Writing one byte wakes the writer even when the child never reads its input.
            char byte = 0;
            (void)!::write(stop_.write.get(), &byte, 1);
            thread_.join();
        }
    }

    // Why writing failed, once finished.
    std::optional<Error> take_error() { return std::move(error_); }

private:
    Pipe stop_;
    std::thread thread_;
    std::optional<Error> error_;
};

// The wait loop of `run`: reads the child's output until its pipes close, asks after the child
// every poll interval, and kills its group at the deadline, at the output limit or when the
// pipes outlive the child by the exit grace.
class Drain {
public:
    Drain(Child& child, std::span<Stream, 2> streams, const RunOptions& options, Output& output)
        : child_(child), streams_(streams), options_(options), output_(output),
          last_check_(Clock::now()), buffer_(1 << 16) {
        if (options.timeout)
            deadline_ = last_check_ + *options.timeout;
    }

    // Runs the loop to its end; the error that ended it, if any.
    std::optional<Error> run() {
        if (options_.kill_at_stdout_limit && options_.stdout_limit == 0) {
            output_.stdout_truncated = true;
            (void)child_.kill_group();
            return std::nullopt;
        }
        while (turn()) {
        }
        return std::move(failure_);
    }

private:
    // One pass of the loop; false once it is over.
    bool turn() {
        auto now = Clock::now();
        if (!check_exit(now))
            return false;
        if (child_.reaped() && open_streams() == 0)
            return false;
        if (deadline_ && now >= *deadline_ && !child_.reaped()) {
            kill_at_deadline();
            return false;
        }
        if (options_.stop.stop_requested() && !child_.reaped()) {
            output_.cancelled = true;
            (void)child_.kill_group();
            return false;
        }
        if (exited_at_ &&
            (now - *exited_at_ >= options_.exit_grace || (deadline_ && now >= *deadline_))) {
            // The child is gone but something it started still holds a pipe.
            (void)child_.kill_group();
            return false;
        }
        auto wait_for = wait_time(now);
        if (open_streams() == 0) {
            // Nothing to read: wait for the child itself.
            if (!child_.reaped()) {
                // A child that closed its pipes is usually a few microseconds from its end: the
                // naps grow from there to the poll interval instead of starting at it.
                const auto interval =
                    std::chrono::duration_cast<std::chrono::microseconds>(wait_for);
                exit_nap_ =
                    std::min(exit_nap_ * 2, std::max(interval, std::chrono::microseconds(1)));
                ::usleep(static_cast<useconds_t>(exit_nap_.count()));
                last_check_ = Clock::time_point{};
            }
            return true;
        }
        return read_ready(wait_for);
    }

    int open_streams() const {
        int count = 0;
        for (auto& s : streams_)
            count += s.fd ? 1 : 0;
        return count;
    }

    // Asks whether the child exited, once a poll interval or whenever nothing is left to read;
    // false when asking failed.
    bool check_exit(Clock::time_point now) {
        bool due = !child_.reaped() &&
                   (now - last_check_ >= options_.poll_interval || open_streams() == 0);
        if (!due)
            return true;
        last_check_ = now;
        auto status = child_.try_wait();
        if (!status) {
            failure_ = status.error();
            return false;
        }
        if (*status)
            exited_at_ = now;
        return true;
    }

    void kill_at_deadline() {
        output_.timed_out = true;
        if (auto killed = child_.kill_group(); !killed) {
            auto status = child_.try_wait();
            if (!status)
                failure_ = status.error();
            else if (!*status)
                failure_ = killed.error();
        }
    }

    // Sleep in poll for at most the poll interval, never past the deadline.
    std::chrono::milliseconds wait_time(Clock::time_point now) const {
        auto wait_for = options_.poll_interval;
        if (deadline_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - now);
            if (left < wait_for)
                wait_for = std::max(left, std::chrono::milliseconds(0));
        }
        return wait_for;
    }

    // Waits up to `wait_for` for output and reads what came; false once the loop is over. Out of
    // line: inlined into run(), GCC 12 takes the error it stores for uninitialised.
    [[gnu::noinline]] bool read_ready(std::chrono::milliseconds wait_for) {
        pollfd fds[2];
        Stream* owners[2];
        nfds_t count = 0;
        for (auto& s : streams_) {
            if (!s.fd)
                continue;
            fds[count] = {s.fd.get(), POLLIN, 0};
            owners[count++] = &s;
        }
        int ready = ::poll(fds, count, static_cast<int>(wait_for.count()));
        if (ready < 0) {
            if (errno == EINTR)
                return true;
            failure_ = Error::os();
            return false;
        }
        bool stop_reading = false;
        for (nfds_t i = 0; i < count; ++i)
            if (fds[i].revents != 0 && read_from(*owners[i]))
                stop_reading = true;
        if (stop_reading) {
            output_.stdout_truncated = true;
            (void)child_.kill_group();
            return false;
        }
        if (streams_[0].error || streams_[1].error) {
            failure_ = streams_[0].error ? *streams_[0].error : *streams_[1].error;
            return false;
        }
        return true;
    }

    // Reads what is ready on `s`, keeping what fits its limit; true when standard output is full
    // and the child is to be stopped.
    bool read_from(Stream& s) {
        ssize_t n = ::read(s.fd.get(), buffer_.data(), buffer_.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                return false;
            s.error = Error::os();
            s.fd.reset();
            return false;
        }
        if (n == 0) {
            s.fd.reset();
            return false;
        }
        std::size_t got = static_cast<std::size_t>(n);
        std::size_t room = s.limit > s.sink->size() ? s.limit - s.sink->size() : 0;
        s.sink->append(buffer_.data(), std::min(room, got));
        if (&s == &streams_[0] && options_.on_stdout && room > 0)
            options_.on_stdout(std::string_view(buffer_.data(), std::min(room, got)));
        bool stops_child = &s == &streams_[0] && options_.kill_at_stdout_limit;
        if (got > room) {
            s.truncated = true;
            return stops_child;
        }
        return stops_child && s.sink->size() >= s.limit;
    }

    Child& child_;
    std::span<Stream, 2> streams_;
    const RunOptions& options_;
    Output& output_;
    std::optional<Clock::time_point> deadline_;
    std::optional<Clock::time_point> exited_at_;
    Clock::time_point last_check_;
    // The last nap while waiting for a child whose pipes are closed (see turn()).
    std::chrono::microseconds exit_nap_{25};
    std::vector<char> buffer_;
    std::optional<Error> failure_;
};

} // namespace

Command& Command::arg(std::string value) {
    args.push_back(std::move(value));
    return *this;
}

Command& Command::args_from(std::span<const std::string> values) {
    args.insert(args.end(), values.begin(), values.end());
    return *this;
}

Command& Command::set_env(std::string name, std::string value) {
    env.push_back({std::move(name), std::move(value)});
    return *this;
}

Command& Command::remove_env(std::string name) {
    env.push_back({std::move(name), std::nullopt});
    return *this;
}

std::optional<std::string> Command::child_env(std::string_view name) const {
    for (auto it = env.rbegin(); it != env.rend(); ++it)
        if (it->name == name)
            return it->value;
    for (char** entry = environ; entry && *entry; ++entry)
        if (env_name_matches(*entry, name))
            return std::string(*entry + name.size() + 1);
    return std::nullopt;
}

std::vector<std::string> Command::child_environment() const {
    std::vector<std::string> result;
    auto edited = [&](std::string_view name) {
        return std::any_of(env.begin(), env.end(),
                           [&](const EnvChange& change) { return change.name == name; });
    };
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        std::size_t eq = text.find('=');
        if (eq == std::string_view::npos || edited(text.substr(0, eq)))
            continue;
        result.emplace_back(text);
    }
    // Apply edits once per name, the last change of a name deciding.
    for (std::size_t i = 0; i < env.size(); ++i) {
        bool later = std::any_of(env.begin() + static_cast<std::ptrdiff_t>(i) + 1, env.end(),
                                 [&](const EnvChange& c) { return c.name == env[i].name; });
        if (!later && env[i].value)
            result.push_back(env[i].name + "=" + *env[i].value);
    }
    return result;
}

Result<std::filesystem::path> find_program(std::string_view name, std::string_view path_value) {
    if (name.empty())
        return fail(Error::os(ENOENT));
    if (name.find('/') != std::string_view::npos) {
        // A path relative to the working directory could name a file inside a repository.
        if (name.front() != '/')
            return fail(Error::os(ENOENT));
        return std::filesystem::path(name);
    }
    int best_error = ENOENT;
    for (const std::string& entry : split_path(path_value)) {
        if (entry.empty() || entry.front() != '/')
            continue;
        std::string candidate = entry;
        if (candidate.back() != '/')
            candidate += '/';
        candidate += name;
        struct stat info;
        if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (::access(candidate.c_str(), X_OK) != 0) {
            best_error = EACCES;
            continue;
        }
        return std::filesystem::path(candidate);
    }
    return fail(Error::os(best_error));
}

std::string completed_path(const std::optional<std::string>& inherited,
                           std::span<const std::string> extra) {
    std::string base = inherited ? *inherited : std::string(DEFAULT_PATH);
    std::vector<std::string> entries = split_path(base);
    // Component by component: "/usr/local/bin/" is "/usr/local/bin".
    auto components = [](const std::string& text) {
        std::vector<std::string> parts;
        for (const auto& part : std::filesystem::path(text))
            if (!part.empty() && part != "/")
                parts.push_back(part.string());
        return std::pair{!text.empty() && text.front() == '/', parts};
    };
    auto same = [&](const std::string& a, const std::string& b) {
        return components(a) == components(b);
    };
    std::vector<std::string> added;
    for (const std::string& dir : extra) {
        bool present = std::any_of(entries.begin(), entries.end(),
                                   [&](const std::string& e) { return same(e, dir); }) ||
                       std::any_of(added.begin(), added.end(),
                                   [&](const std::string& e) { return same(e, dir); });
        if (!present)
            added.push_back(dir);
    }
    std::string result = base;
    for (const std::string& dir : added) {
        result += ':';
        result += dir;
    }
    return result;
}

namespace {

std::mutex guard_mutex;
std::shared_ptr<const ChildWaitGuard> installed_guard;

// Tells the installed guard about a wait for `command` when the calling thread must not wait.
void check_child_wait(const Command& command) {
    std::shared_ptr<const ChildWaitGuard> guard;
    {
        std::lock_guard lock(guard_mutex);
        guard = installed_guard;
    }
    if (guard && guard->forbidden && guard->forbidden() && guard->report)
        guard->report(command);
}

} // namespace

void set_child_wait_guard(std::optional<ChildWaitGuard> guard) {
    std::lock_guard lock(guard_mutex);
    installed_guard = guard ? std::make_shared<const ChildWaitGuard>(std::move(*guard)) : nullptr;
}

Result<Output> run(const Command& command, const RunOptions& options) {
    check_child_wait(command);
    std::string path_value = command.child_env("PATH").value_or(std::string(DEFAULT_PATH));
    std::filesystem::path program = TRY(find_program(command.program, path_value));

    std::vector<std::string> environment = command.child_environment();
    std::vector<char*> envp = null_terminated(environment);
    std::vector<std::string> argv_text;
    argv_text.push_back(command.program);
    argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv = null_terminated(argv_text);

    StdioPipes pipes = TRY(make_stdio_pipes(command));
    pid_t pid = TRY(spawn(program.string(), command, pipes, argv, envp));
    Child child(pid);
    pipes.in.read.reset();
    pipes.out.write.reset();
    pipes.err.write.reset();

    Output output;
    Stream streams[2];
    streams[0].fd = std::move(pipes.out.read);
    streams[0].sink = &output.stdout_bytes;
    streams[0].limit = options.stdout_limit;
    streams[1].fd = std::move(pipes.err.read);
    streams[1].sink = &output.stderr_bytes;
    streams[1].limit = options.stderr_limit;

    const std::string empty_input;
    const std::string& input = options.input ? *options.input : empty_input;
    InputWriter writer;
    if (command.stdin_mode == Stdio::Pipe)
        TRY(writer.start(std::move(pipes.in.write), input));

    Drain drain(child, streams, options, output);
    std::optional<Error> failure = drain.run();

    // Close our ends before reaping so a child blocked on a full pipe can die; then join.
    streams[0].fd.reset();
    streams[1].fd.reset();
    writer.finish();
    if (!child.reaped()) {
        if (failure)
            (void)child.kill_group();
        auto status = child.wait();
        if (!status && !failure)
            failure = status.error();
    }
    if (failure)
        return fail(*failure);
    output.status = *child.try_wait().value();
    if (streams[0].truncated)
        output.stdout_truncated = true;
    output.input_error = writer.take_error();
    return output;
}

ExitStatus exit_status_from_wait(int raw) {
    return decode_status(raw);
}

} // namespace kiv::sys

extern char** environ;

namespace kiv::sys {
namespace {

bool unset_entry(std::string_view entry, std::span<const std::string_view> unset) {
    return std::any_of(unset.begin(), unset.end(), [&](std::string_view name) {
        return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
    });
}

} // namespace

Result<pid_t> spawn_detached(const std::filesystem::path& executable,
                             const std::vector<std::string>& args, int inherit_fd,
                             std::span<const std::string_view> unset, int output_fd) {
    std::vector<std::string> full{executable.string()};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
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
    for (int fd = 0; fd < 3; ++fd) {
        if (fd > 0 && output_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, output_fd, fd);
        else
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                             fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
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
    if (failed != 0)
        return fail(Error::os(failed));
    return child;
}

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
    if (::waitpid(pid, &raw, WNOHANG) != pid)
        return std::nullopt;
    return exit_status_from_wait(raw);
}

Result<PtyChild> spawn_in_pty(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& env,
                              const std::filesystem::path& cwd) {
    int primary = -1, secondary = -1;
    if (::openpty(&primary, &secondary, nullptr, nullptr, nullptr) != 0)
        return fail(Error::os(errno));
    Fd p(primary), s(secondary);
    ::fcntl(primary, F_SETFD, FD_CLOEXEC);
    ::fcntl(secondary, F_SETFD, FD_CLOEXEC);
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
        if (::setsid() < 0 || ::dup2(copies[0].get(), 0) < 0 || ::dup2(copies[1].get(), 1) < 0 ||
            ::dup2(copies[2].get(), 2) < 0 || ::ioctl(0, TIOCSCTTY, 0) < 0 ||
            ::chdir(dir.c_str()) < 0)
            ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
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
        if (r == 0)
            return std::optional<ExitStatus>();
        if (errno != EINTR)
            return fail(Error::os(errno));
    }
}

namespace {

// A descriptor that becomes readable when the process exits; -1 when the process is gone
// (ESRCH) or the kernel offers no pidfd, told apart by `gone`.
int open_pidfd(std::uint32_t pid, bool& gone) {
    gone = false;
#ifdef SYS_pidfd_open
    long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
    if (fd >= 0)
        return static_cast<int>(fd);
    gone = errno == ESRCH;
#endif
    return -1;
}

bool signal_says_alive(std::uint32_t pid) {
    if (::kill(static_cast<pid_t>(pid), 0) == 0)
        return true;
    // Another user's process exists all the same.
    return errno == EPERM;
}

} // namespace

bool process_alive(std::uint32_t pid) {
    // Process ids 0 and above the signed range name groups or nothing; never "alive".
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX))
        return false;
    bool gone = false;
    int fd = open_pidfd(pid, gone);
    if (fd >= 0) {
        pollfd entry{fd, POLLIN, 0};
        int ready = ::poll(&entry, 1, 0);
        ::close(fd);
        return ready == 0;
    }
    if (gone)
        return false;
    return signal_says_alive(pid);
}

void wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX))
        return;
    bool gone = false;
    int fd = open_pidfd(pid, gone);
    if (gone)
        return;
    while (true) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        auto step = std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(50),
                                                                  deadline - now);
        if (fd >= 0) {
            pollfd entry{fd, POLLIN, 0};
            int ms = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(step).count() + 1);
            int ready = ::poll(&entry, 1, ms);
            if (ready > 0)
                break;
            if (ready < 0 && errno != EINTR)
                break;
        } else {
            if (!signal_says_alive(pid))
                break;
            std::this_thread::sleep_for(step);
        }
    }
    if (fd >= 0)
        ::close(fd);
}

Result<std::uint64_t> peak_resident_bytes() {
    struct rusage usage {};
    if (::getrusage(RUSAGE_SELF, &usage) != 0)
        return fail("getrusage failed");
    // Linux reports KiB.
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

uid_t effective_uid() {
    return ::geteuid();
}

pid_t own_pid() {
    return ::getpid();
}

Result<std::filesystem::path> executable_path() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return fail(Error::os(error.value()));
    return path;
}

Result<std::string> host_name() {
    // Zero-filled and one byte short, so the name ends in a NUL even when it was cut.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return fail(Error::os());
    return std::string(name);
}

void name_this_thread(const char* name) {
    ::pthread_setname_np(::pthread_self(), name);
}

Status random_bytes(std::span<unsigned char> bytes) {
    if (::getentropy(bytes.data(), bytes.size()) != 0)
        return fail(Error::os());
    return ok();
}

Result<void*> load_library(const char* soname) {
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return fail(std::string(why ? why : ""));
    }
    return handle;
}

void* library_symbol(void* library, const char* name) {
    return ::dlsym(library, name);
}

} // namespace kiv::sys
