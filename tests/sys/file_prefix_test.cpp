#include "support/temp_env.h"
#include "sys/files.h"

#include <gtest/gtest.h>

namespace kiv::sys {
namespace {

using testing::TempDir;
using testing::write_text;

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
    for (const auto& c : cases) {
        auto got = read_file_prefix(dir / c.name, c.count);
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_EQ(*got, c.expected) << c.name << " " << c.count;
    }
}

TEST(FilePrefix, AMissingFileIsAnErrorNamingIt) {
    TempDir dir;
    auto got = read_file_prefix(dir / "missing", 3);
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().alternate().find((dir / "missing").string()), std::string::npos);
}

} // namespace
} // namespace kiv::sys
