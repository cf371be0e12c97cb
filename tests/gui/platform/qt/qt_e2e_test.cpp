// Starts the sample program on the offscreen Qt platform and checks the frame it renders.
#include "gui/qt/qt_testing.h"
#include "sample_view.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs the sample program in its own process, once per scale factor, and judges the PNG frame and
// JSON report it leaves behind. run_sample prepares the environment, waits for the exit and loads
// both files. The report's bounds are in logical units and say where to look in the image; at and
// count scale them to device pixels, and near compares colours with a tolerance. The report and
// image size therefore have to be checked before any pixel is read.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A status of -1 covers a child that could not start, ran out of time or was ended by a signal.
// The report stays null and the image empty when there was nothing to load.
struct SampleRun {
    int status = -1;
    nlohmann::json report;
    gui::Image png;
};

// Runs the sample program with `extra` environment entries; waits at most 60 s.
SampleRun run_sample(const fs::path& dir, std::vector<std::string> extra) {
    SampleRun out;
    std::string png = (dir / "frame.png").string(), json = (dir / "report.json").string();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        // These are dropped, not just overridden, so the child never gets two entries for one
        // name. The scale 1 run sets no QT_SCALE_FACTOR, so an inherited one would change its
        // result.
        if (v.starts_with("QT_QPA_PLATFORM=") || v.starts_with("QT_SCALE_FACTOR=") ||
            v.starts_with("GUI_CAPTURE_DIR=") || v.starts_with("DISPLAY=") ||
            v.starts_with("WAYLAND_DISPLAY="))
            continue;
        env.emplace_back(v);
    }
    env.push_back("QT_QPA_PLATFORM=offscreen");
    for (auto& e : extra)
        env.push_back(e);
    // envp and argv only point into the strings of env, exe, png and json. Those must be complete
    // before the pointers are taken, since growing env could move its strings.
    std::vector<char*> envp, argv;
    for (auto& e : env)
        envp.push_back(e.data());
    // The null pointer marks the end of the array; argv ends the same way.
    envp.push_back(nullptr);
    std::string exe = QT_SAMPLE_APP;
    argv = {exe.data(), png.data(), json.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        return out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int st = 0;
    for (;;) {
        // WNOHANG returns 0 while the child still runs, which lets the loop check the deadline
        // between polls.
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            // SIGKILL cannot be caught, so the blocking wait that follows returns soon and leaves
            // no zombie.
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            return out;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    out.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream in(json);
    // With exceptions turned off, malformed JSON gives a discarded value, which the test's
    // is_object() check rejects.
    if (in)
        out.report = nlohmann::json::parse(in, nullptr, false);
    if (auto img = gui::qt::testing::read_png(png))
        out.png = std::move(*img);
    return out;
}

struct Pixel {
    int r, g, b;
};

// Reads the device pixel under a logical point: x 21.5 at scale 2 is column 43. Points off the
// image use the nearest edge pixel. The image must not be empty, or the clamp's upper bound falls
// below 0.
Pixel at(const gui::Image& img, float x, float y, float scale) {
    int px = int(x * scale), py = int(y * scale);
    px = std::clamp(px, 0, int(img.width) - 1);
    py = std::clamp(py, 0, int(img.height) - 1);
    const uint8_t* p = &img.rgba[(size_t(py) * img.width + size_t(px)) * 4];
    return {p[0], p[1], p[2]};
}

// Each channel may differ by up to `tol`, which absorbs blending and rounding. `rgb` is 0xRRGGBB;
// green 0x80 passes against 0x88 but not against 0x89.
bool near(Pixel p, uint32_t rgb, int tol = 8) {
    return std::abs(p.r - int(rgb >> 16 & 0xff)) <= tol &&
           std::abs(p.g - int(rgb >> 8 & 0xff)) <= tol && std::abs(p.b - int(rgb & 0xff)) <= tol;
}

// Pixels of a logical rectangle matching `pred`.
template <class F> int count(const gui::Image& img, const nlohmann::json& r, float scale, F pred) {
    int n = 0;
    // `r` is x, y, width, height. Origin and size are truncated separately, so x 10.5 and width
    // 5.5 at scale 1 cover columns 10 to 14.
    int x0 = int(r[0].get<float>() * scale), y0 = int(r[1].get<float>() * scale);
    int x1 = x0 + int(r[2].get<float>() * scale), y1 = y0 + int(r[3].get<float>() * scale);
    for (int y = std::max(0, y0); y < std::min(int(img.height), y1); ++y)
        for (int x = std::max(0, x0); x < std::min(int(img.width), x1); ++x) {
            const uint8_t* p = &img.rgba[(size_t(y) * img.width + size_t(x)) * 4];
            n += pred(Pixel{p[0], p[1], p[2]}) ? 1 : 0;
        }
    return n;
}

class SampleProgram : public ::testing::TestWithParam<int> {};

TEST_P(SampleProgram, ShowsTypesAndRendersTheSampleView) {
    int scale_factor = GetParam();
    // The process id and the scale keep concurrent runs out of each other's files.
    fs::path dir = fs::temp_directory_path() /
                   ("qt-e2e-" + std::to_string(getpid()) + "-" + std::to_string(scale_factor));
    fs::create_directories(dir);
    std::vector<std::string> env{"GUI_CAPTURE_DIR=" + dir.string()};
    if (scale_factor != 1)
        env.push_back("QT_SCALE_FACTOR=" + std::to_string(scale_factor));
    SampleRun run = run_sample(dir, env);
    ASSERT_EQ(run.status, 0) << run.report.dump(2);
    ASSERT_TRUE(run.report.is_object());
    auto& rep = run.report;
    EXPECT_EQ(rep["capture"], "ok");
    float scale = rep["scale"].get<float>();
    EXPECT_FLOAT_EQ(scale, float(scale_factor));
    // Exact sizes, 1280 x 960 at scale 2. This also guarantees a non-empty image for the pixel
    // checks.
    ASSERT_EQ(run.png.width, uint32_t(640 * scale_factor));
    ASSERT_EQ(run.png.height, uint32_t(480 * scale_factor));
    // Every presented frame was also written for scripts to inspect.
    EXPECT_TRUE(fs::exists(dir / "window-1.png"));

    // Typing went through native key and input-method events into the field.
    EXPECT_EQ(rep["field_text"], "Hi Q 你");
    EXPECT_FALSE(rep["marked"].get<bool>());
    auto keys = rep["field_keys"].get<std::vector<std::string>>();
    EXPECT_NE(std::find(keys.begin(), keys.end(), "shift-h"), keys.end());
    EXPECT_NE(std::find(keys.begin(), keys.end(), "ctrl-s"), keys.end());
    EXPECT_NE(std::find(keys.begin(), keys.end(), "backspace"), keys.end());

    // Fonts: the other desktop's names land on this desktop's UI and monospace faces.
    EXPECT_FALSE(rep["family_ui"].get<std::string>().empty());
    EXPECT_NE(rep["family_ui"], rep["family_mono"]);

    const gui::Image& img = run.png;
    auto& b = rep["bounds"];
    // Checked first because indexing a missing key would insert a null, and the reads below need
    // numbers.
    ASSERT_TRUE(b.contains("box") && b.contains("icon") && b.contains("field") &&
                b.contains("styled") && b.contains("list"))
        << b.dump();

    // The rounded bordered box: fill inside, border at the edge, background past the corner.
    auto box = b["box"];
    float bx = box[0], by = box[1], bw = box[2], bh = box[3];
    EXPECT_TRUE(near(at(img, bx + bw / 2, by + bh / 2, scale), qt_test::box_fill));
    // Edge samples sit 1.5 px inside and halfway along a side, clear of the rounded corners.
    EXPECT_TRUE(near(at(img, bx + 1.5f, by + bh / 2, scale), qt_test::box_border));
    EXPECT_TRUE(near(at(img, bx + bw / 2, by + bh - 1.5f, scale), qt_test::box_border));
    EXPECT_TRUE(near(at(img, bx + 0.5f, by + 0.5f, scale), 0xffffff));

    // The icon is drawn in its tint, not the SVG's own colour.
    auto icon = b["icon"];
    EXPECT_TRUE(near(
        at(img, float(icon[0]) + float(icon[2]) / 2, float(icon[1]) + float(icon[3]) / 2, scale),
        qt_test::icon_tint, 12));

    // Text: dark ink in the field, red ink in the styled run, row labels in the list.
    auto dark = [](Pixel p) { return p.r < 100 && p.g < 100 && p.b < 100; };
    auto red = [](Pixel p) { return p.r > 150 && p.g < 90 && p.b < 90; };
    auto blue = [](Pixel p) { return p.b > 130 && p.r < 110 && p.g < 130; };
    // Ink covers area, so the minimum counts grow with the square of the scale: more than 40 dark
    // pixels in the field at scale 1, more than 160 at scale 2.
    int s2 = scale_factor * scale_factor;
    EXPECT_GT(count(img, b["field"], scale, dark), 40 * s2);
    EXPECT_GT(count(img, b["styled"], scale, red), 20 * s2);
    EXPECT_GT(count(img, b["styled"], scale, blue), 20 * s2);
    EXPECT_GT(count(img, b["list"], scale, dark), 100 * s2);
    // Searching the dumped JSON finds a label wherever it sits in the structure.
    auto texts = rep["texts"].dump();
    EXPECT_NE(texts.find("Item 0"), std::string::npos);
    EXPECT_NE(texts.find("Bold red"), std::string::npos);
    // Reached only if no ASSERT has returned early, so a run stopped by one keeps its frame and
    // report on disk.
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Scales, SampleProgram, ::testing::Values(1, 2));

} // namespace
