// An update restart end to end: an old editor (this test program, re-run as a child on the test
// platform, with a running instance of its own) edits a file, finds a signed release on the
// loopback channel, swaps it into a test installation and restarts. The new version is the real
// kiv behind a small launcher script that notes every start; it runs offscreen, and what it shows
// is read from its debug dump.
#include "install_fixture.h"

#include "app/launch.h"
#include "app/update_session.h"
#include "config/actions.h"
#include "gui/test_app.h"
#include "instance/instance.h"
#include "support/process.h"
#include "update/updater.h"

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kiv::updater;
using namespace kiv::update_session;
using Clock = std::chrono::steady_clock;
using kiv::test::slurp;
using kiv::test::spill;
using kiv::workspace::Workspace;
using nlohmann::json;

// The variable that makes this program the old editor, naming the sandbox.
constexpr const char* OLD_SIDE = "KIV_TEST_RESTART_SANDBOX";

#if defined(__SANITIZE_ADDRESS__)
constexpr auto kEditorBound = 90s;
#else
constexpr auto kEditorBound = 45s;
#endif

struct Sandbox {
    fs::path root;
    fs::path project() const { return root / "work" / "proj"; }
    fs::path recovery() const { return root / "recovery"; }
    fs::path started() const { return root / "started.log"; }
    fs::path dump() const { return root / "dump.json"; }
};

// The installed new version: notes its start, then becomes the real program.
std::string launcher(const Sandbox& s) {
    return "#!/bin/sh\necho \"$$ $*\" >> '" + s.started().string() +
           "'\nexec '" KIV_BINARY_DIR "/kiv' \"$@\" 2>> '" + (s.root / "new-stderr").string() +
           "'\n";
}

// The old editor: one window on the project with an unsaved edit, a running instance whose
// successors start from the installation, and the whole update up to the quit.
void run_old_side(const Sandbox& s) {
    kiv::test::ChannelServer server;
    const release::Channel channel = server.channel();
    const fs::path target = kiv::test::make_installation(s.root);
    const std::string archive =
        kiv::test::make_archive(kiv::test::release_entries("0.13", launcher(s)));
    const std::string manifest =
        R"({"schema_version": 1, "version": "0.13", "notes": "# Kiv 0.13", "platforms": {"linux-x86_64": {"url": ")" +
        channel.archive_url(*release::Version::parse("0.13")) + R"(", "sha256": ")" +
        kiv::test::sha256_hex(archive) + R"(", "size": )" + std::to_string(archive.size()) + "}}}";
    server.serve("/latest.json", manifest);
    server.serve("/releases/0.13/manifest.json.sig", kiv::test::Publisher::shared().sign(manifest));
    server.serve("/releases/0.13/kiv-0.13-linux-x86_64.tar.gz", archive);

    // This process is the running instance, as the installed editor would be.
    auto runtime = kiv::launch::resolve_runtime_dir();
    ASSERT_TRUE(runtime) << runtime.error().alternate();
    auto connection = kiv::instance::connect_with(
        *runtime, kiv::instance::OpenRequest::from_paths({}), true, {}, 0, false, {});
    ASSERT_TRUE(connection) << connection.error().alternate();
    ASSERT_EQ(connection->kind, kiv::instance::Connection::Kind::Primary);
    connection->instance->executable = target / kiv::updater::install::EXECUTABLE;
    kiv::instance::install(std::move(connection->instance));
    kiv::instance::ready();

    gui::TestApp t;
    gui::App& app = t.app();
    const fs::path project = fs::canonical(s.project());
    auto opened =
        app.open_window<Workspace>(gui::WindowOptions{}, [&](gui::Window& win, gui::App& a) {
            return a.make<Workspace>([&](gui::Context<Workspace>& cx) {
                Workspace ws = Workspace::with_recovery_scope(project, {}, win, cx);
                ws.documents().replace_opens({project / "notes.txt"});
                return ws;
            });
        });
    ASSERT_TRUE(opened);
    t.run_until_parked();
    (void)opened->update(app, [&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        auto e = ws.active_pane().read(cx.app()).active_item()->item.as<kiv::editor::Editor>();
        ASSERT_TRUE(e);
        e->update(cx.app(), [](kiv::editor::Editor& ed, gui::Context<kiv::editor::Editor>& c) {
            ed.insert("edited ", c);
        });
    });
    t.run_until_parked();

    Hooks hooks;
    hooks.detect = [target] {
        return kiv::Result<Installation>(Installation{Installation::Kind::Bundle, target});
    };
    hooks.fetch_latest = [channel](const release::Version& v) {
        return release::fetch_latest(channel, v);
    };
    hooks.prepare = [channel](release::Release r,
                              fs::path to) -> kiv::Result<std::shared_ptr<install::Staged>> {
        return std::make_shared<install::Staged>(
            TRY(install::Staged::prepare(channel, std::move(r), to)));
    };
    hooks.install = [](gui::App& a) { install_and_restart(a); };
    start(app, std::move(hooks));
    ASSERT_TRUE(t.run_until(
        [&] { return app.global<Updater>().state.kind == UpdateState::Kind::Ready; }, 30s))
        << presentation(app).detail;
    app.dispatch_app_action(kiv::actions::app::RestartToUpdate{});
    ASSERT_TRUE(t.run_until([&] { return app.is_quitting(); }, 30s)) << presentation(app).detail;
}

TEST(UpdateRestartOldSide, Run) {
    const char* sandbox = std::getenv(OLD_SIDE);
    if (!sandbox)
        GTEST_SKIP() << "run by UpdateRestart as the old editor";
    run_old_side(Sandbox{sandbox});
}

