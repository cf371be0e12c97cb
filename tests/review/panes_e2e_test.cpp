// Reviews in the real program offscreen, across the sides of the working tree's review.
#include "testing/autotest_fixture.h"

#include "support/git_repo.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::Autotest;

fs::path new_project(const fs::path& scratch) {
    fs::path project = scratch / "work" / "proj";
    fs::create_directories(project);
    test::init_repo(project);
    return project;
}

std::string numbered_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

// A hunk marked on "Unstaged" is the same change on "All changes": it counts there too, and
// unmarking it there unmarks it on "Unstaged" as well.
TEST_F(Autotest, a_hunk_reviewed_on_one_side_counts_on_the_others) {
    const fs::path project = new_project(scratch.path());
    const std::string text = numbered_lines(30);
    test::write_file(project / "notes.txt", text);
    test::commit_all(project, "first");
    std::string changed = text;
    changed.replace(changed.find("line 3\n"), 6, "LINE 3");
    changed.replace(changed.find("line 27\n"), 7, "LINE 27");
    test::write_file(project / "notes.txt", changed);

    const fs::path marked = scratch / "marked.json", all = scratch / "all.json",
                   unmarked = scratch / "unmarked.json", back = scratch / "back.json";
    auto outcome =
        run({"proj"}, "activate; wait:1500; keys:ctrl-alt-g; wait:2000; keys:]; "
                      "wait:100; keys:a; wait:300; dump:" +
                          marked.string() + "; click:All changes; wait:2000; dump:" + all.string() +
                          "; keys:a; wait:300; dump:" + unmarked.string() +
                          "; click:Unstaged; wait:2000; dump:" + back.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;

    auto review = [&](const fs::path& path) {
        auto d = dump(path);
        EXPECT_EQ(d["reviews"].size(), 1u) << d.dump();
        return d["reviews"].empty() ? nlohmann::json() : d["reviews"][0];
    };
    EXPECT_EQ(review(marked)["reviewed_hunks"], 1) << review(marked).dump();
    const auto on_all = review(all);
    EXPECT_EQ(on_all["title"], "Uncommitted changes") << on_all.dump();
    EXPECT_EQ(on_all["reviewed_hunks"], 1) << on_all.dump();
    EXPECT_EQ(on_all["active_hunk"], 1) << "the marked hunk is the active one: " << on_all.dump();
    EXPECT_EQ(review(unmarked)["reviewed_hunks"], 0) << review(unmarked).dump();
    const auto again = review(back);
    EXPECT_EQ(again["title"], "Changes") << again.dump();
    EXPECT_EQ(again["reviewed_hunks"], 0) << "unmarked on All changes: " << again.dump();
}

} // namespace
} // namespace kiv
