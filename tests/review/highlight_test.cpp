#include "review/highlight.h"
#include "review/load.h"

#include "support/git_repo.h"

#include <gtest/gtest.h>

namespace {

using namespace kiv::review::diff_view;
using kiv::git::diff::LineKind;
using kiv::syntax::LanguageId;
namespace fs = std::filesystem;

// The line's spans as "start-end:key" texts.
std::vector<std::string> pieces(const LineSpans& side, std::size_t k) {
    std::vector<std::string> out;
    for (const HighlightSpan& span : side.line(k))
        out.push_back(std::to_string(span.range.start) + "-" + std::to_string(span.range.end) +
                      ":" + std::string(span.key));
    return out;
}

TEST(HighlightSide, EmptySidesAndLanguagesWithoutGrammarGiveEmptyLists) {
    EXPECT_EQ(highlight_side({}, LanguageId::Rust).size(), 0u);
    std::vector<std::string_view> lines = {"fn main() {", "}"};
    LineSpans plain = highlight_side(lines, LanguageId::PlainText);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_TRUE(plain.line(0).empty());
    EXPECT_TRUE(plain.line(1).empty());
}

TEST(HighlightSide, ACommentOverThreeLinesIsCutIntoOnePiecePerLine) {
    std::vector<std::string_view> lines = {"let a = 1; /* one", "two", "three */ let b = 2;"};
    LineSpans side = highlight_side(lines, LanguageId::Rust);
    ASSERT_EQ(side.size(), 3u);
    std::vector<std::string> first = pieces(side, 0);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back(), "11-17:comment");
    EXPECT_EQ(pieces(side, 1), std::vector<std::string>{"0-3:comment"});
    std::vector<std::string> last = pieces(side, 2);
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.front(), "0-8:comment");
    for (std::size_t k = 0; k < 3; ++k)
        for (const HighlightSpan& span : side.line(k)) {
            EXPECT_LT(span.range.start, span.range.end);
            EXPECT_LE(span.range.end, lines[k].size());
        }
}

TEST(HighlightHunk, EachSideIsLaidOutByHunkLine) {
    kiv::git::diff::Hunk hunk;
    auto line = [](LineKind kind, std::string text) {
        kiv::git::diff::DiffLine l;
        l.kind = kind;
        l.text = std::move(text);
        return l;
    };
    hunk.lines = {line(LineKind::Context, "fn f() {"), line(LineKind::Removed, "    old();"),
                  line(LineKind::Added, "    \"new\";"), line(LineKind::Context, "}")};
    HunkHighlights highlights = highlight_hunk(hunk, LanguageId::Rust);
    ASSERT_EQ(highlights.old_side.size(), 4u);
    ASSERT_EQ(highlights.new_side.size(), 4u);
    EXPECT_TRUE(highlights.old_side.line(2).empty()) << "an added line has no old side";
    EXPECT_TRUE(highlights.new_side.line(1).empty()) << "a removed line has no new side";
    EXPECT_FALSE(highlights.old_side.line(1).empty());
    EXPECT_EQ(pieces(highlights.new_side, 2).front(), "4-9:string");
    EXPECT_EQ(pieces(highlights.old_side, 0), pieces(highlights.new_side, 0));
}

TEST(HighlightLoad, TheLoadHighlightsFilesWithALanguageOnly) {
    kiv::test::Scratch scratch;
    fs::path repo = kiv::test::init_repo(scratch.path() / "repo");
    kiv::test::write_file(repo / "main.rs", "fn main() {}\n");
    kiv::test::write_file(repo / "notes.txt", "a\n");
    kiv::test::write_file(repo / "blob.rs", std::string("\0\1", 2));
    kiv::test::commit_all(repo, "first");
    kiv::test::write_file(repo / "main.rs", "fn main() { let x = 1; }\n");
    kiv::test::write_file(repo / "notes.txt", "b\n");
    kiv::test::write_file(repo / "blob.rs", std::string("\0\2", 2));
    auto loaded = load(repo, LocalSource{}, {});
    ASSERT_TRUE(loaded) << loaded.error().message();
    ASSERT_EQ(loaded->files.size(), 3u);
    std::vector<std::string> highlighted;
    for (const auto& [at, highlights] : loaded->highlights) {
        highlighted.push_back(kiv::review::progress::file_path(loaded->files[at.file]));
        EXPECT_EQ(highlights.old_side.size(), loaded->files[at.file].hunks[at.hunk].lines.size());
    }
    EXPECT_EQ(highlighted, std::vector<std::string>{"main.rs"});
    const HunkHighlights& main = loaded->highlights.begin()->second;
    EXPECT_FALSE(main.new_side.line(1).empty()) << "the added line is highlighted";
}

} // namespace
