/*
 * Starts real child processes through run() and checks what comes back: captured output, exit
 * status and, when a child cannot be started, an OS error code. A test builds a Command with its
 * arguments, directory and environment edits, adds RunOptions where input, limits or deadlines
 * matter, and reads the result after checking that there is one. The completed_path test alone
 * starts nothing and compares strings. The children are ordinary tools such as sh, cat, sleep, yes
 * and head, so these must be installed.
 */
#include "support/git_repo.h"
#include "sys/process.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>

namespace kiv::sys {
namespace {

namespace fs = std::filesystem;
using test::Scratch;
using test::write_script;

// Dead or a zombie waiting for a reaper that may not exist in a container.
bool process_gone(pid_t pid) {
    // Signal 0 delivers nothing and just asks whether the pid can be signalled. A zombie still
    // answers, which is why the state in /proc is read next.
    if (::kill(pid, 0) != 0)
        return true;
    std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself contain ")", so the search runs from
    // the end. In "123 (sleep) Z 1" the last ")" is at 10 and the state letter at 12.
    std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TEST(Subprocess, program_lookup_skips_empty_and_relative_path_entries) {
    Scratch scratch;
    // A "tool" inside the working directory must never be what an empty or relative entry finds.
    write_script(scratch.path() / "tool", "echo planted\n");
    fs::create_directories(scratch.path() / "bin");
    write_script(scratch.path() / "bin" / "tool", "echo real\n");
    fs::path abs_bin = scratch.path() / "bin";

    // The first four values could reach the planted tool only through the working directory. The
    // last two put an absolute entry after such a value, so the lookup has to pass over the bad
    // entry and go on, not give up.
    struct Case {
        std::string path;
        bool found;
    } cases[] = {
        {"", false},
        {":", false},
        {".", false},
        {"bin", false},
        {":" + abs_bin.string(), true},
        {".:" + abs_bin.string(), true},
    };
    for (const auto& c : cases) {
        Command cmd("tool");
        cmd.cwd = scratch.path();
        cmd.set_env("PATH", c.path);
        auto out = run(cmd);
        ASSERT_EQ(out.has_value(), c.found) << "PATH=" << c.path;
        if (out)
            EXPECT_EQ(out->stdout_bytes, "real\n") << "PATH=" << c.path;
        else
            EXPECT_EQ(out.error().os_code(), ENOENT);
    }
}

TEST(Subprocess, relative_program_paths_are_refused) {
    Scratch scratch;
    // The script exists in the child's working directory, so a lookup there would find it; the
    // refusal has to come from the form of the path.
    write_script(scratch.path() / "tool", "echo planted\n");
    Command cmd("./tool");
    cmd.cwd = scratch.path();
    EXPECT_FALSE(run(cmd).has_value());
}

TEST(Subprocess, completed_path_appends_only_missing_directories) {
    std::vector<std::string> extra = {"/opt/homebrew/bin", "/usr/local/bin", "/opt/local/bin"};
    // Inherited entries keep their order and spelling, and extras go behind them.
    // "/usr/local/bin/" counts as "/usr/local/bin" despite the slash, an unset PATH starts from
    // the system directories, and an empty one stays as an empty first entry, hence the leading
    // ":".
    struct Case {
        std::optional<std::string> inherited;
        std::string expected;
    } cases[] = {
        {std::nullopt,
         "/usr/bin:/bin:/usr/sbin:/sbin:/opt/homebrew/bin:/usr/local/bin:/opt/local/bin"},
        {"/usr/local/bin/:/bin", "/usr/local/bin/:/bin:/opt/homebrew/bin:/opt/local/bin"},
        {"", ":/opt/homebrew/bin:/usr/local/bin:/opt/local/bin"},
        {"/opt/local/bin:/opt/homebrew/bin:/usr/local/bin",
         "/opt/local/bin:/opt/homebrew/bin:/usr/local/bin"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(completed_path(c.inherited, extra), c.expected);
}

TEST(Subprocess, environment_edits_set_empty_and_remove) {
    test::ScopedEnv a("KIV_TEST_KEEP", "kept");
    test::ScopedEnv b("KIV_TEST_DROP", "dropped");
    Command cmd("sh");
    // The shell form ${NAME-unset} prints "unset" for an absent variable but nothing for an empty
    // one, which tells removal apart from setting to "".
    cmd.args = {"-c", "echo \"${KIV_TEST_KEEP}|${KIV_TEST_DROP-unset}|${KIV_TEST_EMPTY-unset}|"
                      "${KIV_TEST_NEW}\""};
    cmd.remove_env("KIV_TEST_DROP");
    cmd.set_env("KIV_TEST_EMPTY", "");
    cmd.set_env("KIV_TEST_NEW", "first");
    cmd.set_env("KIV_TEST_NEW", "second");
    auto out = run(cmd);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->stdout_bytes, "kept|unset||second\n");
}

TEST(Subprocess, large_input_and_output_do_not_deadlock) {
    // Far more than a pipe holds in both directions at once.
    std::string input(8 << 20, 'x');
    for (std::size_t i = 0; i < input.size(); i += 97)
        input[i] = '\n';
    Command cmd("cat");
    cmd.stdin_mode = Stdio::Pipe;
    RunOptions options;
    options.input = input;
    auto out = run(cmd, options);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->status.success());
    EXPECT_EQ(out->stdout_bytes.size(), input.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 8 MiB.
    EXPECT_TRUE(out->stdout_bytes == input);
    EXPECT_FALSE(out->input_error.has_value());
}

TEST(Subprocess, child_closing_stdin_early_is_a_write_error_not_a_signal) {
    Command cmd("sh");
    // The shell closes its input and goes on, so 4 MiB cannot all fit in the pipe and the write
    // fails. That error is reported beside a successful status instead of replacing it.
    cmd.args = {"-c", "exec 0<&-; echo done"};
    cmd.stdin_mode = Stdio::Pipe;
    RunOptions options;
    options.input = std::string(4 << 20, 'y');
    auto out = run(cmd, options);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->status.success());
    EXPECT_EQ(out->stdout_bytes, "done\n");
    ASSERT_TRUE(out->input_error.has_value());
    EXPECT_EQ(out->input_error->os_code(), EPIPE);
}

TEST(Subprocess, deadline_kills_the_group_even_when_a_grandchild_holds_the_pipes) {
    Scratch scratch;
    fs::path pid_file = scratch.path() / "grandchild.pid";
    Command cmd("sh");
    // The shell records the pid of its background sleep, then waits, so both processes are alive
    // when the 300 ms run out.
    cmd.args = {"-c", "sleep 60 & echo $! > '" + pid_file.string() + "'; echo started; wait"};
    RunOptions options;
    options.timeout = std::chrono::milliseconds(300);
    auto out = run(cmd, options);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->timed_out);
    EXPECT_EQ(out->status.signal, SIGKILL);
    pid_t grandchild = std::stoi(test::read_file(pid_file));
    // The grandchild was in the child's process group and got the kill too (allow reaping by
    // init a moment).
    bool gone = false;
    // Polls for at most 200 rounds of 10 ms, about two seconds.
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = process_gone(grandchild);
        if (!gone)
            ::usleep(10000);
    }
    EXPECT_TRUE(gone);
}

TEST(Subprocess, exited_child_with_lingering_grandchild_returns_after_the_grace) {
    Command cmd("sh");
    // The shell exits at once, but the sleep inherits its output pipe and would hold back end of
    // file for 60 seconds. The 30 second bound below leaves room for a slow machine and still
    // catches a wait for the sleep.
    cmd.args = {"-c", "sleep 60 & echo parent done"};
    RunOptions options;
    options.exit_grace = std::chrono::milliseconds(200);
    auto start = std::chrono::steady_clock::now();
    auto out = run(cmd, options);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->status.success());
    EXPECT_FALSE(out->timed_out);
    EXPECT_EQ(out->stdout_bytes, "parent done\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(Subprocess, stdout_limit_stops_the_child) {
    Command cmd("sh");
    cmd.args = {"-c", "yes 0123456789"};
    RunOptions options;
    options.stdout_limit = 8000;
    options.kill_at_stdout_limit = true;
    auto out = run(cmd, options);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->stdout_truncated);
    EXPECT_EQ(out->stdout_bytes.size(), 8000u);
}

TEST(Subprocess, stderr_beyond_its_limit_is_dropped) {
    Command cmd("sh");
    // "out" is printed after head has written all 100000 bytes, so standard error must still be
    // drained once its 1000 bytes are kept.
    cmd.args = {"-c", "head -c 100000 /dev/zero >&2; echo out"};
    RunOptions options;
    options.stderr_limit = 1000;
    auto out = run(cmd, options);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->stderr_bytes.size(), 1000u);
    EXPECT_EQ(out->stdout_bytes, "out\n");
}

TEST(Subprocess, missing_working_directory_is_a_start_failure) {
    // The program itself exists, so ENOENT can only stand for the directory.
    Command cmd("true");
    cmd.cwd = "/nonexistent/kiv/dir";
    auto out = run(cmd);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().os_code(), ENOENT);
}

} // namespace
} // namespace kiv::sys
