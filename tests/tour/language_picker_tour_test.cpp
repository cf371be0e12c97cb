// The language picker's tour, opened from the status bar's language: every language with the
// current one marked, filtered, no match, and a narrow window.
#include "list_tour.h"

namespace kiv {
namespace {

using testing::ListTour;
using testing::NARROW;

class LanguagePickerTour : public ListTour {};

TEST_P(LanguagePickerTour, every_state_is_laid_out_whole) {
    put(work() / "proj" / "tool.py", "def main():\n    return 1\n");
    tour({"proj", "proj/tool.py"}, "wait:500; click:Python; " + at("open") + "type:ru; " +
                                       at("filtered") + "type:zzqx; " + at("no-match") +
                                       "keys:ctrl-a backspace; " + NARROW + at("narrow") +
                                       "keys:escape; quit");
}

KIV_LIST_TOUR_THEMES(LanguagePickerTour);

} // namespace
} // namespace kiv
