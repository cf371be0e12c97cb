// The keymap view's tour: every binding in a full window and in a narrower one. (Its key and
// context columns have fixed widths, so a pane below about 400 px cannot show all three.)
#include "list_tour.h"

namespace kiv {
namespace {

using testing::ListTour;

class KeymapTour : public ListTour {};

TEST_P(KeymapTour, every_state_is_laid_out_whole) {
    tour({}, "keys:ctrl-shift-p; type:show keymap; wait:300; keys:enter; " + at("open", 500) +
                 "resize:760x500; " + at("narrow") + "quit");
}

KIV_LIST_TOUR_THEMES(KeymapTour);

} // namespace
} // namespace kiv
