// Generating the repositories that benchmarks measure: git runs that must succeed, plain file
// writes and a git configuration of the machine kept out of the figures.
#pragma once

#include "sys/process.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kiv::bench {

// Runs git in `dir` with a fixed identity; aborts the benchmark when it fails.
inline void must_git(const std::filesystem::path& dir, std::vector<std::string> args) {
    sys::Command cmd("git");
    cmd.cwd = dir;
    cmd.args = {"-c", "user.name=Bench",     "-c", "user.email=bench@example.invalid",
                "-c", "commit.gpgsign=false"};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    auto out = sys::run(cmd);
    if (!out || !out->status.success()) {
        std::fprintf(stderr, "git %s failed: %s\n", args.front().c_str(),
                     out ? out->stderr_bytes.c_str() : out.error().message().c_str());
        std::abort();
    }
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Machine configuration must not change what is measured: empty global and system files in
// `dir` for every git this process starts.
inline void isolate_git(const std::filesystem::path& dir) {
    write_text(dir / "empty.gitconfig", "");
    ::setenv("GIT_CONFIG_GLOBAL", (dir / "empty.gitconfig").c_str(), 1);
    ::setenv("GIT_CONFIG_SYSTEM", (dir / "empty.gitconfig").c_str(), 1);
}

} // namespace kiv::bench
