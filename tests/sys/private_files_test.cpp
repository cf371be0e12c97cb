/*
 * Exercises files meant for their owner alone: reading without following links, replacing one as a
 * whole, and locking. The tests plant symbolic links where a file is expected and check that
 * nothing behind them is read, changed or created. Modes are checked with the umask cleared, so
 * that they show what the calls themselves ask for.
 */
#include "sys/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace kiv::sys {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Every file this test makes gets its mode from the call alone.
struct NoUmask {
    // umask returns the mask it replaces, so this one call both clears and remembers it. Under a
    // usual mask such as 077 a file created with 0666 would also end up as 0600 and hide the
    // difference.
    mode_t previous = ::umask(0);
    ~NoUmask() { ::umask(previous); }
};

// A read of a private file: never through a link, errors naming the path.
Result<FileRead> read_private(const fs::path& path,
                              std::uint64_t limit = std::numeric_limits<std::uint64_t>::max()) {
    return read_file(path, {.follow_links = false,
                            .non_blocking = false,
                            .regular_only = false,
                            .max_bytes = limit,
                            .name_the_path = true});
}

TEST(PrivateFiles, reading_refuses_a_link_and_stops_past_the_limit) {
    auto dir = TempDir::create("kiv-sys-test-").value();
    write(dir.path() / "file", "hello");
    fs::create_symlink(dir.path() / "file", dir.path() / "link");

    EXPECT_EQ(read_private(dir.path() / "file").value().bytes, "hello");
    // The target was just read without trouble, so the refusal can only come from the link.
    auto linked = read_private(dir.path() / "link");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().os_code(), ELOOP);
    EXPECT_TRUE(linked.error().message().starts_with((dir.path() / "link").string() + ": "));
    // Five bytes against a limit of 2 is an outcome with its own kind, while a missing file is an
    // error.
    EXPECT_EQ(read_private(dir.path() / "file", 2).value().kind, FileRead::TooLarge);
    EXPECT_EQ(read_private(dir.path() / "missing").error().os_code(), ENOENT);
}

TEST(PrivateFiles, replacing_makes_an_owner_only_file_and_never_writes_through_a_link) {
    NoUmask open_umask;
    auto dir = TempDir::create("kiv-sys-test-").value();
    auto outside = dir.path() / "outside";
    write(outside, "keep");
    auto path = dir.path() / "instance.json";
    fs::create_symlink(outside, path);

    ASSERT_TRUE(replace_private_file(path, "{}"));
    EXPECT_EQ(read_private(path).value().bytes, "{}");
    EXPECT_EQ(read_private(outside).value().bytes, "keep");
    // link_status does not follow links, so a regular file here means the link itself was
    // replaced.
    auto status = link_status(path).value();
    EXPECT_TRUE(status.is_regular());
    EXPECT_EQ(status.permissions, 0600u);
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();

    // A missing parent folder is reported, not created.
    auto failed = replace_private_file(dir.path() / "absent" / "instance.json", "{}");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().os_code(), ENOENT);
}

TEST(Locks, one_open_lock_file_holds_the_lock_until_it_is_closed) {
    NoUmask open_umask;
    auto dir = TempDir::create("kiv-sys-test-").value();
    auto path = dir.path() / "instance.lock";
    Fd first = open_lock_file(path).value();
    // The lock belongs to the open file and not to the process, so two openings within one process
    // can compete for it.
    Fd second = open_lock_file(path).value();
    EXPECT_EQ(file_status(path).value().permissions, 0600u);
    EXPECT_TRUE(same_file(second.get(), path));

    EXPECT_TRUE(try_lock_exclusive(first.get()).value());
    // A lock held elsewhere is a plain false, not an error.
    EXPECT_FALSE(try_lock_exclusive(second.get()).value());
    first.reset();
    EXPECT_TRUE(try_lock_exclusive(second.get()).value());

    // A lock file put in place of the one held is another file.
    fs::remove(path);
    Fd third = open_lock_file(path).value();
    // The second descriptor still holds its lock, but on the removed file. Comparing it with the
    // path is how a holder learns that others would now lock a different file.
    EXPECT_FALSE(same_file(second.get(), path));
    EXPECT_TRUE(same_file(third.get(), path));

    fs::create_symlink(dir.path() / "elsewhere", dir.path() / "linked.lock");
    auto linked = open_lock_file(dir.path() / "linked.lock");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message(),
              (dir.path() / "linked.lock").string() + ": " + std::strerror(ELOOP));
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere")) << "nothing is created through the link";
}

} // namespace
} // namespace kiv::sys
