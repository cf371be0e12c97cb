// The single-instance road with real processes: the kiv executable as the client, and a
// stand-in primary (kiv_instance_harness) that holds the instance for a while and writes
// down what reaches it.
#include "app/launch.h"

#include "support/process.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace kiv {
namespace {

using namespace std::chrono_literals;
using Env = testing::Env;
using testing::read_text;
using testing::TempDir;

class Processes : public ::testing::Test {
protected:
    Processes() {
        ::chmod(scratch.path().c_str(), 0700);
        for (const char* name : {"home", "runtime", "cwd"})
            std::filesystem::create_directories(scratch / name);
        ::chmod((scratch / "runtime").c_str(), 0700);
        cwd = std::filesystem::canonical(scratch / "cwd");
        env = {{"PATH", "/usr/bin:/bin"},
               {"HOME", (scratch / "home").string()},
               {"XDG_RUNTIME_DIR", (scratch / "runtime").string()},
               {"KIV_CONFIG_DIR", (scratch / "config").string()},
               {"KIV_RECOVERY_DIR", (scratch / "recovery").string()},
               {"QT_QPA_PLATFORM", "offscreen"},
               {"KIV_HARNESS_LOG", (scratch / "log").string()}};
        testing::ScopedEnv same;
        for (const auto& [name, value] : env)
            same.set(name, value);
        runtime = launch::resolve_runtime_dir().value();
    }

    ~Processes() override {
        // Nothing started here outlives the test.
        for (pid_t pid : started)
            testing::kill_and_reap(pid);
    }

    pid_t start(const std::string& program, const std::vector<std::string>& args,
                const Env& extra = {}) {
        Env all = env;
        for (const auto& [name, value] : extra)
            all[name] = value;
        testing::Command command;
        command.program = program;
        command.args = args;
        command.env = all;
        command.cwd = cwd;
        command.err = scratch / ("stderr-" + std::to_string(started.size()));
        pid_t child = testing::spawn(command);
        started.push_back(child);
        errors[child] = command.err;
        return child;
    }

    pid_t harness(const std::vector<std::string>& args, const Env& extra = {}) {
        return start(KIV_BINARY_DIR "/kiv_instance_harness", args, extra);
    }
    pid_t kiv(const std::vector<std::string>& args) { return start(KIV_BINARY_DIR "/kiv", args); }

