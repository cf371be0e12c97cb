// The process entry: informational options, the hand-off options of the program's own
// processes, the request of this launch, the directories, the election of the running
// instance, the test-mode checks, and then the run loop with the start-up sequence.
#include "assets/assets.h"
#include "config/config.h"
#include "testing/corvane_visible.h"
#include "instance/instance.h"
#include "app/launch.h"
#include "app/open_paths.h"
#include "recovery/recovery.h"
#include "app/startup.h"
#include "sys/log.h"

#include <gui/qt/qt_platform.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using kiv::instance::Connection;
using kiv::instance::OpenRequest;

// The descriptor inherited with "--lock-fd" belongs to main until it is handed on; every
// ending that does not hand it on closes it.
int inherited_lock = -1;

// The primary instance of this process, torn down (its waiting launches handed on) before
// the process ends.
std::unique_ptr<kiv::instance::Instance> primary;

void release_lock() {
    if (inherited_lock >= 3)
        ::close(inherited_lock);
    inherited_lock = -1;
}

void finish() {
    release_lock();
    primary.reset();
    std::fflush(stdout);
}

[[noreturn]] void fail_with(const std::string& line) {
    finish();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::exit(1);
}

[[noreturn]] void succeed() {
    finish();
    std::exit(0);
}

void print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

bool has(const std::vector<std::string>& args, std::string_view option) {
    return std::find(args.begin(), args.end(), option) != args.end();
}

} // namespace

