/*
 * Drives Tool against small shell scripts that stand in for the gh and glab executables. A test
 * writes a script into a scratch directory, points the tool's path setting at it or lets the name
 * be looked up, and calls run or run_prefix. It then checks the returned text or error message
 * and, where needed, the files the script left behind. HOME and PATH are replaced by scoped
 * variables in the tests that depend on them, so these must be set before the tool is used.
 */
#include "requests/records/tool.h"
#include "support/git_repo.h"

#include <csignal>
#include <gtest/gtest.h>

namespace kiv::requests::tool {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::Scratch;
using test::write_script;

// A fake forge tool that records its arguments and environment and prints recorded JSON.
fs::path fake_tool(const fs::path& dir, const std::string& name, const std::string& extra = "") {
    fs::path path = dir / name;
    // $0 is the script's own path, so the records land beside it as "gh.args" and "gh.env", with
    // one argument per line. The extra text is pasted in as whole shell lines before the JSON and
    // must end with a newline.
    write_script(path, "printf '%s\\n' \"$@\" > \"$0.args\"\n"
                       "env > \"$0.env\"\n" +
                           extra + "echo '{\"number\": 7}'\n");
    return path;
}

TEST(Tool, runs_a_configured_tool_with_its_environment) {
    Scratch scratch;
    fs::path gh = fake_tool(scratch.path(), "gh");
    Tool tool{gh.string(), &GH};
    auto out = tool.run(scratch.path(), {"pr", "view", "--json", "number"});
    ASSERT_TRUE(out.has_value()) << out.error().message();
    // Output comes back as written, final newline included.
    EXPECT_EQ(*out, "{\"number\": 7}\n");
    EXPECT_EQ(read_file(gh.string() + ".args"), "pr\nview\n--json\nnumber\n");
    std::string env = read_file(gh.string() + ".env");
    EXPECT_NE(env.find("GH_PROMPT_DISABLED=1\n"), std::string::npos);
    EXPECT_NE(env.find("NO_COLOR=1\n"), std::string::npos);

    fs::path glab = fake_tool(scratch.path(), "glab");
    ASSERT_TRUE((Tool{glab.string(), &GLAB}.run(scratch.path(), {"mr", "list"})).has_value());
    env = read_file(glab.string() + ".env");
    for (const char* var : {"GLAB_NO_PROMPT=1\n", "NO_COLOR=1\n", "GLAB_CHECK_UPDATE=false\n"})
        EXPECT_NE(env.find(var), std::string::npos) << var;
}

TEST(Tool, bare_name_is_found_through_the_completed_path) {
    // A home of its own, and a PATH without the real tool (the machine may have one installed).
    Scratch scratch;
    const fs::path home = scratch.path() / "home", bin = scratch.path() / "bin";
    fs::create_directories(home / ".local/bin");
    fs::create_directories(bin);
    fake_tool(home / ".local/bin", "gh");
    test::ScopedEnv home_env("HOME", home.string());
    // The trailing slash matters: "/usr/local/bin/" has to be recognised as already present, so
    // the expected PATH below gains the two /opt directories and the home's .local/bin, but no
    // second /usr/local/bin.
    test::ScopedEnv path("PATH", bin.string() + ":/usr/local/bin/");
    // Without a path setting the tool falls back to its bare name, so it must be found through
    // PATH.
    Tool tool{std::nullopt, &GH};
    auto cmd = tool.command("/tmp");
    ASSERT_TRUE(cmd.has_value());
    EXPECT_EQ(cmd->child_env("PATH"), bin.string() +
                                          ":/usr/local/bin/:/opt/homebrew/bin:/opt/local/bin:" +
                                          (home / ".local/bin").string());
    EXPECT_EQ(cmd->stdin_mode, sys::Stdio::Null);
    auto out = tool.run("/tmp", {"api"});
    ASSERT_TRUE(out.has_value()) << out.error().message();
}

TEST(Tool, setting_paths) {
    // "~/" is read against a home of the test's own, never the real one.
    Scratch scratch;
    const fs::path home = scratch.path() / "home";
    fs::create_directories(home / "bin");
    test::ScopedEnv home_env("HOME", home.string());
    fake_tool(home / "bin", "gh");
    auto tilde = Tool{"~/bin/gh", &GH}.run("/tmp", {"auth"});
    ASSERT_TRUE(tilde.has_value()) << tilde.error().message();
    // The record file beside the script shows that the one under the replaced HOME ran.
    EXPECT_TRUE(fs::exists(home / "bin/gh.args"));

    // A relative setting is refused before anything starts, even if the file exists there.
    auto relative = Tool{"bin/gh", &GH}.run(home, {"auth"});
    ASSERT_FALSE(relative.has_value());
    EXPECT_EQ(relative.error().message(),
              "gh-path must be an absolute executable path or start with ~/ in Kiv settings");
}

TEST(Tool, missing_tool_says_what_to_install) {
    Scratch scratch;
    // The parent directory is missing as well, so the start fails with the system's "No such file
    // or directory". The message joins that text with the path tried, the program to install and
    // the setting to change.
    std::string missing = (scratch.path() / "nowhere" / "glab").string();
    auto out = Tool{missing, &GLAB}.run(scratch.path(), {"mr"});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(),
              "Could not run GitLab CLI (" + missing +
                  "): No such file or directory. Install glab or set glab-path to its "
                  "executable in Kiv settings.");
}