    // A launch that never ends fails the test instead of hanging it.
    int wait(pid_t pid) { return testing::wait_for(pid, 60s).value_or(-1); }

    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        std::istringstream in(read_text(scratch / "log"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Waits (at most 20 s) for a log line that starts with `prefix` and holds `part`.
    std::optional<std::string> await_line(const std::string& prefix, const std::string& part = "") {
        for (int i = 0; i < 400; ++i) {
            for (const auto& line : log_lines())
                if (line.starts_with(prefix) && line.find(part) != std::string::npos)
                    return line;
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    static std::string pid_of(const std::string& line) {
        std::istringstream in(line);
        std::string word, pid;
        in >> word >> pid;
        return pid;
    }

    bool running(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

    TempDir scratch;
    std::filesystem::path cwd;
    std::filesystem::path runtime;
    Env env;
    std::vector<pid_t> started;
    std::map<pid_t, std::filesystem::path> errors;
};

TEST_F(Processes, two_launches_race_and_exactly_one_becomes_primary) {
    const Env hold = {{"KIV_HARNESS_HOLD_MS", "1500"}, {"KIV_HARNESS_DRAIN", "1"}};
    pid_t first = harness({"a.txt"}, hold);
    pid_t second = harness({"b.txt"}, hold);
    EXPECT_EQ(wait(first), 0);
    EXPECT_EQ(wait(second), 0);
    int primaries = 0, forwarded = 0;
    std::string primary_pid, own;
    for (const auto& line : log_lines()) {
        if (line.starts_with("primary ")) {
            ++primaries;
            primary_pid = pid_of(line);
            own = line;
        }
        forwarded += line.starts_with("forwarded ");
    }
    EXPECT_EQ(primaries, 1) << read_text(scratch / "log");
    EXPECT_EQ(forwarded, 1) << read_text(scratch / "log");
    std::string other = own.find("a.txt") != std::string::npos ? "b.txt" : "a.txt";
    auto taken = await_line("request " + primary_pid, "\"" + (cwd / other).string() + "\"");
    EXPECT_TRUE(taken) << read_text(scratch / "log");
}

TEST_F(Processes, a_shell_launch_forwards_to_the_running_instance_and_returns) {
    // Held well past the launch, which under the sanitizers takes seconds to start; the test
    // ends it.
    pid_t primary = harness({}, {{"KIV_HARNESS_HOLD_MS", "30000"}, {"KIV_HARNESS_DRAIN", "1"}});
    ASSERT_TRUE(await_line("primary "));
    pid_t client = kiv({"notes.txt"});
    EXPECT_EQ(wait(client), 0);
    EXPECT_EQ(read_text(errors[client]), "");
    EXPECT_TRUE(running(primary)) << "the launch did not wait for the instance to end";
    auto taken = await_line("request " + std::to_string(primary),
                            R"({"Paths":[")" + (cwd / "notes.txt").string() + R"("]})");
    EXPECT_TRUE(taken) << read_text(scratch / "log");
    ::kill(primary, SIGTERM);
}

TEST_F(Processes, launches_that_reach_a_quitting_instance_go_to_its_successor) {
    // The first instance opens nothing itself; the successor it hands over to does. The first
    // quits when told and the successor stays for seconds, so however slowly the launches start
    // (under the sanitizers it takes seconds) the queued one reaches the first instance and the
    // late one the first or its successor.
    const std::filesystem::path quit = scratch / "quit";
    pid_t first = harness({}, {{"KIV_HARNESS_QUIT_FILE", quit.string()},
                               {"KIV_HARNESS_SUCCESSOR_HOLD_MS", "8000"},
                               {"KIV_HARNESS_DRAIN", "handed"}});
    ASSERT_TRUE(await_line("primary "));
    EXPECT_EQ(wait(kiv({"/queued/one.txt"})), 0);
    // This one races the teardown: it is queued, or it waits out the hand-off.
    pid_t late = kiv({"/late/two.txt"});
    std::this_thread::sleep_for(100ms);
    std::ofstream(quit).put('\n');
    EXPECT_EQ(wait(late), 0) << read_text(errors[late]);
    EXPECT_EQ(wait(first), 0);
    auto successor = await_line("primary ", "/queued/one.txt");
    ASSERT_TRUE(successor) << read_text(scratch / "log");
    EXPECT_NE(pid_of(*successor), std::to_string(first));
    auto second = await_line("", "/late/two.txt");
    ASSERT_TRUE(second) << read_text(scratch / "log");
    EXPECT_NE(pid_of(*second), std::to_string(first)) << read_text(scratch / "log");
    EXPECT_TRUE(await_line("inherited " + pid_of(*successor)))
        << "the lock passed down without ever being free";
    EXPECT_TRUE(await_line("quit " + pid_of(*successor))) << "the successor ran its course";
}

TEST_F(Processes, with_no_instance_a_shell_launch_restarts_in_the_background_and_returns) {
    pid_t client = kiv({"x.txt"});
    EXPECT_EQ(wait(client), 0);
    EXPECT_EQ(read_text(errors[client]), "");
    // The detached copy becomes the running instance and opens the editor.
    std::optional<instance::Endpoint> endpoint;
    for (int i = 0; i < 200 && !endpoint; ++i) {
        if (auto read = instance::read_endpoint(runtime))
            endpoint = *read;
        else
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(endpoint);
    EXPECT_NE(endpoint->pid, static_cast<std::uint32_t>(client));
    EXPECT_NE(endpoint->pid, 0u);
    // It is no child of the test: end it here.
    if (endpoint->pid > 1)
        ::kill(static_cast<pid_t>(endpoint->pid), SIGTERM);
}

TEST_F(Processes, a_desktop_launch_relays_its_documents_and_ends) {
    // Held well past the launch, which under the sanitizers takes seconds to start; the test
    // ends it.
    pid_t primary = harness({}, {{"KIV_HARNESS_HOLD_MS", "30000"}, {"KIV_HARNESS_DRAIN", "1"}});
    ASSERT_TRUE(await_line("primary "));
    pid_t desktop = kiv({"--from-desktop", "file:///docs/a%20b.md", "https://example.com/x",
                         "file://elsewhere/c.md"});
    EXPECT_EQ(wait(desktop), 0) << read_text(errors[desktop]);
    auto relayed =
        await_line("request " + std::to_string(primary), R"({"Documents":["/docs/a b.md"]})");
    EXPECT_TRUE(relayed) << read_text(scratch / "log");
    for (const auto& line : log_lines())
        EXPECT_EQ(line.find("example.com"), std::string::npos) << line;

    // Started from the menu with nothing to open, it only brings the instance forward.
    pid_t bare = kiv({"--from-desktop"});
    EXPECT_EQ(wait(bare), 0) << read_text(errors[bare]);
    size_t empty = 0;
    for (int i = 0; i < 100 && empty < 2; ++i) {
        empty = 0;
        for (const auto& line : log_lines())
            empty += line.ends_with(R"({"Documents":[]})");
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(empty, 2u) << read_text(scratch / "log");
    ::kill(primary, SIGTERM);
}

TEST_F(Processes, a_runtime_directory_open_to_others_is_not_used) {
    pid_t primary = harness({}, {{"KIV_HARNESS_HOLD_MS", "4000"}, {"KIV_HARNESS_DRAIN", "1"}});
    ASSERT_TRUE(await_line("primary "));
    ::chmod(runtime.c_str(), 0777);
    // The launch runs on its own rather than talk through a directory others can enter.
    pid_t client = kiv({"x.txt", "--foreground"});
    const std::string alone =
        "Kiv opens on its own: Kiv runtime directory must be private to the current user\n";
    for (int i = 0; i < 400 && read_text(errors[client]).find('\n') == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(read_text(errors[client]).starts_with(alone)) << read_text(errors[client]);
    // It runs the editor on its own; nothing more to see here.
    ::kill(client, SIGTERM);
    wait(client);
    ::chmod(runtime.c_str(), 0700);
    for (const auto& line : log_lines())
        EXPECT_EQ(line.find("x.txt"), std::string::npos) << line;
    ::kill(primary, SIGTERM);
}

TEST_F(Processes, a_launch_file_from_elsewhere_is_refused) {
    testing::write_text(scratch / "launch-abcdef.json", R"([{"Paths":["/a"]}])");
    pid_t client =
        kiv({"--launch-from", (scratch / "launch-abcdef.json").string(), "--foreground"});
    EXPECT_EQ(wait(client), 1);
    EXPECT_EQ(read_text(errors[client]), "Could not open Kiv: Not a launch file of Kiv's\n");
    EXPECT_TRUE(std::filesystem::exists(scratch / "launch-abcdef.json"));
}

TEST_F(Processes, a_handed_launch_file_becomes_the_launch_and_is_deleted) {
    std::filesystem::create_directories(runtime);
    auto file = runtime / "launch-Qw3rty.json";
    testing::write_text(file, R"([{"Documents":["/d/one.md"]},{"Paths":["/p/two"]}])");
    pid_t primary = harness({"--launch-from", file.string(), "--handed", "1", "--foreground"},
                            {{"KIV_HARNESS_HOLD_MS", "300"}});
    EXPECT_EQ(wait(primary), 0);
    auto own = await_line("primary ", R"({"Documents":["/d/one.md"]})");
    EXPECT_TRUE(own) << read_text(scratch / "log");
    EXPECT_TRUE(await_line("handed ", R"({"Paths":["/p/two"]})")) << read_text(scratch / "log");
    EXPECT_FALSE(std::filesystem::exists(file));
}

} // namespace
} // namespace kiv
