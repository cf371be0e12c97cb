/*
 * Turns a language id into a ready highlight grammar: a tree-sitter language, its compiled query,
 * a theme key for each capture and the predicates of each pattern. compile picks the language,
 * assembles the query text and passes both through compile_logged to compile_query. There the
 * query's own numbering ties the parts together: capture ids index theme_keys and pattern numbers
 * index predicates. A last pass over the query text sets matches_within_root_children. Interned
 * theme keys are shared by all grammars and guarded by a lock, because languages can compile on
 * several threads.
 */
#include "syntax/grammar.h"

#include "syntax/log.h"

#include <embedded_queries.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>
#include <unordered_set>

extern "C" {
// Entry points of the linked parsers, declared with C linkage so that the names match. Grammar
// keeps the returned pointer but deletes only its query.
const TSLanguage* tree_sitter_rust(void);
const TSLanguage* tree_sitter_go(void);
const TSLanguage* tree_sitter_ruby(void);
const TSLanguage* tree_sitter_python(void);
const TSLanguage* tree_sitter_php(void);
const TSLanguage* tree_sitter_php_only(void);
const TSLanguage* tree_sitter_javascript(void);
const TSLanguage* tree_sitter_typescript(void);
const TSLanguage* tree_sitter_tsx(void);
const TSLanguage* tree_sitter_markdown(void);
const TSLanguage* tree_sitter_markdown_inline(void);
const TSLanguage* tree_sitter_json(void);
const TSLanguage* tree_sitter_sql(void);
const TSLanguage* tree_sitter_toml(void);
const TSLanguage* tree_sitter_yaml(void);
const TSLanguage* tree_sitter_bash(void);
const TSLanguage* tree_sitter_html(void);
const TSLanguage* tree_sitter_css(void);
const TSLanguage* tree_sitter_c(void);
const TSLanguage* tree_sitter_cpp(void);
const TSLanguage* tree_sitter_swift(void);
const TSLanguage* tree_sitter_java(void);
#if KIV_HAVE_CORVANE
// Without this parser grammar_language falls to its default and returns null for Corvane.
const TSLanguage* tree_sitter_corvane(void);
#endif
}

