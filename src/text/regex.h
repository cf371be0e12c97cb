// Compiled PCRE2 patterns: UTF with Unicode classes and JIT, capture groups, work limits so that a
// pathological text ends a match instead of hanging, and per-thread match state so that one
// pattern is shared read-only by every thread.
#pragma once

#include "base/range.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct pcre2_real_code_8 pcre2_code_8;

namespace kiv::text {

// What the subjects of a pattern are known to be.
enum class RegexSubject {
    // Checked on every match: invalid UTF-8 fails the match.
    Checked,
    // Valid UTF-8 by the caller's guarantee: the check is skipped.
    Valid,
    // Any bytes: invalid UTF-8 never matches a character but the rest of the text still does.
    AnyBytes,
};

struct RegexOptions {
    bool caseless = false;
    // `$` matches only at the very end, not before a final newline.
    bool dollar_endonly = false;
    RegexSubject subject = RegexSubject::Checked;
    // Work bounds of one match; 0 keeps the engine's built-in default.
    std::uint32_t match_limit = 1'000'000;
    std::uint32_t depth_limit = 10'000;
    std::uint32_t heap_limit_kib = 0;
    // A compiled form larger than this (bytes) is refused; 0 accepts any size.
    std::size_t max_compiled_bytes = 0;
};

// Why a pattern did not compile.
struct RegexError {
    // The engine's message, or empty when `too_large`.
    std::string message;
    std::size_t offset = 0;
    // The compiled form would exceed the size limit (or the engine ran out of memory for it).
    bool too_large = false;
    // "<message> at offset <offset>".
    std::string text() const;
};

// A successful match: group 0 is the whole match; an unset group is empty.
struct RegexMatch {
    std::vector<std::optional<ByteRange>> groups;
    bool has(std::size_t i) const { return i < groups.size() && groups[i].has_value(); }
    std::size_t start(std::size_t i = 0) const { return groups[i]->start; }
    std::size_t end(std::size_t i = 0) const { return groups[i]->end; }
    std::string_view text(std::string_view subject, std::size_t i = 0) const {
        return has(i) ? subject.substr(start(i), end(i) - start(i)) : std::string_view();
    }
};

// The outcome of one match attempt, for callers that tell a missing match from a failure.
struct RegexFind {
    enum Kind { Found, NoMatch, LimitHit, Failed };
    Kind kind = NoMatch;
    RegexMatch match;
    // Failed or LimitHit: the engine's error code.
    int code = 0;
};

// A compiled pattern; copies share the compiled code.
class Regex {
public:
    static std::expected<Regex, RegexError> compile(std::string_view pattern,
                                                    RegexOptions options = {});
    // A pattern fixed in the program: a compile failure is a programming error and aborts.
    static Regex builtin(std::string_view pattern, RegexOptions options = {});

    // The leftmost match at or after `at`; none when there is none, a limit was hit or the match
    // failed.
    std::optional<RegexMatch> find(std::string_view subject, std::size_t at = 0) const;
    // The same, telling why there is no match.
    RegexFind search(std::string_view subject, std::size_t at = 0) const;
    // Whether the pattern matches anywhere in `subject`.
    bool matches(std::string_view subject) const { return find(subject).has_value(); }

    // The number of a named group; 0 when there is none.
    std::size_t group(const char* name) const;
    // Whether a match-time error code means a work limit was hit.
    static bool is_limit(int code);
    // The engine's text for an error code.
    static std::string error_message(int code);

    // The compiled code and options, for matchers that need engine features not offered here
    // (their own JIT stack or callouts).
    pcre2_code_8* code() const;
    const RegexOptions& options() const;

    struct Code;

private:
    Regex() = default;
    std::shared_ptr<const Code> code_;
};

} // namespace kiv::text
