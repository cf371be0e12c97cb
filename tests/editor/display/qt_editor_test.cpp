// Renders a real editor on the offscreen Qt backend to PNG and checks that text, caret,
// selection and line numbers appear where the layout put them.
#include "support/offscreen_app.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

using AppRun = kiv::testing::OffscreenRun;

AppRun run_app(const fs::path& dir) {
    return kiv::testing::run_offscreen(QT_EDITOR_APP, dir);
}

struct Pixel {
    int r, g, b;
};

Pixel at(const gui::Image& img, float x, float y, float scale) {
    int px = std::clamp(int(x * scale), 0, int(img.width) - 1);
    int py = std::clamp(int(y * scale), 0, int(img.height) - 1);
    const uint8_t* p = &img.rgba[(size_t(py) * img.width + size_t(px)) * 4];
    return {p[0], p[1], p[2]};
}

int distance(Pixel p, std::uint32_t rgb) {
    return std::abs(p.r - int(rgb >> 16 & 0xff)) + std::abs(p.g - int(rgb >> 8 & 0xff)) +
           std::abs(p.b - int(rgb & 0xff));
}

// Pixels of a logical rectangle that differ from `rgb` by more than `tolerance`.
int differing(const gui::Image& img, float x, float y, float w, float h, float scale,
              std::uint32_t rgb, int tolerance = 60) {
    int n = 0;
    for (float yy = y; yy < y + h; yy += 1 / scale)
        for (float xx = x; xx < x + w; xx += 1 / scale)
            n += distance(at(img, xx, yy, scale), rgb) > tolerance ? 1 : 0;
    return n;
}

} // namespace

TEST(QtEditor, text_caret_selection_and_line_numbers_land_where_the_layout_says) {
    fs::path dir = fs::temp_directory_path() / ("kiv-qt-editor-" + std::to_string(getpid()));
    fs::create_directories(dir);
    AppRun r = run_app(dir);
    fs::remove_all(dir);
    ASSERT_EQ(r.status, 0);
    ASSERT_TRUE(r.report.is_object());
    ASSERT_EQ(r.report["capture"], "ok");
    ASSERT_GT(r.png.width, 0u);
    float scale = r.report["scale"].get<float>();
    auto colors = r.report["colors"];
    std::uint32_t background = colors["background"], gutter = colors["gutter"],
                  cursor = colors["cursor"];

    // The caret: a 2 px bar in the cursor colour at the head of the selection.
    ASSERT_EQ(r.report["caret"].size(), 1u);
    auto caret = r.report["caret"][0];
    float cx = caret[0].get<float>() + 1, cy = caret[1].get<float>() + caret[3].get<float>() / 2;
    EXPECT_LT(distance(at(r.png, cx, cy, scale), cursor), 40);

    // The selection band differs from the plain background beside it, above the glyphs.
    ASSERT_EQ(r.report["selection"].size(), 1u);
    auto sel = r.report["selection"][0];
    float sy = sel[1].get<float>() + 1;
    Pixel selected = at(r.png, sel[0].get<float>() + sel[2].get<float>() / 2, sy, scale);
    EXPECT_GT(distance(selected, background), 12);
    EXPECT_LT(distance(at(r.png, 600, sy, scale), background), 12);

    // Text and line numbers are drawn where their runs start.
    bool text_seen = false, number_seen = false;
    for (const auto& run : r.report["runs"]) {
        std::string text = run["text"];
        float x = run["x"], y = run["y"]; // baseline origin
        if (text == "fn main() {") {
            text_seen = true;
            EXPECT_GT(differing(r.png, x, y - 12, 60, 14, scale, background), 20);
            EXPECT_LT(x, caret[0].get<float>());
        }
        if (text == "1") {
            number_seen = true;
            EXPECT_GT(differing(r.png, x, y - 12, 10, 14, scale, gutter), 5);
        }
    }
    EXPECT_TRUE(text_seen);
    EXPECT_TRUE(number_seen);
}
