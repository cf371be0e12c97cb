// The terminal command installed into temporary homes: the link, what it replaces and refuses,
// and the line it names for bash, fish and zsh (the real shells) when its folder is off PATH.
#include "terminal_install/terminal_install.h"

#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace kiv::terminal_install;
using kiv::testing::TempDir;

// A file that is missing or cannot be opened reads as an empty string, the same as an empty file.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Creates missing parent folders and replaces existing content. It writes through a symbolic link
// into its target, so tests remove a link before writing at its path.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A temporary home and an executable stand-alone program outside it. The tests pass home, shell
// and PATH explicitly through install(), and compare what run() leaves behind with files().
struct Home : ::testing::Test {
    TempDir dir;
    fs::path home = dir.path() / "home";
    fs::path app = dir.path() / "apps" / "kiv" / "bin" / "kiv";
    fs::path link = home / ".local/bin/kiv";
    Home() {
        fs::create_directories(home);
        write(app, "#!/bin/sh\n");
        fs::permissions(app, fs::perms::owner_all);
    }
    // Only fills in the settings; nothing is written until run(). With on_path the PATH is
    // "<home>/.local/bin:/usr/bin:/bin", without it "/usr/bin:/bin".
    Install install(const std::string& shell, bool on_path = true) {
        Install i;
        i.home = home;
        i.executable = app;
        i.shell = shell;
        i.config_home = home / ".config";
        i.path = (on_path ? (home / ".local/bin").string() + ":" : "") + "/usr/bin:/bin";
        return i;
    }
    // Every file below the home folder with its content (links as "-> target").
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> out;
        // Links are tested first because is_regular_file() follows them: the link to the program
        // would otherwise be listed as a file with the program's text, and a dangling one not at
        // all. Folders are not listed.
        for (const auto& e : fs::recursive_directory_iterator(home)) {
            if (e.is_symlink())
                out[e.path().lexically_relative(home).string()] =
                    "-> " + fs::read_symlink(e.path()).string();
            else if (e.is_regular_file())
                out[e.path().lexically_relative(home).string()] = read(e.path());
        }
        return out;
    }
};

TEST_F(Home, WithItsFolderOnPathOnlyTheLinkIsMade) {
    write(home / ".profile", "# stock\n");
    // The second run meets the link made by the first and must succeed with the same result.
    for (int run = 0; run < 2; ++run) {
        auto installed = install("/bin/bash").run();
        ASSERT_TRUE(installed) << installed.error().alternate();
        EXPECT_EQ(installed->link, link);
        EXPECT_EQ(installed->path_advice, std::nullopt);
        // Comparing the whole map also catches any extra file, such as a backup or a new startup
        // file.
        EXPECT_EQ(files(),
                  (std::map<std::string, std::string>{{".profile", "# stock\n"},
                                                      {".local/bin/kiv", "-> " + app.string()}}));
    }
}

TEST_F(Home, OffPathItSaysWhichLineToAddAndTouchesNoStartupFile) {
    // bash and fish get an exact line and file to edit; a shell without a known line, such as
    // tcsh, gets general advice.
    const struct {
        const char* shell;
        std::string advice;
    } cases[] = {
        {"/bin/bash", "~/.local/bin is not on PATH: add the line export "
                      "PATH=\"$HOME/.local/bin:$PATH\" to ~/.bashrc, then open a new terminal"},
        {"/usr/bin/fish", "~/.local/bin is not on PATH: add the line fish_add_path ~/.local/bin "
                          "to ~/.config/fish/config.fish, then open a new terminal"},
        {"/bin/tcsh", "~/.local/bin is not on PATH: add it in your shell's start-up file, then "
                      "open a new terminal"},
        {"", "~/.local/bin is not on PATH: add it in your shell's start-up file, then open a new "
             "terminal"},
    };
    // The link stays between rounds, so from the second shell on run() finds its own link and must
    // still give the advice.
    for (const auto& c : cases) {
        auto installed = install(c.shell, false).run();
        ASSERT_TRUE(installed) << installed.error().alternate();
        EXPECT_EQ(installed->path_advice, c.advice) << c.shell;
        EXPECT_EQ(files(),
                  (std::map<std::string, std::string>{{".local/bin/kiv", "-> " + app.string()}}));
    }
    // The line given does what it says: the shells find the command after it.
    const std::pair<std::string, std::string> shells[] = {
        {"bash", std::string(POSIX_PATH_LINE) + "; command -v kiv"},
        {"fish", std::string(FISH_PATH_LINE) + "; command -s kiv"},
    };
    for (const auto& [shell, script] : shells) {
        const fs::path out = dir.path() / "out";
        // env -i drops the caller's environment, so only the line under test can put the link's
        // folder on PATH. The single quotes keep $HOME from being expanded by the shell that
        // std::system starts; the shell being tested expands it.
        const std::string command = "env -i HOME=" + home.string() + " PATH=/usr/bin:/bin " +
                                    shell + " -c '" + script + "' > " + out.string() +
                                    " 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << shell;
        // The shells print the path where they found the command, which is the link and not the
        // program it points to.
        EXPECT_EQ(read(out), link.string() + "\n") << shell;
    }
}

