// Runs diagnostics workloads of the real executable offscreen on small fixtures and reads the
// report, the trace file beside it, and the exit status.
#include "support/git_repo.h"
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

// Builds a Rust file of 1 + 4 * functions + extra_lines lines: the heading, four lines per
// function with its blank one, then comment lines. source(60) gives 241 lines. The bodies call
// wrapping_mul; a later test shows the edits workload failing on a file whose bodies are x + 1.
std::string source(int functions, int extra_lines = 0) {
    std::string out = "// diagnostics fixture\n";
    for (int i = 0; i < functions; ++i)
        out += "pub fn item_" + std::to_string(i) + "(x: u64) -> u64 {\n    x.wrapping_mul(" +
               std::to_string(i) + ")\n}\n\n";
    for (int i = 0; i < extra_lines; ++i)
        out += "// line " + std::to_string(i) + "\n";
    return out;
}

// Gives each test a scratch folder for config, workload, fixture, report and stderr, and starts
// the real executable there. A test calls configure, writes a job with workload and hands its path
// to run. The runs of one test share a report path, so the report must be removed before a run
// that is to write a new one.
class Diagnostics : public ::testing::Test {
protected:
    Diagnostics() : isolated(testing::isolated_env(scratch.path())) {
        // Under LeakSanitizer a leak found at exit changes the exit status, which the tests check,
        // so leaks in libfontconfig are suppressed. run passes this file on through LSAN_OPTIONS.
        write_text(scratch / "lsan.supp", "leak:libfontconfig.so\n");
        write_text(fixture, source(60));
    }

    // Replaces the whole file, so no setting carries over from an earlier case.
    void configure(const std::string& toml) {
        write_text(scratch / "config" / "config.toml", toml);
    }

    // Writes the job as JSON and returns its path for run. The file is named after the kind, so a
    // second job of the same kind in one test replaces the first.
    fs::path workload(const std::string& kind, int samples, const fs::path& file,
                      const std::optional<fs::path>& secondary = std::nullopt) {
        nlohmann::ordered_json w{{"schema_version", 1},
                                 {"id", kind},
                                 {"kind", kind},
                                 {"fixture", file.string()},
                                 {"samples", samples}};
        // Without a secondary the key is left out altogether; the report still lists it, as null.
        if (secondary)
            w["secondary"] = secondary->string();
        auto path = scratch / (kind + ".workload.json");
        write_text(path, w.dump());
        return path;
    }

    Outcome run(const fs::path& workload_path, const std::vector<std::string>& args) {
        // A copy, so what is set for this run does not stay in the shared environment.
        Env e = isolated;
        e["KIV_DIAGNOSTICS_OUTPUT"] = report.string();
        e["KIV_DIAGNOSTICS_WORKLOAD"] = workload_path.string();
        e["LSAN_OPTIONS"] = "suppressions=" + (scratch / "lsan.supp").string();
        testing::Command command;
        command.program = KIV_BINARY_DIR "/kiv";
        command.args = args;
        command.env = e;
        command.cwd = scratch / "work";
        command.err = scratch / "stderr";
        // A run that hangs comes back as timed_out after 120 seconds, so callers look at that
        // before the status or the report.
        return testing::run_bounded(command, std::chrono::seconds(120));
    }

    // scratch has to stay first: members are initialised in declaration order, and isolated,
    // report and fixture are built from its path.
    TempDir scratch;
    Env isolated;
    fs::path report = scratch / "run.json";
    fs::path fixture = scratch / "work" / "fixture.rs";
};

// ordered_json keeps keys in file order where plain json would sort them, so comparing this list
// checks the order of the keys as well as their names.
std::vector<std::string> keys_of(const nlohmann::ordered_json& j) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items())
        keys.push_back(k);
    return keys;
}

