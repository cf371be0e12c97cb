// The hand-off of launches still waiting when the primary quits to a successor it starts.
#include "instance/internal.h"

#include "base/utf8.h"
#include "sys/environment.h"
#include "sys/files.h"
#include "sys/process.h"
#include "sys/sockets.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <thread>

namespace kiv::instance {

using namespace std::chrono_literals;

// ---- hand-off of waiting launches to a successor ----

namespace {

// Runs hold at most 128 launches each, so the number of runs says little; this sum is what a
// successor is told to expect through `--handed`.
size_t count_of(const std::deque<std::vector<OpenRequest>>& runs) {
    size_t total = 0;
    for (const auto& run : runs)
        total += run.size();
    return total;
}

// Order is kept: `first` comes ahead, then the runs front to back, so launches that fall back to
// starting on their own still start in the order they were queued. `first` is taken by value and
// becomes the result.
std::vector<OpenRequest> flatten(std::vector<OpenRequest> first,
                                 const std::deque<std::vector<OpenRequest>>& runs) {
    for (const auto& run : runs)
        first.insert(first.end(), run.begin(), run.end());
    return first;
}

// The name, the directory and the size limit must match what `handed_launch` accepts on the other
// side: `launch-`, six random characters, `.json`, in the private runtime directory, with at most
// `kMaxWaiting` launches. Changing one side alone makes successors refuse their launches.
Result<std::filesystem::path> write_launch_file(const std::filesystem::path& dir,
                                                const std::vector<OpenRequest>& launches) {
    if (launches.size() > kMaxWaiting)
        return fail("Too many launches for one Kiv");
    std::string text = TRY(to_json(launches));
    TRY(private_dir(dir));
    static constexpr char alphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::array<unsigned char, 6> noise{};
        TRY(sys::random_bytes(noise));
        std::string name = "launch-";
        // `sizeof alphabet` counts the terminating NUL, hence the minus one: 62 characters remain,
        // and a byte of 200 picks index 200 % 62 = 14, the letter `o`.
        for (auto byte : noise)
            name += alphabet[byte % (sizeof alphabet - 1)];
        auto path = dir / (name + ".json");
        // A false answer means the name is taken and another is drawn, up to 100 times; any other
        // failure leaves through TRY at once.
        if (TRY(sys::create_new_file(path, text, 0600)))
            return path;
    }
    return fail(Error::from_errno("a launch file", EEXIST));
}

// Resetting the optional makes a second call do nothing, so `end` and `failed` can both run on one
// successor. A failed deletion is ignored, as the successor deletes the file itself once it has
// read it.
void remove_file(std::optional<std::filesystem::path>& file) {
    if (file)
        (void)sys::remove_file(*file);
    file.reset();
}

// The pid is compared because the published endpoint may belong to another process. The test for a
// positive pid comes before the cast, which would turn the -1 of an unstarted process into
// 4294967295.
bool owned_by(const Result<Endpoint>& endpoint, const Spawned& spawned) {
    return endpoint && spawned.pid > 0 && endpoint->pid == static_cast<std::uint32_t>(spawned.pid);
}

// One hand-off: the runs still to deliver, the run the successor was started with, and the
// deadlines of the whole hand-off and of the successor's present attempt.
class HandOff {
    // `dir` and `executable` are references, so the caller's objects must outlive this one;
    // `hand_off` meets that by running a temporary to its end within the call.
    const std::filesystem::path& dir;
    const std::optional<std::filesystem::path>& executable;
    // Launches not yet given to any successor. `current` is not among them, so `count_of(runs)` is
    // what still follows it.
    std::deque<std::vector<OpenRequest>> runs;
    // Kept open here after a successor has inherited it, so that a restart can pass the same
    // descriptor again.
    sys::Fd lock;
    std::vector<OpenRequest> current;
    // Filled once `start` has succeeded; the methods that run after it dereference it without a
    // check.
    std::optional<Spawned> spawned;
    // `overall` is set once and bounds the hand-off, while `attempt` is renewed for each restart
    // and never set past `overall`.
    Clock::time_point overall{}, attempt{};

public:
    HandOff(const std::filesystem::path& runtime_dir,
            const std::optional<std::filesystem::path>& successor_executable,
            std::deque<std::vector<OpenRequest>> pending_runs, sys::Fd held_lock)
        : dir(runtime_dir), executable(successor_executable), runs(std::move(pending_runs)),
          lock(std::move(held_lock)) {}

