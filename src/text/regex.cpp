/*
 * Compiles patterns with PCRE2 and runs them on text. The compiled code and its settled work
 * limits sit in one block that copies of a Regex share and that matching does not change. A search
 * pairs that block with the calling thread's own match data and context. Pattern errors come back
 * as values, except for built-in patterns, where they end the program.
 */
#include "text/regex.h"

// Must come before the header, which uses it to map the unsuffixed pcre2 names to the 8-bit
// library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

namespace kiv::text {

struct Regex::Code {
    pcre2_code* code = nullptr;
    RegexOptions options;
    // Final values with the defaults filled in, so search can apply them without testing for 0.
    uint32_t match_limit = 0, depth_limit = 0, heap_limit_kib = 0;
    uint32_t match_options = 0;
    // PCRE2 accepts null here, which is what a failed compile leaves.
    ~Code() { pcre2_code_free(code); }
};

namespace {

// The engine's built-in default of a limit, for options that keep it.
uint32_t configured(uint32_t what) {
    uint32_t value = 0;
    pcre2_config(what, &value);
    return value;
}

// One thread's match data and context, shared by every pattern matched on it: matching many
// small texts would otherwise be dominated by allocation.
struct ThreadState {
    pcre2_match_data* data = nullptr;
    uint32_t pairs = 0;
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    ~ThreadState() {
        pcre2_match_data_free(data);
        pcre2_match_context_free(context);
    }
    // Match data for at least `needed` pairs.
    pcre2_match_data* ensure(uint32_t needed) {
        if (data && pairs >= needed)
            return data;
        pcre2_match_data_free(data);
        // A request for 3 pairs allocates 16; a later one for 20 frees those and allocates 20.
        // After a failed allocation data is null, so the next call tries again.
        pairs = std::max<uint32_t>(needed, 16);
        data = pcre2_match_data_create(pairs, nullptr);
        return data;
    }
};

} // namespace

std::string RegexError::text() const {
    return message + " at offset " + std::to_string(offset);
}

std::string Regex::error_message(int code) {
    PCRE2_UCHAR buffer[256];
    int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (n < 0)
        return "regular expression error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

bool Regex::is_limit(int code) {
    return code == PCRE2_ERROR_MATCHLIMIT || code == PCRE2_ERROR_DEPTHLIMIT ||
           code == PCRE2_ERROR_HEAPLIMIT || code == PCRE2_ERROR_JIT_STACKLIMIT;
}

std::expected<Regex, RegexError> Regex::compile(std::string_view pattern, RegexOptions options) {
    // UCP makes classes such as \w and \d follow Unicode properties instead of ASCII only.
    uint32_t flags = PCRE2_UTF | PCRE2_UCP;
    if (options.caseless)
        flags |= PCRE2_CASELESS;
    if (options.dollar_endonly)
        flags |= PCRE2_DOLLAR_ENDONLY;
    if (options.subject == RegexSubject::AnyBytes)
        flags |= PCRE2_MATCH_INVALID_UTF;
    auto code = std::make_shared<Code>();
    code->options = options;
    int error = 0;
    PCRE2_SIZE offset = 0;
    code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags,
                               &error, &offset, nullptr);
    if (!code->code) {
        if (error == PCRE2_ERROR_PATTERN_TOO_LARGE || error == PCRE2_ERROR_HEAP_FAILED)
            return std::unexpected(RegexError{{}, static_cast<std::size_t>(offset), true});
        return std::unexpected(
            RegexError{error_message(error), static_cast<std::size_t>(offset), false});
    }
    // Measured before the JIT step, so a refused pattern costs no machine code. No single place in
    // the pattern is to blame, hence offset 0.
    if (options.max_compiled_bytes) {
        std::size_t size = 0;
        pcre2_pattern_info(code->code, PCRE2_INFO_SIZE, &size);
        if (size > options.max_compiled_bytes)
            return std::unexpected(RegexError{{}, 0, true});
    }
    // The result is ignored because pcre2_match falls back to the interpreter when there is no JIT
    // code.
    pcre2_jit_compile(code->code, PCRE2_JIT_COMPLETE);
    code->match_limit =
        options.match_limit ? options.match_limit : configured(PCRE2_CONFIG_MATCHLIMIT);
    code->depth_limit =
        options.depth_limit ? options.depth_limit : configured(PCRE2_CONFIG_DEPTHLIMIT);
    code->heap_limit_kib =
        options.heap_limit_kib ? options.heap_limit_kib : configured(PCRE2_CONFIG_HEAPLIMIT);
    // Matching invalid UTF-8 with the check off is undefined behaviour in PCRE2, so only Valid
    // turns it off.
    code->match_options = options.subject == RegexSubject::Valid ? PCRE2_NO_UTF_CHECK : 0;
    Regex r;
    r.code_ = std::move(code);
    return r;
}

Regex Regex::builtin(std::string_view pattern, RegexOptions options) {
    auto r = compile(pattern, options);
    if (!r) {
        std::fprintf(stderr, "bad built-in pattern at %zu\n", r.error().offset);
        std::abort();
    }
    return std::move(*r);
}

pcre2_code_8* Regex::code() const {
    return code_->code;
}

const RegexOptions& Regex::options() const {
    return code_->options;
}

std::size_t Regex::group(const char* name) const {
    int n = pcre2_substring_number_from_name(code_->code, reinterpret_cast<PCRE2_SPTR>(name));
    // PCRE2 numbers capture groups from 1, so 0 is free to mean none.
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

RegexFind Regex::search(std::string_view subject, std::size_t at) const {
    RegexFind out;
    // An offset equal to the size goes on, since an empty match can still be found at the end.
    if (at > subject.size())
        return out;
    thread_local ThreadState state;
    uint32_t captures = 0;
    pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &captures);
    pcre2_match_data* data = state.ensure(captures + 1);
    if (!data || !state.context) {
        out.kind = RegexFind::Failed;
        out.code = PCRE2_ERROR_NOMEMORY;
        return out;
    }
    // The context is shared by the patterns matched on this thread, so limits left by the previous
    // one must be replaced before matching.
    pcre2_set_match_limit(state.context, code_->match_limit);
    pcre2_set_depth_limit(state.context, code_->depth_limit);
    pcre2_set_heap_limit(state.context, code_->heap_limit_kib);
    int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                         at, code_->match_options, data, state.context);
    if (rc < 0) {
        if (rc != PCRE2_ERROR_NOMATCH) {
            out.kind = is_limit(rc) ? RegexFind::LimitHit : RegexFind::Failed;
            out.code = rc;
        }
        return out;
    }
    // rc is 0 only when the match data is too small, which ensure() rules out; groups past the
    // highest set one are unset.
    const uint32_t set = rc == 0 ? captures + 1 : static_cast<uint32_t>(rc);
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    out.kind = RegexFind::Found;
    // A positive rc is one more than the highest set group. For (a)|(b) on "a" it is 2, so group 2
    // is not read and stays empty; on "b" it is 3, and group 1 is skipped below as unset. The
    // vector has three entries in both cases.
    out.match.groups.resize(captures + 1);
    for (uint32_t i = 0; i < set && i <= captures; ++i) {
        if (ov[2 * i] == PCRE2_UNSET)
            continue;
        std::size_t s = ov[2 * i], e = ov[2 * i + 1];
        // \K in a lookbehind can report an end before the start; such a group counts as empty.
        out.match.groups[i] = ByteRange{s, e < s ? s : e};
    }
    return out;
}

std::optional<RegexMatch> Regex::find(std::string_view subject, std::size_t at) const {
    RegexFind f = search(subject, at);
    if (f.kind != RegexFind::Found)
        return std::nullopt;
    // The match is a member of a local, so without the move its group vector would be copied.
    return std::move(f.match);
}

} // namespace kiv::text
