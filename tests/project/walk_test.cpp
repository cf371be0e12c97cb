/*
 * Checks the directory walk, the threaded listing and the pattern matcher, with git itself as the
 * judge of the ignore rules. The agreement tests build a scratch repository and hand it to
 * expect_same_as_git, which compares the walk with check-ignore and ls-files. That helper first
 * runs expect_listing_as_walk, which holds list_files to the walk in path order. The remaining
 * tests use plain folders for order, depth, stopping and links. Ignore files must be on disk
 * before a comparison, since both sides read the tree as it stands.
 */
#include "project/ignore.h"
#include "project/walk.h"
#include "support/git_repo.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

namespace kiv::workspace::project {
namespace {

namespace fs = std::filesystem;

using test::git;
using test::git_output;
using test::write_file;

// Gathers files alone, without folders and links, into a set, so callers compare what was found
// and not the order it came in.
std::set<std::string> walked_files(const fs::path& root, WalkOptions options = {}) {
    std::set<std::string> files;
    walk_relative(root, options, [&](const WalkItem& item) {
        if (item.type == EntryType::File)
            files.emplace(item.relative);
        return WalkStep::Continue;
    });
    return files;
}

// Expects a NUL after each name, the last one included, as `ls-files -z` writes them: the next
// name starts one past the NUL just found. Empty text gives an empty set.
std::set<std::string> split_nul(const std::string& text) {
    std::set<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        out.emplace(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// What git itself answers for `files` (relative to `dir`): the ignored ones, asked one by one
// through check-ignore, and the walk git would make, from ls-files.
struct GitView {
    std::set<std::string> ignored;
    std::set<std::string> listed;
};

GitView ask_git(const fs::path& dir, const std::vector<std::string>& files) {
    // --no-index makes git judge by the rules alone, whether or not a path is tracked. The "--"
    // ends the options, so that a file name cannot be taken for one.
    std::vector<std::string> args = {"check-ignore", "--no-index", "--"};
    args.insert(args.end(), files.begin(), files.end());
    GitView view;
    // Names here hold no line feed, so check-ignore's line output is unambiguous.
    std::string ignored = git_output(dir, args).stdout_bytes;
    for (std::size_t start = 0; start < ignored.size();) {
        std::size_t end = ignored.find('\n', start);
        view.ignored.emplace(ignored.substr(start, end - start));
        start = end + 1;
    }
    // --others lists untracked files, and --exclude-standard applies the .gitignore files,
    // info/exclude and the global excludes. The tests do not commit the files they write, so the
    // kept ones show up here.
    view.listed = split_nul(git(dir, {"ls-files", "--others", "--exclude-standard", "-z"}));
    return view;
}

// The files the walk meets in path order, the names `skipped` holds neither listed nor entered.
std::vector<std::string> walked_in_path_order(const fs::path& root,
                                              bool (*skipped)(std::string_view)) {
    std::vector<std::string> files;
    walk_relative(root, {.path_order = true}, [&](const WalkItem& item) {
        // Asked before the type is looked at, so a skipped name drops a file as well as a folder
        // with all it holds.
        if (skipped(item.name))
            return WalkStep::Skip;
        if (item.type == EntryType::File)
            files.emplace_back(item.relative);
        return WalkStep::Continue;
    });
    return files;
}

bool nothing_skipped(std::string_view) {
    return false;
}

// The listing on threads meets the walk's files in the walk's order, on one thread or several.
void expect_listing_as_walk(const fs::path& root, bool (*skipped)(std::string_view)) {
    std::vector<std::string> walked = walked_in_path_order(root, skipped);
    // The walk's own count serves as the cap, so a listing that exactly fills it must still
    // succeed. The result must not depend on how many threads share the work.
    for (std::size_t threads : {1, 4, 8}) {
        auto listed = list_files(root, skipped, walked.size(), threads);
        ASSERT_TRUE(listed) << threads;
        EXPECT_EQ(*listed, walked) << threads;
    }
    // One less than the count must give no list at all rather than a shortened one. An empty walk
    // is left out because size() - 1 would wrap round to a huge cap.
    if (!walked.empty()) {
        EXPECT_FALSE(list_files(root, skipped, walked.size() - 1, 4));
    }
}

// Compares twice on purpose. The loop asks about the given files one by one, so a failure names
// the file and git's verdict; the set comparison at the end also catches files that are not in the
// list, such as something the walk should not have reached.
void expect_same_as_git(const fs::path& dir, const std::vector<std::string>& files) {
    expect_listing_as_walk(dir, nothing_skipped);
    GitView expected = ask_git(dir, files);
    std::set<std::string> walked = walked_files(dir);
    for (const std::string& file : files)
        EXPECT_EQ(expected.ignored.contains(file), !walked.contains(file))
            << file << (expected.ignored.contains(file) ? " is ignored by git" : " is kept by git");
    walked.erase(".gitignore");
    // The ignore files are part of the setup, so they are taken out of both sets before the
    // comparison. erase returns the next iterator, which keeps the loop valid while it removes
    // entries.
    for (auto it = walked.begin(); it != walked.end();)
        it = it->ends_with(".gitignore") || it->ends_with(".ignore") ? walked.erase(it) : ++it;
    std::set<std::string> listed = expected.listed;
    for (auto it = listed.begin(); it != listed.end();)
        it = it->ends_with(".gitignore") ? listed.erase(it) : ++it;
    EXPECT_EQ(walked, listed);
}

TEST(WalkTest, IgnoreRulesAgreeWithGit) {
    test::Scratch scratch;
    fs::path repo = test::init_repo(scratch.path() / "repo");
    fs::path global = scratch.path() / "global-ignore";
    // Rules come from three places besides the nested .gitignore: the global file, the
    // repository's info/exclude and the root .gitignore.
    write_file(global, "global_ignored.txt\n");
    git(repo, {"config", "core.excludesFile", global.string()});
    write_file(repo / ".git/info/exclude", "excluded_by_info\n");
    write_file(repo / ".gitignore", "# a comment\n"
                                    "*.log\n"
                                    "!keep.log\n"
                                    "/build\n"
                                    "docs/*.tmp\n"
                                    "**/cache/\n"
                                    "out/**\n"
                                    "a/**/z.txt\n"
                                    "\\#hash\n"
                                    "\\!bang\n"
                                    "trailing\\ \n"
                                    "spaces   \n"
                                    "*.o\n"
                                    "!/lib/*.o\n"
                                    "[abc].c\n"
                                    "x[!0-9].txt\n"
                                    "y[[:digit:]]z\n"
                                    "dironly/\n"
                                    "logs/\n"
                                    "!logs/important.txt\n"
                                    "foo**bar\n"
                                    "**/deep/**/leaf\n"
                                    "sub/nested.txt\n"
                                    "crlf.txt\r\n"
                                    "[z-a].q\n"
                                    "mid*/one\n");
    // Starts with a UTF-8 byte order mark, which must not become part of the first pattern.
    // "/anchored.txt" is tied to this folder: it takes sub/anchored.txt and leaves
    // sub/x/anchored.txt, while "inner/" has no leading slash and applies at both depths.
    write_file(repo / "sub/.gitignore", "\xEF\xBB\xBF/anchored.txt\n*.gen\n!special.gen\ninner/\n");
    // Matches stand beside near misses. x/cache and sub/dironly, for example, are plain files
    // whose names occur in patterns that end in '/', and those take folders alone.
    std::vector<std::string> files = {"a.log",
                                      "keep.log",
                                      "sub/b.log",
                                      "sub/keep.log",
                                      "build/x",
                                      "sub/build/x",
                                      "docs/a.tmp",
                                      "docs/deeper/a.tmp",
                                      "cache/f",
                                      "src/cache/f",
                                      "x/cache",
                                      "out/a",
                                      "out/b/c",
                                      "a/z.txt",
                                      "a/b/z.txt",
                                      "a/b/c/z.txt",
                                      "#hash",
                                      "!bang",
                                      "trailing ",
                                      "spaces",
                                      "main.o",
                                      "lib/x.o",
                                      "lib/sub/y.o",
                                      "a.c",
                                      "d.c",
                                      "xa.txt",
                                      "x1.txt",
                                      "y5z",
                                      "yaz",
                                      "dironly/f",
                                      "sub/dironly",
                                      "logs/important.txt",
                                      "fooXbar",
                                      "foo/bar",
                                      "q/deep/r/leaf",
                                      "q/deep/leaf",
                                      "sub/nested.txt",
                                      "other/sub/nested.txt",
                                      "sub/anchored.txt",
                                      "sub/x/anchored.txt",
                                      "sub/a.gen",
                                      "sub/special.gen",
                                      "sub/inner/f",
                                      "sub/x/inner/f",
                                      "excluded_by_info",
                                      "sub/excluded_by_info",
                                      "global_ignored.txt",
                                      "crlf.txt",
                                      "m.q",
                                      "middle/one",
                                      "mid/x/one",
                                      "plain.txt",
                                      "deep/x/.hidden"};
    for (const std::string& file : files)
        write_file(repo / file, "x");
    expect_same_as_git(repo, files);

    // Walking a subfolder still honours the ignore files above it and anchors their patterns
    // at their own folder.
    std::vector<std::string> below;
    // Cuts the four characters of "sub/", so sub/b.log is asked about as b.log from inside the
    // folder.
    for (const std::string& file : files)
        if (file.starts_with("sub/"))
            below.push_back(file.substr(4));
    expect_same_as_git(repo / "sub", below);
}

TEST(WalkTest, WhitelistsAndNestedNegationsAgreeWithGit) {
    test::Scratch scratch;
    fs::path repo = test::init_repo(scratch.path() / "repo");
    // Everything ignored, folders and text files let back in; a nested file re-includes what
    // its parent ignored, and another ignores more.
    write_file(repo / ".gitignore", "*\n!*/\n!*.txt\n!.gitignore\n/generated/**\nfoo/*\n");
    // This deeper file is read after the root's rules and overrides them: x.bin comes back
    // although "*" took it, x.txt goes although the root let text files in, and important.txt
    // returns through the last line.
    write_file(repo / "keep/.gitignore", "!*.bin\n*.txt\n!important.txt\n");
    // The backslash makes the bracket literal, so the second pattern means a file called [x] and
    // not the class that would match x.
    write_file(repo / "mid/.gitignore", "a/**b\n**/\\[x]\n");
    std::vector<std::string> files = {"a.txt",
                                      "a.bin",
                                      "d/e.txt",
                                      "d/e.bin",
                                      "keep/x.bin",
                                      "keep/x.txt",
                                      "keep/important.txt",
                                      "generated/g.txt",
                                      "generated/sub/h.txt",
                                      "foo/x.txt",
                                      "foo/bar/y.txt",
                                      "mid/a/xb.txt",
                                      "mid/a/x/b.txt",
                                      "mid/q/[x]",
                                      "mid/q/x"};
    for (const std::string& file : files)
        write_file(repo / file, "x");
    expect_same_as_git(repo, files);
}

TEST(WalkTest, GlobalExcludesDefaultToTheXdgFolder) {
    test::Scratch scratch;
    fs::path repo = test::init_repo(scratch.path() / "repo");
    // Set before the comparison so that the walk and the git processes it starts find the same
    // folder. The default global file is git/ignore below it.
    test::ScopedEnv xdg("XDG_CONFIG_HOME", (scratch.path() / "xdg").string());
    write_file(scratch.path() / "xdg/git/ignore", "*.xdg\n");
    std::vector<std::string> files = {"a.xdg", "b.txt"};
    for (const std::string& file : files)
        write_file(repo / file, "x");
    expect_same_as_git(repo, files);
    // Agreement alone would also hold if both sides missed the global file, so the result is
    // spelled out as well. It also shows that nothing inside .git is reported.
    EXPECT_EQ(walked_files(repo), (std::set<std::string>{"b.txt"}));
}

TEST(WalkTest, RulesApplyOutsideARepositoryAndDotIgnoreWinsOverGitignore) {
    test::Scratch scratch;
    // No repository is made here, so the rules must come from the ignore files alone.
    fs::path root = scratch.path() / "plain";
    write_file(root / ".gitignore", "*.log\n*.ign\n");
    write_file(root / ".ignore", "!keep.ign\nsecret/\n");
    for (const char* file : {"a.log", "b.txt", "x.ign", "keep.ign", "secret/s", "d/e.log"})
        write_file(root / file, "x");
    // x.ign falls to .gitignore, keep.ign is brought back by .ignore, and secret/ is shut by
    // .ignore. The root's "*.log" reaches down to d/e.log too.
    EXPECT_EQ(walked_files(root),
              (std::set<std::string>{".gitignore", ".ignore", "b.txt", "keep.ign"}));
}

TEST(WalkTest, VisitsInNameOrderWithoutEnteringLinksOrGitAndHonoursDepthAndStop) {
    test::Scratch scratch;
    fs::path root = scratch.path() / "tree";
    for (const char* file : {"b/x", "a/y", "c", ".git/HEAD"})
        write_file(root / file, "x");
    fs::create_directory_symlink(root / "a", root / "link");
    std::vector<std::pair<std::string, EntryType>> seen;
    walk(root, {}, [&](const WalkEntry& entry) {
        seen.emplace_back(entry.path.lexically_relative(root).string(), entry.type);
        return WalkStep::Continue;
    });
    // .git is reported as a folder, but its HEAD file is not. The link keeps its own type, and a/y
    // does not turn up a second time below it.
    std::vector<std::pair<std::string, EntryType>> expected = {
        {".git", EntryType::Directory}, {"a", EntryType::Directory}, {"a/y", EntryType::File},
        {"b", EntryType::Directory},    {"b/x", EntryType::File},    {"c", EntryType::File},
        {"link", EntryType::Symlink}};
    EXPECT_EQ(seen, expected);

    std::vector<std::string> shallow;
    // Depth 1 means the direct children of the root. Folders at the limit are still reported, just
    // not entered.
    walk_relative(root, {.max_depth = 1}, [&](const WalkItem& item) {
        shallow.emplace_back(item.relative);
        return WalkStep::Continue;
    });
    EXPECT_EQ(shallow, (std::vector<std::string>{".git", "a", "b", "c", "link"}));

    std::vector<std::string> until_stop;
    walk_relative(root, {}, [&](const WalkItem& item) {
        until_stop.emplace_back(item.relative);
        // The item that answers Stop has already been delivered, so a/y is the last one seen; b, c
        // and link are not visited.
        return item.name == "y" ? WalkStep::Stop : WalkStep::Continue;
    });
    EXPECT_EQ(until_stop, (std::vector<std::string>{".git", "a", "a/y"}));
}

// A wide and deep tree with ignore files at many levels, some folders skipped by name: the
// threads share its folders out and still give the walk's files in the walk's order.
TEST(WalkTest, ListingOnThreadsMeetsTheFilesOfTheWalkInItsOrder) {
    test::Scratch scratch;
    fs::path root = scratch.path() / "tree";
    write_file(root / ".gitignore", "*.log\n/top-only\n");
    for (int a = 0; a < 12; ++a) {
        const fs::path level = root / ("d" + std::to_string(a));
        // Folders 0, 3, 6 and 9 add a .gitignore that frees keep.log from the root's "*.log"; 1, 5
        // and 9 add a .ignore that shuts b1. d9 has both, so the rules of the two kinds also meet
        // in one folder.
        if (a % 3 == 0)
            write_file(level / ".gitignore", "*.tmp\n!keep.log\n");
        if (a % 4 == 1)
            write_file(level / ".ignore", "b1/\n");
        for (int b = 0; b < 6; ++b) {
            const fs::path inner = level / ("b" + std::to_string(b));
            // c-d/f, c/d.txt and c/d/e.txt must come in that order, since '-' and '.' sort below
            // '/'. A folder taken by its bare name would come too early.
            for (const char* file : {"x.txt", "y.log", "z.tmp", "keep.log", "top-only", "a-b",
                                     "skipme/f", "c/d/e.txt", "c/d.txt", "c-d/f"})
                write_file(inner / file, "x");
        }
    }
    // "/top-only" is tied to the root, so this file is ignored while those of the same name
    // further down are kept.
    write_file(root / "top-only", "x");
    fs::create_directory_symlink(root / "d1", root / "link");
    expect_listing_as_walk(root, nothing_skipped);
    expect_listing_as_walk(root, [](std::string_view name) { return name == "skipme"; });
}

// In path order a folder sorts as its name and '/', so the files of a whole walk come sorted by
// their whole paths: bytes below '/' (' ', '-', '.') and above it around a folder of that name.
TEST(WalkTest, PathOrderMeetsTheFilesInTheByteOrderOfTheirPaths) {
    test::Scratch scratch;
    fs::path root = scratch.path() / "tree";
    for (const char* file : {"a b", "a-b/c", "a.h", "a/x", "a/x.y/z", "a/x-", "a/xz/q", "a0",
                             "ab/c", "a\xc3\xa9/d", "B", "a.d/e", "a/w/v"})
        write_file(root / file, "x");
    std::vector<std::string> names, paths;
    // Both orders walk the same tree, so the two lists may differ in order but not in content.
    for (bool path_order : {false, true}) {
        std::vector<std::string>& seen = path_order ? paths : names;
        walk_relative(root, {.path_order = path_order}, [&](const WalkItem& item) {
            if (item.type == EntryType::File)
                seen.emplace_back(item.relative);
            return WalkStep::Continue;
        });
    }
    // std::string compares its characters as unsigned bytes, so the non-ASCII name sorts after the
    // ASCII ones and not before them.
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(paths, sorted);
    EXPECT_NE(names, sorted); // name order puts a/... before a-b/c
    // All 13 files written above must be there; the comparisons before this one would not notice a
    // file that both walks lost.
    EXPECT_EQ(sorted.size(), 13u);
}

TEST(WildmatchTest, StarsBracketsAndEscapes) {
    struct Case {
        const char* pattern;
        const char* text;
        // With pathname set, '*' and '?' stop at '/': "*.c" then fails on a/b.c and matches it
        // otherwise.
        bool pathname;
        bool matches;
    };
    const Case cases[] = {
        {"*.c", "a/b.c", true, false},    {"*.c", "a/b.c", false, true},
        {"a/**/b", "a/b", true, true},    {"a/**/b", "a/x/y/b", true, true},
        {"**/b", "b", true, true},        {"a/**", "a/x/y", true, true},
        {"a/**", "a", true, false},       {"a**b", "a/b", true, false},
        {"a?c", "a/c", true, false},      {"[!a]x", "bx", true, true},
        {"[^a]x", "ax", true, false},     {"[]]", "]", true, true},
        {"[a-]", "-", true, true},        {"[[:upper:]]", "Q", true, true},
        {"[[:nope:]]", "a", true, false}, {"\\*", "*", true, true},
        {"\\*", "x", true, false},        {"ab\\", "ab", true, false},
        {"[a", "a", true, false},         {"*/b", "a/b", true, true},
        {"*/b", "ab", true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wildmatch(c.pattern, c.text, c.pathname), c.matches)
            << c.pattern << " against " << c.text;
}

} // namespace
} // namespace kiv::workspace::project
