/*
 * Compares two ways of describing a path: file_status goes through a symbolic link to its target,
 * link_status stops at the link. One folder with an entry of each sort serves the table of types,
 * then a comparison of fields with a plain stat, then the failures.
 */
#include "support/temp_env.h"
#include "sys/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kiv::sys {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;
using Type = FileStatus::Type;

TEST(FileStatus, TypesWithLinksFollowedOrDescribed) {
    TempDir dir;
    write_text(dir / "file", "abcd");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "file", dir / "link");
    // The target is not created, so following this link must fail while describing it succeeds.
    fs::create_symlink(dir / "missing", dir / "dangling");

    const std::tuple<const char*, Type, Type> cases[] = {
        // name, followed, described
        {"file", Type::Regular, Type::Regular},
        {"folder", Type::Directory, Type::Directory},
        {"fifo", Type::Other, Type::Other},
        {"link", Type::Regular, Type::Symlink},
    };
    for (const auto& [name, followed, described] : cases) {
        SCOPED_TRACE(name);
        auto status = file_status(dir / name);
        ASSERT_TRUE(status.has_value()) << status.error().alternate();
        EXPECT_EQ(status->type, followed);
        auto link = link_status(dir / name);
        ASSERT_TRUE(link.has_value()) << link.error().alternate();
        EXPECT_EQ(link->type, described);
    }

    struct stat raw {};
    ASSERT_EQ(::stat((dir / "file").c_str(), &raw), 0);
    // Asked through the link but compared with the stat of the file itself: size 4 is the length
    // of "abcd", and device and inode together show that the target was reached.
    auto file = file_status(dir / "link");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->size, 4u);
    EXPECT_EQ(file->inode, raw.st_ino);
    EXPECT_EQ(file->device, raw.st_dev);
    EXPECT_EQ(file->modified.tv_sec, raw.st_mtim.tv_sec);
    EXPECT_EQ(file->modified.tv_nsec, raw.st_mtim.tv_nsec);

    auto dangling = file_status(dir / "dangling");
    ASSERT_FALSE(dangling.has_value());
    EXPECT_EQ(dangling.error().os_code(), ENOENT);
    EXPECT_EQ(dangling.error().alternate(), "No such file or directory");
    EXPECT_EQ(link_status(dir / "dangling")->type, Type::Symlink);
    // With no entry at all there is not even a link to describe, so this form fails too.
    EXPECT_EQ(link_status(dir / "missing").error().os_code(), ENOENT);
}

} // namespace
} // namespace kiv::sys
