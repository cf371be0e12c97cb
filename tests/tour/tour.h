// A view's tour: the real program offscreen, driven through the view's states by autotest steps.
// Each state leaves its picture and its layout check in a folder named after the test, so that a
// person can look at every state and no state can hide a squeezed or spilled element.
#pragma once

#include "testing/autotest_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::testing {

class Tour : public Autotest {
protected:
    // Where the pictures go: $KIV_TOUR_DIR/<suite>/<test> when that is set, else the build's
    // tour folder. Kept after the test so they can be looked at.
    std::filesystem::path pictures() const {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const char* base = std::getenv("KIV_TOUR_DIR");
        return std::filesystem::path(base && *base ? base : KIV_BINARY_DIR "/tour") /
               info->test_suite_name() / info->name();
    }

    // Steps that record the window as state `name` (a file-name word, unique in the test):
    // NAME.png and its layout check NAME.layout.json. The pause lets the frame settle.
    std::string state(const std::string& name, int settle_ms = 250) {
        std::filesystem::create_directories(pictures());
        states_.push_back(name);
        const auto at = pictures() / name;
        return "wait:" + std::to_string(settle_ms) + "; shot:" + at.string() +
               ".png; layout:" + at.string() + ".layout.json; ";
    }

    // The theme (a config.toml theme key, "one-dark" or "one-light") the next run starts in.
    void use_theme(std::string_view theme) {
        write_text(scratch / "config" / "config.toml", "theme = \"" + std::string(theme) + "\"\n");
    }

    // Every state recorded so far has its picture, and its layout check lists no fault.
    void expect_every_state_sane() {
        for (const auto& name : states_) {
            const auto at = pictures() / name;
            EXPECT_TRUE(std::filesystem::exists(at.string() + ".png")) << "no picture of " << name;
            const auto text = read_text(at.string() + ".layout.json");
            if (text.empty()) {
                ADD_FAILURE() << "no layout check of " << name;
                continue;
            }
            const auto check = nlohmann::json::parse(text);
            for (const auto& p : check["problems"])
                ADD_FAILURE() << name << ": " << p["text"].get<std::string>();
        }
    }

    std::vector<std::string> states_;
};

} // namespace kiv::testing
