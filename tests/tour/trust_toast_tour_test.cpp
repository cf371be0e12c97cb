// The trust prompt's and the toasts' tour: the prompt for a repository above the opened folder,
// in a normal and a narrow window; an error toast and a plain one, and both in a narrow window.
#include "list_tour.h"

#include "support/git_repo.h"

namespace kiv {
namespace {

using kiv::test::commit_all;
using kiv::test::init_repo;
using kiv::test::write_file;
using testing::ListTour;
using testing::NARROW;

class TrustToastTour : public ListTour {};

TEST_P(TrustToastTour, the_trust_prompt_is_laid_out_whole) {
    auto repo = init_repo(work() / "repo", {"-b", "main"});
    write_file(repo / "sub" / "a.txt", "a\n");
    commit_all(repo, "first");
    tour({"repo/sub"}, "wait:1500; keys:ctrl-shift-b; wait:500; " + at("prompt") + NARROW +
                           at("narrow") + "keys:escape; quit");
}

TEST_P(TrustToastTour, toasts_are_laid_out_whole) {
    write_file(work() / "plain" / "a.txt", "a\n");
    // An error toast (no repository), then a plain one beside it (a theme picked).
    tour({"plain"}, "wait:1000; keys:ctrl-shift-b; wait:300; " + at("error") +
                        "keys:ctrl-k ctrl-t; wait:200; type:" +
                        (theme() == "one-dark" ? "One Dark" : "One Light") +
                        "; keys:enter; wait:400; " + at("two") + NARROW + at("narrow") + "quit");
}

KIV_LIST_TOUR_THEMES(TrustToastTour);

} // namespace
} // namespace kiv
