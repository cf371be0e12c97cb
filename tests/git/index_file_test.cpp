#include "git/index_file.h"
#include "support/git_repo.h"

#include <gtest/gtest.h>

namespace kiv::git {
namespace {

namespace fs = std::filesystem;
using test::commit_all;
using test::git;
using test::init_repo;
using test::Scratch;
using test::write_file;

// A repository with files at several depths, sharing prefixes (which version 4 compresses).
fs::path sample_repo(const Scratch& scratch) {
    fs::path repo = init_repo(scratch.path() / "r");
    for (const char* name : {"a.txt", "dir/b.txt", "dir/bb.txt", "dir/sub/c.txt", "dir2/d.txt",
                             "z/y/x/w.txt", ".gitattributes"})
        write_file(repo / name, std::string(name) + "\n");
    commit_all(repo, "first");
    return repo;
}

// A path no file system holds, which the index records with the longest-name mark.
std::string long_name() {
    std::string name;
    for (int i = 0; i < 20; ++i)
        name += std::string(240, char('a' + i)) + "/";
    return name + "file";
}

std::string ls_files(const fs::path& repo) {
    return git(repo, {"ls-files", "-z"});
}

TEST(IndexFile, lists_what_ls_files_lists) {
    struct Case {
        std::string name;
        std::vector<std::vector<std::string>> steps;
    } cases[] = {
        {"version 2", {{"update-index", "--index-version", "2"}}},
        {"version 3 with intent-to-add", {{"add", "-N", "later.txt"}}},
        {"version 4", {{"update-index", "--index-version", "4"}}},
        {"version 4 with intent-to-add",
         {{"update-index", "--index-version", "4"}, {"add", "-N", "later.txt"}}},
        {"skip-worktree", {{"update-index", "--skip-worktree", "dir/b.txt"}}},
        {"a name longer than the length field",
         {{"update-index", "--add", "--cacheinfo",
           "100644,e69de29bb2d1d6434b8b29ae775ad8c2e48c5391," + long_name()}}},
        {"a long name in version 4",
         {{"update-index", "--index-version", "4"},
          {"update-index", "--add", "--cacheinfo",
           "100644,e69de29bb2d1d6434b8b29ae775ad8c2e48c5391," + long_name()}}},
        {"the untracked cache", {{"update-index", "--untracked-cache"}, {"status"}}},
        {"the end-of-entries and offset-table extensions",
         {{"-c", "index.recordEndOfIndexEntries=true", "-c", "index.recordOffsetTable=true", "-c",
           "index.threads=2", "update-index", "--add", "later.txt"}}},
        {"a submodule entry",
         {{"update-index", "--add", "--cacheinfo",
           "160000,e69de29bb2d1d6434b8b29ae775ad8c2e48c5391,module"}}},
        {"no entries", {{"rm", "-rq", "--cached", "."}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        fs::path repo = sample_repo(scratch);
        write_file(repo / "later.txt", "later\n");
        for (const auto& step : c.steps)
            git(repo, step);
        auto paths = index_file_paths(repo / ".git/index");
        ASSERT_TRUE(paths.has_value());
        EXPECT_EQ(*paths, ls_files(repo));
    }
}

TEST(IndexFile, unmerged_paths_are_listed_once_per_stage) {
    Scratch scratch;
    fs::path repo = sample_repo(scratch);
    git(repo, {"checkout", "-qb", "side"});
    write_file(repo / "a.txt", "side\n");
    commit_all(repo, "side");
    git(repo, {"checkout", "-q", "main"});
    write_file(repo / "a.txt", "main\n");
    commit_all(repo, "main");
    EXPECT_FALSE(test::git_output(repo, {"merge", "-q", "side"}).status.success());
    std::string listed = ls_files(repo);
    ASSERT_NE(listed.find(std::string("a.txt\0a.txt\0a.txt\0", 18)), std::string::npos);
    EXPECT_EQ(index_file_paths(repo / ".git/index"), std::optional<std::string>(listed));
}

TEST(IndexFile, missing_and_locked_indexes) {
    Scratch scratch;
    fs::path repo = sample_repo(scratch);
    write_file(repo / ".git/index.lock", "");
    EXPECT_EQ(index_file_paths(repo / ".git/index"), std::optional<std::string>(ls_files(repo)));
    fs::remove(repo / ".git/index.lock");
    fs::remove(repo / ".git/index");
    EXPECT_EQ(ls_files(repo), "");
    EXPECT_EQ(index_file_paths(repo / ".git/index"), std::optional<std::string>(""));
    fs::create_directory(repo / ".git/index");
    EXPECT_EQ(index_file_paths(repo / ".git/index"), std::nullopt);
}

TEST(IndexFile, split_and_sparse_indexes_are_left_to_git) {
    struct Case {
        std::string name;
        std::vector<std::vector<std::string>> steps;
    } cases[] = {
        {"split index", {{"update-index", "--split-index"}}},
        {"sparse index",
         {{"sparse-checkout", "init", "--cone", "--sparse-index"},
          {"sparse-checkout", "set", "dir2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        fs::path repo = sample_repo(scratch);
        for (const auto& step : c.steps)
            git(repo, step);
        EXPECT_EQ(index_file_paths(repo / ".git/index"), std::nullopt);
    }
}

// A hand-made index: the header, the given entry bytes, then the extension bytes and an
// all-zero trailer, which marks an index whose checksum is not kept.
std::string index_bytes(std::uint32_t version, std::uint32_t count, std::string_view entries,
                        std::string_view extensions = "") {
    auto be32 = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    return "DIRC" + be32(version) + be32(count) + std::string(entries) + std::string(extensions) +
           std::string(SHA1_SIZE, '\0');
}

// One entry of a version 2 or 3 index: `mode`, `flags` (length bits filled from the name when
// zero), the extended flags when given, the name and its padding.
std::string entry_bytes(std::string_view name, std::uint32_t mode = 0100644,
                        std::uint16_t flags = 0, std::optional<std::uint16_t> extended = {}) {
    std::string e(24, '\0');
    e += {char(mode >> 24), char(mode >> 16), char(mode >> 8), char(mode)};
    e += std::string(12 + SHA1_SIZE, '\0');
    if ((flags & 0x0FFF) == 0)
        flags |= static_cast<std::uint16_t>(std::min<std::size_t>(name.size(), 0xFFF));
    e += {char(flags >> 8), char(flags)};
    if (extended)
        e += {char(*extended >> 8), char(*extended)};
    e += name;
    std::size_t padded = (e.size() + 8) & ~std::size_t(7);
    e.resize(padded, '\0');
    return e;
}

std::string extension(std::string_view signature, std::string_view data) {
    std::uint32_t n = static_cast<std::uint32_t>(data.size());
    return std::string(signature) +
           std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + std::string(data);
}

TEST(IndexFile, malformed_or_unknown_indexes_are_left_to_git) {
    std::string good = index_bytes(2, 1, entry_bytes("a"));
    std::string bad_checksum = good;
    bad_checksum.back() = 1;
    std::string wrong_signature = good;
    wrong_signature[0] = 'X';
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::string> paths;
    } cases[] = {
        {"a plain entry", good, std::string("a\0", 2)},
        {"an optional extension", index_bytes(2, 1, entry_bytes("a"), extension("TREE", "xyz")),
         std::string("a\0", 2)},
        {"a checksum that does not match", bad_checksum, std::nullopt},
        {"another signature", wrong_signature, std::nullopt},
        {"version 5", index_bytes(5, 1, entry_bytes("a")), std::nullopt},
        {"fewer entries than counted", index_bytes(2, 2, entry_bytes("a")), std::nullopt},
        {"extended flags in version 2", index_bytes(2, 1, entry_bytes("a", 0100644, 0x4000, 0)),
         std::nullopt},
        {"an unknown extended flag", index_bytes(3, 1, entry_bytes("a", 0100644, 0x4000, 0x1000)),
         std::nullopt},
        {"a sparse directory entry", index_bytes(2, 1, entry_bytes("dir/", 040000)), std::nullopt},
        {"a length field that disagrees", index_bytes(2, 1, entry_bytes("abc", 0100644, 2)),
         std::nullopt},
        {"a required extension", index_bytes(2, 1, entry_bytes("a"), extension("link", "x")),
         std::nullopt},
        {"an extension longer than the file",
         index_bytes(2, 1, entry_bytes("a"), extension("TREE", "xyz").substr(0, 9)), std::nullopt},
        {"version 4 names stored against the one before",
         index_bytes(4, 2,
                     entry_bytes("dir/a").substr(0, 62) + std::string("\0dir/a\0", 7) +
                         entry_bytes("dir/b").substr(0, 62) + std::string("\1b\0", 3)),
         std::string("dir/a\0dir/b\0", 12)},
        {"a version 4 prefix longer than the name before",
         index_bytes(4, 1, entry_bytes("a").substr(0, 62) + std::string("\3a\0", 3)), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(index_paths(c.bytes), c.paths);
        // No cut of the file reads as an index.
        for (std::size_t cut = 1; cut < c.bytes.size(); cut += 7)
            EXPECT_EQ(index_paths(std::string_view(c.bytes).substr(0, c.bytes.size() - cut)),
                      std::nullopt);
    }
}

} // namespace
} // namespace kiv::git
