// Diff parsing next to git producing the diff, and the isolated status of a large repository.
// Each repository is generated once per run in the temporary directory and removed at exit.
#include "git/diff.h"
#include "git/index_file.h"
#include "git/filters.h"
#include "git/private_dir.h"
#include "git/run.h"
#include "git/status.h"
#include "support/git_repo.h"
#include "sys/files.h"
#include "sys/process.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;
using namespace kiv;

using bench::isolate_git;
using bench::must_git;
using bench::write_text;

struct DiffRepo {
    sys::TempDir dir;
    fs::path root;
    std::string diff;
};

// About 50 MB of unified diff over a couple of thousand files.
DiffRepo& diff_repo() {
    static std::unique_ptr<DiffRepo> repo = [] {
        auto r =
            std::make_unique<DiffRepo>(DiffRepo{*sys::TempDir::create("kiv-bench-diff-"), {}, {}});
        isolate_git(r->dir.path());
        r->root = r->dir.path() / "repo";
        fs::create_directories(r->root);
        must_git(r->root, {"init", "-q"});
        constexpr int FILES = 2200, LINES = 400;
        auto line = [](int file, int i, bool changed) {
            std::string text = "    value_" + std::to_string(i) + " = compute(file_" +
                               std::to_string(file) + ", " + std::to_string(i * 7) + ");";
            if (changed)
                text.replace(text.find("compute"), 7, "evaluate");
            return text + "\n";
        };
        for (int f = 0; f < FILES; ++f) {
            fs::path dir = r->root / ("dir" + std::to_string(f % 50));
            fs::create_directories(dir);
            std::string text;
            for (int i = 0; i < LINES; ++i)
                text += line(f, i, false);
            write_text(dir / ("file" + std::to_string(f) + ".txt"), text);
        }
        must_git(r->root, {"add", "-A"});
        must_git(r->root, {"commit", "-q", "-m", "base"});
        for (int f = 0; f < FILES; ++f) {
            std::string text;
            for (int i = 0; i < LINES; ++i)
                text += line(f, i, i % 2 == 0);
            write_text(r->root / ("dir" + std::to_string(f % 50)) /
                           ("file" + std::to_string(f) + ".txt"),
                       text);
        }
        r->diff = *git::diff::run(r->root, "HEAD", std::nullopt, 3);
        return r;
    }();
    return *repo;
}

void BM_GitProducesDiff(benchmark::State& state) {
    DiffRepo& repo = diff_repo();
    for (auto _ : state) {
        auto text = git::diff::run(repo.root, "HEAD", std::nullopt, 3);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * repo.diff.size()));
    state.counters["diff_mb"] = static_cast<double>(repo.diff.size()) / (1 << 20);
}
BENCHMARK(BM_GitProducesDiff)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ParseUnified(benchmark::State& state) {
    DiffRepo& repo = diff_repo();
    std::size_t files = 0;
    for (auto _ : state) {
        auto parsed = git::diff::parse_unified(repo.diff);
        files = parsed.size();
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * repo.diff.size()));
    state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_ParseUnified)->Unit(benchmark::kMillisecond)->Iterations(3);

struct StatusRepo {
    sys::TempDir dir;
    fs::path root;
};

// A repository of `dirs` directories of `files` tracked files each (names ending in
// `extension`), with `attributes` as its .gitattributes when given; then `changed` of its
// directories get a changed and an untracked file.
std::unique_ptr<StatusRepo> make_status_repo(const char* prefix, int dirs, int files, int changed,
                                             const std::string& extension, const char* attributes) {
    auto r = std::make_unique<StatusRepo>(StatusRepo{*sys::TempDir::create(prefix), {}});
    isolate_git(r->dir.path());
    r->root = r->dir.path() / "repo";
    fs::create_directories(r->root);
    must_git(r->root, {"init", "-q"});
    if (attributes)
        write_text(r->root / ".gitattributes", attributes);
    for (int d = 0; d < dirs; ++d) {
        fs::path dir = r->root / ("d" + std::to_string(d));
        fs::create_directories(dir);
        for (int f = 0; f < files; ++f)
            write_text(dir / ("f" + std::to_string(f) + extension),
                       std::to_string(d * files + f) + "\n");
    }
    must_git(r->root, {"add", "-A"});
    must_git(r->root, {"commit", "-q", "-m", "base"});
    for (int i = 0; i < changed; ++i) {
        fs::path dir = r->root / ("d" + std::to_string(i * (dirs / changed)));
        write_text(dir / ("f0" + extension), "changed\n");
        write_text(dir / ("new" + extension), "untracked\n");
    }
    return r;
}

// 100,000 tracked files in 1,000 directories, a few of them changed and a few untracked.
StatusRepo& status_repo() {
    static std::unique_ptr<StatusRepo> repo =
        make_status_repo("kiv-bench-status-", 1000, 100, 100, "", nullptr);
    return *repo;
}

