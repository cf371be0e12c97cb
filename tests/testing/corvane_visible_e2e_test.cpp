// Runs `kiv --corvane-visible-tests` offscreen with isolated directories and reads what it
// reports: the exit status, standard error and the result file.
#include "support/process.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <thread>

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::Env;
using testing::Outcome;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

const std::string kStale = R"({"status": "passed", "highlights": 1})";

// A run of the embedded cases: 2,214 highlight cases with every 32nd of the 2,176 generated ones,
// and 11 newline cases; 29 expected tokens and 4 checks for each generated case.
constexpr std::size_t kHighlights = 2282, kNewlines = 11, kCases = kHighlights + kNewlines;

class CorvaneVisible : public ::testing::Test {
protected:
    CorvaneVisible() : isolated(testing::isolated_env(scratch.path())) {
        write_text(scratch / "lsan.supp", "leak:libfontconfig.so\n");
    }

    Env env(const Env& more = {}) const {
        Env e = isolated;
        e.insert({
            {"KIV_CORVANE_VISIBLE_RESULT", result.string()},
            {"KIV_CORVANE_VISIBLE_QUIT", ""},
            // In a sanitizer build: what the font library keeps until exit is not ours.
            {"LSAN_OPTIONS", "suppressions=" + (scratch / "lsan.supp").string()},
        });
        for (const auto& [k, v] : more)
            e[k] = v;
        return e;
    }

    // Runs the visible tests in the work folder; kills them after `limit`. A run paints every
    // embedded case, some 2,300 of them, which takes seconds in a release build and several
    // times as long under the sanitizers.
    Outcome run(const Env& e, std::chrono::seconds limit = std::chrono::seconds(240)) {
        testing::Command command;
        command.program = KIV_BINARY_DIR "/kiv";
        command.args = {"--corvane-visible-tests"};
        command.env = e;
        command.cwd = scratch / "work";
        command.err = scratch / "stderr";
        return testing::run_bounded(command, limit);
    }

    // A manifest file added to the embedded cases.
    std::string manifest(const std::string& json) {
        auto path = scratch / "cases.json";
        write_text(path, json);
        return path.string();
    }

    nlohmann::ordered_json record() const {
        auto text = read_text(result);
        EXPECT_FALSE(text.empty()) << "no result at " << result;
        if (text.empty())
            return {};
        EXPECT_NE(text.back(), '\n');
        return nlohmann::ordered_json::parse(text);
    }

    TempDir scratch;
    Env isolated;
    fs::path result = scratch / "result.json";
};

TEST_F(CorvaneVisible, every_case_paints_and_passes_and_replaces_a_stale_result) {
    write_text(result, kStale);
    write_text(scratch / "result.json.tmp", "left by a crashed run");
    auto outcome = run(env());
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;

    auto r = record();
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"status", "highlights", "token_checks", "newlines",
                                              "elapsed_ms"}));
    EXPECT_EQ(r["status"], "passed");
    EXPECT_EQ(r["highlights"], kHighlights);
    EXPECT_EQ(r["token_checks"], 301);
    EXPECT_EQ(r["newlines"], kNewlines);
    EXPECT_TRUE(r["elapsed_ms"].is_number_unsigned());
    EXPECT_FALSE(fs::exists(scratch / "result.json.tmp"));

    std::regex summary("Corvane visible: 2282 highlights, 301 token checks, 11 newlines; all "
                       "painted and passed in [0-9]+\\.[0-9]{2}s\n");
    EXPECT_TRUE(std::regex_search(outcome.err, summary)) << outcome.err;
    // Progress every 200 cases shown, among the highlight cases: in this run no check point
    // steps over one.
    std::string progress;
    for (std::size_t shown = 200; shown <= kHighlights; shown += 200)
        progress += "Corvane visible: " + std::to_string(shown) + "/" + std::to_string(kCases) +
                    " cases painted\n";
    std::regex line("Corvane visible: [0-9]+/[0-9]+ cases painted\n");
    std::string printed;
    for (std::sregex_iterator it(outcome.err.begin(), outcome.err.end(), line), end; it != end;
         ++it)
        printed += it->str();
    EXPECT_EQ(printed, progress);
    EXPECT_EQ(outcome.err.find("failed"), std::string::npos) << outcome.err;
}

