// The election: the first process to take the lock becomes the primary, the others forward.
#include "instance/internal.h"

#include "sys/files.h"
#include "sys/process.h"
#include "sys/sockets.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <thread>

namespace kiv::instance {

using namespace std::chrono_literals;

// ---- lock reservations ----

namespace {

// No value when the status call fails, which reserved() treats the same as a lock that nobody has
// reserved.
std::optional<timespec> mtime_of(const std::filesystem::path& path) {
    auto status = sys::file_status(path);
    if (!status)
        return std::nullopt;
    return status->modified;
}

// Seconds decide first and nanoseconds only break a tie, so the order is strict: two equal times
// are not before each other, which makes both ends of the window in reserved() inclusive.
bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Error codes that may pass without anyone changing the setup, such as an interrupted call or
// exhausted descriptors. become_primary() retries these for a short while and treats other codes
// as final.
bool transient(int code) {
    return code == EINTR || code == EAGAIN || code == EWOULDBLOCK || code == EBUSY ||
           code == ENOMEM || code == ENOBUFS || code == EMFILE || code == ENFILE;
}

} // namespace

// Reservations are file modification times, so they have to be compared with the wall clock rather
// than with the Clock used for the deadlines in connect_with().
timespec wall_now() {
    timespec now{};
    std::timespec_get(&now, TIME_UTC);
    return now;
}

// Whole seconds leave tv_nsec untouched, so a valid time needs no carry afterwards.
timespec plus_seconds(timespec time, time_t seconds) {
    time.tv_sec += seconds;
    return time;
}

// A reservation is a lock modification time from now up to 23 s ahead.
bool reserved(const std::filesystem::path& lock) {
    // A missing lock file or a nanosecond field outside 0 to 999999999 counts as not reserved, so
    // an odd timestamp does not hold up a launch.
    auto time = mtime_of(lock);
    if (!time || time->tv_nsec < 0 || time->tv_nsec >= 1000000000)
        return false;
    // With now at 100.0, stamps from 100.0 to 123.0 are reserved, while 99.9 and 123.5 are not.
    // The upper bound keeps a stamp far in the future from blocking launches. refresh_hand_off()
    // stamps 22 s ahead, one second inside the window.
    timespec now = wall_now();
    return !before(*time, now) && !before(plus_seconds(now, 23), *time);
}

std::optional<std::filesystem::path> running_executable() {
    auto path = sys::executable_path();
    if (!path)
        return std::nullopt;
    return std::move(*path);
}

// ---- election ----

std::optional<timespec> refresh_hand_off(const std::filesystem::path& dir) {
    auto path = dir / "instance.lock";
    auto failed = [&](const Error& error) -> std::optional<timespec> {
        instance_log()->warn("Could not keep the lock reserved for the hand-off: {}",
                             error.message());
        return std::nullopt;
    };
    auto file = sys::open_write_only_nofollow(path);
    if (!file)
        return failed(file.error());
    // The stamp makes a process that was not handed the launches wait in connect_with(), which
    // leaves the lock to the successor. It runs out by itself after 22 s if nobody renews or
    // clears it.
    if (auto set = sys::set_modified_time(file->get(), plus_seconds(wall_now(), 22)); !set)
        return failed(set.error());
    // The time is read back instead of returning the computed one, because a file system may store
    // it more coarsely. clear_hand_off() needs the stored value for its exact comparison.
    auto status = sys::descriptor_status(file->get());
    if (!status)
        return failed(status.error());
    return status->modified;
}

void clear_hand_off(const std::filesystem::path& dir, const std::optional<timespec>& stored) {
    if (!stored)
        return;
    auto path = dir / "instance.lock";
    auto file = sys::open_write_only_nofollow(path);
    if (!file)
        return;
    auto status = sys::descriptor_status(file->get());
    if (!status)
        return;
    // The stamp is withdrawn if it is still the one that refresh_hand_off() returned. A different
    // time means someone has touched the lock since, and that newer reservation must stay.
    if (status->modified.tv_sec == stored->tv_sec && status->modified.tv_nsec == stored->tv_nsec)
        (void)sys::set_modified_now(file->get());
}

namespace {

// Whether the launches can travel as frames at all. A launch that cannot (a path that is not
// UTF-8, say) never will, however long the running instance is tried.
Status encodable(const std::vector<OpenRequest>& launches) {
    // The frames are built just to see whether that fails, then dropped. The first launch that
    // cannot be made absolute or split into batches ends the check with its error.
    for (const auto& launch : launches) {
        auto frames = TRY(TRY(launch.absolute()).batches());
        (void)frames;
    }
    return ok();
}

// Sets up the listening primary once the lock is held; `lock` is consumed.
Result<Connection> become_primary(const std::filesystem::path& dir, sys::Fd lock,
                                  std::vector<OpenRequest> handed_requests, std::uint64_t expected,
                                  bool handed) {
    // Two seconds at 50 ms a pause allow about 40 attempts to bind before a transient error is
    // reported to the user.
    auto bind_deadline = Clock::now() + 2s;
    auto socket_path = dir / "sock";
    sys::Fd listening;
    // The old socket file is removed on each pass because binding to an existing path fails. Doing
    // so is right only while the lock is held, since otherwise the file could belong to a running
    // primary.
    while (true) {
        (void)sys::remove_file(socket_path);
        auto made = sys::listen_unix(socket_path);
        if (made) {
            listening = std::move(*made);
            break;
        }
        int code = made.error().os_code();
        if (code != 0 && transient(code)) {
            if (Clock::now() < bind_deadline) {
                std::this_thread::sleep_for(50ms);
                continue;
            }
            return fail(
                std::move(made.error()).context("Kiv could not listen for launches; try again"));
        }
        // A permanent failure splits on `handed`: a process that carries launches from its
        // predecessor reports an error, while an ordinary launch carries on with an empty
        // connection and no listener.
        if (handed)
            return fail(std::move(made.error())
                            .context("Kiv could not listen for the launches handed to it"));
        instance_log()->warn("Kiv opens alone: {}", made.error().alternate());
        return Connection{};
    }

    auto instance = std::make_unique<Instance>();
    if (auto drawn = sys::random_bytes(instance->token); !drawn)
        return fail(std::move(drawn.error()).context("Could not draw an access token"));
    // Handed launches are queued before the listener thread exists, so a launch arriving on the
    // socket cannot get in ahead of them. One that cannot be queued is logged and the rest go on.
    auto [sender, receiver] = RequestChannel::make();
    for (auto& request : handed_requests)
        if (auto pushed = sender.send(std::move(request)); !pushed)
            instance_log()->warn("Could not take up a launch handed over: {}",
                                 pushed.error().alternate());
    instance->dir = dir;
    instance->pid = static_cast<std::uint32_t>(sys::own_pid());
    // The endpoint goes out once the socket is listening, so a reader finds something to connect
    // to. After that the lock's time is set to now, which ends a reservation and lets waiting
    // launches go on to forward; in the other order they could look for an endpoint not yet
    // written.
    TRY(publish(dir, Endpoint{Address::Socket, instance->token, instance->pid, false}));
    (void)sys::set_modified_now(lock.get());

    // The shutdown and reader objects are shared with the listener, so they are filled in before
    // the thread starts.
    instance->shutdown = std::make_shared<Shutdown>();
    instance->shutdown->remaining = expected;
    instance->shutdown->until = Clock::now() + 180s;
    instance->readers = std::make_shared<Readers>();
    sys::Pipe stop = TRY(sys::make_pipe());
    instance->stop_read = std::move(stop.read);
    instance->stop_write = std::move(stop.write);

    ListenerState state;
    state.listening = std::move(listening);
    // The listener gets the bare descriptor number while the instance keeps ownership, so the
    // instance must outlive the thread's use of it.
    state.stop_read = instance->stop_read.get();
    state.token = instance->token;
    state.sender = sender;
    state.shutdown = instance->shutdown;
    state.readers = instance->readers;
    sender.close();
    // std::thread reports failure by throwing; it is turned into a Result here like the other
    // errors.
    try {
        instance->listener = std::thread(serve, std::move(state));
    } catch (const std::system_error& error) {
        return fail(Error(error.what()).context("Could not start the launch listener"));
    }
    instance->executable = running_executable();
    // The queue takes its copy before the receiver is moved into the connection below.
    instance->queue = receiver;
    instance->lock_fd = std::move(lock);
    Connection connection;
    connection.kind = Connection::Kind::Primary;
    connection.instance = std::move(instance);
    connection.requests = std::move(receiver);
    return connection;
}

} // namespace

// Each round waits out a reservation, tries the lock, and otherwise forwards to the holder. Trying
// the lock again after a failed forward lets this process take over when the holder has exited in
// between.
Result<Connection> connect_with(const std::filesystem::path& dir, const OpenRequest& request,
                                bool become_primary_mode, std::vector<OpenRequest> handed_requests,
                                std::uint64_t expected, bool handed, sys::Fd inherited) {
    TRY(private_dir(dir));
    auto lock_path = dir / "instance.lock";
    sys::Fd lock;
    // An inherited descriptor counts if it refers to this directory's lock file. Otherwise it is
    // dropped and the lock file is opened afresh.
    if (inherited) {
        if (sys::same_file(inherited.get(), lock_path))
            lock = std::move(inherited);
        inherited.reset();
    }
    if (!lock)
        lock = TRY(sys::open_lock_file(lock_path));

    // Waiting for a reservation is capped at 23 s from the start, even if the stamp keeps being
    // renewed.
    const auto start = Clock::now();
    auto retry_deadline = start + 5s;
    const auto reservation_deadline = start + 23s;
    bool checked = false;
    while (true) {
        if (!handed && Clock::now() < reservation_deadline && reserved(lock_path)) {
            // Time spent waiting must not use up the retry time. If the reservation ends 20 s
            // after the start, forwarding may still be retried until about 25 s instead of having
            // run out at 5 s.
            retry_deadline = std::max(retry_deadline, Clock::now() + 5s);
            std::this_thread::sleep_for(25ms);
            continue;
        }
        auto taken = sys::try_lock_exclusive(lock.get());
        if (!taken)
            return fail(Error::from_errno(lock_path.string(), taken.error().os_code()));
        // Holding the lock means that there is no primary to forward to. Without
        // become_primary_mode the result is an empty connection; otherwise the handed launches go
        // into the new queue, while `request` itself is not passed along and stays with the
        // caller.
        if (*taken) {
            if (!become_primary_mode)
                return Connection{};
            return become_primary(dir, std::move(lock), std::move(handed_requests), expected,
                                  handed);
        }
        std::vector<OpenRequest> all{request};
        all.insert(all.end(), handed_requests.begin(), handed_requests.end());
        // Checked once, after the lock turned out to be taken, so an unsendable launch fails at
        // once instead of being retried until the deadline.
        if (!checked) {
            if (auto can = encodable(all); !can)
                return fail(std::move(can.error())
                                .context("Kiv cannot hand this launch to the running Kiv"));
            checked = true;
        }
        auto forwarded = forward_all(dir, all, Clock::now() + 60s, handed);
        if (forwarded) {
            Connection connection;
            connection.kind = Connection::Kind::Forwarded;
            return connection;
        }
        // The deadline is looked at between attempts, not during one. An attempt may run for up to
        // 60 s, so one that fails after 8 s with the deadline at 5 s is the last.
        if (Clock::now() < retry_deadline) {
            std::this_thread::sleep_for(25ms);
            continue;
        }
        return fail(
            std::move(forwarded.error())
                .context("The running Kiv did not accept the request; close it and try again"));
    }
}

} // namespace kiv::instance
