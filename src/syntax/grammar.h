// A compiled grammar: tree-sitter language, highlight query, theme keys and host-side predicates.
#pragma once

#include "syntax/language.h"
#include "text/regex.h"

#include <tree_sitter/api.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::syntax {

// One text predicate of a query pattern, evaluated by the host for every match.
struct Predicate {
    enum class Kind { Eq, Match, AnyOf, Offset };
    Kind kind;
    bool negated = false;
    // `any-` forms hold when one node satisfies; the others need every node to.
    bool any = false;
    std::uint32_t capture = 0;
    // Eq against another capture.
    std::optional<std::uint32_t> other_capture;
    // Eq against a string, or the members of AnyOf.
    std::vector<std::string> values;
    // Match: the compiled pattern.
    std::optional<text::Regex> regex;
    // Offset: byte deltas applied to the captured node's start and end (same-row only).
    int start_delta = 0;
    int end_delta = 0;
};

// Everything needed to colour one language. Immutable once built and shared between threads.
struct Grammar {
    LanguageId id = LanguageId::PlainText;
    const TSLanguage* language = nullptr;
    TSQuery* query = nullptr;
    // Per capture index: the theme key, or none when the capture is not drawn.
    std::vector<std::optional<std::string_view>> theme_keys;
    // Reverses capture precedence for identical ranges when spans are flattened.
    bool is_corvane = false;
    // Per pattern index: the predicates that filter its matches.
    std::vector<std::vector<Predicate>> predicates;
    // Every pattern matches inside one node: one root node, no wildcard, hidden or supertype node
    // and no field on that root. A query may then run on each child of a tree's root in turn
    // instead of on the root, with the same captures, as long as the root's own type is not in
    // `pattern_types`. Under a root with a long repetition of children the query cursor pays for
    // every hidden level of that repetition at every node it enters.
    bool matches_within_root_children = false;
    // The named node types the patterns mention, sorted.
    std::vector<std::string> pattern_types;

    Grammar() = default;
    Grammar(const Grammar&) = delete;
    Grammar& operator=(const Grammar&) = delete;
    ~Grammar();
};

using GrammarRef = std::shared_ptr<const Grammar>;

// Builds the grammar of a language on the calling thread (no caching); null when it has none
// or its query fails to compile (logged).
GrammarRef compile(LanguageId id);

// Builds a grammar from a query text, logging a query error under the language's variant name.
GrammarRef compile_logged(LanguageId id, const TSLanguage* language, std::string_view query_text);

// Builds a grammar from an explicit query text; the error text when the query does not compile.
std::shared_ptr<Grammar> compile_query(LanguageId id, const TSLanguage* language,
                                       std::string_view query_text, std::string* error);

// The grammar entry point of a language, or null when it has none in this build.
const TSLanguage* grammar_language(LanguageId id);

// The joined highlight query text of a language, as compiled; empty when it has none.
std::string highlight_query_text(LanguageId id);

// The theme key for a capture name, as static text; none when the capture is not drawn.
std::optional<std::string_view> theme_key_for_capture(LanguageId id, std::string_view capture);

// Whether a match of `pattern` passes the host-evaluated predicates. `text_of` gives the text of
// a node (clipped to the document).
template <class TextOf>
bool predicates_hold(const Grammar& grammar, const TSQueryMatch& match, TextOf&& text_of);

// Regular-expression test used by #match?: unanchored search, bounded work; false on error.
bool regex_matches(const std::optional<text::Regex>& regex, std::string_view text);

template <class TextOf>
bool predicates_hold(const Grammar& grammar, const TSQueryMatch& match, TextOf&& text_of) {
    if (match.pattern_index >= grammar.predicates.size())
        return true;
    for (const Predicate& p : grammar.predicates[match.pattern_index]) {
        if (p.kind == Predicate::Kind::Offset)
            continue;
        bool seen = false;
        bool any_ok = false;
        bool all_ok = true;
        for (std::uint16_t i = 0; i < match.capture_count; ++i) {
            const TSQueryCapture& c = match.captures[i];
            if (c.index != p.capture)
                continue;
            seen = true;
            std::string text = text_of(c.node);
            bool ok = false;
            switch (p.kind) {
            case Predicate::Kind::Eq:
                if (p.other_capture) {
                    ok = false;
                    for (std::uint16_t j = 0; j < match.capture_count; ++j)
                        if (match.captures[j].index == *p.other_capture) {
                            ok = text_of(match.captures[j].node) == text;
                            break;
                        }
                } else {
                    ok = !p.values.empty() && text == p.values.front();
                }
                break;
            case Predicate::Kind::Match:
                ok = regex_matches(p.regex, text);
                break;
            case Predicate::Kind::AnyOf:
                ok = false;
                for (const std::string& v : p.values)
                    if (v == text) {
                        ok = true;
                        break;
                    }
                break;
            case Predicate::Kind::Offset:
                break;
            }
            if (p.negated)
                ok = !ok;
            any_ok = any_ok || ok;
            all_ok = all_ok && ok;
        }
        if (!seen)
            continue;
        if (p.any ? !any_ok : !all_ok)
            return false;
    }
    return true;
}

} // namespace kiv::syntax
