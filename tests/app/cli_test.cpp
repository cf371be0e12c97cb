// Runs the real kiv executable with chosen arguments and environment.
#include "support/process.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <span>
#include <thread>

#include <sys/stat.h>

namespace kiv {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

using Env = testing::Env;

// One finished run: the value `wait_exit` returned, and both streams as text. The text is copied
// out of the files, so it stays comparable after a later run in the same test overwrites them.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// A sandbox: private runtime, home and scratch directories for one run.
class Cli : public ::testing::Test {
protected:
    Cli() {
        ::chmod(scratch.path().c_str(), 0700);
        // Only these three folders exist from the start. `isolated_env` merely names `config` and
        // `recovery`, so a test can create them, leave them out, or put a plain file in their
        // place to provoke a failure.
        std::filesystem::create_directories(scratch / "home");
        std::filesystem::create_directories(scratch / "runtime");
        std::filesystem::create_directories(scratch / "cwd");
        ::chmod((scratch / "runtime").c_str(), 0700);
    }

    // Leaves out KIV_CONFIG_DIR and XDG_CONFIG_HOME, so the default folder applies and the help
    // text equals `kUsage` without any replacement.
    Env base_env() const {
        return {{"PATH", "/usr/bin:/bin"},
                {"HOME", (scratch / "home").string()},
                {"XDG_RUNTIME_DIR", (scratch / "runtime").string()}};
    }

    // With isolated configuration and recovery directories, as the test modes want.
    Env isolated_env() const {
        Env env = base_env();
        env["KIV_CONFIG_DIR"] = (scratch / "config").string();
        env["KIV_RECOVERY_DIR"] = (scratch / "recovery").string();
        return env;
    }

    // Starts the program and blocks until it has ended. A test that must act on a living process,
    // such as the SIGTERM one, has to spawn it by itself.
    Outcome run(const std::vector<std::string>& args, const Env& env) const {
        testing::Command command;
        command.program = KIV_BINARY_DIR "/kiv";
        command.args = args;
        command.env = env;
        // The working directory is kept apart from the two output files, which lie one level up.
        // That lets a test demand that it is still empty after a run.
        command.cwd = scratch / "cwd";
        command.out = scratch / "stdout";
        command.err = scratch / "stderr";
        // The output files are read only after the exit; read earlier, they could hold just part
        // of the text.
        int status = testing::wait_exit(testing::spawn(command));
        return {status, read_text(command.out), read_text(command.err)};
    }

    // googletest builds a new fixture object for each test, so nothing carries over between tests.
    // Several runs within one test do share this directory, along with whatever the earlier ones
    // wrote.
    TempDir scratch;
};

// The help text byte for byte, also expected after the message for an unknown option. A change of
// wording in the program has to be repeated here. "~/.config/kiv" must stay in it, because the
// configuration folder test replaces its first occurrence.
const std::string kUsage =
    "kiv [paths...]\n"
    "\n"
    "  A directory opens as the project and files open as tabs. Without paths the\n"
    "  window starts with no folder. Reuses a running Kiv and returns to the shell.\n"
    "\n"
    "  --foreground                  keep the editor attached to the terminal\n"
    "  --init-config                 write ~/.config/kiv/config.toml with documented defaults\n"
    "  --corvane-visible-tests   show native Corvane cases in an isolated window\n"
    "  --version                     print the version\n";

TEST_F(Cli, help_wins_over_version) {
    // Help wins wherever it stands: after -V, and even after --version and a path.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"-V", "--help"}, {"--version", "a", "-h"}}) {
        auto outcome = run(args, base_env());
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, kUsage);
        EXPECT_EQ(outcome.err, "");
    }
    // The path "x" in front shows that the version option need not come first.
    for (const char* flag : {"-V", "--version"}) {
        auto outcome = run({"x", flag}, base_env());
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, "Kiv 0.12\n");
    }
}

