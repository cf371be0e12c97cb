// The PCRE2 home: groups, compile messages, subjects that are not UTF-8, empty matches, limits and
// built-in patterns.
#include "text/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace kiv::text {
namespace {

// A match as "start-end" per group ("-" for an unset one), or "none".
std::string describe(const std::optional<RegexMatch>& m) {
    // The optional is tested first because the loop below dereferences it. A failed find has no
    // groups at all, which differs from a match whose groups are unset.
    if (!m)
        return "none";
    std::string out;
    for (const auto& g : m->groups) {
        // No space goes before group 0. Every group appends at least "-", so from the second group
        // on `out` is not empty.
        if (!out.empty())
            out += ' ';
        // An unset group still takes a place, so the position in the text is the group number:
        // `(a)(b)?(c)` on "ac" gives "0-2 0-1 - 1-2".
        out += g ? std::to_string(g->start) + "-" + std::to_string(g->end) : "-";
    }
    return out;
}

TEST(Regex, MatchesTable) {
    const RegexOptions any{.subject = RegexSubject::AnyBytes};
    const RegexOptions caseless{.caseless = true};
    const RegexOptions end_only{.dollar_endonly = true};
    struct Case {
        const char* name;
        std::string pattern;
        RegexOptions options;
        std::string subject;
        // Byte offset where the search starts. Reported offsets still count from the start of the
        // subject: `\d+` from 2 in "1 22 333" gives 2-4. An offset past the end finds nothing,
        // even for `x*`.
        std::size_t at;
        std::string expected;
    };
    // Offsets count bytes, so "über" spans 0-5. The literals are split after an escape because 'b'
    // and 'e' are hex digits and would otherwise extend it.
    const Case cases[] = {
        {"groups", R"((\w+)@(\d+)?(x)?)", {}, "see ab@12 now", 0, "4-9 4-6 7-9 -"},
        {"an unset middle group", R"((a)(b)?(c))", {}, "ac", 0, "0-2 0-1 - 1-2"},
        {"from an offset", R"(\d+)", {}, "1 22 333", 2, "2-4"},
        {"offset past the end", R"(x*)", {}, "ab", 3, "none"},
        {"empty match", R"(x*)", {}, "ab", 1, "1-1"},
        {"empty subject", R"(^$)", {}, "", 0, "0-0"},
        {"unicode classes",
         R"(\w+)",
         {},
         "\xc3\xbc"
         "ber",
         0,
         "0-5"},
        {"caseless", R"(ÜBER)", caseless,
         "\xc3\xbc"
         "ber",
         0, "0-5"},
        {"dollar before a final newline", R"(a$)", {}, "a\n", 0, "0-1"},
        {"dollar only at the end", R"(a$)", end_only, "a\n", 0, "none"},
        {"invalid UTF-8 checked fails",
         R"(b)",
         {},
         "a\xff"
         "b",
         0,
         "none"},
        {"invalid UTF-8 allowed", R"(b)", any,
         "a\xff"
         "b",
         0, "2-3"},
        {"invalid UTF-8 is no character", R"(a.b)", any,
         "a\xff"
         "b",
         0, "none"},
    };
    for (const Case& c : cases) {
        auto re = Regex::compile(c.pattern, c.options);
        ASSERT_TRUE(re) << c.name;
        EXPECT_EQ(describe(re->find(c.subject, c.at)), c.expected) << c.name;
    }
}

TEST(Regex, CompileErrorsCarryTheMessageAndOffset) {
    struct Case {
        std::string pattern;
        RegexOptions options;
        std::string text;
        bool too_large;
    };
    // Offsets point into the pattern: 3 is the end of "a(b", and 12 lies just behind the second
    // "(?<n>". The last row exceeds its 64-byte cap; `too_large` tells this, as no message
    // precedes the offset.
    const Case cases[] = {
        {"a(b", {}, "missing closing parenthesis at offset 3", false},
        {"x{2,1}", {}, "numbers out of order in {} quantifier at offset 5", false},
        {"(?<n>a)(?<n>b)",
         {},
         "two named subpatterns have the same name (PCRE2_DUPNAMES not set) "
         "at offset 12",
         false},
        {"(?:a|b|c){50}", {.max_compiled_bytes = 64}, " at offset 0", true},
    };
    for (const Case& c : cases) {
        auto re = Regex::compile(c.pattern, c.options);
        ASSERT_FALSE(re) << c.pattern;
        EXPECT_EQ(re.error().text(), c.text) << c.pattern;
        EXPECT_EQ(re.error().too_large, c.too_large) << c.pattern;
    }
}

TEST(Regex, NamedGroupsAndLimits) {
    Regex re = Regex::builtin(R"((?P<path>[a-z]+):(?P<line>\d+))");
    EXPECT_EQ(re.group("path"), 1u);
    EXPECT_EQ(re.group("line"), 2u);
    // An unknown name gives 0, which cannot be mistaken for a named group because 0 is the whole
    // match.
    EXPECT_EQ(re.group("col"), 0u);
    auto m = re.find("at src:12");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text("at src:12", re.group("line")), "12");

    // Catastrophic backtracking ends at the limit instead of hanging, and says so.
    Regex slow = Regex::builtin(R"((a+)+$)");
    // The "!" makes `$` fail after the run of a's, so the matcher goes on to try the many ways of
    // splitting the run.
    RegexFind f = slow.search(std::string(40, 'a') + "!");
    EXPECT_EQ(f.kind, RegexFind::LimitHit);
    EXPECT_TRUE(Regex::is_limit(f.code));
    // matches() answers false here as well, so a caller that must tell a limit from a plain
    // mismatch needs search().
    EXPECT_FALSE(slow.matches(std::string(40, 'a') + "!"));
}

TEST(Regex, PatternsWithManyGroupsShareOneThreadsState) {
    // A pattern with more groups than the shared match data first held, then a small one again.
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += "(.)";
    Regex big = Regex::builtin(many);
    Regex small = Regex::builtin("(b)");
    const std::string subject(40, 'b');
    std::thread other([&] { EXPECT_TRUE(small.find("ab")); });
    auto m = big.find(subject);
    // The join comes before the ASSERT: a failed ASSERT returns from the test, and destroying a
    // joinable thread ends the process.
    other.join();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->groups.size(), 41u);
    // Group i captures byte i - 1, so the last group starts at 39; the whole match makes it 41
    // groups.
    EXPECT_EQ(m->start(40), 39u);
    EXPECT_EQ(describe(small.find("ab")), "1-2 1-2");
}

TEST(RegexDeathTest, ABadBuiltInPatternAborts) {
    // The offset is the one compile() reports for the same pattern.
    EXPECT_DEATH(Regex::builtin("a(b"), "bad built-in pattern at 3");
}

} // namespace
} // namespace kiv::text
