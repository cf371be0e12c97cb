// The update channel end to end through the real pipeline: scripts/release stamps, signs and
// packs two versions of the built program with a key made here, scripts/install installs the
// older one, and the installed program, run offscreen, finds the newer one on a loopback HTTPS
// server, downloads, verifies and swaps it in and restarts into it with its window and its
// unsaved buffer; the old copy is gone.
#include "channel_fixture.h"
#include "signing_keys.h"

#include "support/process.h"
#include "update/staged.h"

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
using Clock = std::chrono::steady_clock;
using kiv::test::slurp;
using kiv::test::spill;
using nlohmann::json;

#if defined(__SANITIZE_ADDRESS__)
constexpr auto kBound = 120s;
#else
constexpr auto kBound = 60s;
#endif

constexpr const char* OLD = "7.0";
constexpr const char* NEW = "7.1";

class ReleaseUpdate : public ::testing::Test {
protected:
    ReleaseUpdate() {
        ::chmod(scratch.path().c_str(), 0700);
        env = kiv::testing::isolated_env(scratch.path());
        env["KIV_DEBUG_DUMP"] = (scratch / "dump.json").string();
        env["LSAN_OPTIONS"] = "suppressions=" + (scratch / "lsan.supp").string();
        kiv::testing::write_text(scratch / "lsan.supp", "leak:libfontconfig.so\n");
    }
    ~ReleaseUpdate() override {
        for (pid_t pid : sandbox_processes())
            ::kill(pid, SIGKILL);
    }

    fs::path prefix() const { return scratch / "prefix"; }
    fs::path folder() const { return prefix() / "lib/kiv"; }

    // Runs one of the repository's scripts with the sandbox's environment and `extra`.
    kiv::testing::Outcome script(const std::string& name, const std::vector<std::string>& args,
                                 const kiv::testing::Env& extra) {
        kiv::testing::Command c;
        c.program = KIV_SOURCE_DIR "/scripts/" + name;
        c.args = args;
        c.env = env;
        // The tools the scripts use (rnp, node, tar) wherever this machine has them.
        if (const char* path = std::getenv("PATH"))
            c.env["PATH"] = path;
        for (const auto& [k, v] : extra)
            c.env[k] = v;
        c.cwd = scratch.path();
        c.out = scratch / (name + "-stdout");
        c.err = scratch / (name + "-stderr");
        return kiv::testing::run_bounded(c, 300s);
    }

    // The test publisher's secret key as KIV_SIGNING_KEY takes it.
    static bool export_secret_key(const fs::path& to) {
        return std::system(("rnpkeys --homedir '" +
                            kiv::test::Publisher::shared().home.path().string() +
                            "' --export-key --secret test@example.org > '" + to.string() + "'")
                               .c_str()) == 0;
    }

    // The processes started in this sandbox, whatever their executable.
    std::set<pid_t> sandbox_processes() const {
        return kiv::testing::processes_marked("KIV_RECOVERY_DIR=" + env.at("KIV_RECOVERY_DIR"));
    }

    // Whether the process handles SIGUSR1 yet: before that the signal would end it.
    static bool catches_dump_signal(pid_t pid) {
        const std::string status =
            kiv::testing::read_text("/proc/" + std::to_string(pid) + "/status");
        const auto at = status.find("SigCgt:");
        if (at == std::string::npos)
            return false;
        const auto mask = std::stoull(status.substr(at + 7), nullptr, 16);
        return (mask >> (SIGUSR1 - 1)) & 1;
    }

    static bool gone(pid_t pid) { return kiv::testing::process_gone(pid); }

