#include "text/pattern.h"

#include "base/hex.h"
#include "base/word.h"
#include "text/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>

namespace kiv::text {

namespace {

// Work bounds of one match attempt: a pathological pattern fails in milliseconds instead of
// freezing a search.
constexpr uint32_t MATCH_LIMIT = 5'000'000;
constexpr uint32_t DEPTH_LIMIT = 100'000;
constexpr uint32_t HEAP_LIMIT_KIB = 64 * 1024;
constexpr std::size_t JIT_STACK_START = 32 * 1024;
constexpr std::size_t JIT_STACK_MAX = 4 * 1024 * 1024;

std::string size_limit_text() {
    return "Compiled regex exceeds size limit of " + std::to_string(COMPILED_PATTERN_LIMIT) +
           " bytes.";
}

} // namespace

std::string escape_pattern(std::string_view query) {
    std::string out;
    out.reserve(query.size() * 2);
    for (char c : query) {
        auto u = static_cast<unsigned char>(c);
        bool word = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                    u == '_' || u >= 0x80;
        if (u == '\n')
            out += "\\n";
        else if (u == '\r')
            out += "\\r";
        else if (u == '\t')
            out += "\\t";
        else if (u < 0x20 || u == 0x7f) {
            out += "\\x{" + to_hex(std::string_view(&c, 1)) + "}";
        } else {
            if (!word)
                out.push_back('\\');
            out.push_back(c);
        }
    }
    return out;
}

const std::string& word_boundary() {
    static const std::string boundary = [] {
        const std::string word = "[" + std::string(WORD_CHAR_CLASS) + "]";
        return "(?:(?<=" + word + ")(?!" + word + ")|(?<!" + word + ")(?=" + word + "))";
    }();
    return boundary;
}

std::string build_pattern(std::string_view query, bool whole_word, bool regex) {
    std::string pattern = regex ? std::string(query) : escape_pattern(query);
    if (whole_word)
        pattern = word_boundary() + "(?:" + pattern + ")" + word_boundary();
    return pattern;
}

namespace {

// The leading start-of-pattern settings of a pattern ("(*UTF)", "(*LIMIT_MATCH=9)", "(*CRLF)"):
// they are only valid at its very start. Backtracking verbs such as (*FAIL) are no settings.
std::size_t leading_settings(std::string_view pattern) {
    static constexpr std::string_view verbs[] = {"ACCEPT", "FAIL", "F",    "COMMIT",
                                                 "PRUNE",  "SKIP", "THEN", "MARK"};
    std::size_t at = 0;
    while (pattern.substr(at).starts_with("(*")) {
        std::size_t i = at + 2, name_end = i;
        while (name_end < pattern.size() &&
               ((pattern[name_end] >= 'A' && pattern[name_end] <= 'Z') || pattern[name_end] == '_'))
            ++name_end;
        const std::string_view name = pattern.substr(i, name_end - i);
        if (name.empty() || std::find(std::begin(verbs), std::end(verbs), name) != std::end(verbs))
            break;
        i = name_end;
        if (i < pattern.size() && pattern[i] == '=')
            while (++i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') {
            }
        if (i >= pattern.size() || pattern[i] != ')')
            break;
        at = i + 1;
    }
    return at;
}

// The pattern with a callout before every attempt at a start: the engine's start optimisations
// still skip where no match can begin, and the callout can stop a search inside one find.
std::string with_start_callout(std::string_view pattern) {
    const std::size_t settings = leading_settings(pattern);
    return std::string(pattern.substr(0, settings)) +
           "(?C1)(?:" + std::string(pattern.substr(settings)) + ")";
}

struct Budget {
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    const std::atomic<bool>* cancelled = nullptr;
    unsigned calls = 0;
};

constexpr int STOPPED = -1000; // a callout's own result: no PCRE2 error has this value

int check_budget(pcre2_callout_block*, void* data) {
    auto* budget = static_cast<Budget*>(data);
    if (budget->cancelled && budget->cancelled->load(std::memory_order_relaxed))
        return STOPPED;
    // The clock is read every few attempts; one attempt takes at most milliseconds.
    if ((++budget->calls & 15) == 0 && std::chrono::steady_clock::now() >= budget->deadline)
        return STOPPED;
    return 0;
}

} // namespace

struct Pattern::Code {
    Regex plain;
    // The same pattern with a start callout, when compiled interruptible.
    std::optional<Regex> budgeted;
    bool jit = false;
};

Result<Pattern> Pattern::compile(std::string_view pattern, bool match_case, bool interruptible) {
    RegexOptions options{.caseless = !match_case,
                         .dollar_endonly = true,
                         .subject = RegexSubject::Checked,
                         .match_limit = MATCH_LIMIT,
                         .depth_limit = DEPTH_LIMIT,
                         .heap_limit_kib = HEAP_LIMIT_KIB,
                         .max_compiled_bytes = COMPILED_PATTERN_LIMIT};
    auto plain = Regex::compile(pattern, options);
    if (!plain)
        return fail(plain.error().too_large ? size_limit_text() : plain.error().text());
    std::size_t jit_size = 0;
    pcre2_pattern_info(plain->code(), PCRE2_INFO_JITSIZE, &jit_size);
    auto code = std::make_shared<Code>(Code{std::move(*plain), std::nullopt, jit_size > 0});
    if (interruptible) {
        // Errors are those of the pattern as written; a pattern the wrapping does not suit is
        // matched without the budget.
        options.max_compiled_bytes = 0;
        if (auto wrapped = Regex::compile(with_start_callout(pattern), options))
            code->budgeted = std::move(*wrapped);
    }
    Pattern p;
    p.code_ = std::move(code);
    return p;
}

struct Matcher::State {
    std::shared_ptr<const Pattern::Code> code;
    pcre2_match_data* data = nullptr;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* stack = nullptr;
    // The match context of the budgeted pattern: the same limits and stack, and the callout.
    pcre2_match_context* budgeted_context = nullptr;
    Budget budget;
    bool budget_set = false;
    ~State() {
        pcre2_match_context_free(budgeted_context);
        pcre2_match_data_free(data);
        pcre2_match_context_free(context);
        pcre2_jit_stack_free(stack);
    }
};

Matcher::Matcher(const Pattern& pattern) : state_(std::make_unique<State>()) {
    state_->code = pattern.code_;
    state_->context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(state_->context, MATCH_LIMIT);
    pcre2_set_depth_limit(state_->context, DEPTH_LIMIT);
    pcre2_set_heap_limit(state_->context, HEAP_LIMIT_KIB);
    if (state_->code->jit) {
        state_->stack = pcre2_jit_stack_create(JIT_STACK_START, JIT_STACK_MAX, nullptr);
        if (state_->stack)
            pcre2_jit_stack_assign(state_->context, nullptr, state_->stack);
    }
    state_->data = pcre2_match_data_create_from_pattern(state_->code->plain.code(), nullptr);
    if (state_->code->budgeted && state_->context) {
        state_->budgeted_context = pcre2_match_context_copy(state_->context);
        if (state_->budgeted_context)
            pcre2_set_callout(state_->budgeted_context, check_budget, &state_->budget);
    }
}

void Matcher::set_budget(std::chrono::steady_clock::time_point deadline,
                         const std::atomic<bool>* cancelled) {
    state_->budget = Budget{deadline, cancelled, 0};
    state_->budget_set = true;
}

Matcher::Matcher(Matcher&&) noexcept = default;
Matcher& Matcher::operator=(Matcher&&) noexcept = default;
Matcher::~Matcher() = default;

PatternMatch Matcher::find(std::string_view subject, std::size_t at, bool checked_utf8) {
    PatternMatch m;
    if (!state_->data || !state_->context) {
        m.kind = PatternMatch::Failed;
        m.error = "out of memory";
        return m;
    }
    const bool budgeted = state_->budget_set && state_->budgeted_context &&
                          subject.size() >= at + BUDGETED_SUBJECT_BYTES;
    int rc = pcre2_match(budgeted ? state_->code->budgeted->code() : state_->code->plain.code(),
                         reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), at,
                         checked_utf8 ? PCRE2_NO_UTF_CHECK : 0, state_->data,
                         budgeted ? state_->budgeted_context : state_->context);
    if (rc == PCRE2_ERROR_NOMATCH)
        return m;
    if (rc < 0) {
        if (rc == STOPPED || Regex::is_limit(rc)) {
            m.kind = PatternMatch::LimitHit;
            m.error = std::string(PATTERN_LIMIT_MESSAGE);
        } else {
            m.kind = PatternMatch::Failed;
            m.error = Regex::error_message(rc);
        }
        return m;
    }
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(state_->data);
    m.kind = PatternMatch::Found;
    m.start = ovector[0];
    m.end = ovector[1];
    // \K in a lookbehind can report an end before the start; such a match counts as empty.
    if (m.end < m.start)
        m.end = m.start;
    return m;
}

} // namespace kiv::text
