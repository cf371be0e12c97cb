/*
 * Decides whether the query's characters occur in order in a candidate, ignoring case, and rates
 * how well they sit there. fuzzy_score() sends pure ASCII pairs to a path that works on the bytes
 * directly and converts other pairs to code points through ICU. Both paths end in
 * score_sequence(), which takes the leftmost possible match and adds up its bonuses and penalties.
 * It needs the lowered and the written candidate to have the same length, so a candidate that
 * changes length when lowered gets a plain substring test instead.
 */
#include "ui/fuzzy.h"

#include "base/strings.h"
#include "base/word.h"

#include <algorithm>
#include <string>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace kiv::ui {

namespace {

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_ascii_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_ascii_lower(char c) {
    return c >= 'a' && c <= 'z';
}
// The underscore is left out, so the b in foo_bar counts as a word start when score_sequence()
// looks at the character before it.
bool is_ascii_alnum(char c) {
    return is_ascii_upper(c) || is_ascii_lower(c) || (c >= '0' && c <= '9');
}

// A word character that is not the underscore.
bool unicode_alnum(UChar32 c) {
    // UChar32 is signed, so negative values are turned away before the cast could make them large
    // positive ones.
    return c >= 0 && c != '_' && text::is_word_char(static_cast<char32_t>(c));
}

// Scores a candidate whose lowered characters line up with the written ones; `lowered(i)`
// gives the lowered character at i. Shared by the byte and the code-point paths.
template <class Char, class Lowered, class Traits>
std::optional<FuzzyMatch> score_sequence(const Char* written, std::size_t count, Lowered lowered,
                                         const Char* query, std::size_t query_count,
                                         Traits traits) {
    // Most candidates of a picker do not match: find that out before allocating anything.
    for (std::size_t q = 0, i = 0; q < query_count; ++q, ++i) {
        while (i < count && lowered(i) != query[q])
            ++i;
        if (i == count)
            return std::nullopt;
    }

    // Worked example: fb in src/fooBar matches at 4 and 7. Both are boundaries (25 + 25), the gap
    // of 3 costs 3, lying after the slash adds 25 and the length 10 / 8 costs 1, which gives 71.
    FuzzyMatch match;
    match.positions.reserve(query_count);
    std::int32_t score = 0;
    std::size_t from = 0;
    for (std::size_t q = 0; q < query_count; ++q) {
        const Char wanted = query[q];
        std::size_t i = from;
        // No bounds check is needed: the pass above made the same leftmost choices and reached the
        // end of the query.
        while (lowered(i) != wanted)
            ++i;

        const bool boundary = i == 0 || !traits.alnum(written[i - 1]) ||
                              (traits.upper(written[i]) && traits.lower(written[i - 1]));
        score += boundary ? 25 : 10;
        if (!match.positions.empty()) {
            const std::size_t previous = match.positions.back();
            // A direct neighbour earns 20. Otherwise the distance is subtracted, capped at 10 so
            // that one long gap cannot outweigh everything else.
            if (i == previous + 1)
                score += 20;
            else
                score -= static_cast<std::int32_t>(std::min<std::size_t>(i - previous, 10));
        }
        if (written[i] == wanted && traits.upper(wanted))
            score += 2;
        match.positions.push_back(i);
        from = i + 1;
    }

    // Matches that all sit in the file name (after the last '/') rank above spread-out ones.
    std::size_t last_slash = count;
    for (std::size_t i = count; i > 0; --i)
        if (written[i - 1] == Char('/')) {
            last_slash = i - 1;
            break;
        }
    // Positions ascend, so the first one lying after the slash means they all do. The value count
    // stands for no slash. front() needs at least one query character, which fuzzy_score() ensures
    // by returning early on an empty query.
    if (last_slash != count && match.positions.front() > last_slash)
        score += 25;
    score -= static_cast<std::int32_t>(count / 8);
    match.score = score;
    return match;
}

struct AsciiTraits {
    bool alnum(char c) const { return is_ascii_alnum(c); }
    bool upper(char c) const { return is_ascii_upper(c); }
    bool lower(char c) const { return is_ascii_lower(c); }
};

struct UnicodeTraits {
    bool alnum(UChar32 c) const { return unicode_alnum(c); }
    bool upper(UChar32 c) const { return u_isUUppercase(c); }
    bool lower(UChar32 c) const { return u_isULowercase(c); }
};

icu::UnicodeString to_unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::vector<UChar32> code_points(const icu::UnicodeString& text) {
    std::vector<UChar32> out;
    out.reserve(static_cast<std::size_t>(text.length()));
    // Stepping with moveIndex32 keeps a surrogate pair together as one code point, so the indices
    // count characters and not UTF-16 units.
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1))
        out.push_back(text.char32At(i));
    return out;
}

std::vector<UChar32> lowered(const icu::UnicodeString& text) {
    icu::UnicodeString copy(text);
    copy.toLower(icu::Locale::getRoot());
    return code_points(copy);
}

std::optional<FuzzyMatch> score_ascii(std::string_view query, std::string_view candidate) {
    // Lower-casing ASCII keeps every character in place, so the candidate is lowered on the fly.
    char query_lower[64];
    std::string long_query;
    // Points at the stack buffer for queries of up to 64 bytes, which saves an allocation per
    // candidate, and at long_query beyond that. Both live until score_sequence() returns.
    char* lowered_query = query_lower;
    if (query.size() > sizeof query_lower) {
        long_query.resize(query.size());
        lowered_query = long_query.data();
    }
    std::transform(query.begin(), query.end(), lowered_query,
                   [](char c) { return ascii_lower(c); });
    return score_sequence(
        candidate.data(), candidate.size(),
        [&](std::size_t i) { return ascii_lower(candidate[i]); }, lowered_query, query.size(),
        AsciiTraits{});
}

} // namespace

std::optional<FuzzyMatch> fuzzy_score(std::string_view query, std::string_view candidate) {
    if (query.empty())
        return FuzzyMatch{};
    if (is_ascii(query) && is_ascii(candidate))
        return score_ascii(query, candidate);

    const icu::UnicodeString candidate_text = to_unicode(candidate);
    const std::vector<UChar32> written = code_points(candidate_text);
    const std::vector<UChar32> candidate_lower = lowered(candidate_text);
    const std::vector<UChar32> query_lower = lowered(to_unicode(query));
    // U+0130, for example, lowers to two code points (i and a combining dot), which would shift
    // each later index by one. The fallback reports the lowest bonus-free score, 1, and no
    // positions.
    if (candidate_lower.size() != written.size()) {
        // Positions would not line up with the written text: fall back to a plain test.
        if (std::search(candidate_lower.begin(), candidate_lower.end(), query_lower.begin(),
                        query_lower.end()) != candidate_lower.end())
            return FuzzyMatch{1, {}};
        return std::nullopt;
    }
    return score_sequence(
        written.data(), written.size(), [&](std::size_t i) { return candidate_lower[i]; },
        query_lower.data(), query_lower.size(), UnicodeTraits{});
}

} // namespace kiv::ui
