// The trace view's tour: opened empty, with references found and missing, the first one opened
// beside it, in a narrow window; in both themes.
#include "tour.h"

#include "support/git_repo.h"

namespace kiv {
namespace {

using testing::Tour;

class TraceTour : public Tour, public ::testing::WithParamInterface<const char*> {};

TEST_P(TraceTour, every_state_is_laid_out_whole) {
    const std::string theme = GetParam();
    use_theme(theme);
    const auto project = scratch / "work" / "proj";
    test::write_file(project / "src" / "main.c", "int a;\nint b;\nint c;\n");
    test::write_file(project / "src" / "util.c", "int u;\n");
    const std::string script =
        "activate; wait:1000; keys:ctrl-shift-j; " + state(theme + "-empty", 500) +
        "type:src/main.c:2:5 src/util.c:1 src/gone.c:9 lib/missing/deeply/nested/file.rs:120; " +
        "until:items=[\"Locations\"]; " + state(theme + "-found-and-missing", 800) +
        "keys:cmd-enter; until:panes=2; " + state(theme + "-opened-beside", 500) +
        "keys:ctrl-alt-3; " + state(theme + "-narrow", 600) + "quit";
    auto outcome = run({"proj"}, script);
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    expect_every_state_sane();
}

INSTANTIATE_TEST_SUITE_P(Themes, TraceTour, ::testing::Values("one-dark", "one-light"));

} // namespace
} // namespace kiv
