/*
 * Compiles built-in patterns with PCRE2 and runs bounded searches that return byte ranges.
 * Subjects are not checked for valid UTF-8, so callers must pass well-formed text and an offset on
 * a character boundary. Every pattern used on a thread shares one match state, so results are
 * copied out before the next search overwrites them.
 */
#include "markdown/regex.h"

// Must precede the include: it selects the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

namespace kiv::markdown {

namespace {

// Bounds of one match attempt; the patterns here are simple, so only hostile input reaches them.
constexpr uint32_t MATCH_LIMIT = 1'000'000;
constexpr uint32_t DEPTH_LIMIT = 10'000;
// Counts the whole match too, leaving 15 for captures. A match that sets a higher group returns 0
// and is treated as none.
constexpr uint32_t MAX_GROUPS = 16;

struct MatchState {
    pcre2_match_data* data = nullptr;
    pcre2_match_context* context = nullptr;
    MatchState() = default;
    MatchState(MatchState&& o) noexcept : data(o.data), context(o.context) {
        // Emptied so that the two destructors don't free the same state twice.
        o.data = nullptr;
        o.context = nullptr;
    }
    ~MatchState() {
        pcre2_match_data_free(data);
        pcre2_match_context_free(context);
    }
};

} // namespace

struct Regex::Code {
    pcre2_code* code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

Regex::Regex(std::string_view pattern, bool caseless) : code_(std::make_unique<Code>()) {
    // UCP makes \w, \d and \b follow Unicode; DOLLAR_ENDONLY keeps $ from matching before a final
    // newline.
    uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;
    if (caseless)
        options |= PCRE2_CASELESS;
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                options, &error, &offset, nullptr);
    if (!code_->code) {
        std::fprintf(stderr, "bad built-in pattern at %zu\n", static_cast<std::size_t>(offset));
        std::abort();
    }
    // The result is not needed: without JIT code, matching falls back on the interpreter.
    pcre2_jit_compile(code_->code, PCRE2_JIT_COMPLETE);
}

Regex::~Regex() = default;

std::size_t Regex::group(const char* name) const {
    int n = pcre2_substring_number_from_name(code_->code, reinterpret_cast<PCRE2_SPTR>(name));
    // 0 means no such name, though it is also the index of the whole match.
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

std::optional<Match> Regex::find(std::string_view subject, std::size_t at) const {
    if (at > subject.size())
        return std::nullopt;
    // One match state per thread, sized for the largest pattern here: conversion matches many
    // small texts, and allocating per match would dominate.
    thread_local MatchState state = [] {
        MatchState s;
        s.data = pcre2_match_data_create(MAX_GROUPS, nullptr);
        s.context = pcre2_match_context_create(nullptr);
        if (s.context) {
            pcre2_set_match_limit(s.context, MATCH_LIMIT);
            pcre2_set_depth_limit(s.context, DEPTH_LIMIT);
        }
        return s;
    }();
    if (!state.data || !state.context)
        return std::nullopt;
    int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                         at, PCRE2_NO_UTF_CHECK, state.data, state.context);
    // Reaching a limit looks the same to the caller as no match.
    if (rc <= 0)
        return std::nullopt;
    uint32_t count = pcre2_get_ovector_count(state.data);
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(state.data);
    Match m;
    m.groups.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Slots past the returned count may hold offsets from another pattern's match, so they are
        // left unset.
        if (ov[2 * i] == PCRE2_UNSET || i >= static_cast<uint32_t>(rc))
            continue;
        std::size_t s = ov[2 * i], e = ov[2 * i + 1];
        m.groups[i] = Group{s, e < s ? s : e};
    }
    return m;
}

} // namespace kiv::markdown
