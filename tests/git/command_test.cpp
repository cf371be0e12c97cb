/*
 * Checks how Git child processes are set up and what a caller gets back from them, using temporary
 * repositories and small scripts that stand in for git. The command functions build a process
 * description with its arguments and environment; run and run_read execute one and return its
 * output or an error, and shown_message shortens such an error for display. Which git is found
 * depends on PATH, which the tests change through a scoped override that must be in place before
 * the call under test. Failures are compared by their exact text, because the shortening works on
 * that wording.
 */
#include "git/command.h"
#include "git/run.h"
#include "support/git_repo.h"

#include <gtest/gtest.h>

namespace kiv::git {
namespace {

namespace fs = std::filesystem;
using test::Scratch;

TEST(GitCommand, read_command_puts_the_isolation_options_first) {
    // The parent sets its own list so that the check below proves the child gets the command's
    // value and does not inherit this one.
    test::ScopedEnv allow("GIT_ALLOW_PROTOCOL", "https:ssh");
    sys::Command cmd = command::read_command("/tmp");
    cmd.arg("status");
    // Git accepts these options only ahead of the subcommand, so the builder adds them first and
    // callers append after them.
    std::vector<std::string> expected = {
        "--no-pager", "--no-optional-locks",      "-c",    "core.fsmonitor=false",
        "-c",         "core.hooksPath=/dev/null", "-c",    "gc.auto=0",
        "-c",         "maintenance.auto=false",   "status"};
    EXPECT_EQ(cmd.args, expected);
    EXPECT_EQ(cmd.program, "git");
    EXPECT_EQ(cmd.child_env("GIT_ALLOW_PROTOCOL"), std::optional<std::string>(""));
    // The first variable keeps git from fetching missing objects of a partial clone on demand; the
    // next makes it fail instead of waiting for credentials at a terminal.
    EXPECT_EQ(cmd.child_env("GIT_NO_LAZY_FETCH"), std::optional<std::string>("1"));
    EXPECT_EQ(cmd.child_env("GIT_TERMINAL_PROMPT"), std::optional<std::string>("0"));
}

TEST(GitCommand, plain_command_completes_path) {
    {
        // With no PATH at all, the system directories come first and the extra install locations
        // follow.
        test::ScopedEnv path("PATH", std::nullopt);
        EXPECT_EQ(command::command("/tmp").child_env("PATH"),
                  std::optional<std::string>("/usr/bin:/bin:/usr/sbin:/sbin:/opt/homebrew/bin:"
                                             "/usr/local/bin:/opt/local/bin"));
    }
    {
        // A PATH that is set keeps its order and spelling, and only missing extra locations are
        // appended. The entry with the trailing slash counts as /usr/local/bin, so that one is not
        // added twice.
        test::ScopedEnv path("PATH", "/usr/local/bin/:/bin");
        EXPECT_EQ(
            command::command("/tmp").child_env("PATH"),
            std::optional<std::string>("/usr/local/bin/:/bin:/opt/homebrew/bin:/opt/local/bin"));
    }
}

TEST(GitCommand, git_is_found_through_the_default_path_when_the_editor_has_none) {
    test::ScopedEnv path("PATH", std::nullopt);
    Scratch scratch;
    auto out = run(scratch.path(), {"--version"});
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_TRUE(out->starts_with("git version"));
}

TEST(GitCommand, run_keeps_the_trailing_newline_and_replaces_invalid_utf8) {
    Scratch scratch;
    fs::path repo = test::init_repo(scratch.path() / "r");
    // The byte FF can never occur in valid UTF-8. It comes back as the three bytes of the
    // replacement character, while the final newline stays.
    test::write_file(repo / "f", "ok\xFF\n");
    test::commit_all(repo, "one");
    auto out = run(repo, {"show", "HEAD:f"});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, "ok\xEF\xBF\xBD\n");
}

TEST(GitCommand, failures_name_the_arguments_and_carry_trimmed_stderr) {
    Scratch scratch;
    fs::path repo = test::init_repo(scratch.path() / "r");
    auto plain = run(repo, {"rev-parse", "--verify", "nothing-here"});
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error().message(),
              "git rev-parse --verify nothing-here: fatal: Needed a single revision");
    // Both ways of running must word an ordinary git failure alike.
    auto read = run_read(repo, {"rev-parse", "--verify", "nothing-here"});
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), plain.error().message());
    // An empty standard error leaves the message ending in ": ".
    auto quiet = run(repo, {"rev-parse", "--verify", "-q", "nothing-here"});
    ASSERT_FALSE(quiet.has_value());
    EXPECT_EQ(quiet.error().message(), "git rev-parse --verify -q nothing-here: ");
}

