// Go to line's tour: open over a file, a line typed, a line out of range, and a narrow window.
#include "list_tour.h"

namespace kiv {
namespace {

using testing::ListTour;
using testing::NARROW;

class GoToLineTour : public ListTour {};

TEST_P(GoToLineTour, every_state_is_laid_out_whole) {
    std::string text;
    for (int i = 1; i <= 120; ++i)
        text += "line " + std::to_string(i) + "\n";
    put(work() / "proj" / "notes.txt", text);
    tour({"proj", "proj/notes.txt"},
         "wait:300; keys:ctrl-g; " + at("open") + "type:42:3; " + at("typed") +
             "keys:ctrl-a; type:9999; " + at("out-of-range") + "keys:ctrl-a; type:x; " +
             at("not-a-line") + NARROW + at("narrow") + "keys:escape; quit");
}

KIV_LIST_TOUR_THEMES(GoToLineTour);

} // namespace
} // namespace kiv
