// The real program offscreen: the About and the Licenses & Attribution windows opened through
// their actions from the command palette, seen in the frames each window presented.
#include "testing/autotest_fixture.h"

#include "gui/qt/qt_testing.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::Autotest;

TEST_F(Autotest, the_about_and_licenses_windows_open_in_the_real_program) {
    fs::create_directories(scratch / "work");
    const fs::path frames = scratch / "frames";
    fs::create_directories(frames);
    isolated["GUI_CAPTURE_DIR"] = frames.string();
    auto out = scratch / "dump.json";
    auto outcome = run({}, "activate; wait:300; keys:ctrl-shift-p; wait:100; type:app::About; "
                           "wait:200; keys:enter; wait:300; activate; keys:ctrl-shift-p; wait:100; "
                           "type:app::Licenses; wait:200; keys:enter; wait:500; dump:" +
                               out.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto d = dump(out);
    // A build from the source tree is a development build, and says so.
    EXPECT_EQ(d["update"], "Development builds do not check for updates.") << d.dump();
    std::vector<std::pair<int, int>> sizes;
    for (const auto& frame : fs::directory_iterator(frames))
        if (auto image = gui::qt::testing::read_png(frame.path().string()))
            sizes.emplace_back(image->width, image->height);
    std::sort(sizes.begin(), sizes.end());
    // The About window (340 wide), the licences window (1000) and the workspace window (1280).
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_EQ(sizes[0].first, 340);
    EXPECT_EQ(sizes[1].first, 1000);
    EXPECT_EQ(sizes[2].first, 1280);
}

} // namespace
} // namespace kiv
