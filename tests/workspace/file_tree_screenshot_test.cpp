// The sidebar's file tree drawn on the offscreen Qt platform over a small git project, compared
// with the committed reference frame. KIV_UPDATE_SCREENSHOTS=1 writes a new reference instead.
#include "support/offscreen_app.h"
#include "support/reference_image.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

const fs::path REFERENCE = fs::path(KIV_FIXTURES_DIR) / "screenshots" / "file_tree_sidebar.png";

} // namespace

TEST(FileTreeScreenshot, SidebarMatchesTheReference) {
    fs::path dir = fs::temp_directory_path() / ("kiv-tree-shot-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto shot = kiv::testing::run_offscreen(FILE_TREE_SHOT, dir);
    ASSERT_EQ(shot.status, 0) << shot.report.dump(2);
    const auto& rep = shot.report;
    ASSERT_EQ(rep["capture"], "ok");
    auto texts = rep["texts"].dump();
    for (const char* s : {"DEMO", "src", "util", "mod.rs", "main.rs", "notes.txt", "build"})
        EXPECT_NE(texts.find(s), std::string::npos) << s;
    if (kiv::testing::updating_references()) {
        fs::copy_file(dir / "frame.png", REFERENCE, fs::copy_options::overwrite_existing);
        GTEST_SKIP() << "wrote " << REFERENCE;
    }
    auto reference = gui::qt::testing::read_png(REFERENCE.string());
    ASSERT_TRUE(reference) << REFERENCE;
    const gui::Image& got = shot.png;
    ASSERT_EQ(got.width, reference->width);
    ASSERT_EQ(got.height, reference->height);
    // The sidebar's area, in device pixels.
    const auto sidebar = kiv::testing::device_rect(rep["sidebar"], rep["scale"].get<float>(), got);
    const std::size_t differing = kiv::testing::differing_pixels(got, *reference, sidebar);
    const std::size_t total = kiv::testing::pixel_count(sidebar);
    EXPECT_TRUE(kiv::testing::within_tolerance(differing, total))
        << differing << " of " << total << " pixels differ; the frame is in " << dir;
    if (!HasFailure())
        fs::remove_all(dir);
}
