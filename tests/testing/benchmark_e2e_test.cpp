// Runs the release benchmark of the real executable offscreen on a small fixture and reads what
// it reports: the exit status, standard output and error, and the report file.
#include "support/process.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::Env;
using testing::Outcome;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Gives each test its own scratch folder. The constructor lays out a config and a source file that
// the benchmark accepts, env() builds the variables, run() launches kiv, and leftovers() shows
// which report files stayed behind.
class Benchmark : public ::testing::Test {
protected:
    Benchmark() : isolated(testing::isolated_env(scratch.path())) {
        // Keeps LeakSanitizer, in a build that has it, from failing the process over leaks in
        // fontconfig. env() passes the file on through LSAN_OPTIONS.
        write_text(scratch / "lsan.supp", "leak:libfontconfig.so\n");
        // The benchmark refuses to run with hot exit on, and it refuses a fixture that does not
        // start with a comment, so both conditions are met here. The last test reverses this
        // setting.
        write_text(scratch / "config" / "config.toml", "hot-exit = false\n");
        std::string source = "// a fixture\n";
        for (int i = 0; i < 400; ++i)
            source += "fn item_" + std::to_string(i) + "() -> u32 { " + std::to_string(i) + " }\n";
        write_text(fixture, source);
    }

    Env env(const Env& more = {}) const {
        Env e = isolated;
        // insert leaves keys that are already there, while the loop below assigns, so a value in
        // more wins over these: a case passing 5x replaces the +3. The plus sign is accepted and
        // gives three samples.
        e.insert({
            {"KIV_BENCHMARK_OUTPUT", report.string()},
            {"KIV_BENCHMARK_SAMPLES", "+3"},
            {"KIV_BENCHMARK_IDLE_MS", "1"},
            {"LSAN_OPTIONS", "suppressions=" + (scratch / "lsan.supp").string()},
        });
        for (const auto& [k, v] : more)
            e[k] = v;
        return e;
    }

    Outcome run(const Env& e, const std::vector<std::string>& args) {
        testing::Command command;
        command.program = KIV_BINARY_DIR "/kiv";
        command.args = args;
        command.env = e;
        command.cwd = scratch / "work";
        command.out = scratch / "stdout";
        command.err = scratch / "stderr";
        return testing::run_bounded(command, std::chrono::seconds(90));
    }

    // No report, and no temporary of one, anywhere beside where it would go.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        // Looks at the top of the scratch folder and matches part of the name, so a temporary that
        // keeps report in its name is caught too. The output files there are called stdout and
        // stderr and do not match. Directory order is unspecified, so the tests compare against
        // one name at most.
        for (const auto& entry : fs::directory_iterator(scratch.path()))
            if (entry.path().filename().string().find("report") != std::string::npos)
                names.push_back(entry.path().filename().string());
        return names;
    }

    // Has to stay first: members are built in this order, and the initialisers of the other three
    // use its path.
    TempDir scratch;
    Env isolated;
    fs::path report = scratch / "report.json";
    fs::path fixture = scratch / "work" / "fixture.rs";
};

TEST_F(Benchmark, a_run_types_scrolls_and_writes_every_key_of_its_report) {
    auto outcome = run(env(), {fixture.string()});
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "KIV_BENCHMARK_FIRST_PAINT\n");

    auto text = read_text(report);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // The ordered type keeps the keys as they stand in the text. The plain type sorts them, which
    // would break both the byte-for-byte comparison with a two-space dump and the check of the key
    // order.
    auto r = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(text, r.dump(2) + "\n");
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"schema_version",
                                              "version",
                                              "release_build",
                                              "idle_ms",
                                              "post_paint_delay_ms",
                                              "warmup_keystrokes",
                                              "file_bytes",
                                              "file_lines",
                                              "requested_font_family",
                                              "font_family",
                                              "font_size",
                                              "window_width",
                                              "window_height",
                                              "scale_factor",
                                              "main_to_editor_paint_ms",
                                              "file_open_to_editor_paint_ms",
                                              "first_input_to_paint_ms",
                                              "after_idle_input_to_paint_ms",
                                              "steady_input_to_paint_ms",
                                              "scroll_input_to_paint_ms",
                                              "verified"}));
    EXPECT_EQ(r["schema_version"], 1);
    EXPECT_EQ(r["version"], "0.12");
    EXPECT_EQ(r["idle_ms"], 1);
    EXPECT_EQ(r["post_paint_delay_ms"], 50);
    EXPECT_EQ(r["warmup_keystrokes"], 10);
    EXPECT_EQ(r["file_bytes"], fs::file_size(fixture));
    // One comment line plus 400 functions makes 401; the final newline starts no further line.
    EXPECT_EQ(r["file_lines"], 401);
    EXPECT_EQ(r["requested_font_family"], "DejaVu Sans Mono");
    EXPECT_TRUE(r["font_family"].is_string() && !r["font_family"].get<std::string>().empty());
    // Three typing samples were requested through the environment, and scrolling records twice as
    // many, hence six.
    EXPECT_EQ(r["steady_input_to_paint_ms"].size(), 3u);
    EXPECT_EQ(r["scroll_input_to_paint_ms"].size(), 6u);
    for (const char* key : {"main_to_editor_paint_ms", "file_open_to_editor_paint_ms",
                            "first_input_to_paint_ms", "after_idle_input_to_paint_ms"})
        EXPECT_TRUE(r[key].is_number() && r[key].get<double>() >= 0) << key;
    EXPECT_EQ(r["verified"], true);
    // The report is the single match in the folder, so a successful run leaves no temporary beside
    // it.
    EXPECT_EQ(leftovers(), std::vector<std::string>{"report.json"});
}