namespace kiv::syntax {
namespace {

// The program's own lead-in to the published SQL query.
constexpr std::string_view SQL_PREFIX =
    "; Identical ranges: the first capture wins, so these come first.\n"
    "; Literals and calls come before the generic string and object-reference captures.\n"
    "; Numbers match regular-expression classes, not the Lua-style \"%d\" of the query.\n"
    "((literal) @number (#match? @number \"^[-+]?[[:space:]]*([0-9]|[.][0-9])\"))\n"
    "\n"
    "(literal [(keyword_true) (keyword_false) (keyword_null)]) @constant.builtin\n"
    "\n"
    "(invocation (object_reference name: (identifier) @function.call))\n"
    "\n";

// The key pattern precedes the general string pattern: a key matches both over the same range, and
// the first capture is the one meant to win. Its capture later becomes the theme key "property".
constexpr std::string_view JSON_QUERY = "(pair key: (_) @string.special.key)\n"
                                        "(string) @string\n"
                                        "(number) @number\n"
                                        "[(null) (true) (false)] @constant.builtin\n"
                                        "(escape_sequence) @escape\n"
                                        "(comment) @comment\n";

// A path without embedded text reads as an empty string, not as an error.
std::string query(std::string_view path) {
    auto text = grammars::embedded_query(path);
    return text ? std::string(*text) : std::string();
}

// Keys made from capture names live until the program ends; one copy per distinct name.
std::string_view intern(std::string_view name) {
    // Never destroyed, like the keys handed out: parse threads may outlive static destruction.
    static std::mutex* lock = new std::mutex;
    // A set with separate nodes: rehashing does not move its strings, so views handed out earlier
    // stay valid as it grows.
    static auto* keys = new std::unordered_set<std::string>;
    std::lock_guard guard(*lock);
    // For a name already present emplace returns the existing element, so equal names share one
    // view.
    return *keys->emplace(name).first;
}

// Reads a capture name or a string argument; a Done step has no text and must not be passed. The
// view points into the query's memory and ends with it.
std::string_view step_text(const TSQuery* q, const TSQueryPredicateStep& step) {
    uint32_t length = 0;
    const char* s = step.type == TSQueryPredicateStepTypeCapture
                        ? ts_query_capture_name_for_id(q, step.value_id, &length)
                        : ts_query_string_value_for_id(q, step.value_id, &length);
    return {s, length};
}

// The whole text must be a number: "-1" is read, "1x" is refused.
bool parse_int(std::string_view text, int& out) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// Reads the predicates of every pattern; unknown ones are kept out (they never filter).
bool build_predicates(Grammar& g, std::string* error) {
    uint32_t patterns = ts_query_pattern_count(g.query);
    // Sized up front, so that a pattern without predicates still has an entry, an empty one, at
    // its own number.
    g.predicates.resize(patterns);
    for (uint32_t pattern = 0; pattern < patterns; ++pattern) {
        uint32_t count = 0;
        const TSQueryPredicateStep* steps =
            ts_query_predicates_for_pattern(g.query, pattern, &count);
        uint32_t i = 0;
        while (i < count) {
            // The steps of one pattern form a flat array in which a Done step ends each predicate.
            // For eq?, @a, "x", Done, set!, "k", Done the first slice covers steps 0 to 3.
            uint32_t end = i;
            while (end < count && steps[end].type != TSQueryPredicateStepTypeDone)
                ++end;
            std::span<const TSQueryPredicateStep> args(steps + i, end - i);
            // Moves past the Done step before any `continue` below, so that a skipped predicate
            // cannot stall the loop.
            i = end + 1;
            if (args.empty() || args[0].type != TSQueryPredicateStepTypeString)
                continue;
            std::string_view name = step_text(g.query, args[0]);
            // Checks the range as well as the type, so callers may ask for an argument that is not
            // there.
            auto capture_arg = [&](std::size_t k) {
                return k < args.size() && args[k].type == TSQueryPredicateStepTypeCapture;
            };
            Predicate p{};
            if (name == "eq?" || name == "not-eq?" || name == "any-eq?" || name == "any-not-eq?") {
                // A predicate of the wrong shape is dropped and the grammar still compiles, here
                // as in the other branches.
                if (args.size() != 3 || !capture_arg(1))
                    continue;
                p.kind = Predicate::Kind::Eq;
                // Finding "not-" anywhere covers both "not-eq?" and "any-not-eq?".
                p.negated = name.find("not-") != std::string_view::npos;
                p.any = name.starts_with("any-");
                p.capture = args[1].value_id;
                // The right side is either a second capture or a fixed text, and just one of the
                // two members is filled.
                if (args[2].type == TSQueryPredicateStepTypeCapture)
                    p.other_capture = args[2].value_id;
                else
                    p.values.emplace_back(step_text(g.query, args[2]));
            } else if (name == "match?" || name == "not-match?" || name == "any-match?" ||
                       name == "any-not-match?") {
                if (args.size() != 3 || !capture_arg(1) ||
                    args[2].type != TSQueryPredicateStepTypeString)
                    continue;
                p.kind = Predicate::Kind::Match;
                p.negated = name.find("not-") != std::string_view::npos;
                p.any = name.starts_with("any-");
                p.capture = args[1].value_id;
                std::string_view pattern_text = step_text(g.query, args[2]);
                auto compiled = text::Regex::compile(pattern_text);
                // Unlike a wrong shape, a pattern that does not compile fails the whole grammar.
                // Dropping the predicate instead would let its pattern match everywhere.
                if (!compiled) {
                    if (error)
                        *error = "invalid regular expression \"" + std::string(pattern_text) +
                                 "\": " + compiled.error().message;
                    return false;
                }
                p.regex = std::move(*compiled);
            } else if (name == "any-of?" || name == "not-any-of?") {
                if (args.size() < 2 || !capture_arg(1))
                    continue;
                p.kind = Predicate::Kind::AnyOf;
                p.negated = name == "not-any-of?";
                p.capture = args[1].value_id;
                // The values start at argument 2, after the name and the capture; with none given
                // the list stays empty.
                for (std::size_t k = 2; k < args.size(); ++k)
                    p.values.emplace_back(step_text(g.query, args[k]));
            } else if (name == "offset!") {
                // (#offset! @capture start-row start-column end-row end-column)
                int rows[2], cols[2];
                // The size is tested first, since the later operands index up to argument 5. Both
                // row shifts must be 0, because only the column shifts are kept: the arguments 0 1
                // 0 -1 give start_delta 1 and end_delta -1.
                if (args.size() != 6 || !capture_arg(1) ||
                    !parse_int(step_text(g.query, args[2]), rows[0]) ||
                    !parse_int(step_text(g.query, args[3]), cols[0]) ||
                    !parse_int(step_text(g.query, args[4]), rows[1]) ||
                    !parse_int(step_text(g.query, args[5]), cols[1]) || rows[0] != 0 ||
                    rows[1] != 0)
                    continue;
                p.kind = Predicate::Kind::Offset;
                p.capture = args[1].value_id;
                p.start_delta = cols[0];
                p.end_delta = cols[1];
            } else {
                // "set!", "is?", "is-not?" and the like are properties: they never filter.
                continue;
            }
            g.predicates[pattern].push_back(std::move(p));
        }
    }
    return true;
}

} // namespace

// The Grammar owns its query. The test allows for one that was never given a query.
Grammar::~Grammar() {
    if (query)
        ts_query_delete(query);
}

// An absent expression matches nothing.
bool regex_matches(const std::optional<text::Regex>& regex, std::string_view text) {
    return regex && regex->matches(text);
}

// Null means that no parser is available for the id; compile then returns null before it reads any
// query text.
const TSLanguage* grammar_language(LanguageId id) {
    switch (id) {
    case LanguageId::Rust:
        return tree_sitter_rust();
    case LanguageId::Go:
        return tree_sitter_go();
    case LanguageId::Ruby:
        return tree_sitter_ruby();
#if KIV_HAVE_CORVANE
    case LanguageId::Corvane:
        return tree_sitter_corvane();
#endif
    case LanguageId::Python:
        return tree_sitter_python();
    case LanguageId::Php:
        return tree_sitter_php();
    case LanguageId::PhpOnly:
        return tree_sitter_php_only();
    case LanguageId::JavaScript:
        return tree_sitter_javascript();
    case LanguageId::TypeScript:
        return tree_sitter_typescript();
    case LanguageId::Tsx:
        return tree_sitter_tsx();
    case LanguageId::Markdown:
        return tree_sitter_markdown();
    case LanguageId::MarkdownInline:
        return tree_sitter_markdown_inline();
    case LanguageId::Json:
        return tree_sitter_json();
    case LanguageId::Sql:
        return tree_sitter_sql();
    case LanguageId::Toml:
        return tree_sitter_toml();
    case LanguageId::Yaml:
        return tree_sitter_yaml();
    case LanguageId::Bash:
        return tree_sitter_bash();
    case LanguageId::Html:
        return tree_sitter_html();
    case LanguageId::Css:
        return tree_sitter_css();
    case LanguageId::C:
        return tree_sitter_c();
    case LanguageId::Cpp:
        return tree_sitter_cpp();
    case LanguageId::Swift:
        return tree_sitter_swift();
    case LanguageId::Java:
        return tree_sitter_java();
    default:
        return nullptr;
    }
}

// Where several texts are joined, the more specific one comes first, so that its captures precede
// the general ones. The newline between them keeps the last line of one, which may be a comment,
// from swallowing the first line of the next.
std::string highlight_query_text(LanguageId id) {
    using L = LanguageId;
    switch (id) {
    case L::Rust:
        return query("rust/highlights.scm");
    case L::Go:
        return query("go/highlights.scm");
    case L::Ruby:
        return query("ruby/highlights.scm");
    case L::Corvane:
        return query("corvane/highlights.scm");
    case L::Python:
        return query("python/highlights.scm");
    // Both PHP variants share one query, though each has its own parser.
    case L::Php:
    case L::PhpOnly:
        return query("php/highlights.scm");
    case L::JavaScript:
        return query("javascript/highlights-jsx.scm") + "\n" + query("javascript/highlights.scm");
    case L::TypeScript:
        return query("typescript/highlights.scm") + "\n" + query("javascript/highlights.scm");
    case L::Tsx:
        // Three layers: TypeScript first, then JSX, then plain JavaScript, whose patterns serve
        // all three script languages.
        return query("typescript/highlights.scm") + "\n" + query("javascript/highlights-jsx.scm") +
               "\n" + query("javascript/highlights.scm");
    case L::Markdown:
        return query("markdown/highlights.scm");
    case L::MarkdownInline:
        return query("markdown_inline/highlights.scm");
    case L::Json:
        return std::string(JSON_QUERY);
    case L::Sql:
        return std::string(SQL_PREFIX) + query("sql/highlights.scm");
    case L::Toml:
        return query("toml/highlights.scm");
    case L::Yaml:
        return query("yaml/highlights.scm");
    case L::Bash:
        return query("bash/highlights.scm");
    case L::Html:
        return query("html/highlights.scm");
    case L::Css:
        return query("css/highlights.scm");
    case L::C:
        return query("c/highlights.scm");
    // The C patterns follow the C++ ones, so this text has to compile against the C++ parser as a
    // whole.
    case L::Cpp:
        return query("cpp/highlights.scm") + "\n" + query("c/highlights.scm");
    case L::Swift:
        return query("swift/highlights.scm");
    case L::Java:
        return query("java/highlights.scm");
    default:
        return {};
    }
}

// Works in a fixed order: SQL's own names are mapped first, captures without a style give no key,
// then the rename table applies, and what remains is kept as it is.
std::optional<std::string_view> theme_key_for_capture(LanguageId id, std::string_view capture) {
    std::string_view name = capture;
    // SQL names are adapted before the shared steps and still pass through them: "field" becomes
    // "property", which no later step changes.
    if (id == LanguageId::Sql) {
        if (name == "field")
            name = "property";
        else if (name == "float")
            name = "number";
        else if (name == "parameter")
            name = "variable.parameter";
        else if (name == "conditional")
            name = "keyword.conditional";
        else if (name == "storageclass")
            name = "keyword.storage";
    }
    // The prefix tests also cover longer names such as "injection.content" or "local.scope".
    if (name == "none" || name == "spell" || name == "nospell" || name == "conceal" ||
        name.starts_with("injection") || name.starts_with("local"))
        return std::nullopt;
    struct Rename {
        std::string_view from, to;
    };
    // Names are compared whole and renamed once: "character.special" becomes "string.special" and
    // stops there. The targets are literals, which live as long as the program and need no
    // interning.
    static constexpr Rename RENAMES[] = {
        {"escape", "string.escape"},
        {"import", "keyword"},
        {"supports", "keyword"},
        {"charset", "keyword"},
        {"keyframes", "keyword"},
        {"media", "keyword"},
        {"namespace", "keyword"},
        {"text.uri", "link_uri"},
        {"text.title", "title"},
        {"text.strong", "emphasis.strong"},
        {"text.emphasis", "emphasis"},
        {"text.reference", "link_text"},
        {"string.regexp", "string.regex"},
        {"string.special.regex", "string.regex"},
        {"variable.builtin", "variable.special"},
        {"string.special.key", "property"},
        {"variable.member", "property"},
        {"delimiter", "punctuation.delimiter"},
        {"character.special", "string.special"},
        {"comment.documentation", "comment.doc"},
        {"function.special", "function"},
        {"constant.macro", "constant"},
        {"tag.error", "tag"},
    };
    for (const Rename& r : RENAMES)
        if (name == r.from)
            return r.to;
    // The name may still point into the query's memory, so the key must be a lasting copy.
    return intern(name);
}

namespace {

// Reads the patterns' text for what `matches_within_root_children` rules out. Conservative: a
// token it cannot place makes the answer false.
void analyse_pattern_roots(Grammar& g, std::string_view query_text) {
    // Characters of node names, fields, captures and predicates.
    auto name_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
               c == '#' || c == '?' || c == '!' || c == '@';
    };
    // Owned copies, because the query text can be a temporary that ends with the compile call.
    std::vector<std::string> types;
    uint32_t patterns = ts_query_pattern_count(g.query);
    for (uint32_t i = 0; i < patterns; ++i) {
        // One pattern that has no single root node, or that tree-sitter counts as non-local,
        // settles the answer for the whole query.
        if (!ts_query_is_pattern_rooted(g.query, i) || ts_query_is_pattern_non_local(g.query, i))
            return;
        std::size_t begin = ts_query_start_byte_for_pattern(g.query, i);
        // Clipped to the text at hand, so that the slice below stays in range.
        std::size_t end =
            std::min<std::size_t>(ts_query_end_byte_for_pattern(g.query, i), query_text.size());
        std::string_view text = query_text.substr(begin, end > begin ? end - begin : 0);
        int depth = 0;
        bool after_paren = false;
        for (std::size_t k = 0; k < text.size();) {
            char c = text[k];
            // Strings are skipped whole, since a parenthesis, ';' or '_' inside one is no syntax.
            // A backslash takes the next character along, so an escaped quote does not end the
            // string.
            if (c == '"') {
                // A string: an anonymous node or a predicate argument.
                for (++k; k < text.size() && text[k] != '"'; ++k)
                    if (text[k] == '\\')
                        ++k;
                ++k;
                after_paren = false;
                continue;
            }
            // A comment leaves after_paren as it is, so a node name may follow on the next line.
            if (c == ';') {
                while (k < text.size() && text[k] != '\n')
                    ++k;
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++k;
                continue;
            }
            if (c == '(') {
                ++depth;
                // Only the first name after a parenthesis can be a node type; later names are
                // fields, captures or arguments.
                after_paren = true;
                ++k;
                continue;
            }
            if (c == ')') {
                --depth;
                after_paren = false;
                ++k;
                continue;
            }
            if (name_char(c)) {
                std::size_t start = k;
                while (k < text.size() && name_char(text[k]))
                    ++k;
                std::string_view token = text.substr(start, k - start);
                bool field = k < text.size() && text[k] == ':';
                // A field or negated field on the pattern's root node, or on one of its
                // alternatives.
                if ((field || token.front() == '!') && depth == 0)
                    return;
                // A wildcard or a name with a leading underscore cannot be listed as one node
                // type. JSON_QUERY stops here at the (_) of its first pattern.
                if (token.front() == '_')
                    return;
                // Predicates and captures start with '#' or '@'. ERROR and MISSING have a special
                // meaning in a query and are not collected as types.
                if (after_paren && token.front() != '#' && token.front() != '@' &&
                    token != "ERROR" && token != "MISSING") {
                    types.emplace_back(token);
                }
                if (field)
                    ++k;
                after_paren = false;
                continue;
            }
            // Brackets do not change the depth, so a field inside a top-level alternation is still
            // seen at depth 0 and refused.
            if (c == '[' || c == ']' || c == '*' || c == '+' || c == '?') {
                ++k;
                after_paren = false;
                continue;
            }
            // A supertype path ("expression/identifier") or anything else unread.
            return;
        }
    }
    // Sorted, with repeats removed, so a type used by many patterns is listed once.
    std::sort(types.begin(), types.end());
    types.erase(std::unique(types.begin(), types.end()), types.end());
    g.pattern_types = std::move(types);
    // Reached only when every pattern was read to its end; each early return above leaves both
    // members untouched.
    g.matches_within_root_children = true;
}

} // namespace

