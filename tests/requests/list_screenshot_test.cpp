// The request list panel drawn on the offscreen Qt platform with a recorded listing, compared
// with its committed reference image. KIV_UPDATE_SCREENSHOTS=1 writes a new reference instead.
#include "support/offscreen_app.h"
#include "support/reference_image.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(RequestListScreenshot, matches_the_reference) {
    const fs::path reference = fs::path(KIV_FIXTURES_DIR) / "screenshots" / "request_list.png";
    const fs::path listing = fs::path(KIV_FIXTURES_DIR) / "requests" / "gh-pr-list.json";
    fs::path dir =
        fs::temp_directory_path() / ("kiv-request-list-shot-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto shot = kiv::testing::run_offscreen(LIST_SHOT, dir, {listing.string()});
    ASSERT_EQ(shot.status, 0) << shot.report.dump(2);
    ASSERT_EQ(shot.report["capture"], "ok");
    const std::string texts = shot.report["texts"].dump();
    for (const char* text : {"owner/app", "3 open", "Read files in one pass", "1 failed",
                             "Changes requested", "Draft", "#40"})
        EXPECT_NE(texts.find(text), std::string::npos) << text << " in " << texts;
    if (!kiv::testing::expect_reference(shot.png, shot.report, reference.string(), dir))
        GTEST_SKIP() << "wrote " << reference;
}

} // namespace