void BM_IsolatedStatus100k(benchmark::State& state) {
    StatusRepo& repo = status_repo();
    std::size_t entries = 0;
    for (auto _ : state) {
        auto raw = git::run_status(repo.root);
        if (!raw || !*raw) {
            state.SkipWithError("status failed");
            return;
        }
        entries = git::parse_status(**raw)->size();
    }
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_IsolatedStatus100k)->Unit(benchmark::kMillisecond)->Iterations(5);

// 10,000 tracked files in 100 directories, a .gitattributes without filters, a few changed and
// a few untracked files: the window's first status of a repository against git's own.
StatusRepo& status_repo_10k() {
    static std::unique_ptr<StatusRepo> repo = make_status_repo(
        "kiv-bench-status10k-", 100, 100, 20, ".txt", "*.png binary\n*.sh text eol=lf\n");
    return *repo;
}

// CPU time of this process and of the git processes it waited for: on a shared, loaded machine
// it varies far less than the wall time.
double cpu_ms_with_children() {
    auto ms = [](int who) {
        rusage usage{};
        getrusage(who, &usage);
        auto of = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
        return of(usage.ru_utime) + of(usage.ru_stime);
    };
    return ms(RUSAGE_SELF) + ms(RUSAGE_CHILDREN);
}

// How many git processes `work` starts: a wrapper first on PATH counts them.
template <typename F> double git_processes(const fs::path& scratch, F&& work) {
    fs::path bin = scratch / "counting-bin", log = scratch / "git-runs";
    fs::create_directories(bin);
    write_text(bin / "git", "#!/bin/sh\necho >>'" + log.string() + "'\nexec /usr/bin/git \"$@\"\n");
    fs::permissions(bin / "git", fs::perms::owner_all);
    fs::remove(log);
    std::string path = ::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    work();
    ::setenv("PATH", path.c_str(), 1);
    std::ifstream in(log);
    double runs = 0;
    for (std::string line; std::getline(in, line);)
        ++runs;
    return runs;
}

// The window's status with `prepare` run before each: its time, CPU, entries and git processes.
template <typename F> void window_status(benchmark::State& state, F&& prepare) {
    StatusRepo& repo = status_repo_10k();
    std::size_t entries = 0;
    auto once = [&] {
        prepare(repo.root);
        auto raw = git::run_status(repo.root);
        if (!raw || !*raw)
            return false;
        auto parsed = git::parse_status(**raw);
        if (!parsed)
            return false;
        entries = parsed->size();
        return true;
    };
    once();
    double cpu = cpu_ms_with_children();
    for (auto _ : state)
        if (!once()) {
            state.SkipWithError("status failed");
            return;
        }
    state.counters["cpu_ms"] =
        benchmark::Counter(cpu_ms_with_children() - cpu, benchmark::Counter::kAvgIterations);
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["git_processes"] = git_processes(repo.dir.path(), once);
}

// A status with nothing cached: the filter answer and the configuration listing read again.
void BM_WindowStatusCold10k(benchmark::State& state) {
    window_status(state, [](const fs::path& root) { git::invalidate_status_cache(root); });
}
BENCHMARK(BM_WindowStatusCold10k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

// The very first status of a repository in a process: its private git directory made too.
void BM_WindowStatusFirst10k(benchmark::State& state) {
    window_status(state, [](const fs::path& root) {
        git::invalidate_status_cache(root);
        git::drop_private_dirs();
    });
}
BENCHMARK(BM_WindowStatusFirst10k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

// A refresh's status of a repository that did not change: the filter answer and the
// configuration listing are known.
void BM_WindowStatusWarm10k(benchmark::State& state) {
    window_status(state, [](const fs::path&) {});
}
BENCHMARK(BM_WindowStatusWarm10k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

void BM_GitStatus10k(benchmark::State& state) {
    StatusRepo& repo = status_repo_10k();
    double cpu = cpu_ms_with_children();
    for (auto _ : state) {
        sys::Command cmd("git");
        cmd.cwd = repo.root;
        cmd.args = {"status", "--porcelain", "-z", "--untracked-files=all"};
        auto out = sys::run(cmd);
        if (!out || !out->status.success()) {
            state.SkipWithError("git status failed");
            return;
        }
        benchmark::DoNotOptimize(out);
    }
    state.counters["cpu_ms"] =
        benchmark::Counter(cpu_ms_with_children() - cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GitStatus10k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

// The tracked paths of the 10,000-file repository read from its index file, next to asking git.
void BM_IndexFilePaths10k(benchmark::State& state) {
    StatusRepo& repo = status_repo_10k();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto paths = git::index_file_paths(repo.root / ".git" / "index");
        if (!paths) {
            state.SkipWithError("index not read");
            return;
        }
        bytes = paths->size();
    }
    state.counters["listed_kb"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_IndexFilePaths10k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LsFiles10k(benchmark::State& state) {
    StatusRepo& repo = status_repo_10k();
    for (auto _ : state) {
        auto out = git::run_read(repo.root, {"ls-files", "-z"});
        if (!out) {
            state.SkipWithError("ls-files failed");
            return;
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_LsFiles10k)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