    // Starts a successor for the first run, watches it take over, then forwards the other runs
    // to it.
    void run() {
        if (!start())
            return;
        overall = Clock::now() + 60s;
        attempt = Clock::now() + 20s;
        while (true) {
            if (!watch_successor())
                return;
            // A successor that exited with success without owning the endpoint leaves its
            // reservation of the lock behind, so it is ended here. Passing the stored time leaves
            // a later reservation by another process untouched.
            if (!owned_by(read_endpoint(dir), *spawned))
                clear_hand_off(dir, spawned->reservation);
            if (runs.empty())
                return;
            // A run leaves the queue only after it was acknowledged. On refusal,
            // `start_for_refused` moves it to a new successor or keeps it at the front, and the
            // loop watches again before the next run.
            Status forwarded = forward_next();
            if (forwarded)
                runs.pop_front();
            else if (!start_for_refused(forwarded))
                return;
        }
    }

    // `launches` must already be out of `runs`, or they would be counted a second time as still to
    // come.
    std::optional<Spawned> relaunch(const std::vector<OpenRequest>& launches, int lock_fd) {
        return relaunch_runs(dir, executable, launches, count_of(runs), lock_fd);
    }

    // The lock is closed first because `deliver` passes no descriptor on: the processes started
    // from here have to obtain the lock themselves, which they could not while this one kept it.
    void restart_alone(std::vector<OpenRequest> launches) {
        lock.reset();
        start_each(dir, executable, launches, Clock::now() + 20s);
    }

    // Starts a successor for the first run, or a bare one to forward every run to. False when
    // none starts.
    bool start() {
        // `runs` must not be empty. The destructor sees to that by returning early when nothing
        // waits, and `sequences` yields no empty run.
        current = std::move(runs.front());
        runs.pop_front();
        spawned = relaunch(current, lock.get());
        if (spawned)
            return true;
        instance_log()->warn("No Kiv started for {}; starting one bare to forward them to",
                             debug(current));
        // Putting the run back before the bare start makes the count cover everything. With runs
        // of 128 and 10, the first try announces 10 launches to come and the bare one 138. An
        // empty path list adds no arguments and needs no launch file, so this start can work where
        // writing the file failed.
        runs.push_front(std::move(current));
        current = {OpenRequest::from_paths({})};
        spawned = relaunch(current, lock.get());
        if (!spawned) {
            instance_log()->warn("No Kiv could be started; the launches queued are lost");
            return false;
        }
        return true;
    }

    // Ends the successor that did not take its launches and starts another. False when none
    // starts: the launches then start on their own.
    bool restart_successor() {
        instance_log()->warn("The new Kiv did not take its launches; starting it again");
        // The old process is killed and reaped before another starts, so two successors never hold
        // the same launches. Its launch file goes too, and `relaunch` writes a new one from
        // `current` if needed.
        spawned->end();
        spawned = relaunch(current, lock.get());
        if (!spawned) {
            instance_log()->warn("No Kiv started again for {}; the launches start on their own",
                                 debug(current));
            // `current` goes first because it was taken from the front of `runs`.
            restart_alone(flatten(current, runs));
            return false;
        }
        // Restarted 50 s into the hand-off, the successor gets the remaining 10 s and not 20.
        attempt = std::min(overall, Clock::now() + 20s);
        return true;
    }

