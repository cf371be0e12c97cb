// Search patterns: the interruptible form finds exactly what the plain one finds, and its budget
// stops one find that would otherwise scan a long line for minutes.
#include "text/pattern.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace kiv::text {
namespace {

// Every match of `pattern` in `subject`, as start and end offsets.
std::vector<std::pair<std::size_t, std::size_t>>
all_matches(const Pattern& pattern, std::string_view subject, bool budget) {
    Matcher matcher(pattern);
    if (budget)
        matcher.set_budget(std::chrono::steady_clock::now() + std::chrono::minutes(1), nullptr);
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t at = 0; at <= subject.size();) {
        PatternMatch m = matcher.find(subject, at);
        if (m.kind != PatternMatch::Found)
            break;
        out.emplace_back(m.start, m.end);
        at = m.end > m.start ? m.end : m.end + 1;
    }
    return out;
}

TEST(Pattern, TheInterruptibleFormFindsWhatThePlainOneFinds) {
    // Longer than the size from which finds are budgeted.
    std::string subject;
    while (subject.size() < 3 * BUDGETED_SUBJECT_BYTES)
        subject += "alpha beta\nGamma x1 x2 foo.rs:12 (ab)(ab)\n";
    subject += "zeta";
    for (const char* pattern :
         {"beta", "a|x\\d", "^Gamma", "zeta$", "(ab)\\1", "(?i)GAMMA", "foo\\K\\.rs", "(?<=x)\\d",
          "(*UTF)be(?=ta)", "(*LIMIT_MATCH=100000)(*CRLF)alpha", "(*FAIL)|x2", "\\b\\w+\\b:", ""}) {
        auto plain = Pattern::compile(pattern, true);
        auto budgeted = Pattern::compile(pattern, true, true);
        ASSERT_TRUE(plain && budgeted) << pattern;
        EXPECT_EQ(all_matches(*budgeted, subject, true), all_matches(*plain, subject, false))
            << pattern;
    }
    // Errors are those of the pattern as written.
    auto bad = Pattern::compile("a(b", true, true);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), Pattern::compile("a(b", true).error().message());
}

TEST(Pattern, ABudgetStopsAFindThatScansALongLineFromEveryStart) {
    std::string line;
    while (line.size() < 1'000'000)
        line += "a.";
    auto pattern = Pattern::compile(
        R"((?:~|\.{0,2}/)?[\w@+.\-]*(?:/[\w@+.\-]+)*\.[A-Za-z0-9_]+:(\d+))", false, true);
    ASSERT_TRUE(pattern);
    Matcher matcher(*pattern);
    // Cancelled: the find ends at its next start.
    std::atomic<bool> cancelled{true};
    matcher.set_budget(std::chrono::steady_clock::time_point::max(), &cancelled);
    PatternMatch m = matcher.find(line, 0);
    EXPECT_EQ(m.kind, PatternMatch::LimitHit);
    EXPECT_EQ(m.error, PATTERN_LIMIT_MESSAGE);
    // Out of time: the same.
    matcher.set_budget(std::chrono::steady_clock::now() + std::chrono::milliseconds(50), nullptr);
    EXPECT_EQ(matcher.find(line, 0).kind, PatternMatch::LimitHit);
    // A short subject is matched whole whatever the budget says.
    EXPECT_EQ(matcher.find("x a.b:3", 0).kind, PatternMatch::Found);
}

} // namespace
} // namespace kiv::text