TEST_F(Cli, help_names_the_configuration_folder_that_init_config_writes_to) {
    const std::string home = (scratch / "home").string();
    // `folder` is the spelling expected in the help. KIV_CONFIG_DIR is the folder itself, while
    // XDG_CONFIG_HOME gets "kiv" added below it. The last two rows arrive at the default folder
    // under HOME and are printed with "~"; the first of them ends in a slash, which must not show
    // up doubled.
    const struct {
        const char* variable;
        std::string value;
        std::string folder;
    } cases[] = {
        {"KIV_CONFIG_DIR", (scratch / "cfg").string(), (scratch / "cfg").string()},
        {"XDG_CONFIG_HOME", (scratch / "xdg").string(), (scratch / "xdg/kiv").string()},
        {"XDG_CONFIG_HOME", home + "/.config/", "~/.config/kiv"},
        {"KIV_CONFIG_DIR", home + "/.config/kiv", "~/.config/kiv"},
    };
    for (const auto& c : cases) {
        Env env = base_env();
        env[c.variable] = c.value;
        std::string expected = kUsage;
        // 13 is the length of "~/.config/kiv". If the usage ever lost that text, `find` would
        // return npos and `replace` would throw, so the test cannot pass unnoticed.
        expected.replace(expected.find("~/.config/kiv"), 13, c.folder);
        auto outcome = run({"--help"}, env);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, expected) << c.variable << "=" << c.value;
    }
}

TEST_F(Cli, init_config_writes_the_template_once_and_prints_its_path) {
    Env env = base_env();
    env["KIV_CONFIG_DIR"] = (scratch / "cfg").string();
    auto first = run({"--init-config"}, env);
    EXPECT_EQ(first.status, 0) << first.err;
    auto file = scratch / "cfg/config.toml";
    EXPECT_EQ(first.out, file.string() + "\n");
    std::string written = read_text(file);
    // The template is 2377 bytes of fixed text plus the configuration folder's path, whose length
    // varies with the scratch directory: a path of 20 characters gives 2397. An edit of the
    // template's wording changes the constant.
    EXPECT_EQ(written.size(), 2377u + (scratch / "cfg").string().size());

    // A second call is no error: it prints the same path, ends with 0 and leaves the content of
    // the existing file as it was.
    auto second = run({"--init-config"}, env);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(read_text(file), written);

    // With KIV_CONFIG_DIR gone, XDG_CONFIG_HOME decides, and the file lands in its "kiv"
    // subfolder.
    env.erase("KIV_CONFIG_DIR");
    env["XDG_CONFIG_HOME"] = (scratch / "xdg").string();
    auto xdg = run({"--init-config"}, env);
    EXPECT_EQ(xdg.out, (scratch / "xdg/kiv/config.toml").string() + "\n");
}

TEST_F(Cli, init_config_reports_what_stopped_it) {
    // A plain file where a parent folder is needed makes creating the directory fail for every
    // user. Removed permissions would not do that for root.
    write_text(scratch / "blocker", "");
    Env env = base_env();
    env["KIV_CONFIG_DIR"] = (scratch / "blocker/cfg").string();
    auto outcome = run({"--init-config"}, env);
    EXPECT_EQ(outcome.status, 1);
    // Just the start is compared, as the rest is the reason for the failure, whose wording is not
    // fixed here.
    EXPECT_TRUE(outcome.err.starts_with("could not create config: ")) << outcome.err;
    EXPECT_EQ(outcome.out, "");
}

TEST_F(Cli, an_empty_config_variable_writes_nothing_below_the_working_directory) {
    Env env = base_env();
    // Set but empty differs from unset: it is refused instead of falling back to the default.
    // Joined with a file name, an empty path would be relative and point into the working
    // directory.
    env["KIV_CONFIG_DIR"] = "";
    auto outcome = run({"--init-config"}, env);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
              "could not create config: KIV_CONFIG_DIR is empty; set it to a directory\n");
    // Backs up the message: the refusal came before anything was created.
    EXPECT_TRUE(std::filesystem::is_empty(scratch / "cwd"));
}

// Every kind of launch passes the checks and runs the editor: here offscreen, with a script
// that quits at once (so the single-instance election is skipped).
TEST_F(Cli, ordinary_launches_pass_the_checks_and_run_until_quit) {
    // In the fourth row "--" turns -x and --help into paths, so there is neither a refusal nor a
    // help text. In the sixth, each option takes the argument after it as its value. The last
    // names a session file that does not exist, which still has to end with 0.
    for (auto args : std::vector<std::vector<std::string>>{
             {},
             {"some/path"},
             {"-"},
             {"--foreground", "--", "-x", "--help"},
             {"--from-desktop", "a"},
             {"--handed", "2", "--after-exit", "1", "--lock-fd", "9"},
             {"--restore-update-session", "s.json"}}) {
        Env env = isolated_env();
        // Qt's offscreen platform needs no display, so the editor can run on a machine without
        // one.
        env["QT_QPA_PLATFORM"] = "offscreen";
        env["KIV_AUTOTEST"] = "quit";
        auto outcome = run(args, env);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, "");
    }
}

