/*
 * Builds small trees on disk and checks the file list build_index makes of them: what it drops,
 * its byte order, its cap, its repair of names that are not UTF-8, and its answer for a missing
 * root.
 */
#include "project/index.h"
#include "support/git_repo.h"

#include <gtest/gtest.h>

namespace kiv::workspace::project {
namespace {

namespace fs = std::filesystem;

using test::write_file;

TEST(BuildIndexTest, DropsFilteredNamesLinksAndIgnoredFilesAndSortsByBytes) {
    test::Scratch scratch;
    fs::path root = scratch.path() / "project";
    // "target" is a plain file at the root and a folder under src; both are dropped, so the name
    // decides and not the type. debug.log goes through the .gitignore instead.
    for (const char* file : {".git/config", "node_modules/lib/x.js", "src/target/y.rs", "target",
                             ".env", "B.txt", "a.txt", "a-b/c", "a/c", "debug.log"})
        write_file(root / file, "x");
    write_file(root / ".gitignore", "*.log\n");
    fs::create_directories(scratch.path() / "elsewhere");
    write_file(scratch.path() / "elsewhere/inside.txt", "x");
    fs::create_symlink(root / "a.txt", root / "file-link");
    fs::create_directory_symlink(scratch.path() / "elsewhere", root / "dir-link");

    IndexWalk index = build_index(root);
    // Whole paths are compared as bytes: 'B' comes before 'a', and '-', '.' and '/' follow one
    // another, which puts a-b/c before a.txt and a.txt before a/c.
    EXPECT_EQ(index.files,
              (std::vector<std::string>{".env", ".gitignore", "B.txt", "a-b/c", "a.txt", "a/c"}));
    EXPECT_FALSE(index.truncated);
}

TEST(BuildIndexTest, CapIsExactAndFlagged) {
    test::Scratch scratch;
    fs::path root = scratch.path() / "project";
    for (const char* file : {"d/1", "d/2", "e", "f"})
        write_file(root / file, "x");
    // A cap equal to the number of files is not a cut. With 3, "f" is left out and the flag is
    // set.
    IndexWalk exact = build_index(root, 4);
    EXPECT_EQ(exact.files.size(), 4u);
    EXPECT_FALSE(exact.truncated);

    IndexWalk cut = build_index(root, 3);
    EXPECT_EQ(cut.files, (std::vector<std::string>{"d/1", "d/2", "e"}));
    EXPECT_TRUE(cut.truncated);
}

TEST(BuildIndexTest, InvalidUtf8NamesBecomeReplacementCharacters) {
    test::Scratch scratch;
    fs::path root = scratch.path() / "project";
    write_file(root / "bad\xff.txt", "x");
    IndexWalk index = build_index(root);
    EXPECT_EQ(index.files, (std::vector<std::string>{"bad\xEF\xBF\xBD.txt"}));
}

TEST(BuildIndexTest, MissingRootGivesAnEmptyList) {
    IndexWalk index = build_index("/nonexistent/kiv-project-root");
    EXPECT_TRUE(index.files.empty());
    EXPECT_FALSE(index.truncated);
}

} // namespace
} // namespace kiv::workspace::project