TEST(Tool, failure_messages_clean_standard_error) {
    Scratch scratch;
    // Lines are trimmed, blank ones and a bare "error" in either case are dropped, and the rest
    // are joined by spaces: "  first line  ", "ERROR", "" and "second" become "first line second".
    // With nothing left the text is "failed". The prefix takes just the first argument, and with
    // none its blank stays: "gh : failed".
    struct Case {
        std::string stderr_text;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"error\\n\\n", {"pr", "list"}, "gh pr: failed"},
        {"  first line  \\nERROR\\n\\nsecond\\n", {"api"}, "gh api: first line second"},
        {"", {}, "gh : failed"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Files are named gh0, gh1 and gh2, yet the messages say "gh": the name shown does not
        // come from the executable's path.
        fs::path gh = scratch.path() / ("gh" + std::to_string(n++));
        write_script(gh, "printf '" + c.stderr_text + "' >&2\nexit 1\n");
        auto out = Tool{gh.string(), &GH}.run(scratch.path(), c.args);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().message(), c.message);
    }
}

TEST(Tool, input_is_fed_while_output_is_read) {
    Scratch scratch;
    // Writes a large answer before reading its input: sequential feeding would deadlock.
    fs::path gh = scratch.path() / "gh";
    write_script(gh, "head -c 2000000 /dev/zero | tr '\\0' a\nwc -c\n");
    std::string body(3000000, 'b');
    auto out = Tool{gh.string(), &GH}.run(scratch.path(), {"api"}, body);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    // The script's answer is 2000000 letters followed by wc's count of the input, "3000000" and a
    // newline, which makes the 8 extra bytes. The count proves that the whole body arrived.
    EXPECT_EQ(out->size(), 2000000u + 8u);
    EXPECT_TRUE(out->ends_with("3000000\n"));
}

TEST(Tool, run_prefix_stops_the_tool_at_the_limit) {
    Scratch scratch;
    fs::path pid_file = scratch.path() / "pid";
    fs::path glab = scratch.path() / "glab";
    // The pid is written before any output, so the file is there once the limit is reached. The
    // closing sleep would keep the script alive for a minute if run_prefix waited for it to
    // finish.
    write_script(glab, "echo $$ > '" + pid_file.string() +
                           "'\nhead -c 20000 /dev/zero | tr '\\0' x\nsleep 60\n");
    auto out = Tool{glab.string(), &GLAB}.run_prefix(scratch.path(), {"api"}, 8000);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(*out, std::string(8000, 'x'));
    pid_t pid = std::stoi(read_file(pid_file));
    // Checked without polling, since the child must already be reaped when run_prefix returns; a
    // zombie would still accept signal 0.
    EXPECT_NE(::kill(pid, 0), 0); // reaped, not left running

    // A limit of zero is a success with empty text, not an error.
    auto nothing = Tool{glab.string(), &GLAB}.run_prefix(scratch.path(), {"api"}, 0);
    ASSERT_TRUE(nothing.has_value());
    EXPECT_EQ(*nothing, "");
}

TEST(Tool, run_prefix_reports_a_failure_before_the_limit) {
    Scratch scratch;
    fs::path glab = scratch.path() / "glab";
    // 100 bytes stay below the limit of 8000, so the script ends by itself and its exit status
    // counts. The output already read is given up for an error built from standard error.
    write_script(glab, "head -c 100 /dev/zero | tr '\\0' x\necho 'not logged in' >&2\nexit 1\n");
    auto out = Tool{glab.string(), &GLAB}.run_prefix(scratch.path(), {"api", "x"}, 8000);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), "glab api: not logged in");
}

} // namespace
} // namespace kiv::requests::tool
