// The language table: every language's name, detection data, pairs, indentation and comments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <utility>

namespace kiv::syntax {

// The language of a document; values are stable and fit in one byte.
enum class LanguageId : std::uint8_t {
    PlainText = 0,
    Rust = 1,
    Go = 2,
    Ruby = 3,
    Corvane = 4,
    Python = 5,
    Php = 6,
    PhpOnly = 7,
    JavaScript = 8,
    TypeScript = 9,
    Tsx = 10,
    Markdown = 11,
    MarkdownInline = 12,
    Json = 13,
    Sql = 14,
    Toml = 15,
    Yaml = 16,
    Bash = 17,
    Html = 18,
    Css = 19,
    C = 20,
    Cpp = 21,
    Swift = 22,
    Java = 23,
    Diff = 24,
};

// Number of LanguageId values (0 to 24).
inline constexpr int LANGUAGE_ID_COUNT = 25;

// The variant name of a language id ("Sql", "PhpOnly"); "Unknown" outside the enumeration.
std::string_view variant_name(LanguageId id);
std::ostream& operator<<(std::ostream& out, LanguageId id);

// An auto-close pair.
struct Pair {
    std::string_view open;
    std::string_view close;
};

// One row of the static language table; all data lives for the whole program.
struct Language {
    std::string_view name;
    std::span<const std::string_view> extensions;
    std::span<const std::string_view> file_names;
    std::span<const std::string_view> aliases;
    std::span<const Pair> pairs;
    std::span<const std::string_view> indent_after;
    std::optional<std::string_view> line_comment;
    std::optional<std::string_view> block_comment_start;
    std::optional<std::string_view> block_comment_end;
    LanguageId id;
};

// The 24 rows, in detection order.
std::span<const Language> languages();

// The row of a language id; PhpOnly and unknown values give the "Plain Text" row.
const Language& language(LanguageId id);

// The language of a file by its name and extension; PlainText when nothing matches.
LanguageId language_for_path(const std::filesystem::path& path);

// The language named by a fence info string or layer name; none when nothing matches.
std::optional<LanguageId> language_for_name(std::string_view text);

} // namespace kiv::syntax
