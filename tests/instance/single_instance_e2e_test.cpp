// The single-instance road end to end with the real kiv executable, offscreen and in a
// sandbox of its own (runtime, home, configuration and recovery directories): the first
// launch becomes the running editor; later launches from a shell or the desktop hand their
// files to it and return; the editor shows them; a quit request ends it cleanly. What the
// editor shows is read from its debug dump, which SIGUSR1 asks for when KIV_DEBUG_DUMP is set.
#include "app/launch.h"

#include "support/process.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace kiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using testing::Env;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// How long a launch that only hands its request over may take here. Generous: the machine may
// be busy with other tests; the speed itself is for a benchmark to watch. A sanitizer build
// takes seconds only to load and start.
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kHandOverBound = 20s;
#else
constexpr auto kHandOverBound = 5s;
#endif
// How long the editor may take to start or to show what it was handed.
constexpr auto kEditorBound = 30s;

// A file URL of an absolute path.
std::string file_url(const fs::path& path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += digits[c >> 4];
            url += digits[c & 0xF];
        }
    }
    return url;
}

std::vector<std::string> items_of(const json& dump) {
    std::vector<std::string> items;
    if (dump.contains("items"))
        for (const auto& item : dump["items"])
            items.push_back(item.get<std::string>());
    return items;
}

class SingleInstance : public ::testing::Test {
protected:
    SingleInstance() {
        ::chmod(scratch.path().c_str(), 0700);
        for (const char* name : {"home", "runtime", "work/proj"})
            fs::create_directories(scratch / name);
        ::chmod((scratch / "runtime").c_str(), 0700);
        work = fs::canonical(scratch / "work");
        project = work / "proj";
        for (const char* name : {"notes.txt", "with space.txt", "other.txt"})
            write_text(project / name, std::string(name) + "\n");
        env = {{"PATH", "/usr/bin:/bin"},
               {"HOME", (scratch / "home").string()},
               {"XDG_RUNTIME_DIR", (scratch / "runtime").string()},
               {"KIV_CONFIG_DIR", (scratch / "config").string()},
               {"KIV_RECOVERY_DIR", (scratch / "recovery").string()},
               {"KIV_DEBUG_DUMP", (scratch / "dump.json").string()},
               {"QT_QPA_PLATFORM", "offscreen"},
               // In a sanitizer build: what the font library keeps until exit is not ours.
               {"LSAN_OPTIONS", "suppressions=" + (scratch / "lsan.supp").string()}};
        write_text(scratch / "lsan.supp", "leak:libfontconfig.so\n");
        // The directory the launches will meet in, worked out as they work it out.
        testing::ScopedEnv same;
        for (const auto& [name, value] : env)
            same.set(name, value);
        runtime = launch::resolve_runtime_dir().value();
    }

    ~SingleInstance() override {
        // Nothing started here outlives the test: children with their process groups, and
        // copies that left the group on purpose (a background restart has a session of its own).
        for (auto [pid, group] : started)
            testing::kill_and_reap(pid, group);
        for (pid_t pid : sandbox_processes())
            ::kill(pid, SIGKILL);
    }

    // Starts kiv in the work folder; a process that shows windows leads a group of its own.
    pid_t kiv(const std::vector<std::string>& args, bool group = false) {
        testing::Command command;
        command.program = KIV_BINARY_DIR "/kiv";
        command.args = args;
        command.env = env;
        command.cwd = work;
        command.err = scratch / ("stderr-" + std::to_string(started.size()));
        command.own_group = group;
        pid_t pid = testing::spawn(command);
        started.emplace_back(pid, group);
        errors[pid] = command.err;
        return pid;
    }

    // A launch that only hands its request over: it must end, with success, within the bound.
    void hand_over(const std::vector<std::string>& args) {
        auto began = Clock::now();
        pid_t pid = kiv(args);
        auto status = testing::wait_for(pid, 60s);
        auto took = Clock::now() - began;
        ASSERT_TRUE(status) << "the launch did not return";
        EXPECT_EQ(*status, 0) << read_text(errors[pid]);
        EXPECT_LT(took, kHandOverBound);
        EXPECT_EQ(read_text(errors[pid]), "");
    }

    // The processes of this program running in this sandbox, whoever started them.
    std::set<pid_t> sandbox_processes() const {
        std::error_code ec;
        auto program = fs::canonical(KIV_BINARY_DIR "/kiv", ec);
        return kiv::testing::processes_marked("KIV_RECOVERY_DIR=" + env.at("KIV_RECOVERY_DIR"),
                                              program);
    }

