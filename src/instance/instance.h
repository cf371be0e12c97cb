// The single running instance: the private runtime directory where Kiv's processes meet,
// the launch request protocol over its socket, the election of the primary, and the
// hand-off of waiting launches to a successor when the primary quits.
#pragma once

#include "base/result.h"
#include "sys/channel.h"
#include "sys/files.h"
#include "sys/process.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace kiv::instance {

// One launch: paths from a shell, documents from the desktop, or an update session to reopen.
struct OpenRequest {
    // Paths given on a shell's command line.
    struct Paths {
        std::vector<std::filesystem::path> paths;
        friend bool operator==(const Paths&, const Paths&) = default;
    };
    // Paths handed over by the desktop.
    struct Documents {
        std::vector<std::filesystem::path> paths;
        friend bool operator==(const Documents&, const Documents&) = default;
    };
    // A saved update session, reopened once the process `after` has exited.
    struct RestoreSession {
        std::filesystem::path path;
        std::optional<std::uint32_t> after;
        friend bool operator==(const RestoreSession&, const RestoreSession&) = default;
    };

    std::variant<Paths, Documents, RestoreSession> kind;
    friend bool operator==(const OpenRequest&, const OpenRequest&) = default;

    // A shell launch of these paths.
    static OpenRequest from_paths(std::vector<std::filesystem::path> paths);
    // A desktop launch of these paths.
    static OpenRequest from_documents(std::vector<std::filesystem::path> paths);

    // The same request with every path made absolute against the working directory.
    Result<OpenRequest> absolute() const;
    // The requests this one travels as, one frame each: directories first, each frame's
    // paths below the frame size limit.
    Result<std::vector<OpenRequest>> batches() const;
    // The paths of a list request, or the one path of a session.
    std::vector<std::filesystem::path> all_paths() const;
    // The debug form: `Paths(["/a"])`, `RestoreSession { path: "/s", after: Some(7) }`.
    std::string debug() const;
};

// The debug form of a list of launches.
std::string debug(const std::vector<OpenRequest>& requests);

// The JSON form of a launch, as it travels on the socket and in launch files.
Result<std::string> to_json(const OpenRequest& request);
// A JSON array of launches, written without spaces.
Result<std::string> to_json(const std::vector<OpenRequest>& requests);
// Reads one launch from its JSON form.
Result<OpenRequest> parse_open_request(std::string_view json);
// Reads a JSON array of launches (an empty array included).
Result<std::vector<OpenRequest>> parse_open_requests(std::string_view json);

using Token = std::array<std::uint8_t, 32>;

// Where the running instance listens: always the `sock` socket of its runtime directory.
enum class Address { Socket };

