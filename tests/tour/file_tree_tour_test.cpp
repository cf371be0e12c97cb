// The file tree's tour: a window without a folder, an empty folder, a folder opened out with long
// names, a name being typed for a new file, and both in a narrow window.
#include "list_tour.h"

namespace kiv {
namespace {

using testing::ListTour;
using testing::NARROW;

class FileTreeTour : public ListTour {};

TEST_P(FileTreeTour, every_state_is_laid_out_whole) {
    const auto proj = work() / "proj";
    put(proj / "README.md", "# readme\n");
    put(proj / "src" / "main.cpp", "int main() {}\n");
    put(proj / "src" / "a_file_with_a_name_long_enough_to_be_cut_in_the_sidebar.cpp", "\n");
    put(proj / "src" / "deep" / "deeper" / "deepest" / "leaf.txt", "\n");
    put(proj / "docs" / "guide.md", "\n");
    tour({"proj", "proj/src/deep/deeper/deepest/leaf.txt"},
         "wait:500; keys:ctrl-shift-e; " + at("revealed") + "keys:alt-0; keys:ctrl-n; " +
             at("naming") + NARROW + at("narrow-naming") + "keys:escape; " + at("narrow") + "quit");
}

TEST_P(FileTreeTour, an_empty_folder_and_no_folder) {
    std::filesystem::create_directories(work() / "empty");
    tour({"empty"}, "wait:500; keys:ctrl-shift-e; " + at("empty-folder") + "quit");
}

TEST_P(FileTreeTour, no_folder) {
    tour({}, at("no-folder") + "quit");
}

KIV_LIST_TOUR_THEMES(FileTreeTour);

} // namespace
} // namespace kiv
