// The project index walk as a window runs it: build_index over each ROOT given, sequentially,
// several times; prints the file count and the wall time (best and median of the runs).
//   bench_project_index [--runs N] ROOT [ROOT...]
#include "project/index.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    int runs = 5;
    std::vector<std::string> roots;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            roots.push_back(arg);
    }
    if (roots.empty()) {
        std::fprintf(stderr, "usage: bench_project_index [--runs N] ROOT [ROOT...]\n");
        return 2;
    }
    std::vector<double> times;
    std::size_t files = 0;
    bool truncated = false;
    for (int run = 0; run < runs; ++run) {
        files = 0;
        truncated = false;
        auto start = std::chrono::steady_clock::now();
        for (const std::string& root : roots) {
            auto index = kiv::workspace::project::build_index(root);
            files += index.files.size();
            truncated = truncated || index.truncated;
        }
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    std::printf("files %zu%s\nwall best %.1f ms, median %.1f ms (%d runs)\n", files,
                truncated ? " (truncated)" : "", times.front(), times[times.size() / 2], runs);
    return 0;
}