// The running instance's record in `instance.json`.
struct Endpoint {
    Address address = Address::Socket;
    Token token{};
    std::uint32_t pid = 0;
    bool ready = false;
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// The one-line JSON form of an endpoint.
std::string to_json(const Endpoint& endpoint);
// Reads an endpoint; `pid` and `ready` default to 0 and false.
Result<Endpoint> parse_endpoint(std::string_view json);
// Replaces `instance.json` in the directory in one step; the file is private (0600).
Status publish(const std::filesystem::path& dir, const Endpoint& endpoint);
// The endpoint published in the directory, or an error whose outer message says that the
// lock holder published none Kiv can read.
Result<Endpoint> read_endpoint(const std::filesystem::path& dir);

// The record carried by one frame.
struct Request {
    Token token{};
    OpenRequest open;
    bool last = true;
    bool next = false;
    std::optional<std::uint64_t> within_ms;
    bool handed = false;
    friend bool operator==(const Request&, const Request&) = default;
};

// The largest frame body.
inline constexpr std::size_t kMaxFrame = 1048576;
// The most launches waiting in the queue for requests that are not handed.
inline constexpr std::size_t kMaxWaiting = 128;
// The most concurrent connections being read.
inline constexpr std::size_t kMaxReaders = 32;

// The JSON body of a frame.
Result<std::string> to_json(const Request& request);
// Reads a frame body.
Result<Request> parse_request(std::string_view json);

// Sends the requests to the instance of the runtime directory and waits for its
// acknowledgement; fails without sending when `deadline` has passed after connecting.
Status forward_all(const std::filesystem::path& dir, const std::vector<OpenRequest>& requests,
                   std::chrono::steady_clock::time_point deadline, bool handed);

// The launch queue: filled by the instance's readers, drained by the user interface.
using RequestChannel = sys::Channel<OpenRequest>;
using RequestSender = RequestChannel::Sender;
using RequestReceiver = RequestChannel::Receiver;

// Admission state shared by the running instance and its reader threads. Lock order:
// `gate` before `lease`.
struct Shutdown {
    // Held by a reader from its final checks until its acknowledgement is written.
    std::mutex gate;
    // Guards `remaining` and `until`.
    std::mutex lease;
    // Handed launches still expected from a previous instance.
    std::uint64_t remaining = 0;
    // Until when they are awaited.
    std::chrono::steady_clock::time_point until;
    // Set once, under `gate`, when the instance is torn down.
    std::atomic<bool> quitting = false;
};

// The reader threads of one instance, with their done flags; guarded by `mutex`.
struct Readers {
    struct Reader {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex;
    std::vector<Reader> list;
};

// The primary's state. Dropping it tears the instance down and hands every waiting
// launch on to a successor process.
struct Instance {
    std::filesystem::path dir;
    // The program that successors are started from; none when it could not be read.
    std::optional<std::filesystem::path> executable;
    std::optional<OpenRequest> restore;
    std::optional<OpenRequest> held;
    Token token{};
    std::uint32_t pid = 0;
    bool ready = false;
    std::shared_ptr<Shutdown> shutdown;
    // The pipe that tells the listener to stop; the listener only borrows the read end.
    sys::Fd stop_read;
    sys::Fd stop_write;
    std::shared_ptr<Readers> readers;
    std::optional<RequestReceiver> queue;
    std::thread listener;
    sys::Fd lock_fd;

    Instance() = default;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    ~Instance();

    // Publishes the endpoint again, now ready.
    void publish_ready();
};

// The outcome of `connect_with`.
struct Connection {
    enum class Kind { Alone, Forwarded, Primary };
    Kind kind = Kind::Alone;
    std::unique_ptr<Instance> instance;
    std::optional<RequestReceiver> requests;
};

// Elects the running instance of the runtime directory: probe mode only finds out whether
// one runs (Alone or Forwarded); become-primary mode sets one up when none runs. The
// request (and the handed requests after it) are forwarded to a running instance; a new
// primary queues only the handed ones. The inherited lock descriptor (or none) is always
// consumed.
Result<Connection> connect_with(const std::filesystem::path& dir, const OpenRequest& request,
                                bool become_primary, std::vector<OpenRequest> handed_requests,
                                std::uint64_t expected, bool handed, sys::Fd lock_fd);

// Reserves the lock for a hand-off (its modification time 22 s ahead); answers the time as
// stored, or none.
std::optional<timespec> refresh_hand_off(const std::filesystem::path& dir);
// Ends the reservation that `stored` identifies; a later reservation is left alone.
void clear_hand_off(const std::filesystem::path& dir, const std::optional<timespec>& stored);

// The process-wide running instance: installed once the application runs, emptied by quit.
void install(std::unique_ptr<Instance> instance);
// Publishes the installed instance's endpoint as ready.
void ready();
// Keeps a session restore that waits for a process, so a teardown meanwhile hands it on.
void hold(OpenRequest request);
// Clears the held request (when a request starts being applied).
void clear_held();
// Makes the next teardown hand on a restore of that session first.
void restore_first(const std::filesystem::path& path);
// Tears the installed instance down (the quit procedure then quits the application).
void quit();

// A successor process started with launches.
struct Spawned {
    std::optional<std::filesystem::path> file;
    pid_t pid = -1;
    std::optional<sys::ExitStatus> status;
    std::optional<timespec> reservation;

