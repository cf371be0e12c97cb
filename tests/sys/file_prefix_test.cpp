/*
 * Checks that a read limited to a byte count gives the shorter of that count and the whole file,
 * and that the limit does not turn a missing file into an empty result. Both tests go through one
 * helper, which changes only the prefix length of ANY_FILE.
 */
#include "support/temp_env.h"
#include "sys/files.h"

#include <gtest/gtest.h>

namespace kiv::sys {
namespace {

using testing::TempDir;
using testing::write_text;

// The first `count` bytes, read as any file is.
Result<FileRead> prefix(const std::filesystem::path& path, std::size_t count) {
    FileReadOptions options = ANY_FILE;
    options.prefix_bytes = count;
    return read_file(path, options);
}

TEST(FilePrefix, TakesAtMostTheFirstBytes) {
    TempDir dir;
    write_text(dir / "long", "// then a great deal more");
    write_text(dir / "short", "//");
    write_text(dir / "empty", "");
    const struct {
        const char* name;
        std::size_t count;
        std::string expected;
    } cases[] = {
        {"long", 3, "// "},
        {"long", 0, ""},
        {"short", 3, "//"},
        {"empty", 3, ""},
    };
    // Too few bytes is no failure: 3 asked of the two-byte file gives both, and of the empty file
    // an empty string, still with kind Read.
    for (const auto& c : cases) {
        auto got = prefix(dir / c.name, c.count);
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_EQ(got->kind, FileRead::Read) << c.name;
        EXPECT_EQ(got->bytes, c.expected) << c.name << " " << c.count;
    }
}

TEST(FilePrefix, AMissingFileIsAnErrorNamingIt) {
    TempDir dir;
    auto got = prefix(dir / "missing", 3);
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().alternate().find((dir / "missing").string()), std::string::npos);
}

} // namespace
} // namespace kiv::sys
