// The file finder's tour: while a large folder is listed, every file, filtered, no match, a
// narrow window, and the message of a window without a folder.
#include "list_tour.h"

namespace kiv {
namespace {

using testing::ListTour;
using testing::NARROW;

class FinderTour : public ListTour {};

TEST_P(FinderTour, every_state_is_laid_out_whole) {
    // Enough files that listing them takes a moment; the first picture is taken at once.
    for (int d = 0; d < 40; ++d)
        for (int f = 0; f < 250; ++f)
            put(work() / "proj" / ("dir" + std::to_string(d)) /
                    ("file_" + std::to_string(f) + ".txt"),
                "x\n");
    put(work() / "proj" / "src" / "main.cpp", "int main() {}\n");
    put(work() / "proj" / "src" / "a_rather_long_folder_name" / "and_a_long_file_name.h", "\n");
    tour({"proj"}, "wait:1500; keys:ctrl-p; " + at("all") + "type:main; " + at("filtered") +
                       "keys:ctrl-a; type:long_file; " + at("long-path") + "type:zzqx; " +
                       at("no-match") + NARROW + at("narrow") + "keys:escape; quit");
}

// Opened at once in a large folder, the finder says it is still listing the files.
TEST_P(FinderTour, opened_while_the_folder_is_listed) {
    for (int d = 0; d < 100; ++d)
        for (int f = 0; f < 300; ++f)
            put(work() / "big" / ("dir" + std::to_string(d)) / ("f" + std::to_string(f)), "");
    tour({"big"},
         "keys:ctrl-p; " + at("listing", 0) + "until:modal_query; wait:3000; " + at("listed") +
             "quit",
         false);
}

// Without a folder there is nothing to list: a toast says so.
TEST_P(FinderTour, a_window_without_a_folder_says_why) {
    tour({}, "keys:ctrl-p; " + at("no-folder") + "quit");
}

KIV_LIST_TOUR_THEMES(FinderTour);

} // namespace
} // namespace kiv
