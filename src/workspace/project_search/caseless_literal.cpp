#include "workspace/project_search/caseless_literal.h"

#include "base/utf8.h"

#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kiv::workspace::project_search {

namespace {

bool is_letter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A byte the run may hold: one whose every case is an ASCII byte. CR and LF are left out so
// that the run can be looked for in a file's bytes before CR LF becomes LF.
bool in_run(unsigned char c) {
    if (c >= 0x80 || c == '\r' || c == '\n')
        return false;
    const auto lower = static_cast<unsigned char>(c | 0x20);
    return !is_letter(c) || (lower != 'k' && lower != 's');
}

// How often a byte (a letter in lower case) turns up in source text, roughly.
int commonness(unsigned char c) {
    if (c == ' ' || c == '\t')
        return 9;
    if (std::strchr("etaoinr", c) != nullptr && c != 0)
        return 8;
    if (c >= 'a' && c <= 'z')
        return 7;
    if (std::strchr("(),;.*/=-_:\"{}#<>", c) != nullptr && c != 0)
        return 6;
    return 5;
}

} // namespace

std::optional<CaselessLiteral> CaselessLiteral::of(std::string_view query) {
    // The longest run of bytes that are each one character of a single ASCII byte per case.
    std::size_t best_start = 0, best_length = 0, chars = 0, best_chars_before = 0;
    std::size_t run_start = 0, run_chars_before = 0;
    for (std::size_t i = 0; i <= query.size();) {
        const bool inside = i < query.size() && in_run(static_cast<unsigned char>(query[i]));
        if (!inside) {
            if (i - run_start > best_length) {
                best_start = run_start;
                best_length = i - run_start;
                best_chars_before = run_chars_before;
            }
            if (i == query.size())
                break;
            i += text::utf8::sequence_length(static_cast<unsigned char>(query[i]));
            ++chars;
            run_start = i;
            run_chars_before = chars;
            continue;
        }
        ++i;
        ++chars;
    }
    if (best_length == 0)
        return std::nullopt;

    CaselessLiteral out;
    for (std::size_t i = best_start; i < best_start + best_length; ++i) {
        const auto c = static_cast<unsigned char>(query[i]);
        const bool letter = is_letter(c);
        out.folded_.push_back(static_cast<char>(letter ? c | 0x20 : c));
        out.letter_.push_back(static_cast<char>(letter ? 0x20 : 0));
    }
    // The rarest byte, then the rarest at another offset, the last of equals so that the two
    // lie apart (the same offset for a single byte).
    const auto rarity = [&](std::size_t i) {
        return commonness(static_cast<unsigned char>(out.folded_[i]));
    };
    for (std::size_t i = 1; i < best_length; ++i)
        if (rarity(i) < rarity(out.first_))
            out.first_ = i;
    out.second_ = out.first_;
    for (std::size_t i = 0; i < best_length; ++i)
        if (i != out.first_ && (out.second_ == out.first_ || rarity(i) <= rarity(out.second_)))
            out.second_ = i;
    out.chars_before_ = best_chars_before;
    // A character is at most four bytes, the one after the match included.
    out.reach_bytes_ = 4 * (chars + 1);
#if defined(__x86_64__)
    out.blocks_ = __builtin_cpu_supports("avx2");
#endif
    return out;
}

bool CaselessLiteral::run_here(const char* at) const {
    for (std::size_t i = 0; i < folded_.size(); ++i)
        if (static_cast<char>(at[i] | letter_[i]) != folded_[i])
            return false;
    return true;
}

std::optional<std::size_t> CaselessLiteral::run_at(std::string_view text, std::size_t from) const {
    const std::size_t m = folded_.size();
    if (m > text.size())
        return std::nullopt;
#if defined(__x86_64__)
    if (blocks_)
        if (auto found = run_in_blocks(text, from))
            return found;
#endif
    // What the blocks left: the starts too near the end for a whole block, or all of them.
    const char first = folded_[first_], first_case = letter_[first_];
    for (std::size_t start = from; start + m <= text.size(); ++start)
        if (static_cast<char>(text[start + first_] | first_case) == first &&
            run_here(text.data() + start))
            return start;
    return std::nullopt;
}

#if defined(__x86_64__)
// Tests the starts 32 at a time by two of the run's bytes, each or-ed with 0x20 when it is a
// letter (which makes only its two cases equal its lower case): the first start found, else
// none with `at` left at the first start not tested.
__attribute__((target("avx2"))) std::optional<std::size_t>
CaselessLiteral::run_in_blocks(std::string_view text, std::size_t& at) const {
    constexpr std::size_t WIDTH = 32;
    const std::size_t m = folded_.size();
    if (text.size() + 1 < WIDTH + m)
        return std::nullopt;
    const std::size_t last = text.size() + 1 - WIDTH - m; // the last block's start
    const char* p = text.data();
    const __m256i first = _mm256_set1_epi8(folded_[first_]);
    const __m256i second = _mm256_set1_epi8(folded_[second_]);
    const __m256i first_case = _mm256_set1_epi8(letter_[first_]);
    const __m256i second_case = _mm256_set1_epi8(letter_[second_]);
    std::size_t block = at;
    for (; block <= last; block += WIDTH) {
        const auto* a = reinterpret_cast<const __m256i*>(p + block + first_);
        const auto* b = reinterpret_cast<const __m256i*>(p + block + second_);
        const __m256i fa = _mm256_or_si256(_mm256_loadu_si256(a), first_case);
        const __m256i fb = _mm256_or_si256(_mm256_loadu_si256(b), second_case);
        auto lanes = static_cast<unsigned>(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(fa, first), _mm256_cmpeq_epi8(fb, second))));
        for (; lanes != 0; lanes &= lanes - 1) {
            const std::size_t start = block + static_cast<std::size_t>(__builtin_ctz(lanes));
            if (run_here(p + start))
                return start;
        }
    }
    at = block;
    return std::nullopt;
}
#endif

} // namespace kiv::workspace::project_search