    // Whether the process has ended (a zombie counts as ended).
    static bool gone(pid_t pid) { return kiv::testing::process_gone(pid); }

    // Waits until `pid` is the running instance with its windows up.
    ::testing::AssertionResult await_ready(pid_t pid, std::optional<pid_t> child = {}) {
        auto deadline = Clock::now() + kEditorBound;
        while (Clock::now() < deadline) {
            if (child && testing::wait_for(*child, 0ms))
                return ::testing::AssertionFailure()
                       << "kiv ended before it became the running instance: "
                       << read_text(errors[*child]);
            auto endpoint = instance::read_endpoint(runtime);
            if (endpoint && endpoint->pid == static_cast<std::uint32_t>(pid) && endpoint->ready &&
                fs::exists(runtime / "sock"))
                return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(20ms);
        }
        return ::testing::AssertionFailure() << "no running instance " << pid << " appeared";
    }

    // Asks the editor for its debug dump until `wanted` holds for it; the last dump read.
    std::optional<json> dump_when(pid_t pid, const std::function<bool(const json&)>& wanted) {
        auto path = scratch / "dump.json";
        std::optional<json> last;
        auto deadline = Clock::now() + kEditorBound;
        while (Clock::now() < deadline) {
            fs::remove(path);
            if (::kill(pid, SIGUSR1) != 0)
                return last;
            // A dump is complete once it parses: a cut-off object never does.
            for (auto asked = Clock::now(); Clock::now() < asked + 2s;) {
                auto parsed = json::parse(read_text(path), nullptr, false);
                if (!parsed.is_discarded()) {
                    last = std::move(parsed);
                    break;
                }
                std::this_thread::sleep_for(10ms);
            }
            if (last && wanted(*last))
                return last;
            std::this_thread::sleep_for(50ms);
        }
        return last;
    }

    static std::function<bool(const json&)> shows(const std::string& title) {
        return [title](const json& dump) {
            auto items = items_of(dump);
            return std::find(items.begin(), items.end(), title) != items.end() &&
                   dump.value("active", json()) == title;
        };
    }

