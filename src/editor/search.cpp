// Pattern building and match collection over PCRE2 (UTF with Unicode properties, JIT).
#include "editor/search.h"

#include "text/utf8.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

namespace kiv::editor {

namespace {

// Work bounds of one match attempt: a pathological pattern fails in milliseconds instead of
// freezing the window.
constexpr uint32_t MATCH_LIMIT = 5'000'000;
constexpr uint32_t DEPTH_LIMIT = 100'000;
constexpr uint32_t HEAP_LIMIT_KIB = 64 * 1024;
constexpr std::size_t JIT_STACK_MAX = 4 * 1024 * 1024;
constexpr std::size_t COMPILED_SIZE_LIMIT = 10'485'760;

// Backslash before every ASCII character that is not a letter, digit or underscore, so the query
// matches literally whatever it holds (\E included).
std::string escape(std::string_view query) {
    std::string out;
    out.reserve(query.size() * 2);
    for (char c : query) {
        auto u = static_cast<unsigned char>(c);
        bool word = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                    u == '_' || u >= 0x80;
        if (!word && u != '\n' && u != '\t' && u != '\r' && u >= 0x20)
            out.push_back('\\');
        if (u == '\n')
            out += "\\n";
        else if (u == '\r')
            out += "\\r";
        else if (u == '\t')
            out += "\\t";
        else if (u < 0x20 || u == 0x7f) {
            static const char* hex = "0123456789abcdef";
            out += "\\x{";
            out.push_back(hex[u >> 4]);
            out.push_back(hex[u & 15]);
            out.push_back('}');
        } else
            out.push_back(c);
    }
    return out;
}

std::string error_text(int code) {
    PCRE2_UCHAR buffer[256];
    int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (n < 0)
        return "regular expression error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

struct CodeFree {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};
struct MatchContextFree {
    void operator()(pcre2_match_context* m) const { pcre2_match_context_free(m); }
};
struct JitStackFree {
    void operator()(pcre2_jit_stack* s) const { pcre2_jit_stack_free(s); }
};

} // namespace

MatchResult compute_matches(std::string_view text, std::string_view query, bool match_case,
                            bool whole_word, bool regex, std::size_t cap) {
    MatchResult result;
    if (query.empty())
        return result;
    std::string pattern = regex ? std::string(query) : escape(query);
    if (whole_word)
        pattern = "\\b(?:" + pattern + ")\\b";
    uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;
    if (!match_case)
        options |= PCRE2_CASELESS;
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    std::unique_ptr<pcre2_code, CodeFree> code(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                      &error_offset, nullptr));
    if (!code) {
        if (error == PCRE2_ERROR_PATTERN_TOO_LARGE || error == PCRE2_ERROR_HEAP_FAILED)
            result.error = "Compiled regex exceeds size limit of " +
                           std::to_string(COMPILED_SIZE_LIMIT) + " bytes.";
        else
            result.error = error_text(error) + " at offset " + std::to_string(error_offset);
        return result;
    }
    std::size_t compiled_size = 0;
    pcre2_pattern_info(code.get(), PCRE2_INFO_SIZE, &compiled_size);
    if (compiled_size > COMPILED_SIZE_LIMIT) {
        result.error = "Compiled regex exceeds size limit of " +
                       std::to_string(COMPILED_SIZE_LIMIT) + " bytes.";
        return result;
    }
    bool jit = pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE) == 0;
    std::unique_ptr<pcre2_match_context, MatchContextFree> context(
        pcre2_match_context_create(nullptr));
    pcre2_set_match_limit(context.get(), MATCH_LIMIT);
    pcre2_set_depth_limit(context.get(), DEPTH_LIMIT);
    pcre2_set_heap_limit(context.get(), HEAP_LIMIT_KIB);
    std::unique_ptr<pcre2_jit_stack, JitStackFree> stack;
    if (jit) {
        stack.reset(pcre2_jit_stack_create(32 * 1024, JIT_STACK_MAX, nullptr));
        if (stack)
            pcre2_jit_stack_assign(context.get(), nullptr, stack.get());
    }
    std::unique_ptr<pcre2_match_data, MatchDataFree> data(
        pcre2_match_data_create_from_pattern(code.get(), nullptr));

    auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    std::size_t at = 0;
    uint32_t match_options = 0;
    while (at <= text.size()) {
        int rc = pcre2_match(code.get(), subject, text.size(), at, match_options, data.get(),
                             context.get());
        match_options = PCRE2_NO_UTF_CHECK; // checked by the first call
        if (rc == PCRE2_ERROR_NOMATCH)
            break;
        if (rc < 0) {
            result.ranges.clear();
            result.capped = false;
            if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
                rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT)
                result.error = "The pattern needs too much work to search this text; make it "
                               "more specific";
            else
                result.error = error_text(rc);
            return result;
        }
        PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        std::size_t start = ovector[0], end = ovector[1];
        if (end <= start) {
            // An empty match is skipped; searching resumes one character on.
            if (start >= text.size())
                break;
            at = start + text::utf8::sequence_length(static_cast<unsigned char>(text[start]));
            continue;
        }
        if (cap != 0 && result.ranges.size() == cap) {
            result.capped = true;
            break;
        }
        result.ranges.push_back({start, end});
        at = end;
    }
    return result;
}

} // namespace kiv::editor
