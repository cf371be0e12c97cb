// Runs a test program on the offscreen Qt platform with two output paths (a PNG frame and a JSON
// report) and reads both back; shared by the tests that check real frames in pixels.
#pragma once

#include "gui/qt/qt_testing.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kiv::testing {

// What a run left behind: its exit status (-1 when it did not exit in time), its report and
// its frame.
struct OffscreenRun {
    int status = -1;
    nlohmann::json report;
    gui::Image png;
};

// Starts `exe frame.png report.json args...` in `dir` without any display, waits up to a minute
// and reads the results.
inline OffscreenRun run_offscreen(const std::string& exe, const std::filesystem::path& dir,
                                  std::vector<std::string> args = {}) {
    OffscreenRun out;
    std::string png = (dir / "frame.png").string(), json = (dir / "report.json").string();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        if (v.starts_with("QT_QPA_PLATFORM=") || v.starts_with("QT_SCALE_FACTOR=") ||
            v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY="))
            continue;
        env.emplace_back(v);
    }
    env.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = exe;
    std::vector<char*> argv = {program.data(), png.data(), json.data()};
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        return out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int st = 0;
    for (;;) {
        if (waitpid(pid, &st, WNOHANG) == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            return out;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    out.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream in(json);
    if (in)
        out.report = nlohmann::json::parse(in, nullptr, false);
    if (auto img = gui::qt::testing::read_png(png))
        out.png = std::move(*img);
    return out;
}

} // namespace kiv::testing
