// The request list panel drawn on the offscreen Qt platform with a recorded listing, compared
// with its committed reference image. KIV_UPDATE_SCREENSHOTS=1 writes a new reference instead.
#include "support/offscreen_app.h"
#include "support/reference_image.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(RequestListScreenshot, matches_the_reference) {
    const fs::path reference = fs::path(KIV_FIXTURES_DIR) / "screenshots" / "request_list.png";
    const fs::path listing = fs::path(KIV_FIXTURES_DIR) / "requests" / "gh-pr-list.json";
    fs::path dir =
        fs::temp_directory_path() / ("kiv-request-list-shot-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto shot = kiv::testing::run_offscreen(LIST_SHOT, dir, {listing.string()});
    ASSERT_EQ(shot.status, 0) << shot.report.dump(2);
    ASSERT_EQ(shot.report["capture"], "ok");
    const std::string texts = shot.report["texts"].dump();
    for (const char* text : {"owner/app", "3 open", "Read files in one pass", "1 failed",
                             "Changes requested", "Draft", "#40"})
        EXPECT_NE(texts.find(text), std::string::npos) << text << " in " << texts;
    const auto region = kiv::testing::device_rect(shot.report["region"],
                                                  shot.report["scale"].get<float>(), shot.png);
    const gui::Image got = kiv::testing::crop(shot.png, region);
    if (kiv::testing::updating_references()) {
        ASSERT_TRUE(gui::qt::testing::write_png(got, reference.string())) << reference;
        GTEST_SKIP() << "wrote " << reference;
    }
    auto expected = gui::qt::testing::read_png(reference.string());
    ASSERT_TRUE(expected) << reference;
    ASSERT_EQ(got.width, expected->width);
    ASSERT_EQ(got.height, expected->height);
    const kiv::testing::PixelRect all{0, 0, got.width, got.height};
    const std::size_t differing = kiv::testing::differing_pixels(got, *expected, all);
    EXPECT_TRUE(kiv::testing::within_tolerance(differing, all.area()))
        << differing << " of " << all.area() << " pixels differ; the frame is in " << dir;
    if (!HasFailure())
        fs::remove_all(dir);
}

} // namespace
