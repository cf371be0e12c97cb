/*
 * Keeps one static row per language and answers lookups by id, by file path and by written name. A
 * row's spans point at the constant arrays above the table, so nothing is allocated or freed and
 * returned views and references stay valid for the whole program. Lookup by id goes through an
 * index array because row positions and id values drift apart. Lookups by path or name walk the
 * rows in table order and return the first match, so the order of the rows decides any tie.
 * Nothing is written after start-up, so the lookups need no lock.
 */
#include "syntax/language.h"

#include "base/strings.h"
#include "base/utf8.h"

#include <array>
#include <string>

namespace kiv::syntax {
namespace {

using SV = std::string_view;

// The digit in each name is its number of pairs. The sets differ in their quotes: B4 has no single
// quote, B5 adds it and B6 adds the backtick. M6 holds emphasis marks instead of quotes, and H6
// adds angle brackets.
constexpr Pair B4[] = {{"(", ")"}, {"[", "]"}, {"{", "}"}, {"\"", "\""}};
constexpr Pair B5[] = {{"(", ")"}, {"[", "]"}, {"{", "}"}, {"\"", "\""}, {"'", "'"}};
constexpr Pair B6[] = {{"(", ")"}, {"[", "]"}, {"{", "}"}, {"\"", "\""}, {"'", "'"}, {"`", "`"}};
constexpr Pair M6[] = {{"(", ")"}, {"[", "]"}, {"{", "}"}, {"`", "`"}, {"*", "*"}, {"_", "_"}};
constexpr Pair H6[] = {{"(", ")"}, {"[", "]"}, {"{", "}"}, {"\"", "\""}, {"'", "'"}, {"<", ">"}};

// Stands in a row for a list with no entries. A search through it finds nothing, so such a row
// cannot be detected that way.
constexpr std::span<const SV> NONE{};
constexpr SV BRACKETS[] = {"{", "(", "["};

// Extensions are written without the dot, and both extensions and aliases must be in lower case:
// the lookups lower the searched text and then compare exactly, so an entry such as "TXT" could
// never match.
constexpr SV PLAIN_EXT[] = {"txt", "text", "log"};
constexpr SV PLAIN_ALIAS[] = {"text", "txt", "plain"};
constexpr SV RUST_EXT[] = {"rs"};
constexpr SV RUST_ALIAS[] = {"rust", "rs"};
constexpr SV GO_EXT[] = {"go"};
// File names are compared whole and with their case kept, so "gemfile" does not match "Gemfile".
// List them exactly as they appear on disk.
constexpr SV GO_FILES[] = {"go.mod", "go.sum"};
constexpr SV GO_ALIAS[] = {"go", "golang"};
constexpr SV RUBY_EXT[] = {"rb", "rake", "gemspec", "ru", "erb"};
constexpr SV RUBY_FILES[] = {"Gemfile", "Rakefile", "Guardfile",
                             "Podfile", "Brewfile", "Vagrantfile"};
constexpr SV RUBY_ALIAS[] = {"ruby", "rb"};
// The leading space in " do" and " then" is part of the entry: a line ending in "undo" does not
// end in " do".
constexpr SV RUBY_INDENT[] = {"{",     "(",    "[",     " do",    "|",
                              " then", "else", "begin", "rescue", "ensure"};
constexpr SV CORVANE_EXT[] = {"corv"};
constexpr SV CORVANE_ALIAS[] = {"corvane", "corv"};
constexpr SV CORVANE_INDENT[] = {"{", "(", "[", "|", " then", "else", "begin", "rescue", "ensure"};
constexpr SV PYTHON_EXT[] = {"py", "pyi", "pyw"};
constexpr SV PYTHON_ALIAS[] = {"python", "py", "python3"};
constexpr SV PYTHON_INDENT[] = {":", "{", "(", "["};
constexpr SV PHP_EXT[] = {"php", "phtml", "php3", "php4", "php5", "php7", "php8", "phps"};
constexpr SV PHP_ALIAS[] = {"php"};
constexpr SV PHP_INDENT[] = {"{", "(", "[", ":"};
constexpr SV JS_EXT[] = {"js", "jsx", "mjs", "cjs"};
constexpr SV JS_ALIAS[] = {"javascript", "js", "jsx", "mjs", "node"};
constexpr SV TS_EXT[] = {"ts", "mts", "cts"};
constexpr SV TS_ALIAS[] = {"typescript", "ts"};
constexpr SV TSX_EXT[] = {"tsx"};
constexpr SV TSX_ALIAS[] = {"tsx"};
constexpr SV MD_EXT[] = {"md", "markdown", "mdx", "mdown", "mkd"};
constexpr SV MD_FILES[] = {"README", "CHANGELOG", "CONTRIBUTING"};
constexpr SV MD_ALIAS[] = {"markdown", "md"};
constexpr SV JSON_EXT[] = {"json", "jsonc", "json5", "jsonl", "ndjson", "webmanifest"};
constexpr SV JSON_FILES[] = {".babelrc", ".eslintrc", ".prettierrc"};
constexpr SV JSON_ALIAS[] = {"json", "jsonc", "json5", "jsonl", "ndjson"};
constexpr SV OPEN_BRACE_BRACKET[] = {"{", "["};
constexpr SV SQL_EXT[] = {"sql"};
constexpr SV SQL_ALIAS[] = {"sql"};
constexpr SV SQL_INDENT[] = {"("};
constexpr SV TOML_EXT[] = {"toml"};
constexpr SV TOML_FILES[] = {"Cargo.lock"};
constexpr SV TOML_ALIAS[] = {"toml"};
constexpr SV YAML_EXT[] = {"yml", "yaml"};
constexpr SV YAML_ALIAS[] = {"yaml", "yml"};
constexpr SV COLON[] = {":"};
constexpr SV SHELL_EXT[] = {"sh", "bash", "zsh", "fish", "bashrc", "zshrc", "env"};
constexpr SV SHELL_FILES[] = {".bashrc",       ".zshrc",    ".profile",
                              ".bash_profile", ".zprofile", "PKGBUILD"};
constexpr SV SHELL_ALIAS[] = {"bash", "sh", "shell", "zsh", "console", "shell-session"};
constexpr SV SHELL_INDENT[] = {"{", "(", " do", " then", "else"};
constexpr SV HTML_EXT[] = {"html", "htm", "xhtml", "vue", "svelte"};
constexpr SV HTML_ALIAS[] = {"html", "xhtml", "vue", "svelte"};
constexpr SV GREATER[] = {">"};
constexpr SV CSS_EXT[] = {"css", "scss", "less"};
constexpr SV CSS_ALIAS[] = {"css", "scss", "less"};
constexpr SV OPEN_BRACE[] = {"{"};
constexpr SV C_EXT[] = {"c", "h"};
constexpr SV C_ALIAS[] = {"c"};
constexpr SV CPP_EXT[] = {"cpp", "cc", "cxx", "hpp", "hh", "hxx", "ino", "mm"};
constexpr SV CPP_ALIAS[] = {"cpp", "c++", "cxx", "objc++"};
constexpr SV SWIFT_EXT[] = {"swift"};
constexpr SV SWIFT_FILES[] = {"Package.swift"};
constexpr SV SWIFT_ALIAS[] = {"swift"};
constexpr SV JAVA_EXT[] = {"java"};
constexpr SV JAVA_ALIAS[] = {"java"};
constexpr SV DIFF_EXT[] = {"diff", "patch"};
constexpr SV DIFF_ALIAS[] = {"diff", "patch"};

// Marks a comment form that the language's row does not offer.
constexpr std::optional<SV> no = std::nullopt;
constexpr SV SLASHES = "// ";
constexpr SV HASH = "# ";
constexpr SV C_OPEN = "/*";
constexpr SV C_CLOSE = "*/";

using L = LanguageId;

// Columns follow the field order of Language: name, extensions, file names, aliases, pairs,
// indentation triggers, line comment, block comment start and end, id. Two neighbouring columns
// often share a type, so a swap would still compile. "Markdown Inline" has no extensions, file
// names or aliases, which leaves it reachable by its id alone.
const Language TABLE[] = {
    {"Plain Text", PLAIN_EXT, NONE, PLAIN_ALIAS, B4, NONE, no, no, no, L::PlainText},
    {"Rust", RUST_EXT, NONE, RUST_ALIAS, B5, BRACKETS, SLASHES, C_OPEN, C_CLOSE, L::Rust},
    {"Go", GO_EXT, GO_FILES, GO_ALIAS, B5, BRACKETS, SLASHES, C_OPEN, C_CLOSE, L::Go},
    {"Ruby", RUBY_EXT, RUBY_FILES, RUBY_ALIAS, B5, RUBY_INDENT, HASH, "=begin", "=end", L::Ruby},
    {"Corvane", CORVANE_EXT, NONE, CORVANE_ALIAS, B5, CORVANE_INDENT, HASH, no, no, L::Corvane},
    {"Python", PYTHON_EXT, NONE, PYTHON_ALIAS, B5, PYTHON_INDENT, HASH, "\"\"\"", "\"\"\"",
     L::Python},
    {"PHP", PHP_EXT, NONE, PHP_ALIAS, B5, PHP_INDENT, SLASHES, C_OPEN, C_CLOSE, L::Php},
    {"JavaScript", JS_EXT, NONE, JS_ALIAS, B6, BRACKETS, SLASHES, C_OPEN, C_CLOSE, L::JavaScript},
    {"TypeScript", TS_EXT, NONE, TS_ALIAS, B6, BRACKETS, SLASHES, C_OPEN, C_CLOSE, L::TypeScript},
    {"TSX", TSX_EXT, NONE, TSX_ALIAS, B6, BRACKETS, SLASHES, C_OPEN, C_CLOSE, L::Tsx},
    {"Markdown", MD_EXT, MD_FILES, MD_ALIAS, M6, NONE, no, "<!--", "-->", L::Markdown},
    {"Markdown Inline", NONE, NONE, NONE, M6, NONE, no, no, no, L::MarkdownInline},
    {"JSON", JSON_EXT, JSON_FILES, JSON_ALIAS, B4, OPEN_BRACE_BRACKET, SLASHES, C_OPEN, C_CLOSE,
     L::Json},
    {"SQL", SQL_EXT, NONE, SQL_ALIAS, B5, SQL_INDENT, "-- ", C_OPEN, C_CLOSE, L::Sql},
    {"TOML", TOML_EXT, TOML_FILES, TOML_ALIAS, B4, OPEN_BRACE_BRACKET, HASH, no, no, L::Toml},
    {"YAML", YAML_EXT, NONE, YAML_ALIAS, B4, COLON, HASH, no, no, L::Yaml},
    {"Shell", SHELL_EXT, SHELL_FILES, SHELL_ALIAS, B5, SHELL_INDENT, HASH, no, no, L::Bash},
    {"HTML", HTML_EXT, NONE, HTML_ALIAS, H6, GREATER, no, "<!--", "-->", L::Html},
    {"CSS", CSS_EXT, NONE, CSS_ALIAS, B5, OPEN_BRACE, no, C_OPEN, C_CLOSE, L::Css},
    {"C", C_EXT, NONE, C_ALIAS, B5, BRACKETS, SLASHES, C_OPEN, C_CLOSE, L::C},
    {"C++", CPP_EXT, NONE, CPP_ALIAS, B5, BRACKETS, SLASHES, C_OPEN, C_CLOSE, L::Cpp},
    {"Swift", SWIFT_EXT, SWIFT_FILES, SWIFT_ALIAS, B5, BRACKETS, SLASHES, C_OPEN, C_CLOSE,
     L::Swift},
    {"Java", JAVA_EXT, NONE, JAVA_ALIAS, B5, BRACKETS, SLASHES, C_OPEN, C_CLOSE, L::Java},
    {"Diff", DIFF_EXT, NONE, DIFF_ALIAS, B4, NONE, no, no, no, L::Diff},
};
// One less than LANGUAGE_ID_COUNT, since PhpOnly has no row of its own. A new row must change this
// number, and a new id also needs its entry in NAMES.
static_assert(std::size(TABLE) == 24);

// Row per id: ids 1 to 24 map to their rows, everything else to row 0.
const std::array<const Language*, LANGUAGE_ID_COUNT> BY_ID = [] {
    // Needed because a row's position is not its id: JavaScript is id 8 but sits at index 7, as
    // PhpOnly (7) has no row.
    std::array<const Language*, LANGUAGE_ID_COUNT> rows{};
    // Filling first leaves no null pointer behind for an id without a row, so the lookup can
    // dereference an entry without a test.
    rows.fill(&TABLE[0]);
    // Each row's id is used as an index unchecked, so it must stay below LANGUAGE_ID_COUNT. If two
    // rows had the same id, the later one would win here.
    for (const Language& row : TABLE)
        rows[static_cast<std::size_t>(row.id)] = &row;
    return rows;
}();

// Indexed by the id's value, so the order must be that of the enumeration. An entry left out would
// still compile: the later names would shift and the last would be empty. These are enumerator
// names, not display names: id 17 is "Bash" here and "Shell" in the table.
constexpr SV NAMES[LANGUAGE_ID_COUNT] = {"PlainText",
                                         "Rust",
                                         "Go",
                                         "Ruby",
                                         "Corvane",
                                         "Python",
                                         "Php",
                                         "PhpOnly",
                                         "JavaScript",
                                         "TypeScript",
                                         "Tsx",
                                         "Markdown",
                                         "MarkdownInline",
                                         "Json",
                                         "Sql",
                                         "Toml",
                                         "Yaml",
                                         "Bash",
                                         "Html",
                                         "Css",
                                         "C",
                                         "Cpp",
                                         "Swift",
                                         "Java",
                                         "Diff"};

// Exact, case-sensitive comparison; callers lower the value first where case should not count.
bool contains(std::span<const SV> list, SV value) {
    for (SV entry : list)
        if (entry == value)
            return true;
    return false;
}

} // namespace

std::string_view variant_name(LanguageId id) {
    // A value cast from a number outside the enumeration is possible, so the index is checked
    // before the array is read.
    auto index = static_cast<std::size_t>(id);
    return index < std::size(NAMES) ? NAMES[index] : "Unknown";
}

std::ostream& operator<<(std::ostream& out, LanguageId id) {
    return out << variant_name(id);
}

std::span<const Language> languages() {
    return TABLE;
}

const Language& language(LanguageId id) {
    auto index = static_cast<std::size_t>(id);
    return index < BY_ID.size() ? *BY_ID[index] : TABLE[0];
}

LanguageId language_for_path(const std::filesystem::path& path) {
    // A reference into the path, not a copy: the views cut from it below are valid only while the
    // path lives.
    const std::string& native = path.native();
    // The final component, when it is a normal one.
    std::size_t slash = native.find_last_of('/');
    // A path ending in a slash gives an empty name and so plain text.
    SV name = slash == std::string::npos ? SV(native) : SV(native).substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return LanguageId::PlainText;
    // A name that is not UTF-8 is no file name, but its extension may still be.
    bool valid_name = text::utf8::is_valid(name);
    // Whole names go before extensions: "go.mod" is found here, while its extension "mod" is in no
    // row.
    if (valid_name)
        for (const Language& row : TABLE)
            if (contains(row.file_names, name))
                return row.id;

    // The last dot counts, so ".eslintrc.json" gives "json". A dot at position 0 only marks a
    // hidden file: ".env" has no extension, while "prod.env" has "env".
    std::size_t dot = name.find_last_of('.');
    if (dot != SV::npos && dot != 0) {
        SV extension = name.substr(dot + 1);
        if (!extension.empty() && text::utf8::is_valid(extension)) {
            // Lets "MAIN.RS" match "rs".
            std::string lowered = ascii_lower(extension);
            for (const Language& row : TABLE)
                if (contains(row.extensions, lowered))
                    return row.id;
            // An unknown extension settles the matter: "Dockerfile.dev" ends here and never
            // reaches the names below.
            return LanguageId::PlainText;
        }
    }
    if (!valid_name)
        return LanguageId::PlainText;
    // Reached by names without a usable extension. These build files have no row of their own and
    // borrow the Shell row's id.
    if (name == "Makefile" || name == "Justfile" || name == "justfile" || name == "Dockerfile")
        return LanguageId::Bash;
    return LanguageId::PlainText;
}

// Takes the first word of the text as the name: "Rust,ignore" is cut at the comma, lowered to
// "rust" and found among the Rust aliases.
std::optional<LanguageId> language_for_name(std::string_view text) {
    SV trimmed = text::utf8::trim(text);
    std::size_t i = 0;
    while (i < trimmed.size()) {
        // Steps by whole code points, so that a white space character of several bytes is
        // recognised. Bytes that do not decode end the word.
        auto d = text::utf8::decode_valid(trimmed, i);
        if (!d)
            break;
        if (text::utf8::is_white_space(d->code_point) || d->code_point == ',' ||
            d->code_point == '{')
            break;
        i += d->length;
    }
    // No word at all: the text is blank or starts with a delimiter, as "{.rust}" does.
    if (i == 0)
        return std::nullopt;
    std::string lowered = ascii_lower(trimmed.substr(0, i));
    for (const Language& row : TABLE)
        if (contains(row.aliases, lowered))
            return row.id;
    return std::nullopt;
}

} // namespace kiv::syntax
