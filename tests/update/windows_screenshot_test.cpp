// The About and the Licenses & Attribution windows opened from the application menu on the
// offscreen Qt platform, each compared with its committed reference image. The licences window
// is searched and its notices copied first. KIV_UPDATE_SCREENSHOTS=1 writes new references.
#include "support/offscreen_app.h"
#include "support/reference_image.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One case of the test. The scenario is the argument given to the program and also names the test
// and its working folder; each of the texts must occur somewhere in the reported ones.
struct WindowShot {
    const char* scenario;
    const char* reference;
    const char* title;
    std::vector<std::string> texts;
    // GoogleTest finds this by argument-dependent lookup and prints the scenario in messages,
    // where it would otherwise dump the bytes of the struct.
    friend void PrintTo(const WindowShot& s, std::ostream* os) { *os << s.scenario; }
};

class WindowScreenshot : public ::testing::TestWithParam<WindowShot> {};

// The report is checked before the image, so a wrong title or a missing text fails with its own
// message and not as a mere difference in pixels.
TEST_P(WindowScreenshot, OpensFromTheMenuAndMatchesTheReference) {
    const WindowShot& c = GetParam();
    const fs::path reference = fs::path(KIV_FIXTURES_DIR) / "screenshots" / c.reference;
    fs::path dir = fs::temp_directory_path() /
                   ("kiv-window-shot-" + std::string(c.scenario) + "-" + std::to_string(getpid()));
    // A process id can come round again, so leftovers of an earlier run are cleared before the
    // program writes here.
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto shot = kiv::testing::run_offscreen(WINDOWS_SHOT, dir, {c.scenario});
    ASSERT_EQ(shot.status, 0) << shot.report.dump(2);
    const auto& rep = shot.report;
    ASSERT_EQ(rep["capture"], "ok");
    EXPECT_EQ(rep["title"], c.title);
    // The whole list is searched as one JSON string, so a text may be just part of a longer one.
    auto texts = rep["texts"].dump();
    for (const auto& s : c.texts)
        EXPECT_NE(texts.find(s), std::string::npos) << s << " in " << texts;
    if (std::string(c.scenario) == "licenses") {
        // Only the licences scenario puts a clipboard entry in its report.
        const std::string copied = rep["clipboard"];
        EXPECT_TRUE(copied.starts_with("lucide-static\n\n")) << copied;
        EXPECT_NE(copied.find("Version 1.94.0\n"), std::string::npos) << copied;
        EXPECT_TRUE(copied.ends_with("\n\n"));
    }
    // A false result means that the reference was written and not compared, so the test counts as
    // skipped instead of passed.
    if (!kiv::testing::expect_reference(shot.png, rep, reference.string(), dir))
        GTEST_SKIP() << "wrote " << reference;
}

// The last argument names each case after its scenario. GoogleTest accepts only letters, digits
// and underscores there, so scenarios must keep to these.
INSTANTIATE_TEST_SUITE_P(Windows, WindowScreenshot,
                         ::testing::Values(WindowShot{"about",
                                                      "about_window.png",
                                                      "About Kiv",
                                                      {"Version 0.12", "Kiv is up to date.",
                                                       "Check for updates", "kiv.example.org"}},
                                           WindowShot{"licenses",
                                                      "licenses_window.png",
                                                      "Licenses & Attribution",
                                                      {"1 projects", "Copied", "ISC",
                                                       "Third-party projects"}}),
                         [](const auto& info) { return std::string(info.param.scenario); });

} // namespace