// What an error state shows of a failure: git's reason, not the command line or the hints.
TEST(GitCommand, a_shown_failure_is_gits_first_error_line) {
    Scratch scratch;
    fs::path repo = test::init_repo(scratch.path() / "r");
    // Without a commit, git follows its reason with two lines of usage advice.
    auto diff = run(repo, {"diff", "--find-renames", "HEAD"});
    ASSERT_FALSE(diff.has_value());
    // Makes sure the message really has several lines; otherwise the shortening below would prove
    // little.
    ASSERT_NE(diff.error().message().find('\n'), std::string::npos) << diff.error().message();
    EXPECT_EQ(command::shown_message(diff.error().message()),
              "fatal: ambiguous argument 'HEAD': unknown revision or path not in the working "
              "tree.");

    // In the first row, cutting at the first ": " would leave "b.txt: fatal: ...", so the search
    // has to be for git's own mark. In the last row the mark is there, but the command is gh and
    // not git, so both lines stay.
    struct Case {
        std::string text, shown;
    } cases[] = {
        // A path holding ": " in the command line is not taken for the reason.
        {"git log --format=%H -- a: b.txt: fatal: your current branch 'main' does not have any "
         "commits yet",
         "fatal: your current branch 'main' does not have any commits yet"},
        {"git checkout x: error: pathspec 'x' did not match\nhint: try this", "error: pathspec "
                                                                              "'x' did not match"},
        // Warnings and hints ahead of the reason are passed over.
        {"git diff HEAD: warning: refname 'HEAD' is ambiguous.\nhint: a\n  fatal: bad revision",
         "fatal: bad revision"},
        // Without a mark of git's, and for every other text, nothing is taken away.
        {"git rev-parse --verify -q x: ", "git rev-parse --verify -q x: "},
        {"git show stopped: it wrote more than 64 MB",
         "git show stopped: it wrote more than 64 MB"},
        {"no review baseline", "no review baseline"},
        {"gh pr: error: one\ntwo", "gh pr: error: one\ntwo"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(command::shown_message(c.text), c.shown) << c.text;
}

TEST(GitCommand, missing_git_is_reported_with_the_system_text) {
    Scratch scratch;
    // The scratch directory holds no git, so the launch itself fails.
    test::ScopedEnv path("PATH", scratch.path().string());
    // The completed PATH adds /usr/local/bin and friends; git must live elsewhere for this.
    if (fs::exists("/usr/local/bin/git") || fs::exists("/opt/homebrew/bin/git") ||
        fs::exists("/opt/local/bin/git"))
        GTEST_SKIP() << "git is installed in an added directory";
    auto out = run(scratch.path(), {"status"});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), "failed to run git: No such file or directory");
    auto read = run_read(scratch.path(), {"status"});
    ASSERT_FALSE(read.has_value());
    // Unlike run, run_read passes the launch error on without a prefix.
    EXPECT_EQ(read.error().message(), "No such file or directory");
}

TEST(GitCommand, automatic_read_times_out_and_kills_a_hung_git) {
    Scratch scratch;
    fs::path bin = scratch.path() / "bin";
    // A git that never exits and holds its output open through a child of its own.
    test::write_script(bin / "git", "echo partial; sleep 60 & sleep 60\n");
    // The script's directory comes first so that it is chosen over a real git; the system
    // directories stay for the shell and sleep.
    test::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    auto out = run_read(scratch.path(), {"status"});
    // The word already printed is not returned as a result: a timeout is a failure even with
    // partial output.
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), "automatic Git read timed out after 5 seconds");
}

TEST(GitCommand, output_with_timeout_reports_a_failed_write_unless_timed_out) {
    Scratch scratch;
    fs::path bin = scratch.path() / "bin";
    // The script closes its standard input unread, then prints and exits normally, so the failed
    // write is the only sign of trouble.
    test::write_script(bin / "git", "exec 0<&-; echo fine\n");
    test::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    // Four MiB are far more than a pipe buffers, so the write cannot complete unnoticed. The
    // broken pipe has to arrive as an error code, since the default SIGPIPE would end the test
    // program.
    auto out = command::output_with_timeout(command::read_command(scratch.path()),
                                            std::string(4 << 20, 'z'));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().os_code(), EPIPE);
}

TEST(GitCommand, an_automatic_read_that_writes_without_end_is_stopped_at_the_limit) {
    Scratch scratch;
    fs::path bin = scratch.path() / "bin";
    // With exec the endless writer replaces the shell, so stopping the child process stops the
    // output itself.
    test::write_script(bin / "git", "exec yes 0123456789abcdef0123456789abcdef0123456789abcdef\n");
    test::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    auto out = run_read(scratch.path(), {"log"});
    ASSERT_FALSE(out.has_value());
    // The size limit has to trigger before the five-second timeout, which would give a different
    // message.
    EXPECT_EQ(out.error().message(), "automatic Git read stopped: it wrote more than 64 MB");
    // Reads the user asked for are bounded alike.
    auto asked = run(scratch.path(), {"show"});
    ASSERT_FALSE(asked.has_value());
    EXPECT_EQ(asked.error().message(), "git show stopped: it wrote more than 64 MB");
}

} // namespace
} // namespace kiv::git
