// The process entry: informational options, the hand-off options of the program's own
// processes, the request of this launch, the directories, the election of the running
// instance, the test-mode checks, and then the run loop with the start-up sequence.
#include "app/launch.h"
#include "app/open_paths.h"
#include "assets/assets.h"
#include "config/config.h"
#include "instance/instance.h"
#include "recovery/recovery.h"
#include "requests/provider.h"
#include "startup.h"
#include "sys/files.h"
#include "sys/log.h"
#include "sys/signals.h"
#include "testing/corvane_visible.h"
#include "update/release_check.h"
#include "update/session_file.h"
#include "workspace/services/loading.h"

#include <gui/qt/qt_platform.h>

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
kiv::sys::Fd inherited_lock;

// The primary instance of this process, torn down (its waiting launches handed on) before
// the process ends.
std::unique_ptr<kiv::instance::Instance> primary;

void release_lock() {
    inherited_lock.reset();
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
    return kiv::launch::has_option(args, option);
}

// The exit status when the arguments ask only for information (usage, version) or for the
// configuration file to be created.
std::optional<int> answer_informational(const std::vector<std::string>& args) {
    using namespace kiv;
    if (has(args, "-h") || has(args, "--help")) {
        print(launch::usage_text());
        return 0;
    }
    if (has(args, "-V") || has(args, "--version")) {
        print(launch::version_line());
        return 0;
    }
    // A publisher's release step: the release laid out in the folder, checked by this very
    // program as an installed copy will check it.
    if (has(args, "--check-release")) {
        auto at = std::find(args.begin(), args.end(), "--check-release");
        if (at + 1 == args.end())
            fail_with("--check-release needs the folder the release is laid out in");
        if (auto checked = updater::release::check_published(*(at + 1)); !checked)
            fail_with("The installed program would refuse this release: " +
                      checked.error().alternate());
        return 0;
    }
    if (has(args, "--init-config")) {
        auto path = Config::ensure_exists();
        if (!path)
            fail_with("could not create config: " + path.error().alternate());
        print(path->string() + "\n");
        return 0;
    }
    return std::nullopt;
}

// An option this program does not know ends the launch with the usage, before anything starts.
void refuse_unknown_options(const std::vector<std::string>& args) {
    if (auto known = kiv::launch::check_options(args); !known) {
        std::string usage = kiv::launch::usage_text();
        usage.pop_back();
        fail_with("Could not open Kiv: " + known.error().alternate() + "\n\n" + usage);
    }
}

// Elects the instance of the runtime directory; without a directory this process runs on its
// own.
kiv::Result<Connection> connect(const kiv::Result<std::filesystem::path>& runtime_dir,
                                const OpenRequest& request, bool handed, bool become_primary,
                                std::vector<OpenRequest> handed_requests, std::uint64_t expected,
                                kiv::sys::Fd lock) {
    if (!runtime_dir) {
        std::fprintf(stderr, "Kiv opens on its own: %s\n", runtime_dir.error().alternate().c_str());
        return Connection{};
    }
    return kiv::instance::connect_with(*runtime_dir, request, become_primary,
                                       std::move(handed_requests), expected, handed,
                                       std::move(lock));
}

// Hands the desktop's documents to the running instance as URL open events.
void relay_urls(const std::vector<std::string>& desktop_urls) {
    kiv::launch::relay_open_urls(kiv::open_paths::register_urls(desktop_urls));
}

// The launches of the launch file named by "--launch-from", none without the option.
std::optional<std::vector<OpenRequest>>
handed_launches(const std::vector<std::string>& args,
                const kiv::Result<std::filesystem::path>& runtime_dir) {
    std::optional<std::filesystem::path> known_dir;
    if (runtime_dir)
        known_dir = *runtime_dir;
    auto launches = kiv::instance::handed_launch(args, known_dir);
    if (!launches)
        fail_with("Could not open Kiv: " + launches.error().alternate());
    return std::move(*launches);
}

// Takes the handed launch as this launch's paths, or a session restore as the option that asks
// for it (the session file is no path to open); answers whether it opens documents as a desktop
// launch does.
bool follow_handed_launch(const OpenRequest& launch, std::vector<std::filesystem::path>& paths,
                          std::vector<std::string>& args) {
    if (auto* session = std::get_if<OpenRequest::RestoreSession>(&launch.kind)) {
        paths.clear();
        args.push_back(std::string(kiv::updater::session::RESTORE_OPTION));
        args.push_back(session->path.string());
        return false;
    }
    paths = launch.all_paths();
    return std::holds_alternative<OpenRequest::Documents>(launch.kind);
}

// A desktop launch without documents: when an instance runs (or none can be asked), its
// URLs go to the running one and this process ends.
void relay_to_running_instance(const std::filesystem::path& runtime_dir, const OpenRequest& request,
                               const std::vector<std::string>& desktop_urls) {
    auto probe = kiv::instance::connect_with(runtime_dir, request, false, {}, 0, false, {});
    if (!probe || probe->kind == Connection::Kind::Forwarded) {
        relay_urls(desktop_urls);
        succeed();
    }
}