    // Watches the successor until it owns the endpoint. False when it never does: the
    // launches then start on their own.
    bool watch_successor() {
        // Each round reads the endpoint, then the exit status. A successor that never owns and
        // never exits is started at about 0, 20 and 40 s and given up at 60 s; one that fails is
        // replaced without waiting for its attempt to run out.
        while (true) {
            auto endpoint = read_endpoint(dir);
            bool owns = owned_by(endpoint, *spawned);
            if (owns && endpoint->ready)
                return true;
            // Exit with success counts as taken even without ownership, since a successor may have
            // passed its launches to an instance already running.
            if (spawned->succeeded())
                return true;
            // Ownership suffices for a session restore, because the successor may be waiting for
            // this very process to exit (`restore_first` stores its pid). Waiting for `ready` here
            // would have each process wait for the other.
            if (owns && std::holds_alternative<OpenRequest::RestoreSession>(current.front().kind))
                return true;
            bool failed = spawned->failed();
            auto now = Clock::now();
            if (!failed && now < attempt) {
                std::this_thread::sleep_for(50ms);
                continue;
            }
            // A live owner is not killed when its attempt runs out; it gets until `overall` to
            // become ready. Past that it keeps `current`, and only the runs behind it are still to
            // be forwarded.
            if (owns && !failed) {
                if (now >= overall) {
                    instance_log()->warn(
                        "The new Kiv owns but is slow to open; the rest go to it as it is");
                    return true;
                }
                std::this_thread::sleep_for(50ms);
                continue;
            }
            // Reached only by a successor that failed or does not own the endpoint, so `current`
            // counts as undelivered and is started again along with the rest.
            if (now >= overall) {
                instance_log()->warn("The new Kiv never took {}; the launches start on their own",
                                     debug(current));
                spawned->end();
                restart_alone(flatten(current, runs));
                return false;
            }
            if (!restart_successor())
                return false;
        }
    }

    // Forwards the next run to the owner, retrying until the attempt's deadline.
    Status forward_next() {
        while (true) {
            Status forwarded = forward_all(dir, runs.front(), overall, true);
            if (forwarded)
                return forwarded;
            auto now = Clock::now();
            // The last failure is returned, not a generic timeout, so that the caller can log why
            // the owner refused.
            if (now >= attempt || now >= overall)
                return forwarded;
            std::this_thread::sleep_for(50ms);
        }
    }

    // After the owner refused the next run: starts a successor of its own for it. False when
    // the time is out: the launches then start on their own.
    bool start_for_refused(const Status& forwarded) {
        if (Clock::now() >= overall) {
            instance_log()->warn(
                "The new Kiv did not take the launches ({}); they start on their own",
                forwarded.error().alternate());
            // Only `runs` is flattened: `current` is already with the successor that was watched.
            restart_alone(flatten({}, runs));
            return false;
        }
        instance_log()->warn("The new Kiv did not take the launches ({}); starting one for them",
                             forwarded.error().alternate());
        auto run = std::move(runs.front());
        runs.pop_front();
        // No lock descriptor is passed, as the earlier successor has it. The run is popped
        // beforehand so that the announced count covers only what follows it.
        auto next = relaunch(run, -1);
        if (!next) {
            instance_log()->warn("No Kiv started for {}; they keep trying the owner", debug(run));
            // Back at the front, the run keeps its place and is offered to the same owner for
            // another attempt of up to 20 s.
            runs.push_front(std::move(run));
        } else {
            // The previous successor is left running: it owns the endpoint.
            spawned = std::move(next);
            current = std::move(run);
        }
        attempt = std::min(overall, Clock::now() + 20s);
        return true;
    }
};

// Steps 9 onwards of the teardown: starts a successor for the first run, watches it take
// over, then forwards the other runs to it. Consumes the lock descriptor.
void hand_off(const std::filesystem::path& dir,
              const std::optional<std::filesystem::path>& executable,
              std::deque<std::vector<OpenRequest>> runs, sys::Fd lock) {
    HandOff(dir, executable, std::move(runs), std::move(lock)).run();
}

} // namespace

