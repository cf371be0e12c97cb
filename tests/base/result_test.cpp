/*
 * Passes errors up through small functions that fail on demand. TRY yields the value of a success
 * and otherwise returns the error from the enclosing function; Status is the same without a value.
 */
#include "base/result.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

Result<int> parse_digit(char c) {
    if (c < '0' || c > '9')
        return fail(std::string("not a digit: ") + c);
    return c - '0';
}

Result<int> sum_of_digits(std::string_view text) {
    int sum = 0;
    // For "1x3" the function returns at the x, so the 3 is not read.
    for (char c : text)
        sum += TRY(parse_digit(c).context("while reading the digits"));
    return sum;
}

TEST(Result, try_returns_the_first_error_with_its_context) {
    EXPECT_EQ(sum_of_digits("123").value(), 6);
    auto failed = sum_of_digits("1x3");
    ASSERT_FALSE(failed);
    // message() gives just the outermost context, while alternate() joins the whole chain,
    // outermost first.
    EXPECT_EQ(failed.error().message(), "while reading the digits");
    EXPECT_EQ(failed.error().alternate(), "while reading the digits: not a digit: x");
}

TEST(Result, os_errors_keep_their_code) {
    Error error = Error::from_errno("open config.toml", ENOENT);
    EXPECT_EQ(error.os_code(), ENOENT);
    EXPECT_EQ(error.alternate(), "open config.toml: No such file or directory");
    // Added context must not hide the code, since callers may test it further up.
    EXPECT_EQ(error.context("could not load").os_code(), ENOENT);
}

Status check(bool good) {
    if (!good)
        return fail("bad");
    return ok();
}

Status run_checks() {
    TRY(check(true));
    TRY(check(false).context("second check"));
    return ok();
}

TEST(Result, status_propagates_through_try) {
    auto status = run_checks();
    ASSERT_FALSE(status);
    // The two links are "second check" and the "bad" it wraps.
    EXPECT_EQ(status.error().chain().size(), 2u);
}

} // namespace
} // namespace kiv
