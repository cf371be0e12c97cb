// How long a later launch takes to hand its request to the running instance: the forwarding
// alone, and a whole `kiv file` process as a shell runs it (the prompt returns when it ends).
#include "instance/instance.h"
#include "app/launch.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

extern char** environ;

namespace {

namespace instance = kiv::instance;
namespace launch = kiv::launch;
using namespace std::chrono_literals;

// A private sandbox whose directories every launch of this process (and its children) uses,
// with a running instance set up in this process.
// public data: a bench fixture: the bench drives the app, window or sandbox it holds directly, and
// its members are the steps each run repeats
struct Sandbox {
    std::filesystem::path root;
    std::filesystem::path runtime;
    instance::Connection primary;

    Sandbox() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kiv-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        for (const char* name : {"home", "runtime", "config", "recovery"})
            std::filesystem::create_directories(root / name);
        ::chmod((root / "runtime").c_str(), 0700);
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
        ::setenv("KIV_CONFIG_DIR", (root / "config").c_str(), 1);
        ::setenv("KIV_RECOVERY_DIR", (root / "recovery").c_str(), 1);
        runtime = launch::resolve_runtime_dir().value();
        auto made = instance::connect_with(runtime, instance::OpenRequest::from_paths({}), true, {},
                                           0, false, {});
        primary = std::move(made.value());
        // Nothing waiting at the end starts a successor.
        primary.instance->executable = std::nullopt;
    }
    ~Sandbox() {
        primary.instance.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // Takes what reached the instance off its queue, so that it never fills.
    size_t drain() {
        size_t count = 0;
        std::optional<instance::OpenRequest> next;
        while (primary.requests->recv_for(0ms, next) == instance::RequestChannel::Wait::Item)
            ++count;
        return count;
    }
};

void forward_one_launch(::benchmark::State& state) {
    Sandbox sandbox;
    auto request = instance::OpenRequest::from_paths({"/project/src/main.rs"});
    for (auto _ : state) {
        auto forwarded = instance::connect_with(sandbox.runtime, request, false, {}, 0, false, {});
        if (!forwarded || forwarded->kind != instance::Connection::Kind::Forwarded) {
            state.SkipWithError("the launch was not forwarded");
            break;
        }
        state.PauseTiming();
        sandbox.drain();
        state.ResumeTiming();
    }
}
BENCHMARK(forward_one_launch)->Unit(::benchmark::kMicrosecond);

void shell_launch_hands_over(::benchmark::State& state) {
    Sandbox sandbox;
    std::string program = KIV_BINARY_DIR "/kiv";
    std::string file = (sandbox.root / "notes.txt").string();
    char* argv[] = {program.data(), file.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
    for (auto _ : state) {
        pid_t child = 0;
        int status = 0;
        if (::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ) != 0 ||
            ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("kiv did not hand its file over");
            break;
        }
        state.PauseTiming();
        sandbox.drain();
        state.ResumeTiming();
    }
    posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(shell_launch_hands_over)->Unit(::benchmark::kMillisecond);

} // namespace
