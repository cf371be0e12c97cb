// The terminal command installed into temporary homes for fish, bash and zsh (the real shells),
// its refusals, and the rollback of the start-up files when a later step fails.
#include "terminal_install/terminal_install.h"

#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace kiv::terminal_install;
using kiv::testing::TempDir;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

struct Home : ::testing::Test {
    TempDir dir;
    fs::path home = dir.path() / "home";
    fs::path app = dir.path() / "apps" / "kiv" / "bin" / "kiv";
    Home() {
        fs::create_directories(home);
        write(app, "#!/bin/sh\n");
        fs::permissions(app, fs::perms::owner_all);
    }
    Install install(const std::string& shell) {
        Install i;
        i.home = home;
        i.executable = app;
        i.shell = shell;
        i.config_home = home / ".config";
        return i;
    }
};

TEST_F(Home, FishGetsItsBlockAndTheLauncherRunsTheExecutable) {
    auto installed = install("/usr/bin/fish").run();
    ASSERT_TRUE(installed) << installed.error().alternate();
    EXPECT_EQ(*installed, home / ".local/bin/kiv");
    EXPECT_EQ(read(home / ".config/fish/config.fish"), FISH_BLOCK);
    EXPECT_EQ(read(*installed), launcher_script(app));
    EXPECT_EQ(fs::status(*installed).permissions() & fs::perms::all, fs::perms(0755));
    // A second run changes no start-up file and writes the same launcher.
    ASSERT_TRUE(install("/usr/bin/fish").run());
    EXPECT_EQ(read(home / ".config/fish/config.fish"), FISH_BLOCK);
    // fish itself finds the command on PATH in a new login shell.
    const std::string command = "env -i HOME=" + home.string() +
                                " PATH=/usr/bin:/bin fish -l -c 'command -s kiv' > " +
                                (dir.path() / "out").string() + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read(dir.path() / "out"), (home / ".local/bin/kiv").string() + "\n");
}

TEST_F(Home, BashUsesTheFirstLoginFileThatExistsAndBashrc) {
    write(home / ".bash_login", "# mine\n");
    write(home / ".profile", "# other\n");
    ASSERT_TRUE(install("/bin/bash").run());
    EXPECT_EQ(read(home / ".bash_login"), "# mine\n" + std::string(POSIX_BLOCK));
    EXPECT_EQ(read(home / ".bashrc"), POSIX_BLOCK);
    EXPECT_EQ(read(home / ".profile"), "# other\n");
    // A login bash puts the folder first on PATH, once.
    const std::string command = "env -i HOME=" + home.string() +
                                " PATH=/usr/bin:/bin bash -lc 'echo $PATH' > " +
                                (dir.path() / "out").string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string path = read(dir.path() / "out");
    const std::string folder = (home / ".local/bin").string();
    EXPECT_TRUE(path.starts_with(folder + ":")) << path;
    EXPECT_EQ(path.find(folder, 1), std::string::npos) << path;
}

TEST_F(Home, BashWithoutLoginFilesGetsAProfile) {
    ASSERT_TRUE(install("/bin/bash").run());
    EXPECT_EQ(read(home / ".profile"), POSIX_BLOCK);
}

TEST_F(Home, TheLauncherQuotesTheExecutablePath) {
    EXPECT_EQ(launcher_script("/opt/it's here/kiv"),
              std::string(LAUNCHER_HEADER) + "exec '/opt/it'\\''s here/kiv' \"$@\"\n");
}

TEST_F(Home, RefusesWhatItMustNotReplaceOrCannotServe) {
    const fs::path launcher = home / ".local/bin/kiv";
    fs::create_directories(launcher.parent_path());
    fs::create_symlink(app, launcher);
    auto linked = install("/usr/bin/fish").run();
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message(), launcher.string() + " must be a regular file");
    fs::remove(launcher);
    write(launcher, "#!/bin/sh\necho mine\n");
    auto mine = install("/usr/bin/fish").run();
    ASSERT_FALSE(mine);
    EXPECT_EQ(mine.error().message(),
              launcher.string() + " already exists and was not installed by this command");
    EXPECT_EQ(read(launcher), "#!/bin/sh\necho mine\n");
    EXPECT_FALSE(fs::exists(home / ".config/fish/config.fish"));

    const std::pair<std::string, std::string> shells[] = {
        {"/bin/zsh5", "Unsupported shell. Use zsh, bash, or fish to install the terminal command"},
        {"/bin/tcsh", "Unsupported shell. Use zsh, bash, or fish to install the terminal command"},
    };
    for (const auto& [shell, message] : shells) {
        auto refused = install(shell).run();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), message);
    }
    Install relative = install("/usr/bin/fish");
    relative.home = "home";
    EXPECT_EQ(relative.run().error().message(), "Installation paths must be absolute");
    fs::permissions(app, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(install("/usr/bin/fish").run().error().message(),
              "Kiv must be installed as an executable file");
}