TEST_F(Diagnostics, workloads_run_to_a_verified_report_with_their_samples) {
    const fs::path work = scratch / "work";
    // The first line is 603 characters long, to give soft wrap something to break.
    write_text(work / "long.rs", "// " + std::string(600, 'x') + "\n" + source(20));
    // Deep enough that Page Down from line 10000 still has a page below it.
    write_text(work / "deep.rs", source(20, 10200));
    // The secondary's diff gutter needs a repository around the project.
    write_text(work / "secondary.rs", source(3000));
    // Comes after the last write, so the commit takes in every fixture.
    test::init_repo(work);
    test::commit_all(work, "fixtures");
    // operations is the expected list of sample names and need not be `samples` long. For edits, 4
    // samples give 7 names: open, then code, newline, a paste step that adds paste-undo-redo, undo
    // and redo, and code again as the cycle restarts. existing-window asks for 5 and expects one
    // open, and the two launch kinds expect none.
    struct Case {
        std::string kind;
        int samples;
        fs::path file;
        std::string config;
        std::vector<std::string> args;
        std::vector<std::string> operations;
        std::optional<fs::path> secondary = std::nullopt;
    } cases[] = {
        {"deep-scroll",
         1,
         work / "deep.rs",
         "hot-exit = false\n",
         {(work / "deep.rs").string()},
         {"open", "deep-page-down"}},
        {"load-during-input",
         2,
         fixture,
         "hot-exit = true\n",
         {work.string(), fixture.string()},
         {"open", "burst", "burst", "activate-loaded-secondary"},
         work / "secondary.rs"},
        {"edits",
         4,
         fixture,
         "hot-exit = false\n",
         {fixture.string()},
         {"open", "code", "newline", "paste-undo-redo", "undo", "redo", "code"}},
        {"parse-burst",
         2,
         fixture,
         "hot-exit = false\n",
         {fixture.string()},
         {"open", "burst", "burst"}},
        {"existing-window", 5, fixture, "hot-exit = false\n", {}, {"open"}},
        {"wrapped-lines",
         1,
         scratch / "work" / "long.rs",
         "hot-exit = false\nsoft-wrap = true\n",
         {(scratch / "work" / "long.rs").string()},
         {"open", "code"}},
        {"empty-launch", 1, fixture, "hot-exit = false\n", {}, {}},
        {"project-launch", 1, fixture, "hot-exit = false\n", {(scratch / "work").string()}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // A report already in place makes the run fail, as the next test shows, so each case
        // starts without one.
        fs::remove(report);
        fs::remove(scratch / "run.trace.json");
        // A hot-exit run leaves its unsaved edits to be restored by the next launch.
        fs::remove_all(scratch / "recovery");
        fs::create_directories(scratch / "recovery");
        configure(c.config);
        auto outcome = run(workload(c.kind, c.samples, c.file, c.secondary), c.args);
        ASSERT_FALSE(outcome.timed_out) << outcome.err;
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        auto text = read_text(report);
        ASSERT_FALSE(text.empty()) << outcome.err;
        auto r = nlohmann::ordered_json::parse(text);
        // Parsing and printing again must give the same bytes, which pins the two-space indent and
        // the final newline.
        EXPECT_EQ(text, r.dump(2) + "\n");
        EXPECT_EQ(keys_of(r),
                  (std::vector<std::string>{"schema_version", "kind", "workload", "release_build",
                                            "verified", "conditions", "main_to_workspace_paint_ms",
                                            "samples", "load_pending_inputs", "peak_rss_bytes",
                                            "trace", "dropped_paints"}));
        EXPECT_EQ(r["kind"], "engineering-diagnostic");
        EXPECT_EQ(r["verified"], true);
        EXPECT_EQ(r["workload"]["kind"], c.kind);
        if (c.secondary)
            EXPECT_EQ(r["workload"]["secondary"], c.secondary->string());
        else
            EXPECT_EQ(r["workload"]["secondary"], nullptr);
        EXPECT_EQ(keys_of(r["conditions"]),
                  (std::vector<std::string>{"window_width", "window_height", "scale_factor",
                                            "requested_font_family", "font_family", "font_size",
                                            "soft_wrap", "hot_exit"}));
        std::vector<std::string> operations;
        for (const auto& s : r["samples"]) {
            operations.push_back(s["operation"]);
            // Twelve fields in every sample, whatever its operation.
            EXPECT_EQ(keys_of(s).size(), 12u);
        }
        EXPECT_EQ(operations, c.operations);
        // 1 << 20 is 1048576. A figure given in kibibytes would fail here for a process of up to 1
        // GiB.
        EXPECT_GT(r["peak_rss_bytes"].get<std::uint64_t>(), 1u << 20);
        EXPECT_EQ(r["dropped_paints"], 0);
        // The trace takes the report's name with .trace.json for .json. parse throws on empty or
        // broken text, which fails the test.
        auto trace = nlohmann::json::parse(read_text(scratch / "run.trace.json"));
        EXPECT_TRUE(trace["events"].is_array());
    }
}

TEST_F(Diagnostics, a_failing_run_reports_why_and_an_existing_report_is_never_overwritten) {
    // Soft wrap off for a wrapped-lines workload: the run fails at once.
    configure("hot-exit = false\n");
    auto failed = run(workload("wrapped-lines", 1, fixture), {fixture.string()});
    ASSERT_FALSE(failed.timed_out) << failed.err;
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("diagnostics failed: wrong wrapping condition\n"), std::string::npos)
        << failed.err;
    auto r = nlohmann::ordered_json::parse(read_text(report));
    // A failure report has just these keys and none of the measurements.
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"verified", "error", "trace"}));
    EXPECT_EQ(r["verified"], false);
    EXPECT_EQ(r["error"], "wrong wrapping condition");

    // A run that would succeed finds the failure report in its place and leaves it alone.
    std::string kept = read_text(report);
    // Uses the same report path as the failed run and the same configuration, which suits edits.
    auto again = run(workload("edits", 1, fixture), {fixture.string()});
    ASSERT_FALSE(again.timed_out) << again.err;
    EXPECT_EQ(again.status, 1);
    // This is the system's text for EEXIST, so the run failed on the file in its way and not in
    // the workload.
    EXPECT_NE(again.err.find("File exists\n"), std::string::npos) << again.err;
    EXPECT_EQ(read_text(report), kept);
    // Looks at the top of scratch, where the report goes, for a temporary file left behind by
    // either run.
    for (const auto& entry : fs::directory_iterator(scratch.path()))
        EXPECT_EQ(entry.path().extension() == ".tmp", false) << entry.path();
}

