/*
 * Checks how diff lines are cut into highlight spans, from one side of a text up to a complete
 * load of a real repository. The lower tests call highlight_side, SideHighlighter and
 * highlight_hunk on literal lines and compare byte ranges. The load tests write and commit files,
 * change them, and look up results by file and hunk index. Reuse of earlier results is tested
 * twice: through load with a previous record, and through HighlightJob with hand-made spans that
 * show which hunks were copied.
 */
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
    // Gives comparisons a readable form: a span over bytes 11 to 17 with the key comment becomes
    // "11-17:comment".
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
    // A language without a grammar still yields one entry per line, so a caller can index by line
    // without checking the language first.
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
            // Holds for the code around the comment too: no span is empty and none reaches past
            // its line, so cutting a line's text by a span stays in range.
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
    // Each side really has three lines, yet both results must have four entries, so that one hunk
    // line index serves both sides and the missing line is just empty.
    hunk.lines = {line(LineKind::Context, "fn f() {"), line(LineKind::Removed, "    old();"),
                  line(LineKind::Added, "    \"new\";"), line(LineKind::Context, "}")};
    HunkHighlights highlights = highlight_hunk(hunk, LanguageId::Rust);
    ASSERT_EQ(highlights.old_side.size(), 4u);
    ASSERT_EQ(highlights.new_side.size(), 4u);
    EXPECT_TRUE(highlights.old_side.line(2).empty()) << "an added line has no old side";
    EXPECT_TRUE(highlights.new_side.line(1).empty()) << "a removed line has no new side";
    EXPECT_FALSE(highlights.old_side.line(1).empty());
    // Four spaces come first, then the five bytes of "new" with its quotes, which gives 4-9.
    EXPECT_EQ(pieces(highlights.new_side, 2).front(), "4-9:string");
    EXPECT_EQ(pieces(highlights.old_side, 0), pieces(highlights.new_side, 0));
}

// One highlighter kept over many sides and languages colours each side as a fresh one does:
// its parsers carry nothing from one text to the next, broken texts included.
TEST(SideHighlighter, MatchesAFreshHighlighterForEveryLanguageAndSide) {
    // Includes no lines at all, one empty line, and texts that are broken in most languages, since
    // unfinished input is what could leave state behind in a parser.
    const std::vector<std::vector<std::string_view>> samples = {
        {},
        {""},
        {"fn main() {", "    let s = \"text\"; // note", "}"},
        {"/* a block", "comment */ int x = 'c';", "# heading", "<?php echo $a; ?>"},
        {"def f(x):", "    return [x, {\"k\": 1}]", ")))) unbalanced {{", "`code` *em* [l](u)"},
        {"<div class=\"a\">", "  <?= $b ?>", "```rust", "let a = 1;", "```"},
        {"key = \"value\"", "- item: 2", "SELECT a FROM b WHERE c = 'd';", "$ echo \"$HOME\""},
    };
    // Lives outside both loops, so it meets each sample right after another one and each language
    // right after the previous language's last sample.
    SideHighlighter reused;
    // The cast relies on language ids running from 0 to LANGUAGE_ID_COUNT - 1 without gaps.
    for (int id = 0; id < kiv::syntax::LANGUAGE_ID_COUNT; ++id) {
        const auto language = static_cast<LanguageId>(id);
        for (std::size_t s = 0; s < samples.size(); ++s) {
            LineSpans fresh = highlight_side(samples[s], language);
            EXPECT_EQ(reused.side(samples[s], language), fresh)
                << kiv::syntax::variant_name(language) << ", sample " << s;
        }
    }
}

TEST(HighlightLoad, TheLoadHighlightsFilesWithALanguageOnly) {
    kiv::test::Scratch scratch;
    fs::path repo = kiv::test::init_repo(scratch.path() / "repo");
    kiv::test::write_file(repo / "main.rs", "fn main() {}\n");
    kiv::test::write_file(repo / "notes.txt", "a\n");
    // The explicit length keeps the leading zero byte, which would otherwise end the literal. Git
    // takes such content as binary, so this file has a Rust name but no text lines to highlight.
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
        // One name is added per highlighted hunk, so the comparison below also fails if main.rs
        // gets a second entry.
        highlighted.push_back(kiv::review::progress::file_path(loaded->files[at.file]));
        EXPECT_EQ(highlights.old_side.size(), loaded->files[at.file].hunks[at.hunk].lines.size());
    }
    EXPECT_EQ(highlighted, std::vector<std::string>{"main.rs"});
    const HunkHighlights& main = loaded->highlights.begin()->second;
    EXPECT_FALSE(main.new_side.line(1).empty()) << "the added line is highlighted";
}

