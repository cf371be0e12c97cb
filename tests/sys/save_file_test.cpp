#include "support/temp_env.h"
#include "sys/save_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

namespace kiv::sys {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

ino_t inode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Saves `bytes` to `path` in a child that is killed after `delay` (or left to finish).
void save_in_child_killed_after(const fs::path& path, const std::string& bytes,
                                std::chrono::microseconds delay) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)save_file(path, bytes);
        ::_exit(0);
    }
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

// A save killed at any moment leaves the old content or the new one, never a mix; where the
// file is written in place (it has a second hard link) a complete copy of the new content lies
// beside it instead.
TEST(SaveFile, AKilledSaveLeavesTheOldOrTheNewContentWhole) {
    const std::string old_bytes(24 << 20, 'o');
    const std::string new_bytes(64 << 20, 'n');
    const int delays_us[] = {0, 200, 1000, 3000, 8000, 20000, 50000, 120000, 300000};
    for (bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "hard-linked" : "single link");
        TempDir dir;
        fs::path file = dir / "big.txt";
        for (int delay : delays_us) {
            SCOPED_TRACE(delay);
            write_text(file, old_bytes);
            if (linked && !fs::exists(dir / "other"))
                fs::create_hard_link(file, dir / "other");
            save_in_child_killed_after(file, new_bytes, std::chrono::microseconds(delay));

            std::string on_disk = read_text(file);
            bool whole = on_disk == old_bytes || on_disk == new_bytes;
            bool copy_beside = false;
            for (const std::string& name : names_in(dir.path())) {
                if (name.find(".kiv-copy-") != std::string::npos)
                    copy_beside = copy_beside || read_text(dir / name) == new_bytes;
                if (name.starts_with(".big.txt.kiv-"))
                    fs::remove(dir / name);
            }
            EXPECT_TRUE(whole || (linked && copy_beside))
                << "size " << on_disk.size() << ", first byte at the old end '"
                << (on_disk.size() > old_bytes.size() ? on_disk[old_bytes.size()] : '-') << "'";
            if (linked) {
                EXPECT_EQ(inode_of(file), inode_of(dir / "other"));
            }
        }
    }
}

TEST(SaveFile, ReplacingKeepsModeAndAttributesAndHardLinksKeepTheInode) {
    TempDir dir;
    fs::path single = dir / "single.sh", linked = dir / "linked.txt";
    write_text(single, "old\n");
    write_text(linked, "old\n");
    fs::create_hard_link(linked, dir / "alias.txt");
    ::chmod(single.c_str(), 0751);
    bool xattrs = ::setxattr(single.c_str(), "user.kiv-test", "v", 1, 0) == 0;
    ino_t single_inode = inode_of(single), linked_inode = inode_of(linked);

    ASSERT_TRUE(save_file(single, "new\n"));
    ASSERT_TRUE(save_file(linked, "new\n"));

    EXPECT_EQ(read_text(single), "new\n");
    EXPECT_NE(inode_of(single), single_inode); // replaced in one step
    struct stat st {};
    ::stat(single.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    if (xattrs) {
        char value[4] = {};
        EXPECT_EQ(::getxattr(single.c_str(), "user.kiv-test", value, sizeof value), 1);
        EXPECT_EQ(value[0], 'v');
    }
    EXPECT_EQ(inode_of(linked), linked_inode);
    EXPECT_EQ(read_text(dir / "alias.txt"), "new\n");
    // No temporary file or copy is left behind.
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"alias.txt", "linked.txt", "single.sh"}));
}

TEST(SaveFile, LinksAreWrittenThroughAndANewFileFollowsTheUmask) {
    TempDir dir;
    write_text(dir / "target.txt", "old");
    fs::create_symlink("target.txt", dir / "link");
    fs::create_symlink(dir / "made.txt", dir / "dangling");

    ASSERT_TRUE(save_file(dir / "link", "through"));
    ASSERT_TRUE(save_file(dir / "dangling", "created"));
    mode_t mask = ::umask(022);
    ::umask(mask);
    ASSERT_TRUE(save_file(dir / "fresh.txt", "fresh"));

    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(read_text(dir / "target.txt"), "through");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_EQ(read_text(dir / "made.txt"), "created");
    struct stat st {};
    ::stat((dir / "fresh.txt").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

// Runs `check` as a user without privileges (nobody when the tests run as root) in a child;
// its answer is the number of the first failed step, 0 when all held.
int run_unprivileged(const std::function<int()>& check) {
    pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        ::_exit(check());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST(SaveFile, AReadOnlyFileIsRefusedAndAReadOnlyFolderWrittenInPlace) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    int failed = run_unprivileged([&] {
        fs::path locked = dir / "locked.txt";
        write_text(locked, "old");
        ::chmod(locked.c_str(), 0444);
        Status refused = save_file(locked, "new");
        if (refused || refused.error().os_code() != EACCES || read_text(locked) != "old")
            return 1;

        fs::create_directory(dir / "sealed");
        fs::path inside = dir / "sealed" / "a.txt";
        write_text(inside, "old content");
        ino_t inode = inode_of(inside);
        ::chmod((dir / "sealed").c_str(), 0555);
        Status saved = save_file(inside, "new");
        ::chmod((dir / "sealed").c_str(), 0755);
        if (!saved || read_text(inside) != "new")
            return 2;
        return inode_of(inside) == inode ? 0 : 3;
    });
    EXPECT_EQ(failed, 0);
}

TEST(SaveFile, AnotherUsersFileKeepsItsOwner) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    TempDir dir;
    fs::path file = dir / "theirs.txt";
    write_text(file, "old");
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(save_file(file, "new"));
    struct stat st {};
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(read_text(file), "new");
}

} // namespace
} // namespace kiv::sys