// Intake is stopped first, then the waiting launches are collected, then they are handed off. The
// order matters: the queue is complete only once the listener and all readers have been joined. It
// can block for a minute or more while successors are watched.
Instance::~Instance() {
    sys::Fd lock = std::move(lock_fd);
    // Without a running listener no launch was ever accepted, so there is nothing to stop or hand
    // on.
    if (!listener.joinable())
        return;
    {
        // A reader holds `gate` from its final checks until its acknowledgement is written. Taking
        // it here means each launch is either acknowledged before the flag is set, and so
        // collected below, or meets the flag in those checks.
        std::lock_guard gate(shutdown->gate);
        shutdown->quitting = true;
    }
    (void)sys::write_all(stop_write.get(), "\x01");
    // The listener is joined before the reader list is taken, so that it can no longer add a
    // reader that would be missed.
    listener.join();
    (void)sys::remove_file(dir / "sock");
    std::vector<Readers::Reader> finishing;
    {
        std::lock_guard guard(readers->mutex);
        // The list is moved out and joined without the mutex, so a thread being joined can still
        // take it.
        finishing = std::move(readers->list);
    }
    for (auto& reader : finishing)
        reader.thread.join();

    // With a restore R, a held request H and A and B in the queue, the result is R, H, A, B.
    std::vector<OpenRequest> waiting;
    if (held)
        waiting.push_back(std::move(*held));
    // A moved-from optional still holds a value, so it is emptied explicitly.
    held.reset();
    if (queue)
        while (auto next = queue->try_recv())
            waiting.push_back(std::move(*next));
    if (restore)
        waiting.insert(waiting.begin(), std::move(*restore));
    restore.reset();
    if (waiting.empty())
        return;

    (void)sys::remove_file(dir / "instance.json");
    if (lock) {
        bool reserved_lock = false;
        // Six tries with five pauses of 100 ms take about half a second. Failure does not stop the
        // hand-off, because the successor inherits the lock descriptor anyway.
        for (int attempt = 0; attempt < 6 && !reserved_lock; ++attempt) {
            if (attempt > 0)
                std::this_thread::sleep_for(100ms);
            auto set = sys::set_modified_time(lock.get(), plus_seconds(wall_now(), 22));
            if (set)
                reserved_lock = true;
            else
                instance_log()->warn("Could not reserve the lock for the hand-off: {}",
                                     set.error().message());
        }
        if (!reserved_lock)
            instance_log()->warn(
                "Could not reserve the lock for the hand-off; it passes down with the Kiv started");
    }
    auto runs = sequences(waiting);
    hand_off(dir, executable, {runs.begin(), runs.end()}, std::move(lock));
}

// 300 launches become runs of 128, 128 and 44, each small enough for one launch file. An empty
// list gives no runs.
std::vector<std::vector<OpenRequest>> sequences(const std::vector<OpenRequest>& launches) {
    std::vector<std::vector<OpenRequest>> runs;
    for (size_t i = 0; i < launches.size(); i += kMaxWaiting)
        runs.emplace_back(launches.begin() + static_cast<std::ptrdiff_t>(i),
                          launches.begin() + static_cast<std::ptrdiff_t>(
                                                 std::min(launches.size(), i + kMaxWaiting)));
    return runs;
}

// Plain paths carry no marker, so an empty path list yields no arguments at all, which is what the
// bare start relies on.
std::vector<std::string> own_arguments(const OpenRequest& launch) {
    std::vector<std::string> args;
    if (auto* list = std::get_if<OpenRequest::Paths>(&launch.kind)) {
        for (const auto& path : list->paths)
            args.push_back(path.native());
    } else if (auto* list = std::get_if<OpenRequest::Documents>(&launch.kind)) {
        args.push_back("--from-desktop");
        for (const auto& path : list->paths)
            args.push_back(path.native());
    } else {
        // RestoreSession is the last of the three alternatives. A fourth kind would also land here
        // and make `std::get` throw.
        const auto& session = std::get<OpenRequest::RestoreSession>(launch.kind);
        args.push_back("--restore-update-session");
        args.push_back(session.path.native());
        if (session.after) {
            args.push_back("--after-exit");
            args.push_back(std::to_string(*session.after));
        }
    }
    return args;
}

// The process is signalled only while no status is stored: once reaped, its pid may belong to
// another process. A status is stored even if the kill reports an error, so a later call does not
// signal again.
void Spawned::end() {
    if (!status && pid > 0)
        status = sys::kill_and_reap(pid).value_or(sys::ExitStatus{});
    remove_file(file);
}

namespace {

// Reaping works once per process, so the first status found is kept and later polls return at
// once.
void poll_status(Spawned& spawned) {
    if (spawned.status || spawned.pid <= 0)
        return;
    spawned.status = sys::reap_if_exited(spawned.pid);
}

} // namespace

