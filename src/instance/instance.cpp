// The running instance of this process, and the logger the single-instance layer shares.
#include "instance/internal.h"

#include "sys/log.h"
#include "sys/process.h"

#include <memory>
#include <mutex>

namespace kiv::instance {

std::shared_ptr<spdlog::logger> instance_log() {
    return sys::logger("kiv::instance");
}

namespace {

// Guards `running` and, through it, the fields the functions below set; each of them takes it and
// does nothing when no instance is installed.
std::mutex running_mutex;
std::unique_ptr<Instance> running;

} // namespace

// A failed publication is only logged: `ready` stays true here while the file keeps its earlier
// record.
void Instance::publish_ready() {
    ready = true;
    if (auto published = publish(dir, Endpoint{Address::Socket, token, pid, true}); !published)
        instance_log()->warn("Could not publish the endpoint as ready: {}",
                             published.error().alternate());
}

void install(std::unique_ptr<Instance> instance) {
    std::lock_guard lock(running_mutex);
    running = std::move(instance);
}

void ready() {
    std::lock_guard lock(running_mutex);
    if (running)
        running->publish_ready();
}

void hold(OpenRequest request) {
    std::lock_guard lock(running_mutex);
    if (running)
        running->held = std::move(request);
}

void clear_held() {
    std::lock_guard lock(running_mutex);
    if (running)
        running->held.reset();
}

void restore_first(const std::filesystem::path& path) {
    std::lock_guard lock(running_mutex);
    if (running)
        running->restore = OpenRequest{
            // Naming this process makes the successor wait for its exit before reopening the
            // session.
            OpenRequest::RestoreSession{path, static_cast<std::uint32_t>(sys::own_pid())}};
}

void quit() {
    std::unique_ptr<Instance> taken;
    {
        std::lock_guard lock(running_mutex);
        // Leaves `running` empty, so a second `quit`, or a `hold` arriving during the teardown,
        // finds no instance and returns.
        taken = std::move(running);
    }
    // The teardown runs outside the lock: it may take a while handing launches on.
    taken.reset();
}

} // namespace kiv::instance
