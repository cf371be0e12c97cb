// The review diff view drawn on the offscreen Qt platform, compared with its committed reference
// image. KIV_UPDATE_SCREENSHOTS=1 writes a new reference instead.
#include "support/offscreen_app.h"
#include "support/reference_image.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(ReviewScreenshot, MatchesTheReference) {
    const fs::path reference = fs::path(KIV_FIXTURES_DIR) / "screenshots" / "review_diff.png";
    fs::path dir = fs::temp_directory_path() / ("kiv-review-shot-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto shot = kiv::testing::run_offscreen(REVIEW_SHOT, dir);
    ASSERT_EQ(shot.status, 0) << shot.report.dump(2);
    const auto& rep = shot.report;
    ASSERT_EQ(rep["capture"], "ok");
    const std::string texts = rep["texts"].dump();
    for (const char* s : {"src/pane.rs", "1 file \u00b7 +2 \u22121 \u00b7 0/1 hunks reviewed",
                          "height", "Does height need a default?", "Pending"})
        EXPECT_NE(texts.find(s), std::string::npos) << s << " in " << texts;
    const auto region =
        kiv::testing::device_rect(rep["region"], rep["scale"].get<float>(), shot.png);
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
