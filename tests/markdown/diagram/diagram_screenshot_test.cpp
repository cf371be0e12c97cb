// A pie chart, a sequence diagram and a crowded state diagram laid out with the embedded diagram
// font and painted on the offscreen Qt platform, each compared with its committed reference image.
// KIV_UPDATE_SCREENSHOTS=1 writes new references instead.
#include "support/offscreen_app.h"
#include "support/reference_image.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One row per picture. The texts have to appear in the painted scene, which tells a wrong or
// missing label apart from a mere difference in pixels.
struct DiagramShot {
    const char* scenario;
    const char* reference;
    std::vector<std::string> texts;
    const char* source = nullptr; // a fixture file under diagram/, for the "file" scenario
    // Found by GoogleTest when it prints the parameter, so a failure shows the scenario name
    // instead of raw bytes.
    friend void PrintTo(const DiagramShot& s, std::ostream* os) { *os << s.scenario; }
};

class DiagramScreenshot : public ::testing::TestWithParam<DiagramShot> {};

TEST_P(DiagramScreenshot, MatchesTheReference) {
    const DiagramShot& c = GetParam();
    const fs::path reference = fs::path(KIV_FIXTURES_DIR) / "screenshots" / c.reference;
    // The process id keeps test processes that run at the same time apart, and the scenario
    // separates the rows within one process.
    fs::path dir = fs::temp_directory_path() /
                   ("kiv-diagram-shot-" + std::string(c.scenario) + "-" + std::to_string(getpid()));
    // Process ids are reused, so a folder with the same name may be left from an earlier run. Its
    // old frame must not be taken for a new one.
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::string> args{c.scenario};
    // A row with a fixture file replaces the scenario by the word file and the path, since the
    // helper program knows only its two built-in diagrams by name.
    if (c.source)
        args = {"file", (fs::path(KIV_FIXTURES_DIR) / "diagram" / c.source).string()};
    auto shot = kiv::testing::run_offscreen(DIAGRAM_SHOT, dir, args);
    ASSERT_EQ(shot.status, 0) << shot.report.dump(2);
    const auto& rep = shot.report;
    ASSERT_EQ(rep["capture"], "ok");
    EXPECT_GT(rep["meshes"].get<int>(), 0);
    // The search runs over the serialized list, so a text matches as part of a longer label, and
    // one containing a quote or backslash would have to be written in its escaped form.
    auto texts = rep["texts"].dump();
    for (const auto& s : c.texts)
        EXPECT_NE(texts.find(s), std::string::npos) << s;
    // This comes after the status and capture checks, which end the test when they fail, so a
    // failed run cannot replace a reference.
    if (kiv::testing::updating_references()) {
        fs::copy_file(dir / "frame.png", reference, fs::copy_options::overwrite_existing);
        GTEST_SKIP() << "wrote " << reference;
    }
    auto expected = gui::qt::testing::read_png(reference.string());
    ASSERT_TRUE(expected) << reference;
    const gui::Image& got = shot.png;
    // Sizes must agree first, because the same rectangle is then used to read pixels from both
    // images.
    ASSERT_EQ(got.width, expected->width);
    ASSERT_EQ(got.height, expected->height);
    // Only the diagram's own rectangle is compared. The report gives it in window units, and the
    // scale converts it to pixels of the frame.
    const auto area = kiv::testing::device_rect(rep["diagram"], rep["scale"].get<float>(), got);
    const std::size_t differing = kiv::testing::differing_pixels(got, *expected, area);
    EXPECT_TRUE(kiv::testing::within_tolerance(differing, kiv::testing::pixel_count(area)))
        << differing << " of " << kiv::testing::pixel_count(area)
        << " pixels differ; the frame is in " << dir;
    // After a failure the folder stays, so that the frame named in the message can be opened.
    if (!HasFailure())
        fs::remove_all(dir);
}

// The expected 45% is computed by the chart: the four slices add up to 92.5, and 42 of that is
// 45.4 percent. The function at the end names each test after its scenario, which therefore has to
// be unique and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Diagrams, DiagramScreenshot,
    ::testing::Values(DiagramShot{"pie",
                                  "diagram_pie.png",
                                  {"Where the time goes", "Reading (42)", "Meetings (2.5)", "45%"}},
                      DiagramShot{"sequence",
                                  "diagram_sequence.png",
                                  {"Saving a file", "User", "Disk", "LOOP", "[until written]",
                                   "1. save", "RECT"}},
                      DiagramShot{"state",
                                  "diagram_state.png",
                                  {"Verifying", "connected", "dropped", "Gone"},
                                  "two_composites.mmd"}),
    [](const auto& info) { return std::string(info.param.scenario); });

} // namespace