// A restore that cannot happen opens an empty window and says why in the log.
TEST_F(Cli, an_unrestorable_session_is_logged_and_the_editor_still_opens) {
    Env env = isolated_env();
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["KIV_AUTOTEST"] = "quit";
    auto outcome = run({"--restore-update-session", "s.json"}, env);
    EXPECT_EQ(outcome.status, 0);
    // Searched for rather than compared whole, since the log can hold other text around the
    // message.
    EXPECT_NE(outcome.err.find("Could not restore the update session: "), std::string::npos)
        << outcome.err;
}

// A configuration rejected at launch is shown as an error toast, which the log repeats on one
// line; a file name with an escape sequence reaches the log escaped.
TEST_F(Cli, a_config_rejected_at_launch_is_reported_and_outside_text_is_logged_escaped) {
    Env env = isolated_env();
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["KIV_AUTOTEST"] = "quit";
    // Colour codes of the log itself would begin with the same escape byte that the last check
    // forbids, so styling is switched off.
    env["SPDLOG_STYLE"] = "never";
    std::filesystem::create_directories(scratch / "config");
    // The error position follows from this line: `font-size = ` takes 12 characters, so the
    // opening quote of the wrongly typed value is at column 13.
    write_text(scratch / "config" / "config.toml", "font-size = \"big\"\n");
    // The name holds the terminal sequence that clears the screen. Nothing of that name exists, so
    // the path has to be handled as a missing file.
    std::string name = "gone\x1b[2J/file";
    auto outcome = run({"--foreground", "../cwd/" + name}, env);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // The doubled backslash stands for a literal backslash and n: the parser's line break is
    // expected in escaped form, which keeps the report on one line.
    EXPECT_NE(outcome.err.find("Config error: " + (scratch / "config" / "config.toml").string() +
                               ": TOML parse error at line 1, column 13\\n"),
              std::string::npos)
        << outcome.err;
    // No raw escape byte may be left anywhere on standard error, whichever message mentions the
    // name.
    EXPECT_EQ(outcome.err.find('\x1b'), std::string::npos) << outcome.err;
}

// A request of the system to end is never refused: with unsaved text whose snapshot cannot be
// written (the recovery folder's place is taken by a file), the window says so, and SIGTERM still
// ends the program after its one attempt.
TEST_F(Cli, sigterm_ends_the_editor_even_when_its_snapshots_fail) {
    Env env = isolated_env();
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["SPDLOG_STYLE"] = "never";
    write_text(scratch / "recovery", "not a folder");
    write_text(scratch / "cwd" / "notes.txt", "one\n");
    const auto dumped = scratch / "dump.json";
    // The script types unsaved text and waits 3 seconds for a snapshot attempt to fail before it
    // dumps the state. The 120 second wait then keeps the editor alive, so an exit within the
    // test's time limit comes from the signal and not from the final quit.
    env["KIV_AUTOTEST"] =
        "activate; wait:300; type:hey; wait:3000; dump:" + dumped.string() + "; wait:120000; quit";
    testing::Command command;
    command.program = KIV_BINARY_DIR "/kiv";
    command.args = {"notes.txt"};
    command.env = env;
    command.cwd = scratch / "cwd";
    command.err = scratch / "stderr";
    // Spawned directly because `run` would wait for the exit, while here the signal has to reach a
    // running editor.
    pid_t pid = testing::spawn(command);
    // Polls every 50 ms, for at most 60 seconds, until the dump has content. This relies on
    // `read_text` giving an empty string while the file is not there yet.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         read_text(dumped).empty() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string dump = read_text(dumped);
    // Makes sure that the failure has already been shown when the signal is sent; otherwise the
    // test would not cover the case it is named for.
    EXPECT_NE(dump.find("Could not save recovery data: "), std::string::npos) << dump;
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    // 30 seconds is well below the 120 of the script's wait. The value of the status is left open,
    // as only the end of the process matters here.
    auto status = testing::wait_for(pid, std::chrono::seconds(30));
    // This has to come before the assertion, which leaves the test at once and would otherwise
    // leave the editor running behind it.
    if (!status)
        testing::kill_and_reap(pid);
    ASSERT_TRUE(status) << "SIGTERM did not end kiv: " << read_text(command.err);
    // The wording with "before ending" differs from the message in the dump, so it proves a
    // separate attempt made in answer to the signal.
    EXPECT_NE(read_text(command.err).find("Could not save recovery data before ending: "),
              std::string::npos)
        << read_text(command.err);
    // The typed text must not have reached the document: ending on a signal does not save the
    // file.
    EXPECT_EQ(read_text(scratch / "cwd" / "notes.txt"), "one\n");
}

