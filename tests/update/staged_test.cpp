// A release downloaded from the loopback channel, unpacked beside a test installation, checked
// and swapped in; and every archive, signature and installation that must be refused, each
// leaving the installation untouched.
#include "install_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using namespace kiv::updater;
using namespace kiv::updater::install;
using kiv::test::Entry;
using kiv::test::slurp;

// Each test gets its own temporary folder, loopback channel and installation holding "old
// program". offer() publishes an archive, Staged::prepare downloads and checks it beside the
// installation, and install() swaps it in. The members depend on their order: c is taken from s,
// and target is built inside dir.
struct Staging : ::testing::Test {
    kiv::testing::TempDir dir;
    kiv::test::ChannelServer s;
    release::Channel c = s.channel();
    fs::path target = kiv::test::make_installation(dir.path());

    // The digest and size are computed from the very bytes served, so a bad archive gets past
    // those two comparisons and has to be refused for what it contains. The loops call this
    // repeatedly for the same path and rely on the newest archive being the one served.
    release::Release offer(const std::string& archive) {
        const auto v = *release::Version::parse("0.13");
        s.serve("/releases/0.13/kiv-0.13-linux-x86_64.tar.gz", archive);
        return release::Release{v, c.archive_url(v), kiv::test::sha256_hex(archive), archive.size(),
                                "# Notes"};
    }
    // Looks beside the installation, not inside it, because that is where prepare puts its staging
    // folder.
    std::vector<fs::path> staging_folders() {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(target.parent_path()))
            if (e.path().filename().string().starts_with(".kiv-update-"))
                out.push_back(e.path());
        return out;
    }
    // For use after a refused prepare: a refusal must also remove its own staging folder. While a
    // prepared Staged is alive its folder exists and the second check would fail.
    void expect_untouched() {
        EXPECT_EQ(slurp(target / "bin/kiv"), "old program");
        EXPECT_TRUE(staging_folders().empty());
    }
};

TEST_F(Staging, PreparesVerifiesAndSwapsTheRelease) {
    auto staged = Staged::prepare(
        c, offer(kiv::test::make_archive(kiv::test::release_entries("0.13", "new program"))),
        target);
    ASSERT_TRUE(staged) << staged.error().alternate();
    // staged->app lies one level inside the staging folder, so two steps up must reach the folder
    // that holds the installation.
    EXPECT_EQ(staged->app.parent_path().parent_path(), target.parent_path());
    // perms::all covers the nine rwx bits only, so a set-group-ID bit inherited from the parent
    // folder does not disturb the comparison with 0700.
    EXPECT_EQ(fs::status(staged->app.parent_path()).permissions() & fs::perms::all,
              fs::perms(0700));
    EXPECT_EQ(staged->notes, "# Notes");
    auto lock = staged->install();
    ASSERT_TRUE(lock) << lock.error().alternate();
    EXPECT_EQ(slurp(target / "bin/kiv"), "new program");
    // The swap exchanges the two folders instead of deleting one: the old program now sits in the
    // staging folder, which is what makes the rollback below possible.
    EXPECT_EQ(slurp(staged->app / "bin/kiv"), "old program");
    // The same swap again is the rollback.
    ASSERT_TRUE(exchange(staged->app, target));
    EXPECT_EQ(slurp(target / "bin/kiv"), "old program");
    // The path is copied first because the next line destroys the Staged value it comes from.
    // After the rollback that folder holds the new program again, so removing it leaves the
    // installation alone.
    const fs::path folder = staged->dir.path();
    staged = kiv::fail("dropped");
    EXPECT_FALSE(fs::exists(folder));
}

// /proc takes no new folder even from root: the message names the folder and what to do on
// this system, and keeps the system's reason.
TEST_F(Staging, AnInstallationFolderNobodyCanWriteToSaysWhatToDo) {
    // The staging folder belongs in the target's parent, so for /proc/self it would have to be
    // created in /proc, the folder the message names.
    auto staged = Staged::prepare(
        c, offer(kiv::test::make_archive(kiv::test::release_entries("0.13", "new program"))),
        "/proc/self");
    ASSERT_FALSE(staged);
    const std::string message = staged.error().alternate();
    EXPECT_TRUE(message.starts_with("Cannot write to the installation folder /proc. Install Kiv "
                                    "again in a folder you own, such as ~/.local, or download "
                                    "the update from " +
                                    std::string(kiv::build::WEBSITE_HOST) + ": "))
        << message;
}

