#include "git/diff.h"
#include "git/run.h"
#include "git/undo.h"
#include "support/git_repo.h"

#include <gtest/gtest.h>

namespace kiv::git::diff {
namespace {

namespace fs = std::filesystem;
using test::commit_all;
using test::git;
using test::init_repo;
using test::Scratch;
using test::write_file;

TEST(ParseUnified, text_without_git_headers_yields_no_file) {
    EXPECT_TRUE(parse_unified("").empty());
    EXPECT_TRUE(
        parse_unified("commit abc\nAuthor: x\n\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n").empty());
}

TEST(ParseUnified, header_only_sections) {
    struct Case {
        std::string text;
        FileDiff expected;
        std::optional<std::string> note;
    } cases[] = {
        {"diff --git a/x b/x\nold mode 100644\nnew mode 100755\n",
         {{}, "x", "x", "100644", "100755", false, false, false, false},
         "mode changed from 100644 to 100755"},
        {"diff --git a/e b/e\nnew file mode 100644\nindex 0000000..e69de29\n",
         {{}, std::nullopt, "e", std::nullopt, "100644", false, true, false, false},
         std::nullopt},
        {"diff --git a/e b/e\nnew file mode 100755\n",
         {{}, std::nullopt, "e", std::nullopt, "100755", false, true, false, false},
         "added with mode 100755"},
        {"diff --git a/g b/g\ndeleted file mode 120000\n",
         {{}, "g", std::nullopt, "120000", std::nullopt, false, false, true, false},
         "removed with mode 120000"},
        {"diff --git a/img.png b/img.png\nBinary files /dev/null and b/img.png differ\n",
         {{}, std::nullopt, "img.png", std::nullopt, std::nullopt, true, true, false, false},
         std::nullopt},
        {"diff --git a/img.png b/img.png\nBinary files a/img.png and /dev/null differ\n",
         {{}, "img.png", std::nullopt, std::nullopt, std::nullopt, true, false, true, false},
         std::nullopt},
        {"diff --git a/x b/x\nBinary files a/x and b/x differ\n",
         {{}, "x", "x", std::nullopt, std::nullopt, true, false, false, false},
         std::nullopt},
        {"diff --git a/old b/new\nsimilarity index 100%\nrename from old\nrename to new\n",
         {{}, "old", "new", std::nullopt, std::nullopt, false, false, false, true},
         std::nullopt},
        {"diff --git a/dir b/x b/dir b/x\nold mode 100644\nnew mode 100644\n",
         {{}, "dir b/x", "dir b/x", "100644", "100644", false, false, false, false},
         std::nullopt},
        {"diff --git \"a/\\303\\244\\tx\" \"b/\\303\\244\\tx\"\n",
         {{}, "\xC3\xA4\tx", "\xC3\xA4\tx", std::nullopt, std::nullopt, false, false, false, false},
         std::nullopt},
        {"diff --git a/p q\n", {{}, "p", "q", std::nullopt, std::nullopt}, std::nullopt},
        // Two different names holding " b/" split uncertainly; the "---" and "+++" names decide.
        {"diff --git a/a b/c b/a b/d\n--- a/a b/c\t\n+++ b/a b/d\t\n",
         {{}, "a b/c", "a b/d", std::nullopt, std::nullopt},
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto files = parse_unified(c.text);
        ASSERT_EQ(files.size(), 1u) << c.text;
        EXPECT_EQ(files[0], c.expected) << c.text;
        EXPECT_EQ(files[0].mode_note(), c.note) << c.text;
    }
}

TEST(ParseUnified, hunks_line_numbers_and_markers) {
    std::string text = "diff --git a/f b/f\n"
                       "index 1..2 100644\n"
                       "--- a/f\n"
                       "+++ b/f\n"
                       "@@ -3,4 +3,4 @@ fn main() {\n"
                       " keep\r\n"
                       "--- removed line that looks like a header\n"
                       "+added\n"
                       "\n"
                       " tail\n"
                       "\\ No newline at end of file\n";
    auto files = parse_unified(text);
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(files[0].hunks.size(), 1u);
    const Hunk& h = files[0].hunks[0];
    EXPECT_EQ(h.header, "fn main() {");
    ASSERT_EQ(h.lines.size(), 5u);
    EXPECT_EQ(h.lines[0].kind, LineKind::Context);
    EXPECT_TRUE(h.lines[0].crlf);
    EXPECT_EQ(h.lines[0].text, "keep");
    EXPECT_EQ(h.lines[0].old_line, 3u);
    EXPECT_EQ(h.lines[0].new_line, 3u);
    EXPECT_EQ(h.lines[1].kind, LineKind::Removed);
    EXPECT_EQ(h.lines[1].text, "-- removed line that looks like a header");
    EXPECT_EQ(h.lines[1].old_line, 4u);
    EXPECT_EQ(h.lines[1].new_line, std::nullopt);
    EXPECT_EQ(h.lines[2].kind, LineKind::Added);
    EXPECT_EQ(h.lines[2].new_line, 4u);
    EXPECT_EQ(h.lines[3].kind, LineKind::Context);
    EXPECT_EQ(h.lines[3].text, "");
    EXPECT_EQ(h.lines[3].old_line, 5u);
    EXPECT_TRUE(h.lines[4].no_newline);
    EXPECT_FALSE(h.lines[3].no_newline);
    EXPECT_EQ(files[0].old_path, "f");
    EXPECT_TRUE(counts_match(files));
}

TEST(ParseUnified, no_newline_marker_before_any_line_changes_nothing) {
    auto files =
        parse_unified("diff --git a/f b/f\n@@ -1 +1 @@\n\\ No newline at end of file\n-a\n+b\n");
    ASSERT_EQ(files[0].hunks[0].lines.size(), 2u);
    EXPECT_FALSE(files[0].hunks[0].lines[0].no_newline);
}

TEST(ParseUnified, counts_match_detects_incomplete_hunks) {
    EXPECT_TRUE(counts_match({}));
    EXPECT_FALSE(counts_match(parse_unified("diff --git a/f b/f\n@@ -1,2 +1,2 @@\n-a\n+b\n")));
}

TEST(HunkHeader, numbers_and_defaults) {
    struct Case {
        std::string line;
        HunkNumbers expected;
    } cases[] = {
        {"@@ -3 +3 @@", {3, 1, 3, 1}},
        {"@@ -0,0 +1,2 @@", {0, 0, 1, 2}},
        {"@@ -10,2 +10,3 @@ heading", {10, 2, 10, 3}},
        {"@@ -x,y +5,+2 @@", {0, 1, 5, 2}},
        {"@@ -99999999999999999999,1 +1 @@", {0, 1, 1, 1}},
        {"@@", {0, 1, 0, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_hunk_header(c.line), c.expected) << c.line;
}

TEST(TakeQuoted, escapes) {
    struct Case {
        std::string in, path, rest;
    } cases[] = {
        {"plain rest", "plain rest", ""},
        {"\"a\\tb\" tail", "a\tb", " tail"},
        {"\"\\303\\244\"", "\xC3\xA4", ""},
        {"\"q\\\"uote\\\\\"", "q\"uote\\", ""},
        {"\"\\777x\"", "\xEF\xBF\xBDx", ""},
        {"\"unterminated", "unterminated", ""},
        {"\"end\\", "end\\", ""},
    };
    for (const auto& c : cases) {
        auto [path, rest] = take_quoted(c.in);
        EXPECT_EQ(path, c.path) << c.in;
        EXPECT_EQ(rest, c.rest) << c.in;
    }
}

TEST(Tokenize, classes) {
    struct Case {
        std::string line;
        std::vector<std::string> tokens;
    } cases[] = {
        {"foo(bar)", {"foo", "(", "bar", ")"}},
        {"a  b", {"a", "  ", "b"}},
        {"x->y", {"x", "-", ">", "y"}},
        {"snake_case9 \xC3\xA4\xC3\xB6", {"snake_case9", " ", "\xC3\xA4\xC3\xB6"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        auto tokens = tokenize(c.line);
        EXPECT_EQ(std::vector<std::string>(tokens.begin(), tokens.end()), c.tokens) << c.line;
    }
}

TEST(Emphasis, pairs_and_threshold) {
    auto emphasis = [](const std::string& body) {
        auto files = parse_unified("diff --git a/f b/f\n@@ -1,3 +1,3 @@\n" + body);
        std::vector<std::vector<ByteRange>> out;
        for (const auto& line : files[0].hunks[0].lines)
            out.push_back(line.emphasis);
        return out;
    };
    using R = std::vector<ByteRange>;
    EXPECT_EQ(emphasis("-foo(bar)\n+foo(baz)\n"), (std::vector<R>{R{{4, 7}}, R{{4, 7}}}));
    EXPECT_EQ(emphasis("-abc\n+xyz\n"), (std::vector<R>{R{}, R{}}));
    EXPECT_EQ(emphasis("-let a = 1;\n-two\n-three\n+let b = 1;\n"),
              (std::vector<R>{R{{4, 5}}, R{}, R{}, R{{4, 5}}}));
    // Adjacent changed tokens form one range.
    EXPECT_EQ(emphasis("-call(a, b) + more text here\n+call(xy) + more text here\n"),
              (std::vector<R>{R{{5, 9}}, R{{5, 7}}}));
}

TEST(Gutter, records_from_hunk_lines) {
    auto records = gutter_hunks("--- a/f\r\n+++ b/f\r\n@@ -5,2 +4,0 @@\r\n@@ -1,0 +1,3 @@\n"
                                "@@ -10,2 +10,3 @@ ctx\n@\n");
    std::vector<DiffHunk> expected = {
        {4, 4, DiffHunk::Deleted}, {0, 3, DiffHunk::Added}, {9, 12, DiffHunk::Modified}};
    EXPECT_EQ(records, expected);
}

TEST(HunkPatch, round_trips_crlf_and_no_newline) {
    std::string text = "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n a\r\n-b\n+c\n"
                       "\\ No newline at end of file\n";
    auto files = parse_unified(text);
    EXPECT_EQ(hunk_patch(files[0], files[0].hunks[0]), text);
}

TEST(HunkPatch, renamed_file_is_patched_under_its_new_path) {
    FileDiff file;
    file.old_path = "old";
    file.new_path = "new";
    file.rename = true;
    Hunk hunk;
    hunk.old_start = hunk.new_start = 1;
    hunk.lines.push_back({1, 1, "x", {}, false, false, LineKind::Context});
    EXPECT_EQ(hunk_patch(file, hunk),
              "diff --git a/new b/new\n--- a/new\n+++ b/new\n@@ -1,1 +1,1 @@\n x\n");
}

// Reverting the only hunk of an added file deletes it, and undoing the revert applies the same
// patch forward: with a made-up 100644 mode a symlink would come back as a plain file and an
// executable would lose its bit.
TEST(HunkPatch, revert_and_undo_of_added_symlink_and_executable_keep_their_mode) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    write_file(repo / "base", "base\n");
    commit_all(repo, "first");
    fs::create_symlink("base", repo / "link");
    write_file(repo / "run.sh", "#!/bin/sh\necho hi\n");
    fs::permissions(repo / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
    git(repo, {"add", "-A"});
    auto text = run(repo, "HEAD", std::nullopt, 3);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    auto files = parse_unified(*text);
    ASSERT_EQ(files.size(), 2u);
    for (const FileDiff& file : files) {
        ASSERT_EQ(file.hunks.size(), 1u);
        std::string patch = hunk_patch(file, file.hunks[0]);
        EXPECT_NE(patch.find("new file mode " + *file.new_mode), std::string::npos);
        auto reverted = undo::apply(repo, patch, true, false);
        ASSERT_TRUE(reverted.has_value()) << reverted.error().message();
        EXPECT_FALSE(fs::exists(fs::symlink_status(repo / *file.new_path)));
        auto undone = undo::apply(repo, patch, false, false);
        ASSERT_TRUE(undone.has_value()) << undone.error().message();
    }
    EXPECT_TRUE(fs::is_symlink(repo / "link"));
    EXPECT_EQ(fs::read_symlink(repo / "link"), "base");
    EXPECT_NE(fs::status(repo / "run.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(git(repo, {"status", "--porcelain"}), "A  link\nA  run.sh\n");
}

TEST(GitDiff, option_like_revisions_are_refused) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    EXPECT_FALSE(run(repo, "--output=/tmp/x", std::nullopt, 3).has_value());
    EXPECT_FALSE(run(repo, "HEAD", std::string("-R"), 3).has_value());
}

// The pieces handed on while git writes are whole files that make up the text answered, cut
// where no multibyte character or line can break, over many reads of the pipe.
TEST(GitDiff, pieces_while_git_writes_are_whole_files_of_the_same_text) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    const std::string long_line(3000, 'x');
    for (int i = 0; i < 60; ++i)
        write_file(repo / ("f" + std::to_string(i) + ".txt"), "a\nb\n");
    commit_all(repo, "first");
    for (int i = 0; i < 60; ++i)
        write_file(repo / ("f" + std::to_string(i) + ".txt"),
                   // A character cut short and one whole on either side of each file's end.
                   "a \xC3\n" + long_line + "\xE2\x82\xAC\ndiff --git x\nb\xE2\x82");
    std::vector<std::string> pieces;
    auto text = run(repo, "HEAD", std::nullopt, 3,
                    [&](std::string_view piece) { pieces.emplace_back(piece); });
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, *run(repo, "HEAD", std::nullopt, 3));
    std::string joined;
    for (const std::string& piece : pieces) {
        EXPECT_TRUE(piece.starts_with("diff --git a/")) << piece.substr(0, 40);
        joined += piece;
    }
    EXPECT_EQ(joined, *text);
    EXPECT_GT(pieces.size(), 1u);
    EXPECT_EQ(parse_unified(*text).size(), 60u);
}

TEST(GitDiff, renames_binaries_and_mode_changes_from_real_git) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    write_file(repo / "moved.txt", "line one\nline two\nline three\nline four\n");
    write_file(repo / "mode.sh", "echo\n");
    write_file(repo / "blob.bin", std::string("\0\1\2\3", 4));
    write_file(repo / "edit.txt", "alpha\nbeta\n");
    commit_all(repo, "first");
    git(repo, {"mv", "moved.txt", "renamed.txt"});
    fs::permissions(repo / "mode.sh", fs::perms::owner_exec, fs::perm_options::add);
    write_file(repo / "blob.bin", std::string("\0\1\2\4", 4));
    write_file(repo / "edit.txt", "alpha\ngamma\n");
    auto text = run(repo, "HEAD", std::nullopt, 3);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    auto files = parse_unified(*text);
    ASSERT_EQ(files.size(), 4u);
    std::map<std::string, FileDiff> by_path;
    for (auto& f : files)
        by_path[*f.new_path] = f;
    EXPECT_TRUE(by_path["blob.bin"].binary);
    EXPECT_TRUE(by_path["blob.bin"].hunks.empty());
    EXPECT_EQ(by_path["mode.sh"].mode_note(), "mode changed from 100644 to 100755");
    EXPECT_TRUE(by_path["renamed.txt"].rename);
    EXPECT_EQ(by_path["renamed.txt"].old_path, "moved.txt");
    ASSERT_EQ(by_path["edit.txt"].hunks.size(), 1u);
    EXPECT_EQ(by_path["edit.txt"].hunks[0].lines.size(), 3u);
    EXPECT_TRUE(counts_match(files));

    auto bad = run(repo, "no-such-rev", std::nullopt, 3);
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().message().starts_with(
        "git diff --no-color --no-ext-diff --no-textconv --src-prefix=a/ --dst-prefix=b/ "
        "--submodule=short -U3 --find-renames no-such-rev: "));
}

TEST(GitDiff, settings_that_change_the_patch_format_do_not_reach_the_reader) {
    const std::pair<const char*, const char*> settings[] = {
        {"diff.mnemonicPrefix", "true"}, {"diff.noprefix", "true"}, {"color.diff", "always"}};
    for (const auto& [key, value] : settings) {
        SCOPED_TRACE(key);
        Scratch scratch;
        fs::path repo = init_repo(scratch.path() / "r");
        write_file(repo / "a/b.txt", "one\n");
        commit_all(repo, "first");
        write_file(repo / "a/b.txt", "two\n");
        git(repo, {"config", key, value});
        auto text = run(repo, "HEAD", std::nullopt, 3);
        ASSERT_TRUE(text.has_value()) << text.error().message();
        auto files = parse_unified(*text);
        ASSERT_EQ(files.size(), 1u) << *text;
        EXPECT_EQ(files[0].old_path, "a/b.txt");
        EXPECT_EQ(files[0].new_path, "a/b.txt");
    }
}

TEST(GitDiff, reverting_a_hunk_restores_the_committed_text) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    std::string original;
    for (int i = 0; i < 30; ++i)
        original += "line " + std::to_string(i) + "\r\n";
    write_file(repo / "f.txt", original);
    commit_all(repo, "first");
    std::string changed = original;
    changed.replace(changed.find("line 2\r\n"), 8, "LINE TWO\r\n");
    changed.replace(changed.find("line 25\r\n"), 9, "LINE 25\r\n");
    write_file(repo / "f.txt", changed);
    auto files = parse_unified(*run(repo, "HEAD", std::nullopt, 3));
    ASSERT_EQ(files[0].hunks.size(), 2u);
    ASSERT_TRUE(undo::apply(repo, hunk_patch(files[0], files[0].hunks[1]), true, false));
    std::string expected = original;
    expected.replace(expected.find("line 2\r\n"), 8, "LINE TWO\r\n");
    EXPECT_EQ(test::read_file(repo / "f.txt"), expected);
}

} // namespace
} // namespace kiv::git::diff