// An option the program does not know is refused before anything starts, with the usage; the
// value of an option that takes one, and what follows "--", are no options.
TEST_F(Cli, unknown_options_are_refused_with_the_usage) {
    // `named` is the argument the message must quote. In the last row -1 is the value of --handed
    // and -x follows "--", which leaves -q as the only unknown option. "--from-desktop=1" is
    // refused because options are matched whole, without a form that uses an equals sign.
    for (const auto& [args, named] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--bogus-option"}, "--bogus-option"},
             {{"a", "--helpp"}, "--helpp"},
             {{"-x"}, "-x"},
             {{"--from-desktop=1"}, "--from-desktop=1"},
             {{"--handed", "-1", "-q", "--", "-x"}, "-q"}}) {
        auto outcome = run(args, base_env());
        EXPECT_EQ(outcome.status, 1) << named;
        EXPECT_EQ(outcome.err, "Could not open Kiv: unknown option: " + named + "\n\n" + kUsage);
        EXPECT_EQ(outcome.out, "");
    }
}

TEST_F(Cli, update_session_option_needs_a_value) {
    // The option stands last, so nothing is left to be its value. Unlike an unknown option, this
    // error is printed without the usage.
    auto outcome = run({"a", "--restore-update-session"}, base_env());
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Could not open Kiv: Missing update session path\n");
}

TEST_F(Cli, a_lock_descriptor_of_stdio_is_never_closed) {
    // Descriptor 2 is standard error. The missing session path forces an error message, and that
    // message can only arrive if the descriptor given as the lock was left open.
    auto outcome = run({"--lock-fd", "2", "--restore-update-session"}, base_env());
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Could not open Kiv: Missing update session path\n");
}

// One refused launch. `set` is applied before `unset`, so a variable in both ends up removed;
// `name` only labels a failure in the test output.
struct ModeCase {
    const char* name;
    std::vector<std::string> args;
    Env set;                        // added to the isolated environment
    std::vector<std::string> unset; // removed from it
    std::string message;            // the one line on standard error
};

// `env` with the variables of `more` set over it.
Env with(Env env, const Env& more) {
    // `env` is a copy, so sets shared by several cases, such as `result` or `bench`, stay as they
    // were for the next one.
    for (const auto& [k, v] : more)
        env[k] = v;
    return env;
}

// Each case ends the process with status 1, its message alone on standard error and nothing on
// standard output.
class CliModes : public Cli {
protected:
    void expect_refusals(std::span<const ModeCase> cases) const {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // Starts from complete isolation, so a case names only its difference: an added
            // variable or a removed one.
            Env env = with(isolated_env(), c.set);
            for (const auto& name : c.unset)
                env.erase(name);
            auto outcome = run(c.args, env);
            EXPECT_EQ(outcome.status, 1);
            // Compared whole, so a single additional log line fails the case.
            EXPECT_EQ(outcome.err, c.message + "\n");
            EXPECT_EQ(outcome.out, "");
        }
    }

    // Starts with code, not with a comment, and so the benchmark refuses it in the end. The case
    // with the settings at their limits depends on this to stop without measuring anything.
    std::string fixture() const {
        auto path = (scratch / "fixture.rs").string();
        write_text(path, "fn main() {}\n");
        return path;
    }

    std::string workload(const std::string& name, const std::string& json) const {
        write_text(scratch / name, json);
        return (scratch / name).string();
    }

    // A workload over `fixture` that the checks accept.
    std::string good_workload(const std::string& fixture) const {
        // The path goes into the JSON text without escaping, so it must not contain quotes or
        // backslashes.
        return workload("good.json", R"({"schema_version":1,"id":"w","kind":"edits","fixture":")" +
                                         fixture + R"(","samples":5})");
    }

    // Sample count and idle time are left unset, so that each case adds only the setting it is
    // about.
    Env bench() const { return {{"KIV_BENCHMARK_OUTPUT", (scratch / "b.json").string()}}; }
    // Gives both the output and the workload. A case replaces the workload through `with` or
    // removes it through `unset`.
    Env diag(const std::string& workload) const {
        return {{"KIV_DIAGNOSTICS_OUTPUT", (scratch / "d.json").string()},
                {"KIV_DIAGNOSTICS_WORKLOAD", workload}};
    }
};