// A reload takes over what it can from the view's earlier load and still ends where a fresh
// load does.
TEST(HighlightLoad, AReloadWithTheEarlierLoadHighlightsAsAFreshLoad) {
    kiv::test::Scratch scratch;
    fs::path repo = kiv::test::init_repo(scratch.path() / "repo");
    kiv::test::write_file(repo / "a.rs", "fn a() {\n    1\n}\n");
    kiv::test::write_file(repo / "b.rs", "fn b() {\n    2\n}\n");
    kiv::test::commit_all(repo, "first");
    kiv::test::write_file(repo / "a.rs", "fn a() {\n    \"one\"\n}\n");
    kiv::test::write_file(repo / "b.rs", "fn b() {\n    /* two */\n}\n");
    auto first = load(repo, LocalSource{}, {});
    ASSERT_TRUE(first) << first.error().message();
    // Only b.rs changes between the two loads, and its comment is now left open, so its spans must
    // differ while those of a.rs can be taken over.
    kiv::test::write_file(repo / "b.rs", "fn b() {\n    /* three\n}\n");
    LoadContext context;
    context.previous = std::make_shared<const Loaded>(std::move(*first));
    auto reloaded = load(repo, LocalSource{}, context);
    auto fresh = load(repo, LocalSource{}, {});
    ASSERT_TRUE(reloaded && fresh);
    EXPECT_EQ(reloaded->highlights, fresh->highlights);
    // Git lists files by path, so index 0 is a.rs and index 1 is b.rs.
    EXPECT_EQ(reloaded->highlights.at({0, 0}), context.previous->highlights.at({0, 0}));
    EXPECT_NE(reloaded->highlights.at({1, 0}), context.previous->highlights.at({1, 0}));
}

namespace hunk_reuse {

kiv::git::diff::DiffLine line(LineKind kind, std::string text) {
    kiv::git::diff::DiffLine l;
    l.kind = kind;
    l.text = std::move(text);
    return l;
}

kiv::git::diff::FileDiff file(std::string path, std::vector<std::vector<std::string>> hunks) {
    kiv::git::diff::FileDiff f;
    // Copied before the move on the next line; the other order would leave old_path empty or
    // unspecified.
    f.old_path = path;
    f.new_path = std::move(path);
    std::size_t start = 1;
    for (const auto& texts : hunks) {
        kiv::git::diff::Hunk h;
        h.old_start = h.new_start = start;
        start += 40;
        // The first character gives the kind and is then cut off. A text needs at least that
        // character, because substr(1) throws on an empty string.
        for (const auto& text : texts)
            h.lines.push_back(line(text.starts_with('-')   ? LineKind::Removed
                                   : text.starts_with('+') ? LineKind::Added
                                                           : LineKind::Context,
                                   text.substr(1)));
        f.hunks.push_back(std::move(h));
    }
    return f;
}

// Highlights that no highlighter makes: they show which hunks were taken over.
HunkHighlights marker() {
    HunkHighlights m;
    m.old_side.spans.push_back({{0, 1}, "marker"});
    m.old_side.starts = {0, 1};
    m.new_side.starts = {0, 0};
    return m;
}

TEST(HighlightJob, TakesOverTheHunksAnEarlierLoadHighlightedWhenLinesAndLanguageMatch) {
    auto previous = std::make_shared<Loaded>();
    previous->files = {file("a.rs", {{" fn a() {", "-old();", "+new();"}, {" let x = 1;"}}),
                       file("b.rs", {{" let y = 2;"}})};
    // Each earlier hunk gets the marker, so a wrong takeover shows up as a marker where real spans
    // are expected.
    previous->highlights[{0, 0}] = marker();
    previous->highlights[{0, 1}] = marker();
    previous->highlights[{1, 0}] = marker();

    // The same first hunk moved to another file and line; the second changed by one line; b.rs
    // renamed to Python with the same lines.
    std::vector<kiv::git::diff::FileDiff> files = {
        file("c.rs", {{" fn a() {", "-old();", "+new();"}, {" let x = 2;"}}),
        file("b.py", {{" let y = 2;"}})};
    auto highlights = HighlightJob(files, previous).finish().highlights;
    ASSERT_EQ(highlights.size(), 3u);
    EXPECT_EQ(highlights.at({0, 0}), marker()) << "unchanged lines are not highlighted again";
    EXPECT_EQ(highlights.at({0, 1}), highlight_hunk(files[0].hunks[1], LanguageId::Rust));
    // The lines are equal, but the .py name makes them Python, and spans made for Rust must not be
    // reused.
    EXPECT_EQ(highlights.at({1, 0}), highlight_hunk(files[1].hunks[0], LanguageId::Python));

    // Without an earlier load, every hunk is highlighted as the reference does it.
    auto fresh = HighlightJob(files).finish().highlights;
    EXPECT_EQ(fresh.at({0, 0}), highlight_hunk(files[0].hunks[0], LanguageId::Rust));
}

} // namespace hunk_reuse

} // namespace
