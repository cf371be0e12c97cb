/*
 * Checks that shell_quote puts a text in single quotes, within which a POSIX shell expands
 * nothing.
 */
#include "base/shell.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(ShellQuote, makes_one_word_that_expands_nothing) {
    // A single quote cannot stand inside single quotes, so each one closes the word, adds an
    // escaped quote and opens it again.
    const struct {
        std::string_view text;
        std::string_view want;
    } cases[] = {
        {"", "''"},
        {"plain", "'plain'"},
        {"a b\tc\nd", "'a b\tc\nd'"},
        {"$HOME `x` \"q\" \\", "'$HOME `x` \"q\" \\'"},
        {"it's", "'it'\\''s'"},
        {"'", "''\\'''"},
        {"''", "''\\'''\\'''"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell_quote(c.text), c.want) << c.text;
}

} // namespace
} // namespace kiv
