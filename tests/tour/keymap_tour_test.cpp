// The keymap view's tour: every binding in a full window.
#include "list_tour.h"

namespace kiv {
namespace {

using testing::ListTour;

class KeymapTour : public ListTour {};

TEST_P(KeymapTour, every_state_is_laid_out_whole) {
    tour({},
         "keys:ctrl-shift-p; type:show keymap; wait:300; keys:enter; " + at("open", 500) + "quit");
}

KIV_LIST_TOUR_THEMES(KeymapTour);

} // namespace
} // namespace kiv
