// Runs the workspace on the offscreen Qt platform and checks the chrome of the captured frame:
// the title bar, the tab strips, the status bar and a toast, in pixels.
#include "support/offscreen_app.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

using Shot = kiv::testing::OffscreenRun;

Shot run_shot(const fs::path& dir) {
    return kiv::testing::run_offscreen(WORKSPACE_SHOT, dir);
}

uint32_t pixel(const gui::Image& img, float x, float y, float scale) {
    int px = std::clamp(int(x * scale), 0, int(img.width) - 1);
    int py = std::clamp(int(y * scale), 0, int(img.height) - 1);
    const uint8_t* p = &img.rgba[(size_t(py) * img.width + size_t(px)) * 4];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

bool near(uint32_t a, uint32_t b, int tol = 6) {
    for (int s : {16, 8, 0})
        if (std::abs(int(a >> s & 0xff) - int(b >> s & 0xff)) > tol)
            return false;
    return true;
}

std::vector<float> rect(const nlohmann::json& j) {
    return j.get<std::vector<float>>();
}

} // namespace

TEST(WorkspaceScreenshot, TwoPanesTabsAndAToastAsLaidOut) {
    fs::path dir = fs::temp_directory_path() / ("kiv-ws-shot-" + std::to_string(getpid()));
    fs::create_directories(dir);
    Shot shot = run_shot(dir);
    ASSERT_EQ(shot.status, 0) << shot.report.dump(2);
    auto& rep = shot.report;
    ASSERT_EQ(rep["capture"], "ok");
    float scale = rep["scale"].get<float>();
    ASSERT_EQ(shot.png.width, uint32_t(1280 * scale));
    ASSERT_EQ(shot.png.height, uint32_t(820 * scale));
    const auto& img = shot.png;
    auto col = [&](const char* key) { return rep["colors"][key].get<uint32_t>(); };

    // Title bar: 34 px across the top, no room kept for window buttons on the left.
    EXPECT_EQ(rect(rep["bounds"]["title-bar"]), (std::vector<float>{0, 0, 1280, 34}));
    EXPECT_TRUE(near(pixel(img, 2, 17, scale), col("title_bar")));
    EXPECT_TRUE(near(pixel(img, 1270, 17, scale), col("title_bar")));
    // Status bar: 26 px along the bottom, its own colour below its top border.
    EXPECT_EQ(rect(rep["bounds"]["status-bar"]), (std::vector<float>{0, 794, 1280, 26}));
    EXPECT_TRUE(near(pixel(img, 900, 812, scale), col("status_bar")));
    // Sidebar on the left, then two panes side by side, each with a 32 px tab strip.
    EXPECT_EQ(rect(rep["bounds"]["sidebar"]), (std::vector<float>{0, 34, 240, 760}));
    EXPECT_TRUE(near(pixel(img, 120, 400, scale), col("surface")));
    ASSERT_EQ(rep["panes"].size(), 2u);
    EXPECT_EQ(rect(rep["panes"][0]["bounds"]), (std::vector<float>{241, 35, 518, 758}));
    EXPECT_EQ(rect(rep["panes"][1]["bounds"]), (std::vector<float>{761, 35, 518, 758}));
    EXPECT_EQ(rep["panes"][0]["tabs"].size(), 3u);
    EXPECT_EQ(rep["panes"][1]["tabs"].size(), 2u);
    for (auto& pane : rep["panes"]) {
        auto pb = rect(pane["bounds"]);
        auto tabs = pane["tabs"];
        std::size_t active = pane["active"];
        for (std::size_t i = 0; i < tabs.size(); ++i) {
            auto t = rect(tabs[i]);
            EXPECT_EQ(t[1], 35);
            EXPECT_EQ(t[3], 31);
            EXPECT_GE(t[2], 96);
            EXPECT_LE(t[2], 260);
            // Near the tab's left edge, clear of icon and text.
            uint32_t c = pixel(img, t[0] + 4, t[1] + 4, scale);
            EXPECT_TRUE(near(c, i == active ? col("tab_active") : col("tab_inactive")))
                << std::hex << c;
        }
        // The filler after the last tab shows the strip colour.
        auto last = rect(tabs.back());
        EXPECT_TRUE(
            near(pixel(img, (last[0] + last[2] + pb[0] + pb[2]) / 2, 50, scale), col("tab_bar")));
    }
    // The toast sits 12 px from the right and 38 px above the bottom, in the elevated colour.
    auto toast = rect(rep["bounds"]["toast"]);
    EXPECT_FLOAT_EQ(toast[0] + toast[2], 1280 - 12);
    EXPECT_FLOAT_EQ(toast[1] + toast[3], 820 - 38);
    EXPECT_TRUE(near(pixel(img, toast[0] + 4, toast[1] + toast[3] / 2, scale), col("elevated")));
    auto texts = rep["texts"].dump();
    for (const char* s : {"Saved main.rs", "main.rs", "lib.rs", "notes.md", "project", "no repo"})
        EXPECT_NE(texts.find(s), std::string::npos) << s;
    fs::remove_all(dir);
}
