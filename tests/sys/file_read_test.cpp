#include "support/temp_env.h"
#include "sys/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <optional>

namespace kiv::sys {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

struct Case {
    const char* name;
    FileReadOptions options;
    std::optional<FileRead::Kind> kind; // none: an error whose alternate form is `error`
    std::string error;
};

TEST(FileRead, EachKindOfPathUnderEachOption) {
    TempDir dir;
    write_text(dir / "file", "abc");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "file", dir / "link");
    const std::string missing = (dir / "missing").string();
    const FileReadOptions as_any_file{.non_blocking = false, .regular_only = false};

    const Case cases[] = {
        {"file", {}, FileRead::Read, ""},
        {"file", as_any_file, FileRead::Read, ""},
        {"file", {.max_bytes = 2}, FileRead::TooLarge, ""},
        {"file", {.max_bytes = 3}, FileRead::Read, ""},
        {"missing", {}, std::nullopt, "No such file or directory"},
        {"missing",
         {.name_the_step = true},
         std::nullopt,
         "cannot open " + missing + ": No such file or directory"},
        {"missing", {.absent_is_outcome = true}, FileRead::Absent, ""},
        {"missing", {.name_the_path = true}, std::nullopt, missing + ": No such file or directory"},
        {"link", {}, FileRead::Read, ""},
        {"link", {.follow_links = false}, std::nullopt, "Too many levels of symbolic links"},
        // Without a writer a blocking open would wait for one.
        {"fifo", {}, FileRead::NotRegular, ""},
        {"folder", {}, FileRead::NotRegular, ""},
        {"folder", {.absent_is_outcome = true}, FileRead::NotRegular, ""},
        {"folder", as_any_file, std::nullopt, "Is a directory"},
        {"folder",
         {.regular_only = false, .name_the_step = true},
         std::nullopt,
         "cannot read " + (dir / "folder").string() + ": Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<FileRead> read = read_file(dir / c.name, c.options);
        if (!c.kind) {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().alternate(), c.error);
            EXPECT_NE(read.error().os_code(), 0);
            continue;
        }
        ASSERT_TRUE(read.has_value()) << read.error().alternate();
        EXPECT_EQ(read->kind, *c.kind);
        if (read->kind == FileRead::Read) {
            EXPECT_EQ(read->bytes, "abc");
        } else if (read->kind == FileRead::TooLarge) {
            EXPECT_EQ(read->size, 3u);
        }
    }
}

TEST(FileRead, APrefixReadStopsEarlyButKeepsTheChecks) {
    TempDir dir;
    write_text(dir / "file", "abcdef");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(read_file(dir / "file", {.prefix_bytes = 2}).value().bytes, "ab");
    EXPECT_EQ(read_file(dir / "file", {.prefix_bytes = 0}).value().bytes, "");
    EXPECT_EQ(read_file(dir / "file", {.prefix_bytes = 100}).value().bytes, "abcdef");
    // The prefix is no licence for what the other options refuse.
    EXPECT_EQ(read_file(dir / "file", {.max_bytes = 3, .prefix_bytes = 2}).value().kind,
              FileRead::TooLarge);
    EXPECT_EQ(read_file(dir / "fifo", {.prefix_bytes = 2}).value().kind, FileRead::NotRegular);
}

TEST(FileRead, AFileLargerThanItsStatedSizeIsReadWholeAndHeldToTheLimit) {
    // Files of /proc state a size of 0 and hold more: the read goes on to the end, and the
    // limit is checked against what was actually read.
    auto whole = read_file("/proc/self/maps");
    ASSERT_TRUE(whole.has_value()) << whole.error().alternate();
    ASSERT_EQ(whole->kind, FileRead::Read);
    EXPECT_GT(whole->bytes.size(), 100u);
    EXPECT_NE(whole->bytes.find('\n'), std::string::npos);

    auto limited = read_file("/proc/self/maps", {.max_bytes = 10});
    ASSERT_TRUE(limited.has_value());
    EXPECT_EQ(limited->kind, FileRead::TooLarge);
    EXPECT_GT(limited->size, 10u);
    EXPECT_TRUE(limited->bytes.empty());
}

TEST(FileRead, AFileThatGrowsWhileItIsReadIsReadToItsEnd) {
    // The buffer is sized by the stated size; what was appended since is read all the same.
    TempDir dir;
    write_text(dir / "file", "abc");
    const std::string tail(300'000, 'x');
    std::string joined;
    std::size_t pieces = 0;
    auto read = read_file(dir / "file", {}, [&](std::string_view piece) {
        if (pieces++ == 0) {
            std::ofstream out(dir / "file", std::ios::binary | std::ios::app);
            out << tail;
        }
        joined += piece;
    });
    ASSERT_TRUE(read.has_value()) << read.error().alternate();
    EXPECT_EQ(joined, "abc" + tail);
    // Grown past its buffer, the file is read in whole pieces, not a few bytes at a time.
    EXPECT_LE(pieces, 4u);
}

TEST(FileRead, TheSinkFormHandsOverEveryByteInOrder) {
    TempDir dir;
    std::string content;
    for (int i = 0; content.size() < 700'000; ++i)
        content += std::to_string(i) + '\n';
    write_text(dir / "file", content);
    std::string joined;
    std::size_t pieces = 0;
    auto read = read_file(dir / "file", {}, [&](std::string_view piece) {
        joined += piece;
        ++pieces;
    });
    ASSERT_TRUE(read.has_value()) << read.error().alternate();
    EXPECT_EQ(read->kind, FileRead::Read);
    EXPECT_TRUE(read->bytes.empty());
    EXPECT_EQ(joined, content);
    EXPECT_GT(pieces, 1u);

    // Too large by its stated size: not a byte is handed over.
    joined.clear();
    auto limited = read_file(dir / "file", {.max_bytes = 1000},
                             [&](std::string_view piece) { joined += piece; });
    ASSERT_TRUE(limited.has_value());
    EXPECT_EQ(limited->kind, FileRead::TooLarge);
    EXPECT_EQ(limited->size, content.size());
    EXPECT_TRUE(joined.empty());
}

} // namespace
} // namespace kiv::sys