    // The installed program running in the sandbox once there is one other than `old`. A run
    // with a script is no single instance, so it is found among the processes.
    std::optional<pid_t> await_editor(pid_t old) {
        for (auto deadline = Clock::now() + kBound; Clock::now() < deadline;) {
            for (pid_t pid : sandbox_processes()) {
                std::error_code ec;
                if (pid != old &&
                    fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) ==
                        folder() / "bin/kiv" &&
                    catches_dump_signal(pid))
                    return pid;
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

    // Asks the editor for its debug dump until `wanted` holds; the last dump read.
    std::optional<json> dump_when(pid_t pid, const std::function<bool(const json&)>& wanted) {
        const fs::path out = scratch / "dump.json";
        std::optional<json> last;
        for (auto deadline = Clock::now() + kBound; Clock::now() < deadline;) {
            fs::remove(out);
            if (::kill(pid, SIGUSR1) != 0)
                return last;
            for (auto asked = Clock::now(); Clock::now() < asked + 2s;) {
                auto parsed = json::parse(kiv::testing::read_text(out), nullptr, false);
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

    // A private X server with a window manager, so a window can be given the keyboard; both
    // end with the session.
    struct XSession {
        std::string display;
        std::vector<pid_t> pids;
        ~XSession() {
            for (auto it = pids.rbegin(); it != pids.rend(); ++it)
                ::kill(*it, SIGTERM);
        }
    };
    void start_x_session(XSession& x) {
        for (const char* tool : {"Xvfb", "xdotool", "openbox", "xdpyinfo"})
            ASSERT_EQ(std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()), 0)
                << tool << " is needed to drive the program in an X server";
        for (int n = 200; n < 260 && x.display.empty(); ++n)
            if (!fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                x.display = ":" + std::to_string(n);
        ASSERT_FALSE(x.display.empty());
        kiv::testing::Command server;
        server.program = "/usr/bin/Xvfb";
        server.args = {x.display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
        server.env = env;
        server.out = scratch / "xvfb-out";
        server.err = scratch / "xvfb-err";
        x.pids.push_back(kiv::testing::spawn(server));
        const std::string on_display = "DISPLAY=" + x.display + " xdpyinfo >/dev/null 2>&1";
        for (int i = 0; i < 100 && std::system(on_display.c_str()); ++i)
            std::this_thread::sleep_for(100ms);
        kiv::testing::Command wm;
        wm.program = "/usr/bin/openbox";
        wm.env = env;
        wm.env["DISPLAY"] = x.display;
        wm.out = scratch / "wm-out";
        wm.err = scratch / "wm-err";
        x.pids.push_back(kiv::testing::spawn(wm));
    }

    // `make release` of `version`, signed with the keys in `keys`, for `identifier`, into
    // keys/dist/VERSION; every version shares one Release build.
    kiv::testing::Outcome make_release(const char* version, const fs::path& keys,
                                       const kiv::updater::release::Channel& channel,
                                       const char* identifier) {
        kiv::testing::Command make;
        make.program = "/usr/bin/make";
        const char* jobs = std::getenv("JOBS");
        make.args = {"-C", KIV_SOURCE_DIR, "release",
                     std::string("JOBS=") + (jobs && *jobs ? jobs : "4")};
        make.env = env;
        for (const char* inherited : {"PATH", "CCACHE_DIR", "CCACHE_BASEDIR", "CCACHE_NOHASHDIR"})
            if (const char* value = std::getenv(inherited))
                make.env[inherited] = value;
        make.env["KIV_UPDATE_BASE_URL"] = channel.base_url;
        make.env["KIV_UPDATE_PUBLIC_KEY"] = (keys / "public.asc").string();
        make.env["KIV_SIGNING_KEY"] = (keys / "secret.asc").string();
        make.env["KIV_TEST_UPDATE_CA_FILE"] = channel.ca_file;
        make.env["KIV_VERSION"] = version;
        make.env["KIV_RELEASE_NOTES"] = (scratch / "notes.md").string();
        make.env["OUT"] = (keys / "dist" / version).string();
        make.env["BUILD_RELEASE"] = KIV_BINARY_DIR "/release-pipeline";
        make.env["CMAKE_FLAGS"] =
            std::string("-DKIV_BUILD_TESTS=OFF -DKIV_APP_IDENTIFIER=") + identifier;
        make.out = keys / (std::string("make-") + version + "-stdout");
        make.err = keys / (std::string("make-") + version + "-stderr");
        return kiv::testing::run_bounded(make, 1800s);
    }

    // The keys a user presses on `display` to run "app::RestartToUpdate" from the command
    // palette of the window of `pid`, as a shell command.
    static std::string restart_from_the_palette(const std::string& display, pid_t pid) {
        return "export DISPLAY=" + display +
               "; window=$(xdotool search --sync --onlyvisible --pid " + std::to_string(pid) +
               " | head -n 1) && xdotool windowactivate --sync \"$window\" && sleep 0.5 && "
               "xdotool key --clearmodifiers ctrl+shift+p && sleep 0.5 && "
               "xdotool type --delay 30 app::RestartToUpdate && sleep 0.5 && xdotool key Return";
    }

    kiv::testing::TempDir scratch;
    kiv::testing::Env env;
};

TEST_F(ReleaseUpdate, WithoutTheSigningKeyTheReleaseStopsAndSaysWhatIsMissing) {
    auto outcome = script("release", {}, {{"KIV_UPDATE_BASE_URL", "https://updates.example.org"}});
    ASSERT_FALSE(outcome.timed_out);
    EXPECT_NE(outcome.status, 0);
    EXPECT_NE(outcome.err.find("set KIV_UPDATE_PUBLIC_KEY KIV_SIGNING_KEY first"),
              std::string::npos)
        << outcome.err;
    EXPECT_FALSE(fs::exists(scratch / "dist"));
}

// A release signed by another key than the one the program pins is never laid out.
TEST_F(ReleaseUpdate, AReleaseSignedWithAnotherKeyIsRefused) {
    const fs::path other = scratch / "other";
    fs::create_directories(other);
    ASSERT_EQ(std::system(("rnpkeys --homedir '" + other.string() +
                           "' --generate-key --userid 'Other <other@example.org>' --password '' "
                           ">/dev/null 2>&1 && rnpkeys --homedir '" +
                           other.string() + "' --export-key --secret other@example.org > '" +
                           other.string() + "/secret.asc'")
                              .c_str()),
              0);
    spill(scratch / "public.asc", kiv::test::Publisher::shared().public_key);
    auto outcome = script("release", {},
                          {{"KIV_UPDATE_BASE_URL", "https://updates.example.org"},
                           {"KIV_UPDATE_PUBLIC_KEY", (scratch / "public.asc").string()},
                           {"KIV_SIGNING_KEY", (other / "secret.asc").string()},
                           {"KIV_RELEASE_EXECUTABLE", KIV_BINARY_DIR "/kiv"},
                           {"OUT", (scratch / "dist").string()}});
    EXPECT_NE(outcome.status, 0);
    EXPECT_NE(outcome.err.find("the installed program would refuse it"), std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("does not match the pinned publisher key"), std::string::npos)
        << outcome.err;
    EXPECT_FALSE(fs::exists(scratch / "dist"));
}

// A copy of the built program in a build folder of its own, as a build configured with
// -DKIV_APP_IDENTIFIER=<identifier> stamps it.
fs::path program_built_for(const fs::path& build, const std::string& identifier) {
    fs::create_directories(build / "src/licenses");
    fs::copy_file(KIV_BINARY_DIR "/kiv", build / "kiv");
    fs::copy_file(KIV_BINARY_DIR "/kiv-loaded-libraries", build / "kiv-loaded-libraries");
    fs::copy_file(KIV_BINARY_DIR "/src/licenses/third_party_notices.json.gz",
                  build / "src/licenses/third_party_notices.json.gz");
    spill(build / "stamp.sh", R"(. "$1/scripts/kiv-layout.sh"
read -r size offset < <(stamp_extent "$2")
{ printf 'kiv-stamp-1\0development\0%s\0\0\0\0%s\0' 0.1 "$3"; } > "$2.stamp"
truncate -s "$size" "$2.stamp"
dd if="$2.stamp" of="$2" bs="$size" seek="$offset" oflag=seek_bytes conv=notrunc status=none
)");
    const std::string stamp = "bash '" + (build / "stamp.sh").string() +
                              "' '" KIV_SOURCE_DIR "' '" + (build / "kiv").string() + "' " +
                              identifier;
    EXPECT_EQ(std::system(stamp.c_str()), 0) << stamp;
    return build / "kiv";
}

// What `make release` publishes is what the program accepts, whichever layout the publisher's
// key has and whatever identifier the build was given: the program checks the laid-out release
// itself before anything is published, and says what it would refuse.
TEST_F(ReleaseUpdate, APublishedReleaseIsOneTheProgramAccepts) {
    using kiv::test::SigningKey;
    // The program's own check unpacks the archive within the updater's limits, which a
    // sanitizer build's program exceeds.
    if (const auto size = fs::file_size(KIV_BINARY_DIR "/kiv");
        size > kiv::updater::install::MAX_UNPACKED)
        GTEST_SKIP() << "this build's program (" << size << " bytes) exceeds the update limit";
    const fs::path program = program_built_for(scratch / "build", "com.acme.kiv");
    const char* archive = "releases/7.1/kiv-7.1-linux-x86_64.tar.gz";
    fs::path last_out;
    std::string last_key;
    for (auto layout : {SigningKey::Layout::PrimarySigns, SigningKey::Layout::SubkeySigns}) {
        const bool subkey = layout == SigningKey::Layout::SubkeySigns;
        SCOPED_TRACE(subkey ? "a signing subkey" : "a primary key that signs");
        SigningKey key(layout);
        const fs::path keys = scratch / (subkey ? "subkey" : "primary");
        spill(keys / "public.asc", key.public_armored());
        spill(keys / "secret.asc", key.secret_armored());
        const fs::path out = keys / "dist";
        auto made = script("release", {},
                           {{"KIV_UPDATE_BASE_URL", "https://updates.example.org"},
                            {"KIV_UPDATE_PUBLIC_KEY", (keys / "public.asc").string()},
                            {"KIV_SIGNING_KEY", (keys / "secret.asc").string()},
                            {"KIV_RELEASE_EXECUTABLE", program.string()},
                            {"KIV_VERSION", "7.1"},
                            {"OUT", out.string()}});
        ASSERT_FALSE(made.timed_out);
        ASSERT_EQ(made.status, 0) << made.err;
        auto verified = kiv::updater::release::verify_signature(
            key.public_armored(), slurp(out / "latest.json"),
            slurp(out / "releases/7.1/manifest.json.sig"));
        EXPECT_TRUE(verified) << verified.error().alternate();
        EXPECT_EQ(slurp(out / "kiv-publisher.asc"), key.public_armored());
        const fs::path unpacked = keys / "unpacked";
        fs::create_directories(unpacked);
        ASSERT_TRUE(kiv::updater::install::unpack(out / archive, unpacked));
        EXPECT_EQ(json::parse(slurp(unpacked / "kiv/install.json"))["identifier"], "com.acme.kiv");
        // What installing needs without the source tree, and the libraries loaded only when an
        // update needs them, with their packages.
        for (const char* part : {"install", "share/kiv.desktop", "share/kiv.svg",
                                 "share/licenses/third-party-notices.txt"}) {
            std::error_code ec;
            EXPECT_GT(fs::file_size(unpacked / "kiv" / part, ec), 0u) << part;
            EXPECT_FALSE(ec) << part;
        }
        const std::string libraries = slurp(unpacked / "kiv/share/libraries");
        for (const char* line :
             {"libcurl.so.4 libcurl4\n", "librnp.so.0 librnp0\n", "libarchive.so.13 libarchive13\n",
              "libQt6Core.so.6 libqt6core6\n"})
            EXPECT_NE(libraries.find(line), std::string::npos) << line << libraries;
        last_out = out;
        last_key = key.secret_armored();
    }

    // The same check refuses a release whose metadata differs from what its executable holds,
    // and names the value.
    const fs::path doctored = scratch / "doctored";
    fs::create_directories(doctored / "releases/7.1");
    fs::copy(last_out / "releases/7.1/kiv-7.1-linux-x86_64.tar.gz", doctored / "unpacked.tar.gz");
    fs::create_directories(doctored / "tree");
    ASSERT_TRUE(kiv::updater::install::unpack(doctored / "unpacked.tar.gz", doctored / "tree"));
    spill(
        doctored / "tree/kiv/install.json",
        R"({"identifier": "org.example.kiv", "executable": "kiv", "version": "7.1", "build": "7.1"})");
    ASSERT_EQ(std::system(("tar -czf '" + (doctored / archive).string() + "' -C '" +
                           (doctored / "tree").string() + "' kiv")
                              .c_str()),
              0);
    auto manifest = json::parse(slurp(last_out / "latest.json"));
    const std::string bytes = slurp(doctored / archive);
    manifest["platforms"]["linux-x86_64"]["sha256"] = kiv::test::sha256_hex(bytes);
    manifest["platforms"]["linux-x86_64"]["size"] = bytes.size();
    const std::string text = manifest.dump(2) + "\n";
    spill(doctored / "latest.json", text);
    kiv::testing::Command check;
    check.program = (doctored / "tree/kiv/bin/kiv").string();
    check.args = {"--check-release", doctored.string()};
    check.env = env;
    check.err = scratch / "check-stderr";
    // Signed by the publisher of the last release, whose secret key the script was given.
    spill(doctored / "secret.asc", last_key);
    ASSERT_EQ(
        std::system(("rnp --homedir '" + doctored.string() + "' --keyfile '" +
                     (doctored / "secret.asc").string() +
                     "' --sign --detach --password '' --hash SHA256 '" +
                     (doctored / "latest.json").string() + "' --output '" +
                     (doctored / "releases/7.1/manifest.json.sig").string() + "' >/dev/null 2>&1")
                        .c_str()),
        0);
    auto refused = kiv::testing::run_bounded(check, 60s);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("The installed program would refuse this release: Unexpected "
                               "update bundle metadata: install.json has `identifier` "
                               "\"org.example.kiv\" where \"com.acme.kiv\" is expected"),
              std::string::npos)
        << refused.err;
}

// A public release trusts the system's certificates: one that names its own file is not made.
TEST_F(ReleaseUpdate, APublicReleaseRefusesACertificateFile) {
    const auto& publisher = kiv::test::Publisher::shared();
    const fs::path secret = scratch / "secret.asc";
    ASSERT_TRUE(export_secret_key(secret));
    spill(scratch / "public.asc", publisher.public_key);
    spill(scratch / "cert.pem", "-----BEGIN CERTIFICATE-----\n");
    auto outcome = script("release", {},
                          {{"KIV_UPDATE_BASE_URL", "https://updates.example.org"},
                           {"KIV_UPDATE_PUBLIC_KEY", (scratch / "public.asc").string()},
                           {"KIV_SIGNING_KEY", secret.string()},
                           {"KIV_UPDATE_CA_FILE", (scratch / "cert.pem").string()},
                           {"KIV_RELEASE_EXECUTABLE", KIV_BINARY_DIR "/kiv"},
                           {"OUT", (scratch / "dist").string()}});
    ASSERT_FALSE(outcome.timed_out);
    EXPECT_NE(outcome.status, 0);
    EXPECT_NE(outcome.err.find("KIV_UPDATE_CA_FILE is refused"), std::string::npos) << outcome.err;
    EXPECT_FALSE(fs::exists(scratch / "dist"));
}

// A release's stamp that names a certificate file anyway (written by hand) is still checked
// against the system's certificates: the program takes none from it, so in a test run its
// check is refused as every release's is, before the loopback server is asked.
TEST_F(ReleaseUpdate, TheProgramTakesNoCertificateFileFromAReleaseStamp) {
    kiv::test::ChannelServer server;
    const auto channel = server.channel();
    spill(scratch / "public.asc", kiv::test::Publisher::shared().public_key);
    fs::create_directories(folder() / "bin");
    fs::copy_file(KIV_BINARY_DIR "/kiv", folder() / "bin/kiv");
    spill(folder() / "install.json",
          std::string(R"({"identifier": "org.example.kiv", "executable": "kiv", "version": ")") +
              OLD + R"(", "build": ")" + OLD + "\"}\n");
    // The stamp as scripts/release lays it out, with the kind a public release carries.
    spill(scratch / "stamp.sh", R"(. "$1/scripts/kiv-layout.sh"
read -r size offset < <(stamp_extent "$2")
{ printf 'kiv-stamp-1\0release\0%s\0%s\0' "$3" "$4"; cat "$5"; printf '\0%s\0' "$6"; } > "$7"
truncate -s "$size" "$7"
dd if="$7" of="$2" bs="$size" seek="$offset" oflag=seek_bytes conv=notrunc status=none
)");
    const std::string stamp = "bash '" + (scratch / "stamp.sh").string() +
                              "' '" KIV_SOURCE_DIR "' '" + (folder() / "bin/kiv").string() + "' " +
                              OLD + " '" + channel.base_url + "' '" +
                              (scratch / "public.asc").string() + "' '" + channel.ca_file + "' '" +
                              (scratch / "stamp").string() + "'";
    ASSERT_EQ(std::system(stamp.c_str()), 0) << stamp;

    const fs::path project = scratch / "work" / "proj";
    spill(project / "notes.txt", "saved text\n");
    kiv::testing::Command run;
    run.program = (folder() / "bin/kiv").string();
    run.args = {project.string(), (project / "notes.txt").string()};
    run.env = env;
    run.env["KIV_AUTOTEST"] = "until:items=[\"notes.txt\"]; keys:ctrl-shift-p; wait:100; "
                              "type:app::CheckForUpdates; wait:200; keys:enter";
    run.cwd = scratch / "work";
    run.out = scratch / "stdout";
    run.err = scratch / "stderr";
    const pid_t pid = kiv::testing::spawn(run);
    // Before its handler is in place the dump signal would end it.
    for (auto deadline = Clock::now() + kBound;
         Clock::now() < deadline && !gone(pid) && !catches_dump_signal(pid);)
        std::this_thread::sleep_for(20ms);
    auto dump = dump_when(pid, [](const json& d) {
        return d.value("update", std::string()).starts_with("Could not check for updates");
    });
    ASSERT_TRUE(dump) << kiv::testing::read_text(run.err);
    EXPECT_EQ(dump->value("update", std::string()),
              "Could not check for updates. Try again later. (Update checks are off in test runs)")
        << kiv::testing::read_text(run.err);
    EXPECT_EQ(server.hits("/latest.json"), 0u);
}

// What Kiv did not install stays, and nothing is written beside it.
TEST_F(ReleaseUpdate, TheInstallLeavesAForeignLauncherOrFolderAlone) {
    const struct {
        const char* path;
        const char* refusal;
    } cases[] = {
        {"bin/kiv", "already exists and was not installed by Kiv"},
        {"lib/kiv/readme", "exists and is not a Kiv installation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        fs::remove_all(prefix());
        spill(prefix() / c.path, "#!/bin/sh\necho mine\n");
        auto outcome = script(
            "install", {(scratch / "missing.tar.gz").string(), (scratch / "key.asc").string()},
            {{"PREFIX", prefix().string()}});
        EXPECT_NE(outcome.status, 0);
        EXPECT_NE(outcome.err.find(c.refusal), std::string::npos) << outcome.err;
        EXPECT_EQ(slurp(prefix() / c.path), "#!/bin/sh\necho mine\n");
        EXPECT_FALSE(fs::exists(prefix() / "share"));
    }
}

// The installed older version restarts into the newer one, which reopens the window with the
// file and its unsaved edit and shows its release notes.
TEST_F(ReleaseUpdate, TheInstalledProgramUpdatesItselfFromTheChannel) {
    // A sanitizer build's program is larger than an update may unpack (a release build is a
    // third of that); the updater's limits stay, so this run cannot carry it.
    if (const auto size = fs::file_size(KIV_BINARY_DIR "/kiv");
        size > kiv::updater::install::MAX_UNPACKED)
        GTEST_SKIP() << "this build's program (" << size << " bytes) exceeds the update limit";
    const auto& publisher = kiv::test::Publisher::shared();
    const fs::path secret = scratch / "secret.asc";
    ASSERT_TRUE(export_secret_key(secret));
    const fs::path public_key = scratch / "public.asc";
    spill(public_key, publisher.public_key);
    kiv::test::ChannelServer server;
    const auto channel = server.channel();
    const kiv::testing::Env publishing = {
        {"KIV_UPDATE_BASE_URL", channel.base_url},
        {"KIV_UPDATE_PUBLIC_KEY", public_key.string()},
        {"KIV_SIGNING_KEY", secret.string()},
        {"KIV_TEST_UPDATE_CA_FILE", channel.ca_file},
        {"KIV_RELEASE_EXECUTABLE", KIV_BINARY_DIR "/kiv"},
    };
    spill(scratch / "notes.md", std::string("# Kiv ") + NEW + "\n\nFaster.\n");
    for (const char* version : {OLD, NEW}) {
        auto env_of = publishing;
        env_of["KIV_VERSION"] = version;
        env_of["OUT"] = (scratch / "dist" / version).string();
        env_of["KIV_RELEASE_NOTES"] = (scratch / "notes.md").string();
        auto made = script("release", {}, env_of);
        ASSERT_FALSE(made.timed_out);
        ASSERT_EQ(made.status, 0) << made.err;
    }
    const fs::path dist = scratch / "dist" / NEW;
    const std::string archive_name = std::string("kiv-") + NEW + "-linux-x86_64.tar.gz";
    const std::string release = std::string("/releases/") + NEW + "/";
    const std::string manifest = slurp(dist / "latest.json");
    auto m = json::parse(manifest);
    EXPECT_EQ(m["schema_version"], 1);
    EXPECT_EQ(m["version"], NEW);
    EXPECT_EQ(m["platforms"]["linux-x86_64"]["url"], channel.base_url + release + archive_name);
    server.serve("/latest.json", manifest);
    server.serve(release + "manifest.json.sig",
                 slurp(dist / "releases" / NEW / "manifest.json.sig"));
    server.serve(release + archive_name, slurp(dist / "releases" / NEW / archive_name));

    const fs::path old_archive = scratch / "dist" / OLD / "releases" / OLD /
                                 (std::string("kiv-") + OLD + "-linux-x86_64.tar.gz");
    auto installed = script("install", {old_archive.string(), public_key.string()},
                            {{"PREFIX", prefix().string()}});
    ASSERT_EQ(installed.status, 0) << installed.err;
    for (const char* part :
         {"lib/kiv/bin/kiv", "lib/kiv/bin/kiv.sig", "lib/kiv/install.json", "bin/kiv",
          "share/applications/kiv.desktop", "share/icons/hicolor/scalable/apps/kiv.svg"})
        EXPECT_TRUE(fs::is_regular_file(prefix() / part)) << part;
    EXPECT_EQ(json::parse(slurp(folder() / "install.json"))["version"], OLD);
    kiv::testing::Command asked;
    asked.program = (prefix() / "bin/kiv").string();
    asked.args = {"--version"};
    asked.env = env;
    asked.out = scratch / "version";
    auto answered = kiv::testing::run_bounded(asked, 30s);
    EXPECT_EQ(answered.out, std::string("Kiv ") + OLD + "\n");
    EXPECT_NE(slurp(prefix() / "share/applications/kiv.desktop")
                  .find("Exec=\"" + (prefix() / "bin/kiv").string() + "\" --from-desktop %U"),
              std::string::npos);

    const fs::path project = scratch / "work" / "proj";
    spill(project / "notes.txt", "saved text\n");
    const std::string ready =
        std::string("Kiv ") + NEW + " is ready. Your workspaces will reopen after the update.";
    // The new process runs the same script: its first step waits while the release notes are a
    // second tab, so nothing is typed into the restored window while it is looked at.
    kiv::testing::Command old;
    old.program = (prefix() / "bin/kiv").string();
    old.args = {project.string(), (project / "notes.txt").string()};
    old.env = env;
    old.env["KIV_AUTOTEST"] = "until:items=[\"notes.txt\"]; keys:ctrl-shift-p; wait:100; "
                              "type:app::CheckForUpdates; wait:200; keys:enter; until:update=" +
                              ready +
                              "; activate; wait:200; type:edited; wait:300; "
                              "keys:ctrl-shift-p; wait:100; type:app::RestartToUpdate; wait:200; "
                              "keys:enter";
    old.cwd = scratch / "work";
    old.out = scratch / "old-stdout";
    old.err = scratch / "old-stderr";
    pid_t old_pid = kiv::testing::spawn(old);
    auto status = kiv::testing::wait_for(old_pid, kBound);
    ASSERT_TRUE(status) << "the old version did not quit: " << kiv::testing::read_text(old.err);
    ASSERT_EQ(*status, 0) << kiv::testing::read_text(old.err);
    EXPECT_EQ(server.hits(release + archive_name), 1u);

    auto editor = await_editor(old_pid);
    ASSERT_TRUE(editor) << "no new version came up: " << kiv::testing::read_text(old.err);
    const std::string notes_tab = std::string("Preview: Kiv ") + NEW + " release notes";
    auto dump = dump_when(*editor, [&](const json& d) {
        return d.value("items", json()) == json::array({"notes.txt", notes_tab});
    });
    ASSERT_TRUE(dump) << kiv::testing::read_text(old.err);
    EXPECT_EQ(dump->value("items", json()), json::array({"notes.txt", notes_tab})) << dump->dump(2);
    EXPECT_EQ(dump->value("windows", json()), 1) << dump->dump(2);
    EXPECT_EQ((*dump)["file_tree"].value("root", json()), fs::canonical(project).string());

    // The running program is the installed newer copy; the older one is gone from the disk.
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*editor) + "/exe", ec),
              folder() / "bin/kiv");
    EXPECT_EQ(json::parse(slurp(folder() / "install.json"))["version"], NEW);
    for (const auto& entry : fs::directory_iterator(prefix() / "lib"))
        EXPECT_EQ(entry.path().filename(), "kiv") << entry.path();
    EXPECT_EQ(sandbox_processes(), (std::set<pid_t>{*editor}));
    // The unsaved edit travelled into the recovery store the new window restores from.
    bool edit_kept = false;
    for (const auto& entry : fs::recursive_directory_iterator(scratch / "recovery"))
        edit_kept =
            edit_kept || (entry.is_regular_file() &&
                          slurp(entry.path()).find("editedsaved text") != std::string::npos);
    EXPECT_TRUE(edit_kept);

    ASSERT_EQ(::kill(*editor, SIGTERM), 0);
    for (auto deadline = Clock::now() + kBound; !gone(*editor) && Clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(gone(*editor));
}

// The pipeline as a publisher and a user run it, once for each key layout: `make release` builds
// the release configuration (once: the version is stamped, not compiled) and lays out two
// versions, `scripts/install ARCHIVE KEY` installs the older one, and the installed program,
// started through its launcher in a real X server with nothing scripted, finds the newer one by
// its automatic check, and restarts into it when asked from the command palette. It costs a
// Release build, so `make test-release` runs it, not the suite.
TEST_F(ReleaseUpdate, MakeReleaseInstallAndAnAutomaticUpdateThroughTheLauncher) {
    using kiv::test::SigningKey;
    if (!std::getenv("KIV_TEST_RELEASE_PIPELINE"))
        GTEST_SKIP() << "`make test-release` runs it: it builds the release configuration";
    kiv::test::ChannelServer server;
    const auto channel = server.channel();

    XSession x;
    ASSERT_NO_FATAL_FAILURE(start_x_session(x));

    spill(scratch / "notes.md", std::string("# Kiv ") + NEW + "\n\nFaster.\n");
    const struct {
        SigningKey::Layout layout;
        const char* identifier;
    } publishers[] = {
        {SigningKey::Layout::PrimarySigns, "org.example.kiv"},
        {SigningKey::Layout::SubkeySigns, "com.acme.kiv"},
    };
    for (const auto& publisher : publishers) {
        const bool subkey = publisher.layout == SigningKey::Layout::SubkeySigns;
        SCOPED_TRACE(subkey ? "a signing subkey" : "a primary key that signs");
        const fs::path keys = scratch / (subkey ? "subkey" : "primary");
        SigningKey key(publisher.layout);
        spill(keys / "public.asc", key.public_armored());
        spill(keys / "secret.asc", key.secret_armored());
        for (const char* version : {OLD, NEW}) {
            auto made = make_release(version, keys, channel, publisher.identifier);
            ASSERT_FALSE(made.timed_out);
            ASSERT_EQ(made.status, 0) << made.out << made.err;
        }
        const std::string archive_name = std::string("kiv-") + NEW + "-linux-x86_64.tar.gz";
        const std::string release = std::string("/releases/") + NEW + "/";
        const fs::path dist = keys / "dist" / NEW;
        const std::size_t downloads = server.hits(release + archive_name);
        server.serve("/latest.json", slurp(dist / "latest.json"));
        server.serve(release + "manifest.json.sig",
                     slurp(dist / "releases" / NEW / "manifest.json.sig"));
        server.serve(release + archive_name, slurp(dist / "releases" / NEW / archive_name));

        fs::remove_all(prefix());
        const fs::path old_archive = keys / "dist" / OLD / "releases" / OLD /
                                     (std::string("kiv-") + OLD + "-linux-x86_64.tar.gz");
        auto installed =
            script("install", {old_archive.string(), (dist / "kiv-publisher.asc").string()},
                   {{"PREFIX", prefix().string()}});
        ASSERT_EQ(installed.status, 0) << installed.err;
        auto metadata = json::parse(slurp(folder() / "install.json"));
        EXPECT_EQ(metadata["version"], OLD);
        EXPECT_EQ(metadata["identifier"], publisher.identifier);

        const fs::path project = scratch / "work" / "proj";
        spill(project / "notes.txt", "saved text\n");
        kiv::testing::Command launch;
        launch.program = (prefix() / "bin/kiv").string();
        launch.args = {project.string(), (project / "notes.txt").string()};
        launch.env = env;
        launch.env["DISPLAY"] = x.display;
        launch.env.erase("QT_QPA_PLATFORM");
        launch.cwd = scratch / "work";
        launch.out = keys / "launch-stdout";
        launch.err = keys / "launch-stderr";
        const pid_t launcher = kiv::testing::spawn(launch);
        auto old = await_editor(launcher);
        ASSERT_TRUE(old) << "the installed program did not come up: "
                         << kiv::testing::read_text(launch.err);
        const std::string ready =
            std::string("Kiv ") + NEW + " is ready. Your workspaces will reopen after the update.";
        auto dump = dump_when(*old, [&](const json& d) { return d.value("update", "") == ready; });
        ASSERT_TRUE(dump);
        ASSERT_EQ(dump->value("update", ""), ready) << dump->dump(2);
        EXPECT_EQ(server.hits(release + archive_name), downloads + 1);

        const std::string keyboard = restart_from_the_palette(x.display, *old);
        ASSERT_EQ(std::system(keyboard.c_str()), 0) << keyboard;
        for (auto deadline = Clock::now() + kBound; !gone(*old) && Clock::now() < deadline;)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(gone(*old)) << "the old version did not quit";

        auto editor = await_editor(*old);
        ASSERT_TRUE(editor) << "no new version came up";
        const std::string notes_tab = std::string("Preview: Kiv ") + NEW + " release notes";
        dump = dump_when(*editor, [&](const json& d) {
            return d.value("items", json()) == json::array({"notes.txt", notes_tab});
        });
        ASSERT_TRUE(dump);
        EXPECT_EQ(dump->value("items", json()), json::array({"notes.txt", notes_tab}))
            << dump->dump(2);
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*editor) + "/exe", ec),
                  folder() / "bin/kiv");
        metadata = json::parse(slurp(folder() / "install.json"));
        EXPECT_EQ(metadata["version"], NEW);
        EXPECT_EQ(metadata["identifier"], publisher.identifier);
        ASSERT_EQ(::kill(*editor, SIGTERM), 0);
        for (auto deadline = Clock::now() + kBound; !gone(*editor) && Clock::now() < deadline;)
            std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(gone(*editor));
    }
}

} // namespace
