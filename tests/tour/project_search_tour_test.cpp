// Project search's tour: empty, searching a large folder, results, no match, a pattern that is
// no regex, and a narrow window.
#include "list_tour.h"

namespace kiv {
namespace {

using testing::ListTour;
using testing::NARROW;

class ProjectSearchTour : public ListTour {};

TEST_P(ProjectSearchTour, every_state_is_laid_out_whole) {
    const auto proj = work() / "proj";
    // Enough text that a search is still running when its first picture is taken.
    std::string filler;
    for (int i = 0; i < 2000; ++i)
        filler += "filler line " + std::to_string(i) + " with nothing to find in it\n";
    for (int f = 0; f < 400; ++f)
        put(proj / "bulk" / ("part_" + std::to_string(f) + ".txt"), filler);
    put(proj / "src" / "main.cpp",
        "int main() {\n    return needle();\n}\n// needle again, in a comment that runs "
        "on for a good while so that the row has more to show than fits\n");
    put(proj / "src" / "needle.h", "int needle();\n");
    tour({"proj"}, "wait:500; keys:ctrl-shift-f; " + at("empty") + "type:needle; " +
                       at("searching", 0) + "wait:3000; " + at("results") + "type:zzqx; " +
                       "wait:3000; " + at("no-match") + "keys:ctrl-a; type:need(le; " +
                       "click:.*; wait:1000; " + at("regex-error") + "keys:ctrl-a; type:needle; " +
                       "wait:3000; " + NARROW + at("narrow") + "quit");
}

KIV_LIST_TOUR_THEMES(ProjectSearchTour);

} // namespace
} // namespace kiv
