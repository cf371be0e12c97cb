// The process entry: informational options, the hand-off options of the program's own
// processes, the request of this launch, the directories and the test-mode checks.
#include "config.h"
#include "instance.h"
#include "launch.h"
#include "recovery.h"
#include "sys/log.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The descriptor inherited with "--lock-fd" belongs to main until it is handed on; every
// ending that does not hand it on closes it.
int inherited_lock = -1;

void release_lock() {
    if (inherited_lock >= 3)
        ::close(inherited_lock);
    inherited_lock = -1;
}

[[noreturn]] void fail_with(const std::string& line) {
    release_lock();
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::exit(1);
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
    [[maybe_unused]] const auto launched = std::chrono::steady_clock::now();
    sys::install_logger();

    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);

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

    [[maybe_unused]] auto after_exit = instance::take_after_exit(args);
    [[maybe_unused]] auto handed = instance::take_handed(args);
    inherited_lock = instance::take_lock_fd(args);

    auto paths = launch::positional_paths(args);
    bool desktop = launch::from_desktop(args);

    // A directory that cannot be resolved only costs the single-instance hand-off.
    auto config_dir = Config::dir();
    auto recovery_dir = recovery::dir();
    Result<std::filesystem::path> runtime_dir = fail("no directories to key it");
    if (!config_dir)
        runtime_dir = fail(config_dir.error());
    else if (!recovery_dir)
        runtime_dir = fail(recovery_dir.error());
    else
        runtime_dir = instance::runtime_dir(*config_dir, *recovery_dir);
    if (!runtime_dir)
        sys::logger("kiv")->debug("no runtime directory: {}", runtime_dir.error().alternate());

    [[maybe_unused]] bool testing = launch::test_mode(args);

    auto session = launch::requested_session_path(args);
    if (!session)
        fail_with("Could not open Kiv: " + session.error().alternate());
    [[maybe_unused]] auto request = launch::request_for(paths, desktop, *session, after_exit);

    auto modes = launch::test_modes(args, paths);
    if (!modes)
        fail_with(modes.error().alternate());

    // Every check passed; the windows themselves are not part of this build yet.
    fail_with("Kiv cannot open a window yet: this build has no window system");
}