int main(int argc, char** argv) {
    using namespace kiv;
    using namespace std::chrono_literals;
    const auto launched = std::chrono::steady_clock::now();
    sys::install_logger();

    // The arguments as received, hidden options included: a background restart passes
    // them on byte for byte.
    const std::vector<std::string> received(argv + std::min(argc, 1), argv + argc);
    std::vector<std::string> args = received;

    if (has(args, "-h") || has(args, "--help")) {
        print(launch::usage_text());
        return 0;
    }
    if (has(args, "-V") || has(args, "--version")) {
        print(launch::version_line());
        return 0;
    }
    if (has(args, "--init-config")) {
        auto path = Config::ensure_exists();
        if (!path)
            fail_with("could not create config: " + path.error().alternate());
        print(path->string() + "\n");
        return 0;
    }

    auto after_exit = instance::take_after_exit(args);
    auto handed = instance::take_handed(args);
    inherited_lock = instance::take_lock_fd(args);

    bool desktop = launch::from_desktop(args);
    // A desktop launch passes its documents as URLs; they are the launch's open event.
    std::vector<std::string> desktop_urls;
    if (desktop)
        desktop_urls = open_paths::take_desktop_urls(args);
    // Where the desktop itself started the program. A successor handed launches by a
    // quitting instance carries "--from-desktop" for its documents but is not one.
    const bool started_by_desktop = desktop && !handed;
    auto paths = launch::positional_paths(args);

    // A directory that cannot be resolved only costs the single-instance hand-off.
    Result<std::filesystem::path> runtime_dir = launch::resolve_runtime_dir();
    std::optional<std::filesystem::path> known_dir;
    if (runtime_dir)
        known_dir = *runtime_dir;

    auto handed_launch = instance::handed_launch(args, known_dir);
    if (!handed_launch)
        fail_with("Could not open Kiv: " + handed_launch.error().alternate());
    std::optional<OpenRequest> first;
    std::vector<OpenRequest> rest;
    if (*handed_launch) {
        auto& launches = **handed_launch;
        first = launches.front();
        rest.assign(launches.begin() + 1, launches.end());
        if (auto* session = std::get_if<OpenRequest::RestoreSession>(&first->kind)) {
            paths = {session->path};
            args.push_back("--restore-update-session");
            args.push_back(session->path.string());
            desktop = false;
        } else {
            paths = first->all_paths();
            desktop = std::holds_alternative<OpenRequest::Documents>(first->kind);
        }
    }

    bool testing = launch::test_mode(args);

    auto session = launch::requested_session_path(args);
    if (!session)
        fail_with("Could not open Kiv: " + session.error().alternate());
    auto request = first ? *first : launch::request_for(paths, desktop, *session, after_exit);

    std::optional<instance::RequestReceiver> requests;
    if (!testing) {
        auto connect = [&](bool become_primary, std::vector<OpenRequest> handed_requests,
                           std::uint64_t expected, int lock) -> Result<Connection> {
            if (!runtime_dir) {
                std::fprintf(stderr, "Kiv opens on its own: %s\n",
                             runtime_dir.error().alternate().c_str());
                if (lock >= 3)
                    ::close(lock);
                return Connection{};
            }
            return instance::connect_with(*runtime_dir, request, become_primary,
                                          std::move(handed_requests), expected, handed.has_value(),
                                          lock);
        };
        auto relay = [&] { launch::relay_open_urls(open_paths::register_urls(desktop_urls)); };

        if (!started_by_desktop && !has(args, "--foreground")) {
            auto probe = connect(false, {}, 0, -1);
            if (!probe && desktop) {
                auto retry_until = std::chrono::steady_clock::now() + 180s;
                while (!probe && std::chrono::steady_clock::now() < retry_until) {
                    std::this_thread::sleep_for(100ms);
                    probe = connect(false, {}, 0, -1);
                }
            }
            if (!probe) {
                if (desktop && runtime_dir && instance::start_with(*runtime_dir, request))
                    succeed();
                fail_with("Could not open Kiv: " + probe.error().alternate());
            }
            if (probe->kind == Connection::Kind::Forwarded)
                succeed();
            if (auto started = launch::background(received); !started)
                fail_with("Could not start Kiv: " + started.error().alternate());
            succeed();
        }

        if (started_by_desktop && paths.empty() && runtime_dir) {
            auto probe = instance::connect_with(*runtime_dir, request, false, {}, 0, false, -1);
            if (!probe || probe->kind == Connection::Kind::Forwarded) {
                relay();
                succeed();
            }
        }

        int lock = inherited_lock;
        inherited_lock = -1;
        auto connection = connect(true, rest, handed.value_or(0), lock);
        if (!connection)
            fail_with("Could not open Kiv: " + connection.error().alternate());
        switch (connection->kind) {
        case Connection::Kind::Forwarded:
            if (started_by_desktop && !first && paths.empty())
                relay();
            succeed();
        case Connection::Kind::Primary:
            primary = std::move(connection->instance);
            requests = std::move(connection->requests);
            break;
        case Connection::Kind::Alone:
            if (!rest.empty()) {
                auto [sender, receiver] = instance::RequestChannel::make();
                (void)sender.send_all(rest);
                requests = std::move(receiver);
            }
            break;
        }
    }

    if (auto* restore = std::get_if<OpenRequest::RestoreSession>(&request.kind);
        restore && restore->after)
        instance::wait_for_exit(*restore->after);

    auto modes = launch::test_modes(args, paths);
    if (!modes)
        fail_with(modes.error().alternate());


    startup::StartupInputs inputs;
    inputs.paths = paths;
    inputs.args = args;
    inputs.instance = std::move(primary);
    inputs.modes = std::move(*modes);
    inputs.launched_at = launched;
    inputs.url_receiver = open_paths::register_urls(desktop_urls);
    inputs.request_receiver = std::move(requests);
    inputs.from_desktop = desktop;

    gui::Assets assets;
    assets.load = [](std::string_view path) -> std::optional<std::vector<std::byte>> {
        auto bytes = Assets::get(path);
        if (!bytes)
            return std::nullopt;
        auto view = std::as_bytes(*bytes);
        return std::vector<std::byte>(view.begin(), view.end());
    };
    assets.list = [](std::string_view prefix) {
        std::vector<std::string> out;
        for (auto p : Assets{}.list(prefix))
            out.emplace_back(p);
        return out;
    };
    auto state = std::make_shared<startup::StartupInputs>(std::move(inputs));
    (void)gui::qt::run(
        std::move(assets), [state](gui::App& app) { startup::run(std::move(*state), app); },
        gui::qt::QtOptions{"kiv", "Kiv"});
    // The run loop is over: whatever is left of the instance goes (its launches handed on).
    instance::quit();
    finish();
    // A visible test run that failed, or could not record its result, must not end as success.
    return corvane_visible::exit_status();
}