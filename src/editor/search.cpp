// Match collection over the shared search patterns (text/pattern.h).
#include "editor/search.h"

#include "base/utf8.h"
#include "text/pattern.h"

namespace kiv::editor {

// Compiles the query into a pattern, then walks the text with one matcher, restarting at the end
// of each kept match so that ranges ascend without overlap. An empty query gives an empty result,
// while a pattern that fails to compile, or a search that fails midway, gives an error and no
// ranges.
MatchResult compute_matches(std::string_view text, std::string_view query, bool match_case,
                            bool whole_word, bool regex, std::size_t cap) {
    MatchResult result;
    if (query.empty())
        return result;
    auto pattern =
        text::Pattern::compile(text::build_pattern(query, whole_word, regex), match_case);
    if (!pattern) {
        result.error = pattern.error().message();
        return result;
    }
    text::Matcher matcher(*pattern);
    std::size_t at = 0;
    bool checked = false;
    while (at <= text.size()) {
        text::PatternMatch m = matcher.find(text, at, checked);
        checked = true; // checked by the first call
        if (m.kind == text::PatternMatch::NoMatch)
            break;
        if (m.kind != text::PatternMatch::Found) {
            result.ranges.clear();
            result.capped = false;
            result.error = std::move(m.error);
            return result;
        }
        std::size_t start = m.start, end = m.end;
        if (end <= start) {
            // An empty match is skipped; searching resumes one character on.
            if (start >= text.size())
                break;
            // Steps over the whole UTF-8 sequence, two bytes for é, so the next search does not
            // start inside a character.
            at = start + text::utf8::sequence_length(static_cast<unsigned char>(text[start]));
            continue;
        }
        // Tested only with a further match in hand: at a cap of 2, two matches leave capped false
        // and a third sets it.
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
