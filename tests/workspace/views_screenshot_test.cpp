// The file finder, the command palette, the project search and the trace view drawn on the
// offscreen Qt platform over a small project, each compared with its committed reference image
// cropped to the view. KIV_UPDATE_SCREENSHOTS=1 writes new references instead.
#include "support/offscreen_app.h"
#include "support/reference_image.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ViewShot {
    const char* scenario;
    const char* reference;
    std::vector<std::string> texts;  // drawn somewhere in the frame
    std::vector<std::string> absent; // drawn nowhere
    friend void PrintTo(const ViewShot& s, std::ostream* os) { *os << s.scenario; }
};

class ViewScreenshot : public ::testing::TestWithParam<ViewShot> {};

TEST_P(ViewScreenshot, MatchesTheReference) {
    const ViewShot& c = GetParam();
    const fs::path reference = fs::path(KIV_FIXTURES_DIR) / "screenshots" / c.reference;
    fs::path dir = fs::temp_directory_path() /
                   ("kiv-view-shot-" + std::string(c.scenario) + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto shot = kiv::testing::run_offscreen(VIEWS_SHOT, dir, {c.scenario});
    ASSERT_EQ(shot.status, 0) << shot.report.dump(2);
    const auto& rep = shot.report;
    ASSERT_EQ(rep["capture"], "ok");
    auto texts = rep["texts"].dump();
    for (const auto& s : c.texts)
        EXPECT_NE(texts.find(s), std::string::npos) << s << " in " << texts;
    for (const auto& s : c.absent)
        EXPECT_EQ(texts.find(s), std::string::npos) << s << " in " << texts;
    if (!kiv::testing::expect_reference(shot.png, rep, reference.string(), dir))
        GTEST_SKIP() << "wrote " << reference;
}

INSTANTIATE_TEST_SUITE_P(
    Views, ViewScreenshot,
    ::testing::Values(
        ViewShot{"finder", "file_finder.png", {"srs", "c/util/mod.r"}, {"docs/guide.md"}},
        // Matched by their action names, the rows draw only their labels.
        ViewShot{"palette", "command_palette.png", {"split"}, {"pane::SplitRight"}},
        // main.rs is folded: its header shows, its lines do not.
        ViewShot{"project-search",
                 "project_search.png",
                 {"8 matches in 5 files", "main.rs", "Pane::"},
                 {"split_down"}},
        // The trace view: two files found with their context lines, one reference not found.
        ViewShot{"trace",
                 "trace_view.png",
                 {"2 locations · 1 not found", "line 3, col 5", "not found", "split_right"},
                 {}}),
    [](const auto& info) {
        std::string name = info.param.scenario;
        std::erase(name, '-');
        return name;
    });

} // namespace