TEST_F(Staging, RefusesArchivesThatCouldEscapeOrHideThings) {
    // The extra entries are added to a complete, acceptable release, so they alone cause the
    // refusal.
    auto with = [](std::vector<Entry> extra) {
        auto entries = kiv::test::release_entries("0.13", "new program");
        entries.insert(entries.end(), extra.begin(), extra.end());
        return kiv::test::make_archive(entries);
    };
    // The 10,001 files are empty, so their number and not their size has to trigger the refusal.
    std::vector<Entry> many;
    for (int i = 0; i < 10'001; ++i)
        many.push_back({"kiv/f" + std::to_string(i), ""});
    // Paths are judged as written: "./kiv/x" is refused though it would end up inside kiv, and
    // "kivx/bin" shows that sharing the first letters with kiv is not enough. The hard link has
    // the type of a regular file, so the type alone does not reveal it. The size 536,870,913 is
    // one byte over 512 MiB (512 * 1,048,576).
    const std::pair<std::string, std::string> cases[] = {
        {with({{"/etc/kiv", "x"}}), "Unexpected update archive path"},
        {with({{"kiv/../../escape", "x"}}), "Unexpected update archive path"},
        {with({{"./kiv/x", "x"}}), "Unexpected update archive path"},
        {with({{"kivx/bin", "x"}}), "Unexpected update archive path"},
        {with({{"other/kiv", "x"}}), "Unexpected update archive path"},
        {with({{"kiv/link", "", AE_IFLNK, "/etc/passwd"}}),
         "Update archive contains a link or special file"},
        {with({{"kiv/hard", "", AE_IFREG, "kiv/install.json", true}}),
         "Update archive contains a link or special file"},
        {with({{"kiv/fifo", "", AE_IFIFO}}), "Update archive contains a link or special file"},
        {kiv::test::make_archive(many), "Update archive has too many entries"},
        {kiv::test::declared_only("kiv/huge", 536'870'913), "Update archive is too large"},
        {kiv::test::make_archive({{"kiv/", "", AE_IFDIR}}), "Update does not contain Kiv"},
    };
    for (const auto& [archive, message] : cases) {
        auto staged = Staged::prepare(c, offer(archive), target);
        ASSERT_FALSE(staged) << message;
        EXPECT_EQ(staged.error().message(), message) << staged.error().alternate();
        expect_untouched();
        // "kiv/../../escape" goes down one level and up two, ending above the folder it is
        // unpacked in, so the disk is checked as well as the error.
        EXPECT_FALSE(fs::exists(dir.path() / "escape"));
    }
}

TEST_F(Staging, RefusesUpdatesTheInstallationCannotVouchFor) {
    auto unsigned_release = kiv::test::release_entries("0.13", "new program");
    // A real signature by the test publisher, but over other bytes. The indexes here and below
    // follow the order of release_entries: 2 is the program, 3 its signature, 4 the metadata.
    unsigned_release[3].content = kiv::test::Publisher::shared().sign("something else");
    auto wrong_version = kiv::test::release_entries("0.13", "new program");
    // "0.13.0" must be refused for the offered "0.13": an equivalent number written differently
    // does not count as a match.
    wrong_version[4].content = kiv::test::metadata("0.13.0");
    auto foreign = kiv::test::release_entries("0.13", "new program");
    foreign[4].content = kiv::test::metadata("0.13", "org.example.other");
    auto not_executable = kiv::test::release_entries("0.13", "new program");
    // Content and signature still agree; only the execute bits are gone.
    not_executable[2].perm = 0644;
    const std::pair<std::vector<Entry>, std::string> cases[] = {
        {unsigned_release, "Update signature does not match the installed app"},
        {wrong_version, "Unexpected update bundle metadata"},
        {foreign, "Unexpected update bundle metadata"},
        {not_executable, "Update binary is not executable"},
    };
    for (const auto& [entries, message] : cases) {
        auto staged = Staged::prepare(c, offer(kiv::test::make_archive(entries)), target);
        ASSERT_FALSE(staged) << message;
        EXPECT_EQ(staged.error().message(), message) << staged.error().alternate();
        expect_untouched();
    }
    // An installation without the publisher's signature is not replaced automatically.
    fs::remove(target / "bin/kiv.sig");
    auto staged = Staged::prepare(
        c, offer(kiv::test::make_archive(kiv::test::release_entries("0.13", "new"))), target);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().message(),
              "Automatic updates require an installation signed by the publisher");
}

TEST_F(Staging, InstallRefusesAReplacedInstallationAndASecondInstaller) {
    auto staged = Staged::prepare(
        c, offer(kiv::test::make_archive(kiv::test::release_entries("0.13", "new program"))),
        target);
    ASSERT_TRUE(staged) << staged.error().alternate();
    {
        // Another process holds the installer lock: the second fails at once.
        int fd = ::open((target / "bin/kiv").c_str(), O_RDONLY);
        // flock locks belong to the open file, not the process, so a second open of bin/kiv inside
        // install() conflicts here just as it would from another process.
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        // Tried while fd still holds the lock. The refusal must leave staged usable, since it is
        // installed from again below.
        auto second = staged->install();
        ::close(fd);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().message(), "Another Kiv process is installing an update");
        EXPECT_EQ(slurp(target / "bin/kiv"), "old program");
    }
    // The installation was moved away and another copy put in its place.
    fs::rename(target, dir.path() / "moved");
    // The new copy has the same path and the same program text, so install() has to notice the
    // change by something other than these.
    kiv::test::make_installation(dir.path(), "old program");
    auto replaced = staged->install();
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().message(),
              "Kiv was replaced since this download. Restart Kiv and check again");
    EXPECT_EQ(slurp(target / "bin/kiv"), "old program");
}

TEST_F(Staging, ContentChangedAfterPreparationIsCheckedAgainBeforeTheSwap) {
    auto staged = Staged::prepare(
        c, offer(kiv::test::make_archive(kiv::test::release_entries("0.13", "new program"))),
        target);
    ASSERT_TRUE(staged);
    kiv::test::spill(staged->app / "bin/kiv", "tampered");
    // The file is made executable again so that the signature, not the missing mode, is what stops
    // the swap.
    fs::permissions(staged->app / "bin/kiv", fs::perms(0755));
    auto lock = staged->install();
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().message(), "Update signature does not match the installed app");
    EXPECT_EQ(slurp(target / "bin/kiv"), "old program");
}

TEST_F(Staging, StaleStagingFoldersAreSweptRecentOnesKept) {
    const fs::path stale = target.parent_path() / ".kiv-update-abc123";
    const fs::path recent = target.parent_path() / ".kiv-update-def456";
    kiv::test::spill(stale / "kiv/bin/kiv", "x");
    kiv::test::spill(recent / "kiv/bin/kiv", "x");
    // Set after the folder is filled, because creating an entry inside a folder renews its
    // modification time. One folder is now 48 hours old and the other brand new.
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(48));
    sweep_stale(target);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(recent));
    EXPECT_TRUE(fs::exists(target / "bin/kiv"));
}

} // namespace
