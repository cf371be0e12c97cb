/*
 * Checks the asset table from three sides: the list of its paths, the form of the SVG and PNG
 * bytes behind them, and the exactness of a lookup by path. The expected number of themes and the
 * reference bytes of one icon are read from the source tree under KIV_SOURCE_DIR while the tests
 * run. That tree, with its node_modules, must therefore be present at run time and not just for
 * the build.
 */
#include "assets/assets.h"

#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

namespace kiv {
namespace {

// Takes the length from the span, so binary data with zero bytes comes through whole.
std::string text_of(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Counts the direct entries, whatever their kind, and does not descend. A stray file in the
// directory thus raises the count that the table has to match.
size_t theme_files_in_tree() {
    auto dir = std::filesystem::path(KIV_SOURCE_DIR) / "assets/themes";
    if (!std::filesystem::exists(dir))
        return 0;
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(Assets, table_is_sorted_and_holds_icons_app_icons_and_themes) {
    auto paths = Assets::paths();
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
    // In a sorted list equal paths are neighbours, so finding no equal pair shows that every path
    // is unique.
    EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end());

    Assets assets;
    auto icons = assets.list("icons/");
    EXPECT_EQ(icons.size(), 107u);
    EXPECT_EQ(std::count_if(icons.begin(), icons.end(),
                            [](std::string_view p) { return p.starts_with("icons/lang-"); }),
              32);
    EXPECT_EQ(assets.list("app-icons/png/"),
              (std::vector<std::string_view>{"app-icons/png/macos-1024.png",
                                             "app-icons/png/macos-256.png"}));
    EXPECT_EQ(assets.list("themes").size(), theme_files_in_tree());
    // 109 is the 107 icons plus the 2 app icons. A new icon changes both numbers, and also the 32
    // above if its name starts with "lang-".
    EXPECT_EQ(paths.size(), 109 + theme_files_in_tree());
    EXPECT_TRUE(assets.list("nothing/").empty());
}

TEST(Assets, every_icon_is_a_24_unit_svg) {
    for (auto path : Assets{}.list("icons/")) {
        std::string svg = text_of(*Assets::get(path));
        EXPECT_NE(svg.find("<svg"), std::string::npos) << path;
        EXPECT_NE(svg.find("viewBox=\"0 0 24 24\""), std::string::npos) << path;
    }
}

TEST(Assets, app_icons_are_pngs_of_their_size) {
    for (auto [path, size] : {std::pair{"app-icons/png/macos-1024.png", 1024u},
                              {"app-icons/png/macos-256.png", 256u}}) {
        auto bytes = Assets::get(path);
        ASSERT_TRUE(bytes) << path;
        // The reads below go up to index 23, so a shorter file must end the test here.
        ASSERT_GT(bytes->size(), 24u);
        // Byte 0 of a PNG is 0x89, which is not text; the letters follow it.
        EXPECT_EQ(text_of(bytes->subspan(1, 3)), "PNG");
        // A PNG keeps width and height big-endian at offsets 16 and 20. The bytes 00 00 04 00 give
        // 4 << 8 = 1024. The top byte is made unsigned first, because shifting a promoted int by
        // 24 could reach its sign bit.
        auto be32 = [&](size_t at) {
            return (unsigned((*bytes)[at]) << 24) | ((*bytes)[at + 1] << 16) |
                   ((*bytes)[at + 2] << 8) | (*bytes)[at + 3];
        };
        EXPECT_EQ(be32(16), size) << path;
        EXPECT_EQ(be32(20), size) << path;
    }
}

TEST(Assets, get_matches_exactly_after_turning_backslashes_into_slashes) {
    auto check = Assets::get("icons/check.svg");
    ASSERT_TRUE(check);
    auto from_disk = testing::read_text(std::filesystem::path(KIV_SOURCE_DIR) /
                                        "node_modules/lucide-static/icons/check.svg");
    EXPECT_EQ(text_of(*check), from_disk);

    auto backslashed = Assets::get("icons\\check.svg");
    ASSERT_TRUE(backslashed);
    EXPECT_EQ(backslashed->data(), check->data()) << "a view of the same bytes, not a copy";
    EXPECT_TRUE(Assets{}.load("icons\\check.svg"));

    for (const char* missing : {"Icons/check.svg", "icons/check.svg ", "./icons/check.svg",
                                "icons/", "", "icons/zzz.svg"})
        EXPECT_FALSE(Assets::get(missing)) << missing;
    // list does not translate backslashes.
    EXPECT_TRUE(Assets{}.list("icons\\").empty());
}

} // namespace
} // namespace kiv
