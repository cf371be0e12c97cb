#include "sys/file_primitives.h"

#include "sys/files.h"

#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>

namespace fs = std::filesystem;
namespace ops = kiv::sys::file_primitives;
using kiv::testing::read_text;
using kiv::testing::write_text;

namespace {

TEST(MovedPath, rewrites_by_whole_components) {
    struct Case {
        const char* path;
        const char* from;
        std::optional<fs::path> to;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"/p/a/b.txt", "/p/a", "/p/c", "/p/c/b.txt"},
        {"/p/a", "/p/a", "/p/c", "/p/c"},
        {"/p/ab.txt", "/p/a", "/p/c", "/p/ab.txt"},
        {"/p/a/b.txt", "/p/a", std::nullopt, std::nullopt},
        {"/p/a", "/p/a", std::nullopt, std::nullopt},
        {"/p/ab.txt", "/p/a", std::nullopt, "/p/ab.txt"},
        {"/p/a/d/e", "/p/a/", "/q", "/q/d/e"},
        {"/p", "/p/a", "/p/c", "/p"},
        {"/p/\xff/x", "/p/\xff", "/p/\xfe", "/p/\xfe/x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ops::moved_path(c.path, c.from, c.to), c.expected)
            << c.path << " from " << c.from;
    EXPECT_TRUE(ops::at_or_below("/a/b/c", "/a/b"));
    EXPECT_FALSE(ops::at_or_below("/a/bc", "/a/b"));
}

class FilePrimitives : public ::testing::Test {
protected:
    FilePrimitives() { env.set("XDG_DATA_HOME", (temp / "data").string()); }
    fs::path trash() const { return temp / "data/Trash"; }

    kiv::testing::TempDir temp;
    kiv::testing::ScopedEnv env;
};

TEST_F(FilePrimitives, rename_never_replaces_a_file_or_an_empty_folder) {
    write_text(temp / "a", "a");
    write_text(temp / "file", "file");
    fs::create_directory(temp / "empty");
    fs::create_directory(temp / "dir");
    for (const char* target : {"file", "empty"}) {
        auto renamed = ops::rename_without_replacing(temp / "a", temp / target);
        ASSERT_FALSE(renamed.has_value()) << target;
        EXPECT_EQ(renamed.error().os_code(), EEXIST) << target;
    }
    auto folder = ops::rename_without_replacing(temp / "dir", temp / "empty");
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().os_code(), EEXIST);
    EXPECT_EQ(read_text(temp / "a"), "a");
    EXPECT_EQ(read_text(temp / "file"), "file");
    EXPECT_TRUE(fs::is_empty(temp / "empty"));
    EXPECT_TRUE(fs::is_directory(temp / "dir"));

    auto nul = ops::rename_without_replacing(fs::path(std::string("a\0b", 3)), temp / "c");
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error().message(), "data provided contains a nul byte");
    EXPECT_FALSE(ops::rename_without_replacing(temp / "missing", temp / "c").has_value());
}

// What file systems without the exclusive rename get: the same refusal to replace.
TEST_F(FilePrimitives, the_link_fallback_never_replaces_and_moves_links_as_links) {
    write_text(temp / "a", "a");
    write_text(temp / "b", "b");
    fs::create_directory(temp / "dir");
    fs::create_symlink(temp / "a", temp / "link");
    auto onto = kiv::sys::move_by_link(temp / "a", temp / "b");
    ASSERT_FALSE(onto.has_value());
    EXPECT_EQ(onto.error().os_code(), EEXIST);
    EXPECT_EQ(read_text(temp / "a"), "a");
    EXPECT_EQ(read_text(temp / "b"), "b");
    auto folder = kiv::sys::move_by_link(temp / "dir", temp / "moved");
    ASSERT_FALSE(folder.has_value());
    EXPECT_TRUE(fs::is_directory(temp / "dir"));
    EXPECT_FALSE(fs::exists(temp / "moved"));

    ASSERT_TRUE(kiv::sys::move_by_link(temp / "link", temp / "link2").has_value());
    EXPECT_TRUE(fs::is_symlink(temp / "link2"));
    EXPECT_FALSE(fs::is_symlink(temp / "link"));
    ASSERT_TRUE(kiv::sys::move_by_link(temp / "a", temp / "c").has_value());
    EXPECT_EQ(read_text(temp / "c"), "a");
    EXPECT_FALSE(fs::exists(temp / "a"));
}

TEST_F(FilePrimitives, names_that_are_not_utf8_rename_and_go_to_the_trash) {
    const fs::path odd = temp / "caf\xe9.txt";
    const fs::path odder = temp / "\xff\xfe";
    write_text(odd, "bytes");
    ASSERT_TRUE(ops::rename_without_replacing(odd, odder).has_value());
    EXPECT_EQ(read_text(odder), "bytes");
    EXPECT_FALSE(fs::exists(odd));

    ASSERT_TRUE(ops::move_to_trash(odder).has_value());
    EXPECT_FALSE(fs::exists(odder));
    EXPECT_EQ(read_text(trash() / "files/\xff\xfe"), "bytes");
    // The record names the old place percent-encoded, with a local time stamp.
    const std::string info = read_text(trash() / "info/\xff\xfe.trashinfo");
    const std::regex shape("\\[Trash Info\\]\nPath=(.*)\nDeletionDate="
                           "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
    std::smatch found;
    ASSERT_TRUE(std::regex_match(info, found, shape)) << info;
    EXPECT_EQ(found[1].str(), fs::canonical(temp.path()).string() + "/%FF%FE");
}

TEST_F(FilePrimitives, trash_takes_a_link_not_its_target_and_whole_folders) {
    fs::create_directories(temp / "dir/sub");
    write_text(temp / "dir/sub/inner.txt", "inner");
    write_text(temp / "target.txt", "kept");
    fs::create_symlink(temp / "target.txt", temp / "link");
    fs::create_directory_symlink(temp / "dir", temp / "dirlink");

    ASSERT_TRUE(ops::move_to_trash(temp / "link").has_value());
    ASSERT_TRUE(ops::move_to_trash(temp / "dirlink").has_value());
    EXPECT_EQ(read_text(temp / "target.txt"), "kept");
    EXPECT_TRUE(fs::is_symlink(trash() / "files/link"));
    EXPECT_TRUE(fs::is_symlink(trash() / "files/dirlink"));
    EXPECT_TRUE(fs::exists(temp / "dir/sub/inner.txt"));

    // A folder goes with what it holds.
    ASSERT_TRUE(ops::move_to_trash(temp / "dir/sub").has_value());
    EXPECT_EQ(read_text(trash() / "files/sub/inner.txt"), "inner");
    EXPECT_FALSE(fs::exists(temp / "dir/sub"));
}

TEST_F(FilePrimitives, trash_of_a_deleted_path_moves_nothing_and_says_so) {
    write_text(temp / "gone.txt", "x");
    fs::remove(temp / "gone.txt");
    auto trashed = ops::move_to_trash(temp / "gone.txt");
    ASSERT_FALSE(trashed.has_value());
    EXPECT_TRUE(trashed.error().message().starts_with("Error during a `trash` operation: "))
        << trashed.error().message();
    EXPECT_FALSE(fs::exists(trash() / "files/gone.txt"));
    EXPECT_FALSE(fs::exists(trash() / "info/gone.txt.trashinfo"));
}

} // namespace