    // Kills and reaps the process; deletes its launch file.
    void end();
    // True when it has exited with a status other than success (its launch file deleted).
    bool failed();
    // True when it has exited with success.
    bool succeeded();
};

// The arguments of one launch on a successor's command line.
std::vector<std::string> own_arguments(const OpenRequest& launch);

// Starts a successor with the launches (on its command line or in a launch file), the
// count still to come and the lock descriptor to inherit (-1: none).
std::optional<Spawned> relaunch_runs(const std::filesystem::path& dir,
                                     const std::optional<std::filesystem::path>& executable,
                                     const std::vector<OpenRequest>& launches, std::uint64_t behind,
                                     int lock_fd);
// Starts a successor with the launches and watches until it takes them; one retry.
bool deliver(const std::filesystem::path& dir,
             const std::optional<std::filesystem::path>& executable,
             const std::vector<OpenRequest>& launches,
             std::chrono::steady_clock::time_point deadline, std::uint64_t behind);
// Delivers launches one by one, then in sequences once the time is out.
void start_each(const std::filesystem::path& dir,
                const std::optional<std::filesystem::path>& executable,
                const std::vector<OpenRequest>& launches,
                std::chrono::steady_clock::time_point deadline);
// Delivers one request to a new process of this program.
bool start_with(const std::filesystem::path& dir, const OpenRequest& request);
// Cuts launches into runs of at most 128.
std::vector<std::vector<OpenRequest>> sequences(const std::vector<OpenRequest>& launches);

// Takes "--after-exit <pid>" out of the arguments; none (arguments unchanged) when absent
// or not a valid unsigned 32-bit number.
std::optional<std::uint32_t> take_after_exit(std::vector<std::string>& args);

// Takes "--handed <count>" out of the arguments; none (arguments unchanged) when absent or
// not a valid unsigned 64-bit number.
std::optional<std::uint64_t> take_handed(std::vector<std::string>& args);

// Takes "--lock-fd <fd>" out of the arguments and answers the descriptor with close-on-exec
// set, or none: absent, not a number, negative, standard input/output/error, or not open.
sys::Fd take_lock_fd(std::vector<std::string>& args);

// The launches of the launch file named by "--launch-from" (which stays in the
// arguments); none without the option. The file is deleted once read.
Result<std::optional<std::vector<OpenRequest>>>
handed_launch(const std::vector<std::string>& args,
              const std::optional<std::filesystem::path>& dir);

// Waits until the process has exited, at most 180 s.
void wait_for_exit(std::uint32_t pid);

// The private runtime directory for this user, login session, boot, configuration
// directory and recovery directory; created (mode 0700) and checked on the way. It lies in
// $XDG_RUNTIME_DIR/kiv when the session has a private runtime directory, else in
// ~/.kiv-runtime, else (no home directory) in a private temporary directory.
Result<std::filesystem::path> runtime_dir(const std::filesystem::path& config_dir,
                                          const std::filesystem::path& recovery_dir);

// runtime_dir below the given base directory (none: the temporary directory, which must
// be private).
Result<std::filesystem::path> runtime_dir_for(const std::optional<std::filesystem::path>& base,
                                              const std::filesystem::path& config_dir,
                                              const std::filesystem::path& recovery_dir);

// Creates the directory if missing (one level, 0700) and checks that it is a real
// directory that belongs to the effective user alone. Never repairs permissions.
Status private_dir(const std::filesystem::path& path);

// The file system's own spelling of a path (absolute, links resolved); a missing
// directory is created first so that it has one.
Result<std::filesystem::path> spelled(const std::filesystem::path& path);

} // namespace kiv::instance