TEST_F(Home, AFailedCommitPutsEveryStartupFileBack) {
    write(home / ".profile", "# before\n");
    // The temporary launcher is missing, so moving it into place fails after both appends.
    auto done = update_profiles({{home / ".profile", std::string(POSIX_BLOCK)},
                                 {home / ".bashrc", std::string(POSIX_BLOCK)}},
                                home / ".local/bin/.tmpmissing", home / ".local/bin/kiv");
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().message().starts_with("Cannot install the terminal launcher"))
        << done.error().alternate();
    EXPECT_EQ(read(home / ".profile"), "# before\n");
    EXPECT_FALSE(fs::exists(home / ".bashrc"));
}

TEST_F(Home, ASecondFileThatCannotOpenLeavesTheFirstAsItWas) {
    fs::create_directories(home / ".bashrc"); // a folder cannot be opened for appending
    write(dir.path() / "tmp", "x");
    auto done = update_profiles({{home / ".profile", std::string(POSIX_BLOCK)},
                                 {home / ".bashrc", std::string(POSIX_BLOCK)}},
                                dir.path() / "tmp", home / ".local/bin/kiv");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), "Cannot update " + (home / ".bashrc").string());
    EXPECT_FALSE(fs::exists(home / ".profile"));
    EXPECT_FALSE(fs::exists(dir.path() / "tmp"));
}

// The zsh probe against the real zsh.
struct Zsh : Home {
    Install zsh() {
        Install i = install("/usr/bin/zsh");
        i.probe_limit = std::chrono::milliseconds(1500);
        return i;
    }
};

TEST_F(Zsh, FollowsAZdotdirSetInZshenv) {
    write(home / ".zshenv", "ZDOTDIR=$HOME/.config/zsh\n");
    write(home / ".config/zsh/.zshrc", "# rc\n");
    auto rc = zsh().zsh_probe("-i", ".zshrc");
    ASSERT_TRUE(rc) << rc.error().alternate();
    EXPECT_EQ(*rc, home / ".config/zsh/.zshrc");
    auto login = zsh().zsh_probe("-li", ".zlogin");
    ASSERT_TRUE(login) << login.error().alternate();
    EXPECT_EQ(*login, home / ".config/zsh/.zlogin");
    ASSERT_TRUE(zsh().run());
    EXPECT_EQ(read(home / ".config/zsh/.zshrc"), "# rc\n" + std::string(POSIX_BLOCK));
    EXPECT_EQ(read(home / ".config/zsh/.zlogin"), POSIX_BLOCK);
}

TEST_F(Zsh, RefusesStartupFilesThatHideTheirConfiguration) {
    const std::pair<std::string, std::string> cases[] = {
        {"unsetopt RCS\n", "zsh disables startup files with unsetopt RCS; enable RCS before "
                           "installing the terminal command"},
        {"PS4='> '\n",
         "zsh startup changes tracing settings; cannot safely locate its configuration files"},
        {"sleep 30\n", "zsh startup did not finish within five seconds; check your startup files "
                       "and try again"},
        {"head -c 70000 /dev/zero | tr '\\0' x\n", "zsh startup produced too much output"},
        {"exit 3\n", "Cannot read zsh startup settings; check .zshenv and try again"},
    };
    for (const auto& [rc, message] : cases) {
        write(home / ".zshrc", rc);
        const auto started = std::chrono::steady_clock::now();
        auto probed = zsh().zsh_probe("-i", ".zshrc");
        ASSERT_FALSE(probed) << rc;
        EXPECT_EQ(probed.error().message(), message) << rc;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << rc;
    }
}

TEST_F(Zsh, TheLastConfigurationMarkerWins) {
    write(home / ".zshrc", "printf '\\0KIV_CONFIG\\0/fake\\0'\n");
    auto rc = zsh().zsh_probe("-i", ".zshrc");
    ASSERT_TRUE(rc) << rc.error().alternate();
    EXPECT_EQ(*rc, home / ".zshrc");
}

TEST(ProbeOutput, ReadsTheFolderAndTheTracedFile) {
    using namespace std::string_literals;
    const std::pair<std::string, std::string> cases[] = {
        {"\0KIV_CONFIG\0/h\0"s, "/h/.zshrc"},
        {"__KIV_STARTUP__0:/etc/zsh/zshrc__<sourcetrace>__KIV_STARTUP__0:/x/.zshrc__<sourcetrace>"
         "\0KIV_CONFIG\0/h\0"s,
         "/x/.zshrc"},
        // A file of that name sourced from another file (depth 1) does not count.
        {"__KIV_STARTUP__1:/y/.zshrc__<sourcetrace>\0KIV_CONFIG\0/h\0"s, "/h/.zshrc"},
    };
    for (const auto& [output, expected] : cases) {
        auto got = read_probe_output(output, ".zshrc");
        ASSERT_TRUE(got) << got.error().alternate();
        EXPECT_EQ(got->string(), expected);
    }
    const std::pair<std::string, std::string> bad[] = {
        {"nothing", "Missing zsh config folder"},
        {"\0KIV_CONFIG\0/h"s, "Incomplete zsh config folder"},
        {"\0KIV_CONFIG\0h\0"s, "ZDOTDIR must name an absolute folder"},
        {"__KIV_STARTUP__0:.zshrc__<sourcetrace>\0KIV_CONFIG\0/h\0"s,
         "zsh startup path must be absolute"},
    };
    for (const auto& [output, message] : bad)
        EXPECT_EQ(read_probe_output(output, ".zshrc").error().message(), message);
}

} // namespace
