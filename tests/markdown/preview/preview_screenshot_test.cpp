// The preview of a fixture document (headings, lists, a task list, a table, code, a flowchart
// and a callout) drawn on the offscreen Qt platform and compared with its committed reference
// image.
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
                          "Keep the reading position", "Tip", "cpp", "Ship it"})
        EXPECT_NE(texts.find(s), std::string::npos) << s << " in " << texts;
    // Markup is rendered, not shown.
    EXPECT_EQ(texts.find("**preview**"), std::string::npos);
    if (!kiv::testing::expect_reference(shot.png, rep, reference.string(), dir))
        GTEST_SKIP() << "wrote " << reference;
}

} // namespace
