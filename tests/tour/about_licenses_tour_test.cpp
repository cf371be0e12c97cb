// The About and the Licenses windows' tour: each window of its own, the licences listed,
// filtered, with no match, and narrowed.
#include "list_tour.h"

namespace kiv {
namespace {

using testing::ListTour;

class AboutLicensesTour : public ListTour {};

TEST_P(AboutLicensesTour, every_state_is_laid_out_whole) {
    const std::string palette = "window:first; activate; keys:ctrl-shift-p; wait:100; type:";
    tour({}, palette + "app::About; wait:200; keys:enter; wait:300; window:newest; " +
                 at("about", 400) + "keys:escape; wait:200; " + palette +
                 "app::Licenses; wait:200; keys:enter; wait:500; window:newest; " +
                 at("licenses", 400) + "keys:ctrl-f; type:tree; " + at("filtered") + "type:zzqx; " +
                 at("no-match") + "keys:ctrl-a backspace; resize:520x480; " + at("narrow") +
                 "keys:escape; wait:200; window:first; quit");
}

KIV_LIST_TOUR_THEMES(AboutLicensesTour);

} // namespace
} // namespace kiv
