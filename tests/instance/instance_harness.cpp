// A stand-in for the editor in process tests: elects the running instance exactly as the
// program does, and while it holds the instance (KIV_HARNESS_HOLD_MS; a first instance holds
// until the file KIV_HARNESS_QUIT_FILE exists when that is set, at most 60 s, and a successor
// started by a hand-off holds KIV_HARNESS_SUCCESSOR_HOLD_MS when that is set) writes what reaches
// it to KIV_HARNESS_LOG, one line per event, each with its process id:
//   primary <pid> <own request>    this process became the running instance
//   request <pid> <request>        a launch taken off the queue (with KIV_HARNESS_DRAIN)
//   handed <pid> <request>         a launch handed over with this process's start
//   forwarded <pid> | alone <pid> | error <pid> <message>
//   inherited <pid>                it was given the lock descriptor of its predecessor
//   quit <pid>                     the instance was torn down
#include "app/launch.h"
#include "instance/instance.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

void note(const std::string& line) {
    const char* path = std::getenv("KIV_HARNESS_LOG");
    if (!path)
        return;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::string text = line + "\n";
    // One write per line: lines of concurrent processes never interleave.
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

std::string json_of(const kiv::instance::OpenRequest& request) {
    auto text = kiv::instance::to_json(request);
    return text ? *text : "?";
}

} // namespace

int main(int argc, char** argv) {
    using namespace kiv;
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string pid = std::to_string(::getpid());
    auto after = instance::take_after_exit(args);
    auto handed = instance::take_handed(args);
    sys::Fd lock = instance::take_lock_fd(args);
    if (lock)
        note("inherited " + pid);
    auto dir = launch::resolve_runtime_dir();
    if (!dir) {
        note("error " + pid + " " + dir.error().alternate());
        return 1;
    }
    auto launches = instance::handed_launch(args, *dir);
    if (!launches) {
        note("error " + pid + " " + launches.error().alternate());
        return 1;
    }
    std::vector<instance::OpenRequest> rest;
    instance::OpenRequest request;
    if (*launches) {
        request = (*launches)->front();
        rest.assign((*launches)->begin() + 1, (*launches)->end());
    } else {
        auto session = launch::requested_session_path(args);
        request = launch::request_for(launch::positional_paths(args), launch::from_desktop(args),
                                      session ? *session : std::nullopt, after);
    }
    auto connection = instance::connect_with(*dir, request, true, rest, handed.value_or(0),
                                             handed.has_value(), std::move(lock));
    if (!connection) {
        note("error " + pid + " " + connection.error().alternate());
        return 1;
    }
    if (connection->kind == instance::Connection::Kind::Forwarded) {
        note("forwarded " + pid);
        return 0;
    }
    if (connection->kind == instance::Connection::Kind::Alone) {
        note("alone " + pid);
        return 0;
    }
    note("primary " + pid + " " + json_of(request));
    for (const auto& launch : rest)
        note("handed " + pid + " " + json_of(launch));
    connection->instance->publish_ready();

    const char* successor_hold = std::getenv("KIV_HARNESS_SUCCESSOR_HOLD_MS");
    const char* hold_text =
        handed && successor_hold ? successor_hold : std::getenv("KIV_HARNESS_HOLD_MS");
    auto hold = std::chrono::milliseconds(hold_text ? std::atoi(hold_text) : 1000);
    // KIV_HARNESS_DRAIN=handed drains only in a successor started by a hand-off.
    const char* drain_text = std::getenv("KIV_HARNESS_DRAIN");
    bool drain = drain_text && (std::string(drain_text) != "handed" || handed.has_value());
    const char* quit_file = handed ? nullptr : std::getenv("KIV_HARNESS_QUIT_FILE");
    if (quit_file)
        hold = std::chrono::seconds(60);
    auto until = std::chrono::steady_clock::now() + hold;
    auto& queue = *connection->requests;
    while (std::chrono::steady_clock::now() < until &&
           !(quit_file && std::filesystem::exists(quit_file))) {
        if (!drain) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        std::optional<instance::OpenRequest> next;
        if (queue.recv_for(std::chrono::milliseconds(10), next) ==
            instance::RequestChannel::Wait::Item)
            note("request " + pid + " " + json_of(*next));
    }
    connection->instance.reset();
    note("quit " + pid);
    return 0;
}