TEST_F(Home, AnEarlierLauncherIsReplacedAndOneThatRunsThisProgramKept) {
    fs::create_directories(link.parent_path());
    // Gives the second case below a link to an existing file, while "gone" is never created and
    // makes the third a dangling link.
    write(dir.path() / "old/kiv", "");
    const struct {
        std::function<void()> place;
        std::string after;
    } cases[] = {
        // What an earlier version of this command wrote, for another executable.
        {[&] { write(link, launcher_script("/old/kiv")); }, "-> " + app.string()},
        {[&] { fs::create_symlink(dir.path() / "old/kiv", link); }, "-> " + app.string()},
        {[&] { fs::create_symlink(dir.path() / "gone", link); }, "-> " + app.string()},
        // make install's launcher in the same folder already runs this program.
        {[&] { write(link, launcher_script(app)); }, launcher_script(app)},
    };
    for (const auto& c : cases) {
        // Removes the link itself, never its target, and does nothing in the first round when
        // there is none. Each case thus starts with the place free.
        fs::remove(link);
        c.place();
        auto installed = install("/bin/bash").run();
        ASSERT_TRUE(installed) << installed.error().alternate();
        // If nothing were at that path, operator[] would yield an empty string and the comparison
        // would fail.
        EXPECT_EQ(files()[".local/bin/kiv"], c.after);
    }
}

TEST_F(Home, RefusesWhatItMustNotReplaceOrCannotServe) {
    fs::create_directories(link.parent_path());
    // A working link to some other program belongs to the user, unlike the links to an earlier or
    // vanished kiv that are replaced above.
    fs::create_symlink("/bin/sh", link);
    auto linked = install("/bin/bash").run();
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message(),
              link.string() + " already exists and was not installed by this command");
    // Needed before the write, which would otherwise go through the link to /bin/sh.
    fs::remove(link);
    write(link, "#!/bin/sh\necho mine\n");
    auto mine = install("/bin/bash").run();
    ASSERT_FALSE(mine);
    EXPECT_EQ(mine.error().message(),
              link.string() + " already exists and was not installed by this command");
    EXPECT_EQ(read(link), "#!/bin/sh\necho mine\n");
    fs::remove(link);
    // A folder in the link's place is refused with its own message, whatever it contains.
    fs::create_directories(link);
    EXPECT_EQ(install("/bin/bash").run().error().message(),
              link.string() + " must be a regular file or a link");
    fs::remove(link);

    Install relative = install("/bin/bash");
    // Only home is made relative; the executable's path stays absolute, so one relative path is
    // enough for a refusal.
    relative.home = "home";
    EXPECT_EQ(relative.run().error().message(), "Installation paths must be absolute");
    // The program is left without execute permission from here on, so this case has to come last.
    fs::permissions(app, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(install("/bin/bash").run().error().message(),
              "Kiv must be installed as an executable file");
    EXPECT_FALSE(fs::exists(link));
}