TEST_F(CorvaneVisible, a_run_that_never_finishes_leaves_no_result_behind) {
    // Holding every case for a second, the run is still going when it is killed, once the
    // start step has run.
    write_text(result, kStale);
    testing::Command command;
    command.program = KIV_BINARY_DIR "/kiv";
    command.args = {"--corvane-visible-tests"};
    command.env = env({{"KIV_CORVANE_VISIBLE_HOLD_MS", "1000"}});
    command.cwd = scratch / "work";
    command.err = scratch / "stderr";
    pid_t child = testing::spawn(command);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fs::exists(result) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bool running = !testing::wait_for(child, std::chrono::milliseconds(500));
    testing::kill_and_reap(child);
    EXPECT_TRUE(running) << read_text(command.err);
    EXPECT_FALSE(fs::exists(result)) << read_text(result);
    EXPECT_FALSE(fs::exists(scratch / "result.json.tmp"));
}

TEST_F(CorvaneVisible, a_failing_case_ends_the_run_with_a_failed_record_and_status_1) {
    // Each case runs in a folder of its own ("{dir}" in its error), all at once: a run paints
    // every embedded case before the manifest's, which takes minutes under the sanitizers.
    struct Case {
        const char* what;
        std::string manifest; // none: a manifest path that does not exist
        std::string error;    // the whole error, or its start when `prefix`
        bool prefix = false;
    } cases[] = {
        {"a token with the wrong key",
         R"({"highlights": [{"name": "wrong key", "source": "x = 1\n", "tokens": [["x", "keyword"]]}]})",
         "wrong key: \"x\" at 0 expected keyword, got [HighlightSpan { range: 0..1, key: ", true},
        {"a token that is not there",
         R"({"highlights": [{"name": "absent", "source": "x = 1\n", "tokens": [["y", "variable"]]}]})",
         "absent: missing token \"y\""},
        {"a document with a syntax error",
         R"({"highlights": [{"name": "broken", "source": "def (\n"}]})", "broken: (program (ERROR",
         true},
        {"Return that indents differently",
         R"({"newlines": [{"name": "flat", "before": "if ready\u25ae", "after": "if ready\n\u25ae"}]})",
         "flat: expected \"if ready\\n\xe2\x96\xae\", got \"if ready\\n    \xe2\x96\xae\""},
        {"a newline case without the caret mark",
         R"({"newlines": [{"name": "no caret", "before": "if ready", "after": "x"}]})",
         "no caret: missing cursor"},
        {"an invalid manifest", R"({"highlights": [{"name": "a"}]})",
         "invalid Corvane cases at {dir}/cases.json: missing field `source`", true},
        {"a manifest that does not exist", "", "{dir}/missing.json: No such file or directory"},
    };
    struct Run {
        fs::path dir;
        Outcome outcome;
    };
    std::vector<Run> runs(std::size(cases));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Run& r = runs[i];
        r.dir = scratch / ("case-" + std::to_string(i));
        fs::create_directories(r.dir / "work");
        write_text(r.dir / "result.json", kStale);
        auto cases_file = r.dir / (cases[i].manifest.empty() ? "missing.json" : "cases.json");
        if (!cases[i].manifest.empty())
            write_text(cases_file, cases[i].manifest);
        testing::Command command;
        command.program = KIV_BINARY_DIR "/kiv";
        command.args = {"--corvane-visible-tests"};
        command.env = env({{"KIV_CORVANE_CASES", cases_file.string()},
                           {"KIV_CORVANE_VISIBLE_RESULT", (r.dir / "result.json").string()}});
        command.cwd = r.dir / "work";
        command.err = r.dir / "stderr";
        threads.emplace_back([&r, command] {
            r.outcome = testing::run_bounded(command, std::chrono::seconds(480));
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto& [dir, outcome] = runs[i];
        SCOPED_TRACE(c.what);
        std::string want = c.error;
        if (auto at = want.find("{dir}"); at != std::string::npos)
            want.replace(at, 5, dir.string());
        ASSERT_FALSE(outcome.timed_out) << outcome.err;
        EXPECT_EQ(outcome.status, 1) << outcome.err;
        auto text = read_text(dir / "result.json");
        ASSERT_FALSE(text.empty()) << "no result in " << dir;
        auto r = nlohmann::ordered_json::parse(text);
        EXPECT_EQ(r.size(), 2u) << r.dump();
        EXPECT_EQ(r["status"], "failed");
        std::string error = r["error"].is_string() ? r["error"].get<std::string>() : "";
        if (c.prefix)
            EXPECT_EQ(error.substr(0, want.size()), want);
        else
            EXPECT_EQ(error, want);
        EXPECT_NE(outcome.err.find("Corvane visible tests failed: " + error + "\n"),
                  std::string::npos)
            << outcome.err;
        EXPECT_EQ(outcome.err.find("all painted and passed"), std::string::npos) << outcome.err;
    }
}

TEST_F(CorvaneVisible, a_result_that_cannot_be_written_gives_status_1) {
    // The cases pass; only the record is lost.
    result = scratch / "missing" / "result.json";
    auto lost = run(env());
    ASSERT_FALSE(lost.timed_out) << lost.err;
    EXPECT_EQ(lost.status, 1) << lost.err;
    EXPECT_NE(lost.err.find("all painted and passed"), std::string::npos) << lost.err;
    EXPECT_NE(lost.err.find("could not write visible test result: " +
                            (scratch / "missing" / "result.json.tmp").string() +
                            ": No such file or directory\n"),
              std::string::npos)
        << lost.err;

    // A directory where the result should go is never removed.
    result = scratch / "taken.json";
    fs::create_directories(result / "inside");
    auto taken = run(env());
    ASSERT_FALSE(taken.timed_out) << taken.err;
    EXPECT_EQ(taken.status, 1) << taken.err;
    EXPECT_NE(
        taken.err.find("Corvane visible tests failed: could not remove the previous result: " +
                       result.string()),
        std::string::npos)
        << taken.err;
    EXPECT_TRUE(fs::is_directory(result / "inside"));
}

TEST_F(CorvaneVisible, the_hold_is_honoured_and_the_other_modes_stay_off) {
    // A hold at the limit is accepted; this run fails before its first case, so it never waits.
    auto limit = run(env({{"KIV_CORVANE_VISIBLE_HOLD_MS", "1000"},
                          {"KIV_CORVANE_CASES", (scratch / "missing.json").string()}}));
    ASSERT_FALSE(limit.timed_out) << limit.err;
    EXPECT_EQ(limit.status, 1) << limit.err;
    EXPECT_EQ(record()["status"], "failed");

    // "+5" holds every case 5 ms; an autotest that would quit at once and a benchmark are
    // neither started nor checked.
    auto held = run(env({{"KIV_CORVANE_VISIBLE_HOLD_MS", "+5"},
                         {"KIV_AUTOTEST", "quit"},
                         {"KIV_BENCHMARK_OUTPUT", (scratch / "bench.json").string()}}));
    ASSERT_FALSE(held.timed_out) << held.err;
    EXPECT_EQ(held.status, 0) << held.err;
    auto r = record();
    EXPECT_EQ(r["status"], "passed");
    EXPECT_GE(r["elapsed_ms"].get<std::uint64_t>(), 5 * (kCases - 1));
    EXPECT_FALSE(fs::exists(scratch / "bench.json"));
}

} // namespace
} // namespace kiv
