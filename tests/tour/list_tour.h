// What the tours of the lists and pickers share: a run in one of both themes, with the states'
// names prefixed by the theme so that both runs' pictures can be told apart.
#pragma once

#include "tour.h"

#include <string>
#include <vector>

namespace kiv::testing {

// The narrow window every modal and list is looked at in.
inline constexpr const char* NARROW = "resize:480x500; ";

class ListTour : public Tour, public ::testing::WithParamInterface<const char*> {
protected:
    std::string theme() const { return GetParam(); }
    std::filesystem::path work() const { return scratch / "work"; }

    // Writes a fixture file, making its folders.
    static void put(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        write_text(path, text);
    }

    // `state` under the theme's name.
    std::string at(const std::string& name, int settle_ms = 250) {
        return state(theme() + "-" + name, settle_ms);
    }

    // Runs kiv on `args` in the theme through `script` (which ends in "quit"), then checks every
    // recorded state. Unless `settle` is false, the window has a moment to open first.
    void tour(const std::vector<std::string>& args, const std::string& script, bool settle = true) {
        use_theme(theme());
        auto outcome = run(args, (settle ? "activate; wait:300; " : "activate; ") + script);
        ASSERT_FALSE(outcome.timed_out) << outcome.err;
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        expect_every_state_sane();
    }
};

#define KIV_LIST_TOUR_THEMES(Suite)                                                                \
    INSTANTIATE_TEST_SUITE_P(Themes, Suite, ::testing::Values("one-dark", "one-light"))

} // namespace kiv::testing
