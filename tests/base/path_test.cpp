/*
 * Pins how a path is split into components and how two paths are compared. Both comparisons ignore
 * doubled slashes and single dots, and same_normal_path also folds "..".
 */
#include "base/path.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(PathComponents, keep_the_root_and_dot_dot_and_drop_empty_and_dot_names) {
    using Parts = std::vector<std::string_view>;
    // A dot is kept only when nothing else is left: "./." gives ".", but "./a" gives "a". The
    // empty path has no components at all.
    const struct {
        std::string_view path;
        Parts want;
    } cases[] = {
        {"", {}},
        {"/", {"/"}},
        {"//a//b/", {"/", "a", "b"}},
        {"a/./b/../c", {"a", "b", "..", "c"}},
        {".", {"."}},
        {"./.", {"."}},
        {"./a", {"a"}},
        {".hidden", {".hidden"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_components(c.path), c.want) << c.path;
}

TEST(SamePath, compares_components_and_folds_dot_dot_only_when_asked) {
    // Only the pair "/a/../b" and "/b" separates the two expected results: the first comparison
    // says no, the second yes.
    const struct {
        std::string_view a, b;
        bool same, same_normal;
    } cases[] = {
        {"/a/b", "/a/b", true, true},   {"/a/b", "/a//b/", true, true},
        {"/a/./b", "/a/b", true, true}, {"/a/../b", "/b", false, true},
        {"/a/b", "a/b", false, false},  {"/a/b", "/a/B", false, false},
        {"", ".", false, false},        {"/", "//", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " " << c.b;
        EXPECT_EQ(same_path(c.b, c.a), c.same) << c.b << " " << c.a;
        EXPECT_EQ(same_normal_path(c.a, c.b), c.same_normal) << c.a << " " << c.b;
    }
}

} // namespace
} // namespace kiv