// A launch in the foreground of a terminal: forwards the request to the running instance, or
// starts one in the background, and ends.
[[noreturn]] void
forward_or_start_in_background(const kiv::Result<std::filesystem::path>& runtime_dir,
                               const OpenRequest& request, bool handed, bool desktop,
                               const std::vector<std::string>& received) {
    using namespace kiv;
    using namespace std::chrono_literals;
    auto probe = connect(runtime_dir, request, handed, false, {}, 0, {});
    if (!probe && desktop) {
        auto retry_until = std::chrono::steady_clock::now() + 180s;
        while (!probe && std::chrono::steady_clock::now() < retry_until) {
            std::this_thread::sleep_for(100ms);
            probe = connect(runtime_dir, request, handed, false, {}, 0, {});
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

// Becomes the primary instance, or forwards the request (and the handed requests) to the one
// that runs and ends; answers the requests this process is to serve.
std::optional<kiv::instance::RequestReceiver>
become_primary(const kiv::Result<std::filesystem::path>& runtime_dir, const OpenRequest& request,
               std::optional<std::uint64_t> handed, const std::vector<OpenRequest>& rest,
               bool relay_when_forwarded, const std::vector<std::string>& desktop_urls) {
    auto connection = connect(runtime_dir, request, handed.has_value(), true, rest,
                              handed.value_or(0), std::move(inherited_lock));
    if (!connection)
        fail_with("Could not open Kiv: " + connection.error().alternate());
    switch (connection->kind) {
    case Connection::Kind::Forwarded:
        if (relay_when_forwarded)
            relay_urls(desktop_urls);
        succeed();
    case Connection::Kind::Primary:
        primary = std::move(connection->instance);
        return std::move(connection->requests);
    case Connection::Kind::Alone:
        if (!rest.empty()) {
            auto [sender, receiver] = kiv::instance::RequestChannel::make();
            (void)sender.send_all(rest);
            return std::move(receiver);
        }
        break;
    }
    return std::nullopt;
}

// The test and measurement modes this build can run.
kiv::launch::TestModes supported_test_modes(const std::vector<std::string>& args,
                                            const std::vector<std::filesystem::path>& paths) {
    auto modes = kiv::launch::test_modes(args, paths);
    if (!modes)
        fail_with(modes.error().alternate());
    return std::move(*modes);
}

// The embedded assets, as the UI framework loads them.
gui::Assets embedded_assets() {
    gui::Assets assets;
    assets.load = [](std::string_view path) -> std::optional<std::vector<std::byte>> {
        auto bytes = kiv::Assets::get(path);
        if (!bytes)
            return std::nullopt;
        auto view = std::as_bytes(*bytes);
        return std::vector<std::byte>(view.begin(), view.end());
    };
    assets.list = [](std::string_view prefix) {
        std::vector<std::string> out;
        for (auto p : kiv::Assets{}.list(prefix))
            out.emplace_back(p);
        return out;
    };
    return assets;
}

} // namespace

int main(int argc, char** argv) {
    using namespace kiv;
    const auto launched = std::chrono::steady_clock::now();
    sys::install_logger();
    sys::ignore_file_size_signal();
    // The forge detection asks glab and gh about their hosts through these.
    requests::provider::install_host_lookups();

    // The arguments as received, hidden options included: a background restart passes
    // them on byte for byte.
    const std::vector<std::string> received(argv + std::min(argc, 1), argv + argc);
    std::vector<std::string> args = received;
    if (auto status = answer_informational(args))
        return *status;
    refuse_unknown_options(args);
    // The desktop's font configuration loads while this launch finds its instance and its paths.
    gui::qt::prepare();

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

    // The first handed launch is this launch; the rest follow it.
    std::optional<OpenRequest> first;
    std::vector<OpenRequest> rest;
    if (auto launches = handed_launches(args, runtime_dir)) {
        first = launches->front();
        rest.assign(launches->begin() + 1, launches->end());
        desktop = follow_handed_launch(*first, paths, args);
    }

    bool testing = launch::test_mode(args);

    auto session = launch::requested_session_path(args);
    if (!session)
        fail_with("Could not open Kiv: " + session.error().alternate());
    auto request = first ? *first : launch::request_for(paths, desktop, *session, after_exit);

    // The files named here start loading now, while this process finds its place and the UI and
    // the window come up; not where a launch only hands its paths on, nor for a session restore
    // or the visible tests, which open what they open themselves.
    if ((testing || started_by_desktop || has(args, "--foreground")) &&
        !has(args, "--corvane-visible-tests") &&
        !std::holds_alternative<OpenRequest::RestoreSession>(request.kind))
        workspace::preload_documents(paths);

    std::optional<instance::RequestReceiver> requests;
    if (!testing) {
        if (!started_by_desktop && !has(args, "--foreground"))
            forward_or_start_in_background(runtime_dir, request, handed.has_value(), desktop,
                                           received);
        if (started_by_desktop && paths.empty() && runtime_dir)
            relay_to_running_instance(*runtime_dir, request, desktop_urls);
        requests = become_primary(runtime_dir, request, handed, rest,
                                  started_by_desktop && !first && paths.empty(), desktop_urls);
    }

    if (auto* restore = std::get_if<OpenRequest::RestoreSession>(&request.kind);
        restore && restore->after)
        instance::wait_for_exit(*restore->after);

    auto modes = supported_test_modes(args, paths);

    startup::StartupInputs inputs;
    inputs.paths = paths;
    inputs.args = args;
    inputs.instance = std::move(primary);
    inputs.modes = std::move(modes);
    inputs.launched_at = launched;
    inputs.url_receiver = open_paths::register_urls(desktop_urls);
    inputs.request_receiver = std::move(requests);
    inputs.from_desktop = desktop;

    auto state = std::make_shared<startup::StartupInputs>(std::move(inputs));
    (void)gui::qt::run(
        embedded_assets(), [state](gui::App& app) { startup::run(std::move(*state), app); },
        gui::qt::QtOptions{"kiv", "Kiv"});
    // The run loop is over: whatever is left of the instance goes (its launches handed on).
    instance::quit();
    finish();
    // A visible test run that failed, or could not record its result, must not end as success.
    return corvane_visible::exit_status();
}
