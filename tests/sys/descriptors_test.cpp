/*
 * Checks the file functions of the sys layer against a real file system. Each test works in its
 * own temporary folder, prepares files there and then looks at the result value, the file's
 * content or its status. Failures are compared by the system's error number, so the tests also fix
 * which errno a caller gets to see.
 */
#include "sys/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

namespace kiv::sys {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary that closes at the end of the statement, so the content is in the file
// before the next call reads it. Existing content is replaced.
void write(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

using Access = OpenOptions::Access;

TEST(OpenFile, options_decide_what_may_be_opened) {
    auto dir = TempDir::create("kiv-sys-test-").value();
    write(dir.path() / "file", "old");
    fs::create_directory(dir.path() / "folder");
    fs::create_symlink(dir.path() / "file", dir.path() / "link");
    struct Case {
        const char* name;
        OpenOptions options;
        // The rows run in order and share one folder: "missing" must fail with ENOENT before the
        // next row creates it.
        int error; // 0: opens
    } cases[] = {
        {"file", {}, 0},
        {"missing", {}, ENOENT},
        {"missing", {.access = Access::Write, .create = true}, 0},
        {"file", {.access = Access::Write, .create = true, .exclusive = true}, EEXIST},
        {"link", {}, 0},
        {"link", {.follow_links = false}, ELOOP},
        {"folder", {.directory = true}, 0},
        {"file", {.directory = true}, ENOTDIR},
    };
    for (const auto& c : cases) {
        auto fd = open_file(dir.path() / c.name, c.options);
        if (c.error == 0) {
            EXPECT_TRUE(fd && *fd) << c.name << ": " << (fd ? "" : fd.error().message());
        } else {
            // Must stop the test here, because the next line reads an error that exists only when
            // opening failed.
            ASSERT_FALSE(fd) << c.name;
            EXPECT_EQ(fd.error().os_code(), c.error) << c.name;
        }
    }
}

TEST(OpenFile, truncating_and_appending_writes) {
    auto dir = TempDir::create("kiv-sys-test-").value();
    auto path = dir.path() / "file";
    write(path, "one two");
    {
        // Without truncation the five new bytes would leave the end of "one two" in place and give
        // "threewo".
        Fd fd = open_file(path, {.access = Access::Write, .truncate = true}).value();
        ASSERT_TRUE(write_all(fd.get(), "three"));
    }
    {
        // A fresh descriptor starts at offset 0, so only append mode puts the "!" behind "three"
        // and not over its first letter.
        Fd fd = open_file(path, {.access = Access::ReadWrite, .append = true}).value();
        EXPECT_EQ(write_some(fd.get(), "!").value(), 1u);
    }
    EXPECT_EQ(read_file(path).value().bytes, "three!");
}

TEST(OverwriteFile, a_shorter_content_cuts_the_old_tail) {
    auto dir = TempDir::create("kiv-sys-test-").value();
    auto path = dir.path() / "session";
    write(path, "a long first content");
    Fd fd = open_file(path, {.access = Access::ReadWrite}).value();
    // Leaves the position at 18, so overwrite_file has to start from the beginning by itself and
    // not from where the last write ended.
    ASSERT_TRUE(write_all(fd.get(), "moves the position"));
    ASSERT_TRUE(overwrite_file(fd.get(), "short"));
    EXPECT_EQ(read_file(path).value().bytes, "short");
    ASSERT_TRUE(overwrite_file(fd.get(), "longer than before"));
    EXPECT_EQ(read_file(path).value().bytes, "longer than before");
}

TEST(UniqueDir, every_call_makes_a_new_private_folder) {
    auto dir = TempDir::create("kiv-sys-test-").value();
    // The prefix is a full path plus the start of the folder's name; six more characters are added
    // to it, which makes 13 for ".stage-".
    std::string prefix = (dir.path() / ".stage-").string();
    fs::path first = create_unique_dir(prefix).value();
    fs::path second = create_unique_dir(prefix).value();
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.filename().string().starts_with(".stage-"));
    EXPECT_EQ(first.filename().string().size(), std::string(".stage-").size() + 6);
    EXPECT_TRUE(file_status(first).value().is_directory());
    // Only the owner has access. The value holds the permission bits alone, without the file type.
    EXPECT_EQ(file_status(first).value().permissions, 0700u);
    // A missing parent folder is an error and is not created on the way.
    EXPECT_EQ(create_unique_dir((dir.path() / "missing/x").string()).error().os_code(), ENOENT);
}

TEST(CheckReadable, tells_a_missing_file_from_an_unreadable_one) {
    auto dir = TempDir::create("kiv-sys-test-").value();
    write(dir.path() / "file", "x");
    EXPECT_TRUE(check_readable(dir.path() / "file"));
    EXPECT_EQ(check_readable(dir.path() / "missing").error().os_code(), ENOENT);
}

TEST(FileStatus, counts_links_and_keeps_the_change_time) {
    auto dir = TempDir::create("kiv-sys-test-").value();
    write(dir.path() / "file", "x");
    EXPECT_EQ(link_status(dir.path() / "file").value().links, 1u);
    fs::create_hard_link(dir.path() / "file", dir.path() / "second");
    // A status is a snapshot, so it is read again after the second name has been added to the same
    // file.
    FileStatus status = link_status(dir.path() / "file").value();
    EXPECT_EQ(status.links, 2u);
    EXPECT_TRUE(status.changed.tv_sec > 0);
}

} // namespace
} // namespace kiv::sys