class UpdateRestart : public ::testing::Test {
protected:
    UpdateRestart() {
        ::chmod(scratch.path().c_str(), 0700);
        env = kiv::testing::isolated_env(scratch.path());
        env["KIV_DEBUG_DUMP"] = s.dump().string();
        env["LSAN_OPTIONS"] = "suppressions=" + (scratch / "lsan.supp").string();
        kiv::testing::write_text(scratch / "lsan.supp", "leak:libfontconfig.so\n");
        spill(s.project() / "notes.txt", "saved text\n");
        kiv::testing::ScopedEnv same;
        for (const auto& [name, value] : env)
            same.set(name, value);
        runtime = kiv::launch::resolve_runtime_dir().value();
    }
    ~UpdateRestart() override {
        for (pid_t pid : sandbox_processes())
            ::kill(pid, SIGKILL);
    }

    // The processes of the real program running in this sandbox, whoever started them.
    std::set<pid_t> sandbox_processes() const {
        std::error_code ec;
        auto program = fs::canonical(KIV_BINARY_DIR "/kiv", ec);
        return kiv::testing::processes_marked("KIV_RECOVERY_DIR=" + env.at("KIV_RECOVERY_DIR"),
                                              program);
    }

    static bool gone(pid_t pid) { return kiv::testing::process_gone(pid); }

    // The running instance with its windows up, once there is one other than `old`.
    std::optional<pid_t> await_editor(pid_t old) {
        for (auto deadline = Clock::now() + kEditorBound; Clock::now() < deadline;) {
            auto endpoint = kiv::instance::read_endpoint(runtime);
            if (endpoint && endpoint->ready && endpoint->pid != static_cast<std::uint32_t>(old) &&
                fs::exists(runtime / "sock") && !gone(static_cast<pid_t>(endpoint->pid)))
                return static_cast<pid_t>(endpoint->pid);
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

    // Asks the editor for its debug dump until `wanted` holds; the last dump read.
    std::optional<json> dump_when(pid_t pid, const std::function<bool(const json&)>& wanted) {
        std::optional<json> last;
        for (auto deadline = Clock::now() + kEditorBound; Clock::now() < deadline;) {
            fs::remove(s.dump());
            if (::kill(pid, SIGUSR1) != 0)
                return last;
            for (auto asked = Clock::now(); Clock::now() < asked + 2s;) {
                auto parsed = json::parse(kiv::testing::read_text(s.dump()), nullptr, false);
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

    std::vector<std::string> starts() const {
        std::vector<std::string> lines;
        std::string text = kiv::testing::read_text(s.started());
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }

    kiv::testing::TempDir scratch;
    Sandbox s{scratch.path()};
    kiv::testing::Env env;
    fs::path runtime;
};

// One new process restores the one window, on the user's folder, with the unsaved edit; the
// session file is gone and nothing of the recovery folder is shown.
TEST_F(UpdateRestart, OneNewProcessReopensTheWindowWithItsUnsavedBuffer) {
    kiv::testing::Command old;
    std::error_code ec;
    old.program = fs::read_symlink("/proc/self/exe", ec).string();
    old.args = {"--gtest_filter=UpdateRestartOldSide.Run"};
    old.env = env;
    old.env[OLD_SIDE] = scratch.path().string();
    old.cwd = scratch / "work";
    old.out = scratch / "old-stdout";
    old.err = scratch / "old-stderr";
    pid_t old_pid = kiv::testing::spawn(old);
    auto status = kiv::testing::wait_for(old_pid, 120s);
    ASSERT_TRUE(status) << "the old editor did not quit";
    ASSERT_EQ(*status, 0) << kiv::testing::read_text(old.out);

    auto editor = await_editor(old_pid);
    ASSERT_TRUE(editor) << "no new editor came up: "
                        << kiv::testing::read_text(scratch / "new-stderr");
    auto dump = dump_when(*editor, [](const json& d) {
        return d.value("active", json()) == "notes.txt" && d["editor"].is_object() &&
               d["editor"].value("text", json()) == "edited saved text\n";
    });
    ASSERT_TRUE(dump) << kiv::testing::read_text(scratch / "new-stderr");
    EXPECT_EQ(dump->value("windows", json()), 1) << dump->dump(2);
    EXPECT_EQ(dump->value("active", json()), "notes.txt") << dump->dump(2);
    ASSERT_TRUE((*dump)["editor"].is_object()) << dump->dump(2);
    EXPECT_EQ((*dump)["editor"].value("text", json()), "edited saved text\n");
    EXPECT_EQ((*dump)["editor"].value("dirty", json()), true);
    EXPECT_EQ((*dump)["file_tree"].value("root", json()), fs::canonical(s.project()).string())
        << (*dump)["file_tree"].dump(2);
    // A moment for a second start to show itself, were there one.
    std::this_thread::sleep_for(1500ms);
    auto lines = starts();
    ASSERT_EQ(lines.size(), 1u) << kiv::testing::read_text(s.started());
    EXPECT_NE(lines[0].find("--restore-update-session " + s.recovery().string() +
                            "/.kiv-update-session-"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(sandbox_processes(), (std::set<pid_t>{*editor}));
    for (const auto& entry : fs::directory_iterator(s.recovery()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".kiv-update-session-"))
            << entry.path();

    ASSERT_EQ(::kill(*editor, SIGTERM), 0);
    for (auto deadline = Clock::now() + kEditorBound; !gone(*editor) && Clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(gone(*editor));
}

} // namespace
