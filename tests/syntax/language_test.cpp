/*
 * Checks the table of languages and the ways into it: by id, by file path and by the name written
 * on a code fence. The table test guards the uniqueness that the lookups lean on, since a word
 * listed in two rows would have two possible answers. The path and name tests are lists of inputs
 * with their expected language, including malformed and empty ones.
 */
#include "syntax/language.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

using namespace kiv::syntax;

TEST(LanguageTable, rows_are_in_order_with_unique_vocabulary) {
    auto rows = languages();
    ASSERT_EQ(rows.size(), 24u);
    // Each kind of word has its own set, so a word may be both an extension and an alias, but no
    // two rows may share one within a kind.
    std::set<std::string_view> names, extensions, aliases;
    int previous = -1;
    for (const Language& row : rows) {
        // Ids must rise strictly but may skip values, because PhpOnly has an id and no row.
        // Starting from -1 lets an id of 0 pass.
        EXPECT_GT(static_cast<int>(row.id), previous) << row.name;
        previous = static_cast<int>(row.id);
        EXPECT_NE(row.id, LanguageId::PhpOnly);
        for (auto e : row.extensions) {
            EXPECT_TRUE(extensions.insert(e).second) << e;
            // Paths match extensions whatever their case, as src/MAIN.RS shows below, so the table
            // keeps the lower-case form.
            for (char c : e)
                EXPECT_FALSE(c >= 'A' && c <= 'Z') << e;
        }
        for (auto n : row.file_names)
            EXPECT_TRUE(names.insert(n).second) << n;
        for (auto a : row.aliases)
            EXPECT_TRUE(aliases.insert(a).second) << a;
    }
    EXPECT_EQ(language(LanguageId::Bash).name, "Shell");
    EXPECT_EQ(language(LanguageId::Ruby).indent_after[4], "|");
    EXPECT_EQ(language(LanguageId::Python).block_comment_start, "\"\"\"");
    EXPECT_EQ(language(LanguageId::Sql).line_comment, "-- ");
    EXPECT_FALSE(language(LanguageId::Html).line_comment);
    EXPECT_EQ(language(LanguageId::Html).pairs.back().open, "<");
    EXPECT_EQ(language(LanguageId::Markdown).pairs[4].open, "*");
}

TEST(LanguageTable, lookup_by_id) {
    // An id without a row, or outside the enumeration, falls back to plain text. Printing PhpOnly
    // still gives its own name, so the output does not come from the row.
    EXPECT_EQ(language(LanguageId::PhpOnly).name, "Plain Text");
    // Comparing addresses shows that the lookup returns the table's row itself and not a copy.
    EXPECT_EQ(&language(LanguageId::Diff), &languages()[23]);
    EXPECT_EQ(&language(LanguageId::Java), &languages()[22]);
    EXPECT_EQ(language(static_cast<LanguageId>(99)).name, "Plain Text");
    std::ostringstream out;
    out << LanguageId::Sql << " " << LanguageId::PhpOnly;
    EXPECT_EQ(out.str(), "Sql PhpOnly");
}

TEST(LanguageDetection, language_for_path) {
    // Whole file names count with exact case, extensions without regard to it, and only the last
    // extension counts. Cargo.lock matches as a name, so Gemfile.lock gains nothing from it. A
    // leading dot starts no extension: .env is plain, prod.env is not. Invalid UTF-8 before the
    // extension does no harm.
    struct Case {
        const char* path;
        LanguageId id;
    } cases[] = {
        {"Makefile", LanguageId::Bash},
        {"Justfile", LanguageId::Bash},
        {"justfile", LanguageId::Bash},
        {"Dockerfile", LanguageId::Bash},
        {"Makefile.am", LanguageId::PlainText},
        {"makefile", LanguageId::PlainText},
        {"README", LanguageId::Markdown},
        {"readme", LanguageId::PlainText},
        {"README.md", LanguageId::Markdown},
        {"src/MAIN.RS", LanguageId::Rust},
        {"Gemfile.lock", LanguageId::PlainText},
        {"Gemfile", LanguageId::Ruby},
        {"/home/u/.bashrc", LanguageId::Bash},
        {"x.bashrc", LanguageId::Bash},
        {".env", LanguageId::PlainText},
        {"prod.env", LanguageId::Bash},
        {"Cargo.lock", LanguageId::Toml},
        {"Package.swift", LanguageId::Swift},
        {"go.sum", LanguageId::Go},
        {".eslintrc", LanguageId::Json},
        {"PKGBUILD", LanguageId::Bash},
        {"archive.tar.gz", LanguageId::PlainText},
        {"name.", LanguageId::PlainText},
        {"a/b/..", LanguageId::PlainText},
        {"/", LanguageId::PlainText},
        {"page.tsx", LanguageId::Tsx},
        {"x.hpp", LanguageId::Cpp},
        {"x.h", LanguageId::C},
        {"fix.patch", LanguageId::Diff},
        {"app.corv", LanguageId::Corvane},
        {"notes.unknown", LanguageId::PlainText},
        {"bad\xff.rs", LanguageId::Rust},
        {"Make\xff", LanguageId::PlainText},
        {"x.r\xff", LanguageId::PlainText},
        {"...", LanguageId::PlainText},
    };
    for (const Case& c : cases)
        EXPECT_EQ(language_for_path(c.path), c.id) << c.path;
}

TEST(LanguageDetection, language_for_name) {
    // Leading blanks are skipped, then the name ends at the next blank, comma or brace, Unicode
    // blanks included: "  Rust,ignore " is looked up as Rust, and "{rust}" leaves nothing. An
    // unknown or empty name gives no value, which differs from Text, a known name for PlainText.
    struct Case {
        const char* name;
        std::optional<LanguageId> id;
    } cases[] = {
        {"  Rust,ignore ", LanguageId::Rust},
        {"py{.numberLines}", LanguageId::Python},
        {"C++", LanguageId::Cpp},
        {"shell-session", LanguageId::Bash},
        {"golang", LanguageId::Go},
        {"Text", LanguageId::PlainText},
        {"", std::nullopt},
        {" \t\u3000 ", std::nullopt},
        {"{rust}", std::nullopt},
        {"rs extra words", LanguageId::Rust},
        {"Rust", LanguageId::Rust},
        {"markdown inline", LanguageId::Markdown},
        {"Markdown Inline", LanguageId::Markdown},
        {"rust\u00a0x", LanguageId::Rust},
        {"json5", LanguageId::Json},
        {"md", LanguageId::Markdown},
        {"cobol", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(language_for_name(c.name), c.id) << c.name;
}
