// The sidebar's file tree drawn on the offscreen Qt platform over a small git project, compared
// with the committed reference frame. KIV_UPDATE_SCREENSHOTS=1 writes a new reference instead.
#include "support/offscreen_app.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

const fs::path REFERENCE = fs::path(KIV_FIXTURES_DIR) / "screenshots" / "file_tree_sidebar.png";

int channel_distance(const gui::Image& a, const gui::Image& b, std::size_t x, std::size_t y) {
    const uint8_t* p = &a.rgba[(y * a.width + x) * 4];
    const uint8_t* q = &b.rgba[(y * b.width + x) * 4];
    int d = 0;
    for (int c = 0; c < 3; ++c)
        d = std::max(d, std::abs(int(p[c]) - int(q[c])));
    return d;
}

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
    if (const char* update = std::getenv("KIV_UPDATE_SCREENSHOTS"); update && *update == '1') {
        fs::copy_file(dir / "frame.png", REFERENCE, fs::copy_options::overwrite_existing);
        GTEST_SKIP() << "wrote " << REFERENCE;
    }
    auto reference = gui::qt::testing::read_png(REFERENCE.string());
    ASSERT_TRUE(reference) << REFERENCE;
    const gui::Image& got = shot.png;
    ASSERT_EQ(got.width, reference->width);
    ASSERT_EQ(got.height, reference->height);
    // The sidebar's area, in device pixels.
    auto sb = rep["sidebar"].get<std::vector<float>>();
    const float scale = rep["scale"].get<float>();
    const auto x0 = std::size_t(sb[0] * scale), y0 = std::size_t(sb[1] * scale);
    const auto x1 = std::min<std::size_t>(got.width, std::size_t((sb[0] + sb[2]) * scale));
    const auto y1 = std::min<std::size_t>(got.height, std::size_t((sb[1] + sb[3]) * scale));
    std::size_t differing = 0, total = 0;
    for (std::size_t y = y0; y < y1; ++y)
        for (std::size_t x = x0; x < x1; ++x, ++total)
            differing += channel_distance(got, *reference, x, y) > 32 ? 1 : 0;
    // Anti-aliasing may differ at glyph edges from one Qt build to another, nothing more.
    EXPECT_LT(double(differing), 0.001 * double(total))
        << differing << " of " << total << " pixels differ; the frame is in " << dir;
    if (!HasFailure())
        fs::remove_all(dir);
}
