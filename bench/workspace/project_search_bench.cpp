// Project search over a real folder, run as the search view runs it: the project index walk,
// then searches of the index's list on a background thread while the caller waits.
//
//   bench_project_search ROOT PATTERN [--regex] [--case] [--word] [--runs N] [--typing]
//
// Prints the number of indexed files and the walk time, then for each run the match count (with
// "+" when capped), the file count and the search's wall time, and the median run. With --typing
// it then types the pattern a character at a time, one search per 60 ms pause as the view starts
// them, each new search cancelling the one before, and prints how long the final query's search
// took against the median of that search alone. Without arguments (as `make bench` runs it) it
// searches /usr/include for a literal and a regex.
#include "project/index.h"
#include "workspace/project_search/engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace ps = kiv::workspace::project_search;

// The search view's debounce: a search starts after this pause in typing.
constexpr std::chrono::milliseconds TYPING_PAUSE{60};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int usage() {
    std::fprintf(stderr, "usage: bench_project_search ROOT PATTERN [--regex] [--case] [--word] "
                         "[--runs N] [--typing]\n");
    return 2;
}

struct Options {
    std::filesystem::path root;
    std::string pattern;
    bool regex = false, match_case = false, whole_word = false, typing = false;
    int runs = 1;
};

using Files = std::shared_ptr<const std::vector<std::string>>;

// One search as the view starts it: on a thread of its own, with a cancellation flag.
std::future<ps::Results> start_search(const Options& o, const Files& files, std::string query,
                                      std::shared_ptr<std::atomic<bool>> cancel) {
    return std::async(std::launch::async, [&o, files, query = std::move(query), cancel] {
        return ps::search(o.root, *files, query, o.match_case, o.whole_word, o.regex, cancel.get());
    });
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Types the pattern: after each character a 60 ms pause, then that prefix's search starts and
// the one before is cancelled. The last search is timed from its start to its result.
double typed_search_ms(const Options& o, const Files& files) {
    std::shared_ptr<std::atomic<bool>> cancel;
    std::vector<std::future<ps::Results>> older;
    double last_ms = 0;
    for (std::size_t n = 1; n <= o.pattern.size(); ++n) {
        std::this_thread::sleep_for(TYPING_PAUSE);
        if (cancel)
            cancel->store(true);
        cancel = std::make_shared<std::atomic<bool>>(false);
        auto start = Clock::now();
        auto job = start_search(o, files, o.pattern.substr(0, n), cancel);
        if (n < o.pattern.size()) {
            older.push_back(std::move(job));
            continue;
        }
        job.get();
        last_ms = ms_since(start);
    }
    for (auto& job : older)
        job.get();
    return last_ms;
}

int run(const Options& o) {
    std::printf("%s %s%s%s%s\n", o.root.c_str(), o.pattern.c_str(), o.regex ? " --regex" : "",
                o.match_case ? " --case" : "", o.whole_word ? " --word" : "");
    auto walk_start = Clock::now();
    kiv::workspace::project::IndexWalk walk = kiv::workspace::project::build_index(o.root);
    const double walk_ms = ms_since(walk_start);
    Files files = std::make_shared<const std::vector<std::string>>(std::move(walk.files));
    std::printf("walk: %zu files%s in %.1f ms\n", files->size(), walk.truncated ? " (capped)" : "",
                walk_ms);

    std::vector<double> times;
    for (int run = 0; run < o.runs; ++run) {
        auto start = Clock::now();
        ps::Results results = start_search(o, files, o.pattern, nullptr).get();
        times.push_back(ms_since(start));
        if (results.error_message) {
            std::printf("error: %s\n", results.error_message->c_str());
            return 1;
        }
        std::printf("search: %zu%s matches in %llu files in %.1f ms\n", results.matches.size(),
                    results.truncated ? "+" : "",
                    static_cast<unsigned long long>(results.file_count), times.back());
    }
    const double alone = median(times);
    std::printf("search median: %.1f ms\n", alone);
    if (o.typing) {
        std::vector<double> typed;
        for (int run = 0; run < o.runs; ++run)
            typed.push_back(typed_search_ms(o, files));
        const double t = median(typed);
        std::printf("typing: final search median %.1f ms, alone %.1f ms, ratio %.2f\n", t, alone,
                    t / alone);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 1) {
        Options literal{"/usr/include", "static_assert"};
        literal.runs = 3;
        Options regex{"/usr/include", "\\bstatic_(assert|cast)\\s*[(<]"};
        regex.regex = true;
        regex.runs = 3;
        return run(literal) | run(regex);
    }
    if (argc < 3)
        return usage();
    Options o{argv[1], argv[2]};
    for (int i = 3; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--regex")
            o.regex = true;
        else if (arg == "--case")
            o.match_case = true;
        else if (arg == "--word")
            o.whole_word = true;
        else if (arg == "--typing")
            o.typing = true;
        else if (arg == "--runs" && i + 1 < argc)
            o.runs = std::max(1, std::atoi(argv[++i]));
        else
            return usage();
    }
    return run(o);
}