TEST_F(CliModes, visible_tests_refuse_incomplete_settings) {
    const std::string visible = "--corvane-visible-tests";
    const Env result = {{"KIV_CORVANE_VISIBLE_RESULT", (scratch / "r.json").string()}};
    // Cases about a missing setting supply the others, so one check alone can answer. The first
    // case also lacks the result file and the configuration folder, which pins the refusal of
    // paths as the earliest check. A hold of 1001 is the first value above the limit.
    const ModeCase cases[] = {
        {"visible with a path, before anything else",
         {visible, "a"},
         {},
         {"KIV_CONFIG_DIR"},
         "visible Corvane tests do not accept paths"},
        {"visible without config",
         {visible},
         result,
         {"KIV_CONFIG_DIR"},
         "visible tests require an isolated KIV_CONFIG_DIR"},
        {"visible without recovery",
         {visible},
         result,
         {"KIV_RECOVERY_DIR"},
         "visible tests require an isolated KIV_RECOVERY_DIR"},
        {"visible without result",
         {visible},
         {},
         {},
         "visible tests require KIV_CORVANE_VISIBLE_RESULT"},
        {"visible hold too long",
         {visible},
         with(result, {{"KIV_CORVANE_VISIBLE_HOLD_MS", "1001"}}),
         {},
         "visible test hold must be at most 1000 ms"},
        {"visible hold not a number",
         {visible},
         with(result, {{"KIV_CORVANE_VISIBLE_HOLD_MS", "abc"}}),
         {},
         "\"abc\" is not a whole number"},
    };
    expect_refusals(cases);
}

TEST_F(CliModes, the_benchmark_refuses_incomplete_or_contradictory_settings) {
    // The locals hide the methods of the same name, even within their own initialisers, hence the
    // `this->`.
    const std::string fixture = this->fixture();
    const Env bench = this->bench();
    const Env diag = this->diag(good_workload(fixture));
    // Each range is tried just outside both ends: 0 and 1001 samples, 0 and 60001 ms. With 1000
    // and 60000 the complaint moves on to the fixture, which shows that the limits themselves are
    // accepted. An empty KIV_AUTOTEST still counts as set. The last case uses the same fixture
    // without a comment, so the clash of modes must be found before the file's content is judged.
    const ModeCase cases[] = {
        {"benchmark with autotest",
         {fixture},
         with(bench, {{"KIV_AUTOTEST", ""}}),
         {},
         "benchmark and autotest cannot run together"},
        {"benchmark without config",
         {fixture},
         bench,
         {"KIV_CONFIG_DIR"},
         "benchmark requires an isolated KIV_CONFIG_DIR"},
        {"benchmark without recovery",
         {fixture},
         bench,
         {"KIV_RECOVERY_DIR"},
         "benchmark requires an isolated KIV_RECOVERY_DIR"},
        {"benchmark samples not a number",
         {fixture},
         with(bench, {{"KIV_BENCHMARK_SAMPLES", "ten"}}),
         {},
         "invalid KIV_BENCHMARK_SAMPLES: \"ten\" is not a whole number"},
        {"benchmark no samples",
         {fixture},
         with(bench, {{"KIV_BENCHMARK_SAMPLES", "0"}}),
         {},
         "benchmark samples must be between 1 and 1000"},
        {"benchmark too many samples",
         {fixture},
         with(bench, {{"KIV_BENCHMARK_SAMPLES", "1001"}}),
         {},
         "benchmark samples must be between 1 and 1000"},
        {"benchmark idle too long",
         {fixture},
         with(bench, {{"KIV_BENCHMARK_IDLE_MS", "60001"}}),
         {},
         "benchmark idle time must be between 1 and 60000 ms"},
        {"benchmark idle zero",
         {fixture},
         with(bench, {{"KIV_BENCHMARK_IDLE_MS", "0"}}),
         {},
         "benchmark idle time must be between 1 and 60000 ms"},
        {"benchmark two files",
         {fixture, fixture},
         bench,
         {},
         "benchmark requires exactly one fixture file"},
        {"benchmark a directory",
         {scratch.path().string()},
         bench,
         {},
         "benchmark requires exactly one fixture file"},
        {"benchmark a missing file",
         {(scratch / "nope").string()},
         bench,
         {},
         "benchmark requires exactly one fixture file"},
        {"benchmark settings at their limits, a fixture without the leading comment",
         {fixture},
         with(bench, {{"KIV_BENCHMARK_SAMPLES", "1000"}, {"KIV_BENCHMARK_IDLE_MS", "60000"}}),
         {},
         "benchmark fixture must start with a comment"},
        {"diagnostics beside a valid benchmark",
         {fixture},
         with(bench, diag),
         {},
         "diagnostics and release benchmarks cannot run together"},
    };
    expect_refusals(cases);
}

