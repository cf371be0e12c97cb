/*
 * Loads the C library by its shared-object name, calls a function through the pointer looked up in
 * it, then checks that an unknown symbol gives null and an unknown library gives an error naming
 * it.
 */
#include "sys/process.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace kiv::sys {
namespace {

TEST(SharedLibrary, loads_a_library_and_finds_its_entry_points_or_says_why_not) {
    auto libc = load_library("libc.so.6");
    ASSERT_TRUE(libc) << libc.error().message();
    auto length = reinterpret_cast<std::size_t (*)(const char*)>(library_symbol(*libc, "strlen"));
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("four"), 4u);
    EXPECT_EQ(library_symbol(*libc, "kiv_no_such_entry_point"), nullptr);

    auto missing = load_library("libkiv-no-such-library.so.1");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("libkiv-no-such-library.so.1"), std::string::npos)
        << missing.error().message();
}

} // namespace
} // namespace kiv::sys
