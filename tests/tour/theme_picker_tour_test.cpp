// The theme picker's tour: its Dark and Light sections, filtered to one section, no match, and a
// narrow window.
#include "list_tour.h"

namespace kiv {
namespace {

using testing::ListTour;
using testing::NARROW;

class ThemePickerTour : public ListTour {};

TEST_P(ThemePickerTour, every_state_is_laid_out_whole) {
    tour({}, "keys:ctrl-k ctrl-t; " + at("open") + "type:light; " + at("filtered") + "type:zzqx; " +
                 at("no-match") + "keys:ctrl-a backspace; " + NARROW + at("narrow") +
                 "keys:escape; quit");
}

KIV_LIST_TOUR_THEMES(ThemePickerTour);

} // namespace
} // namespace kiv