// False also while the process still runs; `failed` and `succeeded` both being false means just
// that. The launch file is deleted here because a failed successor may have left it unread.
bool Spawned::failed() {
    poll_status(*this);
    if (!status || status->success())
        return false;
    remove_file(file);
    return true;
}

bool Spawned::succeeded() {
    poll_status(*this);
    return status && status->success();
}

std::optional<Spawned> relaunch_runs(const std::filesystem::path& dir,
                                     const std::optional<std::filesystem::path>& executable,
                                     const std::vector<OpenRequest>& launches, std::uint64_t behind,
                                     int lock_fd) {
    if (launches.empty())
        return std::nullopt;
    auto args = own_arguments(launches.front());
    size_t total = 0;
    for (const auto& arg : args)
        total += arg.size();
    std::optional<std::filesystem::path> file;
    // A single launch travels on the command line up to 24576 bytes of arguments. 200 paths of 100
    // bytes make 20000 and fit; 300 make 30000 and go into a file, as does any list of several
    // launches.
    if (launches.size() != 1 || total > 24576) {
        auto written = write_launch_file(dir, launches);
        if (!written) {
            instance_log()->warn("Could not write a launch for a new Kiv: {}",
                                 written.error().alternate());
            return std::nullopt;
        }
        file = *written;
        args = {"--launch-from", file->native()};
    }
    args.insert(args.end(), {"--handed", std::to_string(behind), "--foreground"});
    if (lock_fd >= 0)
        args.insert(args.end(), {"--lock-fd", std::to_string(lock_fd)});
    if (!executable) {
        instance_log()->warn("Could not hand a launch to a new Kiv: this binary's path is unknown");
        remove_file(file);
        return std::nullopt;
    }
    // The lock is reserved before the start so that no gap opens while the process comes up, and
    // again after it so that the 22 s count from the start.
    auto first = refresh_hand_off(dir);
    // The successor inherits the lock and nothing else.
    auto started = sys::spawn_detached(*executable, args, lock_fd);
    if (!started) {
        instance_log()->warn("Could not hand a launch to a new Kiv: {}",
                             started.error().alternate());
        remove_file(file);
        clear_hand_off(dir, first);
        return std::nullopt;
    }
    auto second = refresh_hand_off(dir);
    Spawned spawned;
    spawned.file = std::move(file);
    spawned.pid = *started;
    // The newer time is the one that identifies the reservation for `clear_hand_off`; the first
    // serves only if the second could not be set.
    spawned.reservation = second ? second : first;
    return spawned;
}

// True means the successor is ready, exited with success, or owns the endpoint though still slow
// to open. False means it was killed or never started, and the launches are with nobody.
bool deliver(const std::filesystem::path& dir,
             const std::optional<std::filesystem::path>& executable,
             const std::vector<OpenRequest>& launches, Clock::time_point deadline,
             std::uint64_t behind) {
    auto spawned = relaunch_runs(dir, executable, launches, behind, -1);
    if (!spawned)
        return false;
    bool retried = false;
    while (true) {
        auto attempt = std::min(deadline, Clock::now() + 20s);
        while (true) {
            auto endpoint = read_endpoint(dir);
            if (owned_by(endpoint, *spawned) && endpoint->ready)
                return true;
            if (spawned->succeeded()) {
                if (!owned_by(endpoint, *spawned))
                    clear_hand_off(dir, spawned->reservation);
                return true;
            }
            if (spawned->failed() || Clock::now() >= attempt)
                break;
            std::this_thread::sleep_for(50ms);
        }
        // Ownership is read afresh after the time ran out: a live owner is left to finish opening,
        // since killing it would lose what it has taken.
        if (owned_by(read_endpoint(dir), *spawned) && !spawned->failed())
            return true;
        // Ending the process before the retry keeps the same launches from being opened twice.
        spawned->end();
        if (retried || Clock::now() >= deadline)
            return false;
        retried = true;
        spawned = relaunch_runs(dir, executable, launches, behind, -1);
        if (!spawned)
            return false;
    }
}