// A failure inside a measured step ends the run with the failure report, every time: once an
// edit finds no arithmetic to type into, once Page Down runs off the end of a short file.
TEST_F(Diagnostics, a_failure_inside_a_measured_step_is_reported) {
    std::string plain = "// no arithmetic\n";
    for (int i = 0; i < 60; ++i)
        plain += "pub fn item_" + std::to_string(i) + "(x: u64) -> u64 {\n    x + 1\n}\n\n";
    std::string short_file;
    for (int line = 0; line < 2001; ++line)
        short_file += line % 4 == 0 ? "pub fn f() -> u64 { 2u64.wrapping_mul(3) }\n" : "// ...\n";
    struct Case {
        const char* kind;
        std::string text;
        const char* error; // empty: any failure the step gives
    };
    const Case cases[] = {
        {"edits", plain, "fixture has no arithmetic"},
        {"deep-scroll", short_file, ""},
    };
    configure("hot-exit = false\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The previous case left its failure report here, and with it in place the next run could
        // not write its own.
        fs::remove(report);
        fs::remove(scratch / "run.trace.json");
        fs::path file = scratch / "work" / (std::string(c.kind) + ".rs");
        write_text(file, c.text);
        auto failed = run(workload(c.kind, 3, file), {file.string()});
        ASSERT_FALSE(failed.timed_out) << failed.err;
        EXPECT_EQ(failed.status, 1) << failed.err;
        // The false turns exceptions off: empty or broken text gives a discarded value, so the
        // assertion below can still print stderr.
        auto r = nlohmann::ordered_json::parse(read_text(report), nullptr, false);
        ASSERT_FALSE(r.is_discarded()) << "no failure report; " << failed.err;
        EXPECT_EQ(keys_of(r), (std::vector<std::string>{"verified", "error", "trace"}));
        EXPECT_EQ(r["verified"], false);
        // Turning anything but a JSON string into std::string would throw, so the type is checked
        // first.
        ASSERT_TRUE(r["error"].is_string());
        const std::string error = r["error"];
        // An empty C string starts with its terminator, so deep-scroll skips this comparison.
        if (*c.error) {
            EXPECT_EQ(error, c.error);
        }
        // Whatever text the report gives has to be on stderr word for word; for deep-scroll this
        // is the check on the message.
        EXPECT_NE(failed.err.find("diagnostics failed: " + error + "\n"), std::string::npos)
            << failed.err;
    }
}

} // namespace
} // namespace kiv
