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
    EXPECT_TRUE(rep["layout_problems"].is_array() && rep["layout_problems"].empty())
        << rep["layout_problems"].dump(2);
    if (!kiv::testing::expect_reference(shot.png, rep, reference.string(), dir))
        GTEST_SKIP() << "wrote " << reference;
}

// The before peek lasts while its key is held: the platform's autorepeat releases do not end it,
// the real release does.
TEST(ReviewPeekOffscreen, AHeldKeysAutorepeatKeepsThePeekUntilTheRealRelease) {
    fs::path dir = fs::temp_directory_path() / ("kiv-review-peek-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto run = kiv::testing::run_offscreen(REVIEW_SHOT, dir, {"peek"});
    ASSERT_EQ(run.status, 0) << run.report.dump(2);
    const auto& peek = run.report["peek"];
    EXPECT_EQ(peek["result"], true) << peek.dump();
    EXPECT_EQ(peek["pressed"], true) << peek.dump();
    EXPECT_EQ(peek["repeating"], true) << peek.dump();
    EXPECT_EQ(peek["released"], false) << peek.dump();
    fs::remove_all(dir);
}

} // namespace