// A file of one line past the long-line limit fits the window: paging down cannot scroll it, so
// the run scrolls along the line instead.
TEST_F(Benchmark, a_file_of_one_long_line_is_scrolled_sideways) {
    std::string line = "// ";
    // An object takes 18 characters plus its number, with a comma between neighbours. With 14,890
    // digits, 3,999 commas and the three leading characters that makes 90,892, well over the
    // 64,000 asserted below.
    for (int i = 0; i < 4000; ++i)
        line += (i ? "," : "") + std::string("{\"id\":") + std::to_string(i) + ",\"ok\":false}";
    ASSERT_GT(line.size(), 64'000u);
    write_text(fixture, line + "\n");
    auto outcome = run(env(), {fixture.string()});
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    auto r = nlohmann::ordered_json::parse(read_text(report));
    EXPECT_EQ(r["file_lines"], 1);
    EXPECT_EQ(r["steady_input_to_paint_ms"].size(), 3u);
    EXPECT_EQ(r["scroll_input_to_paint_ms"].size(), 6u);
    EXPECT_EQ(r["verified"], true);
}

TEST_F(Benchmark, an_existing_report_is_never_overwritten) {
    write_text(report, "kept");
    auto outcome = run(env(), {fixture.string()});
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 1);
    // The report goes to its place by a rename that refuses an existing target. The message is
    // checked in two pieces, leaving out what stands between them.
    EXPECT_NE(outcome.err.find("benchmark failed: Could not rename "), std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("/report.json: File exists\n"), std::string::npos) << outcome.err;
    EXPECT_EQ(read_text(report), "kept");
    // The failed run leaves no temporary either, so the old report is the one match.
    EXPECT_EQ(leftovers(), std::vector<std::string>{"report.json"});
}

TEST_F(Benchmark, refusals_end_the_process_with_their_message_and_no_report) {
    write_text(scratch / "work" / "plain.rs", "fn main() {}\n");
    write_text(scratch / "work" / "short.rs", "//");
    // Two slashes alone are not enough of a comment, so that file gets the same message as the one
    // without a comment. The texts are compared as prefixes of stderr, so the one for 5x can stop
    // before the end of its line.
    struct Case {
        const char* what;
        Env more;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"a fixture without the leading comment",
         {},
         {(scratch / "work" / "plain.rs").string()},
         "benchmark fixture must start with a comment\n"},
        {"a fixture of two bytes",
         {},
         {(scratch / "work" / "short.rs").string()},
         "benchmark fixture must start with a comment\n"},
        {"no fixture", {}, {}, "benchmark requires exactly one fixture file\n"},
        {"letters after the samples",
         {{"KIV_BENCHMARK_SAMPLES", "5x"}},
         {fixture.string()},
         "invalid KIV_BENCHMARK_SAMPLES"},
        {"zero samples",
         {{"KIV_BENCHMARK_SAMPLES", "0"}},
         {fixture.string()},
         "benchmark samples must be between 1 and 1000\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto outcome = run(env(c.more), c.args);
        ASSERT_FALSE(outcome.timed_out) << outcome.err;
        EXPECT_EQ(outcome.status, 1);
        EXPECT_TRUE(outcome.err.starts_with(c.err)) << outcome.err;
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(Benchmark, hot_exit_on_fails_before_the_first_keystroke_and_still_quits) {
    // Replaces the constructor's config. This failure carries the "benchmark failed" prefix that
    // the refusals above lack, and the process must still quit by itself rather than sit in an
    // open window until the time limit.
    write_text(scratch / "config" / "config.toml", "hot-exit = true\n");
    auto outcome = run(env(), {fixture.string()});
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("benchmark failed: benchmark must disable hot exit\n"),
              std::string::npos)
        << outcome.err;
    EXPECT_TRUE(leftovers().empty());
}

} // namespace
} // namespace kiv
