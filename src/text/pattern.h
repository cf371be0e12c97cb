// Search patterns over text::Regex: escaping of literal queries, compilation with the program's
// options (UTF with Unicode classes, DOLLAR_ENDONLY, JIT) and bounded matching, so that no user
// pattern can run away: a match that needs too much work ends with a limit hit instead.
#pragma once

#include "base/result.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kiv::text {

// Largest compiled pattern that is accepted, in bytes.
inline constexpr std::size_t COMPILED_PATTERN_LIMIT = 10'485'760;

// The query with every ASCII character that is not a letter, digit or underscore escaped, so that
// it matches itself whatever it holds (\E included); control characters become \xHH escapes.
std::string escape_pattern(std::string_view query);

// A word boundary, the engine's \b with the program's one definition of a word character.
const std::string& word_boundary();

// The pattern a query stands for: the query itself or escaped, and wrapped in word boundaries
// (boundary "(?:" ... ")" boundary) for whole words.
std::string build_pattern(std::string_view query, bool whole_word, bool regex);

// A compiled pattern, shared read-only between threads; each thread matches with its own Matcher.
class Pattern {
public:
    // Compiles `pattern`, caseless unless `match_case`. Errors carry PCRE2's message and the
    // offset, or the size-limit message for a pattern whose compiled form is too large. An
    // `interruptible` pattern can be stopped inside one find (Matcher::set_budget).
    static Result<Pattern> compile(std::string_view pattern, bool match_case,
                                   bool interruptible = false);

    struct Code;

private:
    friend class Matcher;
    std::shared_ptr<const Code> code_;
};

// One successful match or the reason there is none.
struct PatternMatch {
    enum Kind { Found, NoMatch, LimitHit, Failed };
    Kind kind = NoMatch;
    std::size_t start = 0, end = 0;
    // Failed: the engine's message.
    std::string error;
};

// The per-thread matching state of one pattern: match data, limits and the JIT stack.
class Matcher {
public:
    explicit Matcher(const Pattern& pattern);
    Matcher(Matcher&&) noexcept;
    Matcher& operator=(Matcher&&) noexcept;
    ~Matcher();

    // The leftmost match in `subject` starting at or after `at`. `subject` must be valid UTF-8
    // when `checked_utf8` is true (the check is then skipped).
    PatternMatch find(std::string_view subject, std::size_t at, bool checked_utf8 = false);

    // Bounds the later finds of an interruptible pattern on long subjects: one ends with
    // LimitHit once `deadline` has passed or as soon as `*cancelled` is true. A pattern that can
    // backtrack over every start of a long line would otherwise run for minutes in one find.
    void set_budget(std::chrono::steady_clock::time_point deadline,
                    const std::atomic<bool>* cancelled);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Subjects shorter than this are matched without the budget checks: a pattern's worst case on
// them is over within a fraction of a second.
inline constexpr std::size_t BUDGETED_SUBJECT_BYTES = 16 * 1024;

// The message shown when a pattern hits a work limit.
inline constexpr std::string_view PATTERN_LIMIT_MESSAGE =
    "The pattern needs too much work to search this text; make it more specific";

} // namespace kiv::text