void start_each(const std::filesystem::path& dir,
                const std::optional<std::filesystem::path>& executable,
                const std::vector<OpenRequest>& launches, Clock::time_point deadline) {
    size_t i = 0;
    for (; i < launches.size(); ++i) {
        if (Clock::now() >= deadline)
            break;
        // The count is what follows this launch: with 5 launches and `i` at 1, 3 are still to
        // come. A launch that fails is logged and the next one is tried.
        if (!deliver(dir, executable, {launches[i]}, deadline, launches.size() - i - 1))
            instance_log()->warn("No Kiv took {}; it is lost", launches[i].debug());
    }
    if (i == launches.size())
        return;
    // The loop broke off before trying launch `i`, so the rest starts with it.
    std::vector<OpenRequest> left(launches.begin() + static_cast<std::ptrdiff_t>(i),
                                  launches.end());
    instance_log()->warn("Out of time to see {} launches through one by one; they go in sequences",
                         left.size());
    auto runs = sequences(left);
    size_t after = left.size();
    for (const auto& run : runs) {
        // For 300 launches left, the announced counts are 172, 44 and 0. Each run gets 40 s of its
        // own, as the shared deadline has already passed.
        after -= run.size();
        if (!deliver(dir, executable, run, Clock::now() + 40s, after))
            instance_log()->warn("No Kiv took {} launches left; they are lost", run.size());
    }
}

bool start_with(const std::filesystem::path& dir, const OpenRequest& request) {
    // 40 s leaves room for both attempts of `deliver` at 20 s each.
    return deliver(dir, running_executable(), {request}, Clock::now() + 40s, 0);
}

Result<std::optional<std::vector<OpenRequest>>>
handed_launch(const std::vector<std::string>& args,
              const std::optional<std::filesystem::path>& dir) {
    using Answer = std::optional<std::vector<OpenRequest>>;
    auto found = std::find(args.begin(), args.end(), "--launch-from");
    // No option is not an error: the empty answer tells the caller to read the arguments as an
    // ordinary launch.
    if (found == args.end())
        return Answer();
    if (found + 1 == args.end())
        return fail("Missing launch file");
    if (!dir)
        return fail("No runtime directory to read the launch file from");
    std::filesystem::path given(*(found + 1));
    std::string name = given.filename().native();
    auto parent = given.parent_path();
    if (!text::utf8::is_valid(name) || name.size() < 7 || !name.starts_with("launch-") ||
        !name.ends_with(".json") || parent.empty())
        return fail("Not a launch file of Kiv's");
    // Both directories are resolved before they are compared, so links and different spellings of
    // the same directory match. The file is then opened under the resolved directory, not by the
    // path as given.
    auto canonical_parent = sys::real_path(parent);
    if (!canonical_parent)
        return fail(std::move(canonical_parent.error()).context("Not a launch file of Kiv's"));
    auto canonical_dir = sys::real_path(*dir);
    if (!canonical_dir)
        return fail(Error::from_errno(dir->string(), canonical_dir.error().os_code()));
    if (*canonical_parent != *canonical_dir)
        return fail("Not a launch file of Kiv's");
    TRY(private_dir(*canonical_dir));
    auto path = *canonical_dir / name;
    // Links are not followed, so a link bearing a launch file's name is refused.
    auto read = sys::read_file(path, {.follow_links = false,
                                      .non_blocking = false,
                                      .regular_only = false,
                                      .name_the_path = true});
    if (!read)
        return fail(Error::os(read.error().os_code())
                        .context("Could not read the launch " + given.string()));
    // The file is deleted only after it parsed, so one that cannot be parsed stays on disk. An
    // empty or overlong list parses, and is deleted before it is refused.
    auto launches = parse_open_requests(read->bytes);
    if (!launches)
        return fail(std::move(launches.error()).context("The launch file holds no launch"));
    (void)sys::remove_file(path);
    if (launches->empty())
        return fail("The launch file holds no launch");
    if (launches->size() > kMaxWaiting)
        return fail("The launch file holds too many launches");
    return Answer(std::move(*launches));
}

void wait_for_exit(std::uint32_t pid) {
    // The outcome is dropped: on return the process may have exited or the 180 s may have run out.
    sys::wait_for_process_exit(pid, std::chrono::seconds(180));
}

} // namespace kiv::instance
