// Project search over a real folder, run as the search view runs it: the project index walk,
// then one search of the index's list on a background thread while the caller waits.
//
//   bench_project_search ROOT PATTERN [--regex] [--case] [--word] [--runs N]
//
// Prints the number of indexed files and the walk time, then for each run the match count (with
// "+" when capped), the file count and the search's wall time, and the fastest run. Without
// arguments (as `make bench` runs it) it searches /usr/include for a literal and a regex.
#include "workspace/project/index.h"
#include "workspace/project_search/engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace ps = kiv::workspace::project_search;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int usage() {
    std::fprintf(
        stderr,
        "usage: bench_project_search ROOT PATTERN [--regex] [--case] [--word] [--runs N]\n");
    return 2;
}

int run(const std::filesystem::path& root, const std::string& pattern, bool regex, bool match_case,
        bool whole_word, int runs) {
    std::printf("%s %s%s%s%s\n", root.c_str(), pattern.c_str(), regex ? " --regex" : "",
                match_case ? " --case" : "", whole_word ? " --word" : "");
    auto walk_start = Clock::now();
    kiv::workspace::project::IndexWalk walk = kiv::workspace::project::build_index(root);
    const double walk_ms = ms_since(walk_start);
    auto files = std::make_shared<const std::vector<std::string>>(std::move(walk.files));
    std::printf("walk: %zu files%s in %.1f ms\n", files->size(), walk.truncated ? " (capped)" : "",
                walk_ms);

    double best = 0;
    for (int run = 0; run < runs; ++run) {
        auto start = Clock::now();
        // The view hands the search to a background thread and waits for its result.
        auto job = std::async(std::launch::async, [&] {
            return ps::search(root, *files, pattern, match_case, whole_word, regex);
        });
        ps::Results results = job.get();
        const double search_ms = ms_since(start);
        best = run == 0 ? search_ms : std::min(best, search_ms);
        if (results.error_message) {
            std::printf("error: %s\n", results.error_message->c_str());
            return 1;
        }
        std::printf("search: %zu%s matches in %llu files in %.1f ms\n", results.matches.size(),
                    results.truncated ? "+" : "",
                    static_cast<unsigned long long>(results.file_count), search_ms);
    }
    if (runs > 1)
        std::printf("search best: %.1f ms\n", best);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 1)
        return run("/usr/include", "static_assert", false, false, false, 3) |
               run("/usr/include", "\\bstatic_(assert|cast)\\s*[(<]", true, true, false, 3);
    if (argc < 3)
        return usage();
    bool regex = false, match_case = false, whole_word = false;
    int runs = 1;
    for (int i = 3; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--regex")
            regex = true;
        else if (arg == "--case")
            match_case = true;
        else if (arg == "--word")
            whole_word = true;
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            return usage();
    }
    return run(argv[1], argv[2], regex, match_case, whole_word, runs);
}