TEST_F(CliModes, diagnostics_refuse_incomplete_settings_and_unsupported_workloads) {
    const Env diag = this->diag(good_workload(fixture()));
    // This workload and the next three each have one unacceptable value. Their fixture "f" is
    // never created, yet the expected messages concern the value, so it has to be checked before
    // the fixture matters.
    auto v2 = workload("v2.json",
                       R"({"schema_version":2,"id":"w","kind":"edits","fixture":"f","samples":5})");
    auto no_id = workload(
        "noid.json", R"({"schema_version":1,"id":"","kind":"edits","fixture":"f","samples":5})");
    auto zero = workload(
        "zero.json", R"({"schema_version":1,"id":"w","kind":"edits","fixture":"f","samples":0})");
    auto many =
        workload("many.json",
                 R"({"schema_version":1,"id":"w","kind":"edits","fixture":"f","samples":1001})");
    // The argument lists are empty because the workload names the fixture. Configuration and
    // recovery share one message, so the two cases differ only in the variable removed.
    const ModeCase cases[] = {
        {"diagnostics with autotest",
         {},
         with(diag, {{"KIV_AUTOTEST", "x"}}),
         {},
         "diagnostics and autotest cannot run together"},
        {"diagnostics without config",
         {},
         diag,
         {"KIV_CONFIG_DIR"},
         "diagnostics require isolated config and recovery directories"},
        {"diagnostics without recovery",
         {},
         diag,
         {"KIV_RECOVERY_DIR"},
         "diagnostics require isolated config and recovery directories"},
        {"diagnostics without workload",
         {},
         diag,
         {"KIV_DIAGNOSTICS_WORKLOAD"},
         "missing diagnostics workload"},
        {"diagnostics schema 2",
         {},
         with(diag, {{"KIV_DIAGNOSTICS_WORKLOAD", v2}}),
         {},
         "unsupported diagnostics workload"},
        {"diagnostics empty id",
         {},
         with(diag, {{"KIV_DIAGNOSTICS_WORKLOAD", no_id}}),
         {},
         "unsupported diagnostics workload"},
        {"diagnostics no samples",
         {},
         with(diag, {{"KIV_DIAGNOSTICS_WORKLOAD", zero}}),
         {},
         "diagnostics samples must be between 1 and 1000"},
        {"diagnostics too many samples",
         {},
         with(diag, {{"KIV_DIAGNOSTICS_WORKLOAD", many}}),
         {},
         "diagnostics samples must be between 1 and 1000"},
    };
    expect_refusals(cases);
}

TEST_F(Cli, unreadable_or_invalid_workloads_print_the_reader_error) {
    Env env = isolated_env();
    env["KIV_DIAGNOSTICS_OUTPUT"] = (scratch / "d.json").string();
    env["KIV_DIAGNOSTICS_WORKLOAD"] = (scratch / "missing.json").string();
    auto missing = run({}, env);
    EXPECT_EQ(missing.status, 1);
    // File name and system reason are looked for separately, which leaves the wording between them
    // open.
    EXPECT_NE(missing.err.find("missing.json"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("No such file"), std::string::npos) << missing.err;

    // The object is cut off after its first member, so the file can be read but not parsed.
    write_text(scratch / "broken.json", "{\"schema_version\": 1,");
    env["KIV_DIAGNOSTICS_WORKLOAD"] = (scratch / "broken.json").string();
    auto broken = run({}, env);
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.err.find("broken.json: "), std::string::npos) << broken.err;
    // Exactly one line break: the parser's error must not spread over several lines.
    EXPECT_EQ(std::count(broken.err.begin(), broken.err.end(), '\n'), 1) << broken.err;
}

} // namespace
} // namespace kiv