// Returns null when the query or one of its regular expressions does not compile. The reason goes
// to `error`, which may be null when the caller does not want it.
std::shared_ptr<Grammar> compile_query(LanguageId id, const TSLanguage* language,
                                       std::string_view query_text, std::string* error) {
    uint32_t error_offset = 0;
    TSQueryError error_type = TSQueryErrorNone;
    TSQuery* q = ts_query_new(language, query_text.data(), static_cast<uint32_t>(query_text.size()),
                              &error_offset, &error_type);
    if (!q) {
        if (error) {
            // In the order of the TSQueryError values, which index it; a value past the end reads
            // as "unknown".
            static constexpr const char* KINDS[] = {"none",    "syntax",    "node type", "field",
                                                    "capture", "structure", "language"};
            auto kind = static_cast<std::size_t>(error_type);
            *error = std::string(kind < std::size(KINDS) ? KINDS[kind] : "unknown") +
                     " error at offset " + std::to_string(error_offset);
        }
        return nullptr;
    }
    auto g = std::make_shared<Grammar>();
    g->id = id;
    g->language = language;
    // From here the Grammar owns the query, so the early return below frees it through the
    // destructor.
    g->query = q;
    g->is_corvane = id == LanguageId::Corvane;
    uint32_t captures = ts_query_capture_count(q);
    g->theme_keys.reserve(captures);
    // One entry per capture, including those without a key, so that a capture id stays a valid
    // index.
    for (uint32_t i = 0; i < captures; ++i) {
        uint32_t length = 0;
        const char* name = ts_query_capture_name_for_id(q, i, &length);
        g->theme_keys.push_back(theme_key_for_capture(id, std::string_view(name, length)));
    }
    if (!build_predicates(*g, error))
        return nullptr;
    analyse_pattern_roots(*g, query_text);
    return g;
}

// Turns a failed compile into a log entry and null, so its callers need not handle the error text.
GrammarRef compile_logged(LanguageId id, const TSLanguage* language, std::string_view text) {
    std::string error;
    auto g = compile_query(id, language, text, &error);
    if (!g) {
        logger("kiv::syntax")
            ->error("failed to compile highlight query for {}: {}", variant_name(id), error);
        return nullptr;
    }
    return g;
}

// The compile step that the grammar cache runs when no replacement is set. A language without a
// parser gives null silently, while a query that fails is logged.
GrammarRef compile(LanguageId id) {
    const TSLanguage* language = grammar_language(id);
    if (!language)
        return nullptr;
    return compile_logged(id, language, highlight_query_text(id));
}

} // namespace kiv::syntax
