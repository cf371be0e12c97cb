// The preview of a fixture document (headings, lists, a task list, a table, code and a callout)
// drawn on the offscreen Qt platform and compared with its committed reference image.
// KIV_UPDATE_SCREENSHOTS=1 writes a new reference instead.
#include "support/offscreen_app.h"
#include "support/reference_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(PreviewScreenshot, MatchesTheReference) {
    const fs::path reference = fs::path(KIV_FIXTURES_DIR) / "screenshots" / "markdown_preview.png";
    fs::path dir = fs::temp_directory_path() / ("kiv-preview-shot-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto shot = kiv::testing::run_offscreen(PREVIEW_SHOT, dir);
    ASSERT_EQ(shot.status, 0) << shot.report.dump(2);
    const auto& rep = shot.report;
    ASSERT_EQ(rep["capture"], "ok");
    const auto texts = rep["texts"].dump();
    for (const char* s : {"Release plan", "Parse in the background", "nested point", "parse",
                          "Keep the reading position", "Tip", "cpp"})
        EXPECT_NE(texts.find(s), std::string::npos) << s << " in " << texts;
    // Markup is rendered, not shown.
    EXPECT_EQ(texts.find("**preview**"), std::string::npos);
    const auto region =
        kiv::testing::device_rect(rep["region"], rep["scale"].get<float>(), shot.png);
    const gui::Image got = kiv::testing::crop(shot.png, region);
    if (kiv::testing::updating_references()) {
        ASSERT_TRUE(gui::qt::testing::write_png(got, reference.string())) << reference;
        GTEST_SKIP() << "wrote " << reference;
    }
    auto expected = gui::qt::testing::read_png(reference.string());
    ASSERT_TRUE(expected) << reference;
    ASSERT_EQ(got.width, expected->width) << "the preview's region changed size";
    ASSERT_EQ(got.height, expected->height) << "the preview's region changed size";
    const kiv::testing::PixelRect all{0, 0, got.width, got.height};
    const std::size_t differing = kiv::testing::differing_pixels(got, *expected, all);
    EXPECT_TRUE(kiv::testing::within_tolerance(differing, all.area()))
        << differing << " of " << all.area() << " pixels differ; the frame is in " << dir;
    if (!HasFailure())
        fs::remove_all(dir);
}

} // namespace