    // Waits for a running instance with its windows up whose process is not `other`.
    std::optional<pid_t> await_editor_other_than(pid_t other) {
        for (auto deadline = Clock::now() + kEditorBound; Clock::now() < deadline;) {
            auto endpoint = instance::read_endpoint(runtime);
            if (endpoint && endpoint->ready && endpoint->pid != static_cast<std::uint32_t>(other) &&
                fs::exists(runtime / "sock") && !gone(static_cast<pid_t>(endpoint->pid)))
                return static_cast<pid_t>(endpoint->pid);
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

    // Ends an editor that is not a child of the test: its status is not ours to read, but it
    // must go, and tidily.
    void quit_detached(pid_t pid) {
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        for (auto deadline = Clock::now() + kEditorBound; !gone(pid) && Clock::now() < deadline;)
            std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(gone(pid));
        EXPECT_FALSE(fs::exists(runtime / "sock")) << "the socket was left behind";
    }

    // Ends the running editor as the system does and checks that it went cleanly.
    void quit_cleanly(pid_t pid) {
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        auto status = testing::wait_for(pid, kEditorBound);
        ASSERT_TRUE(status) << "kiv did not quit";
        EXPECT_EQ(*status, 0) << read_text(errors[pid]);
        EXPECT_FALSE(fs::exists(runtime / "sock")) << "the socket was left behind";
        EXPECT_EQ(sandbox_processes(), std::set<pid_t>());
    }

    TempDir scratch;
    fs::path work;
    fs::path project;
    fs::path runtime;
    Env env;
    std::vector<std::pair<pid_t, bool>> started;
    std::map<pid_t, fs::path> errors;
};

TEST_F(SingleInstance, a_second_launch_hands_its_file_to_the_running_editor_and_returns) {
    pid_t editor = kiv({"--foreground", "proj"}, true);
    ASSERT_TRUE(await_ready(editor, editor));
    auto before = dump_when(editor, [](const json&) { return true; });
    ASSERT_TRUE(before);
    EXPECT_EQ(items_of(*before), std::vector<std::string>()) << before->dump();

    // A path relative to the launch's own folder: the editor gets it made absolute.
    hand_over({"proj/notes.txt"});
    EXPECT_EQ(instance::read_endpoint(runtime).value().pid, static_cast<std::uint32_t>(editor));
    EXPECT_EQ(sandbox_processes(), std::set<pid_t>{editor}) << "a second editor was started";

    // The tab may show before its file has loaded into an editor.
    auto loaded = [&](const json& dump) {
        return shows("notes.txt")(dump) && dump.value("editor", json()).is_object();
    };
    auto after = dump_when(editor, loaded);
    ASSERT_TRUE(after && loaded(*after)) << (after ? after->dump() : "no dump");
    EXPECT_EQ(items_of(*after), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(after->at("editor").value("path", json()), (project / "notes.txt").string())
        << after->dump();
    quit_cleanly(editor);
}

TEST_F(SingleInstance, a_desktop_launch_hands_over_file_urls_and_refuses_other_urls) {
    pid_t editor = kiv({"--foreground", "proj"}, true);
    ASSERT_TRUE(await_ready(editor, editor));

    hand_over(
        {"--from-desktop", "https://example.com/notes.txt", file_url(project / "with space.txt")});
    auto opened = dump_when(editor, shows("with space.txt"));
    ASSERT_TRUE(opened && shows("with space.txt")(*opened))
        << (opened ? opened->dump() : "no dump");
    EXPECT_EQ(items_of(*opened), std::vector<std::string>{"with space.txt"});

    // Nothing but addresses the editor must not open: a web page, a file on another host.
    hand_over({"--from-desktop", "https://example.com/other.txt",
               "file://elsewhere" + (project / "other.txt").string()});
    EXPECT_EQ(sandbox_processes(), std::set<pid_t>{editor}) << "a second editor was started";
    // A later launch is opened after whatever came before it: once it shows, the refused
    // addresses have had their turn.
    hand_over({"--from-desktop", file_url(project / "notes.txt")});
    auto last = dump_when(editor, shows("notes.txt"));
    ASSERT_TRUE(last && shows("notes.txt")(*last)) << (last ? last->dump() : "no dump");
    EXPECT_EQ(items_of(*last), (std::vector<std::string>{"with space.txt", "notes.txt"}));
    quit_cleanly(editor);
}

// Opening a document from the file manager while no editor runs: that launch is the editor.
TEST_F(SingleInstance, a_desktop_launch_with_no_editor_running_becomes_the_editor) {
    pid_t editor = kiv({"--from-desktop", file_url(project / "with space.txt")}, true);
    ASSERT_TRUE(await_ready(editor, editor));
    auto opened = dump_when(editor, shows("with space.txt"));
    ASSERT_TRUE(opened && shows("with space.txt")(*opened))
        << (opened ? opened->dump() : "no dump");
    hand_over({"proj/notes.txt"});
    auto last = dump_when(editor, shows("notes.txt"));
    ASSERT_TRUE(last && shows("notes.txt")(*last)) << (last ? last->dump() : "no dump");
    EXPECT_EQ(items_of(*last), (std::vector<std::string>{"with space.txt", "notes.txt"}));
    quit_cleanly(editor);
}

// The road as a shell user walks it: no --foreground anywhere.
TEST_F(SingleInstance, a_shell_launch_starts_the_editor_in_the_background_and_later_ones_reach_it) {
    hand_over({"proj"});
    auto editor = await_editor_other_than(0);
    ASSERT_TRUE(editor) << "the background copy did not become the running instance";
    EXPECT_EQ(sandbox_processes(), std::set<pid_t>{*editor});
    EXPECT_NE(::getsid(*editor), ::getsid(0)) << "the editor stayed in the shell's session";

    hand_over({"proj/other.txt"});
    auto after = dump_when(*editor, shows("other.txt"));
    ASSERT_TRUE(after && shows("other.txt")(*after)) << (after ? after->dump() : "no dump");
    quit_detached(*editor);
}

TEST_F(SingleInstance, a_launch_while_the_editor_quits_opens_in_the_next_one) {
    pid_t editor = kiv({"--foreground", "proj"}, true);
    ASSERT_TRUE(await_ready(editor, editor));
    ASSERT_EQ(::kill(editor, SIGTERM), 0);
    // Once it has stopped listening it is on its way out; it may still hold the lock.
    for (auto deadline = Clock::now() + kEditorBound;
         fs::exists(runtime / "sock") && Clock::now() < deadline;)
        std::this_thread::sleep_for(5ms);
    hand_over({"proj/other.txt"});
    EXPECT_EQ(testing::wait_for(editor, kEditorBound), std::optional<int>(0));

    auto next = await_editor_other_than(editor);
    ASSERT_TRUE(next) << "the launch was lost with the editor that quit";
    auto shown = dump_when(*next, shows("other.txt"));
    ASSERT_TRUE(shown && shows("other.txt")(*shown)) << (shown ? shown->dump() : "no dump");
    quit_detached(*next);
}

} // namespace
} // namespace kiv