TEST(OnPath, MatchesAnEntryWrittenAnyWay) {
    // Entries are compared whole and after tidying: a trailing slash or a "." step makes no
    // difference, but "/h/.local/bin2" and the parent "/h/.local" do not match. Empty entries, as
    // in "::", match nothing.
    const std::pair<const char*, bool> cases[] = {
        {"/usr/bin:/h/.local/bin", true},
        {"/h/.local/bin/:/bin", true},
        {"/h/.local/./bin", true},
        {"/h/.local/bin2:/h/.local", false},
        {"", false},
        {"::", false},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(on_path(path, "/h/.local/bin"), expected) << path;
}

// The zsh probe against the real zsh.
struct Zsh : Home {
    Install zsh() {
        Install i = install("/usr/bin/zsh");
        // Shortens the wait so that a startup file that hangs costs the tests 1.5 seconds.
        i.probe_limit = std::chrono::milliseconds(1500);
        return i;
    }
};

TEST_F(Zsh, FollowsAZdotdirSetInZshenv) {
    // zsh reads .zshenv from the home folder first, then looks for its later startup files in the
    // ZDOTDIR set there.
    write(home / ".zshenv", "ZDOTDIR=$HOME/.config/zsh\n");
    write(home / ".config/zsh/.zshrc", "# rc\n");
    auto rc = zsh().zsh_probe("-i", ".zshrc");
    ASSERT_TRUE(rc) << rc.error().alternate();
    EXPECT_EQ(*rc, home / ".config/zsh/.zshrc");
    // No .zlogin was created: the probe returns the path where zsh would look for it, whether or
    // not the file exists.
    auto login = zsh().zsh_probe("-li", ".zlogin");
    ASSERT_TRUE(login) << login.error().alternate();
    EXPECT_EQ(*login, home / ".config/zsh/.zlogin");
    // Off PATH, the advice names the .zshrc that zsh reads, and leaves it as it is.
    Install off = zsh();
    // Without the link's folder on PATH, run() has to ask zsh which file to name in its advice.
    off.path = "/usr/bin";
    auto installed = off.run();
    ASSERT_TRUE(installed) << installed.error().alternate();
    EXPECT_EQ(installed->path_advice, "~/.local/bin is not on PATH: add the line " +
                                          std::string(POSIX_PATH_LINE) +
                                          " to ~/.config/zsh/.zshrc, then open a new terminal");
    EXPECT_EQ(read(home / ".config/zsh/.zshrc"), "# rc\n");
}

TEST_F(Zsh, RefusesStartupFilesThatHideTheirConfiguration) {
    // Each .zshrc spoils the probe in another way: it turns startup files off, changes the prefix
    // of trace lines, hangs, writes 70,000 bytes, or ends the shell with status 3. The timeout
    // text says five seconds even though the limit here is 1.5.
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
        // The script that sleeps for 30 seconds must be cut off by the probe limit, not waited
        // for.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << rc;
    }
}

TEST_F(Zsh, TheLastConfigurationMarkerWins) {
    // The startup file prints a false marker of its own. The probe's marker comes out after it, so
    // taking the last one gives the real home folder and not /fake.
    write(home / ".zshrc", "printf '\\0KIV_CONFIG\\0/fake\\0'\n");
    auto rc = zsh().zsh_probe("-i", ".zshrc");
    ASSERT_TRUE(rc) << rc.error().alternate();
    EXPECT_EQ(*rc, home / ".zshrc");
}

TEST(ProbeOutput, ReadsTheFolderAndTheTracedFile) {
    using namespace std::string_literals;
    // The s suffix keeps the NUL bytes: a plain literal would end at the first one. The folder
    // stands between NULs after KIV_CONFIG, and "/h" plus the file name gives "/h/.zshrc". A file
    // traced at depth 0 under the wanted name takes precedence, so "/x/.zshrc" wins, while
    // "/etc/zsh/zshrc" is passed over because its name differs.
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
    // In the second case the closing NUL is absent, so the folder could be cut short and is not
    // used. In the last one the folder is fine, but the relative traced path is an error and does
    // not fall back to "/h/.zshrc".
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
