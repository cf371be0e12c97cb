// Reviews in the real program offscreen, across the sides of the working tree's review and in
// panes too narrow for two columns.
#include "testing/autotest_fixture.h"

#include "support/git_repo.h"

#include <algorithm>

namespace kiv {
namespace {

namespace fs = std::filesystem;

// The folder "proj" the program is started in, a repository with nothing committed yet.
fs::path new_project(const fs::path& scratch) {
    return test::init_repo(scratch / "work" / "proj");
}

std::string numbered_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

// The review of a repository whose notes.txt has two changed lines, as the program dumps it after
// `key` is pressed on the first hunk of "Unstaged", then on "All changes", after `key` is pressed
// there, and back on "Unstaged".
struct Sides {
    nlohmann::json marked, all, unmarked, back;
};

struct Autotest : testing::Autotest {
    Sides press_on_both_sides(std::string_view key) {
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
        const std::string press = "keys:" + std::string(key) + "; wait:300; ";
        auto outcome =
            run({"proj"}, "activate; wait:1500; keys:ctrl-alt-g; wait:2000; keys:]; "
                          "wait:100; " +
                              press + "dump:" + marked.string() +
                              "; click:All changes; wait:2000; dump:" + all.string() + "; " +
                              press + "dump:" + unmarked.string() +
                              "; click:Unstaged; wait:2000; dump:" + back.string() + "; quit");
        EXPECT_FALSE(outcome.timed_out) << outcome.err;
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        auto review = [&](const fs::path& path) {
            auto d = dump(path);
            EXPECT_EQ(d["reviews"].size(), 1u) << d.dump();
            return d["reviews"].empty() ? nlohmann::json() : d["reviews"][0];
        };
        return Sides{review(marked), review(all), review(unmarked), review(back)};
    }
};

// A hunk marked on "Unstaged" is the same change on "All changes": it counts there too, and
// unmarking it there unmarks it on "Unstaged" as well.
TEST_F(Autotest, a_hunk_reviewed_on_one_side_counts_on_the_others) {
    const Sides sides = press_on_both_sides("a");
    EXPECT_EQ(sides.marked["reviewed_hunks"], 1) << sides.marked.dump();
    EXPECT_EQ(sides.all["title"], "Uncommitted changes") << sides.all.dump();
    EXPECT_EQ(sides.all["reviewed_hunks"], 1) << sides.all.dump();
    EXPECT_EQ(sides.all["active_hunk"], 1)
        << "the marked hunk is the active one: " << sides.all.dump();
    EXPECT_EQ(sides.unmarked["reviewed_hunks"], 0) << sides.unmarked.dump();
    EXPECT_EQ(sides.back["title"], "Changes") << sides.back.dump();
    EXPECT_EQ(sides.back["reviewed_hunks"], 0) << "unmarked on All changes: " << sides.back.dump();
}

// A file marked reviewed on "Unstaged" is the same change on "All changes" when nothing of it is
// staged: it shows as reviewed there, and unmarking it there unmarks it on "Unstaged" too.
TEST_F(Autotest, a_file_reviewed_on_one_side_counts_on_the_others) {
    const Sides sides = press_on_both_sides("v");
    const auto files = nlohmann::json::array({"notes.txt"});
    EXPECT_EQ(sides.marked["reviewed_files"], files) << sides.marked.dump();
    EXPECT_EQ(sides.all["title"], "Uncommitted changes") << sides.all.dump();
    EXPECT_EQ(sides.all["reviewed_files"], files) << sides.all.dump();
    EXPECT_EQ(sides.all["reviewed_hunks"], 2) << sides.all.dump();
    EXPECT_EQ(sides.unmarked["reviewed_files"], nlohmann::json::array()) << sides.unmarked.dump();
    EXPECT_EQ(sides.back["title"], "Changes") << sides.back.dump();
    EXPECT_EQ(sides.back["reviewed_files"], nlohmann::json::array()) << sides.back.dump();
    EXPECT_EQ(sides.back["reviewed_hunks"], 0) << "unmarked on All changes: " << sides.back.dump();
}

// A line of code that a split column would wrap: one line in a unified column of a half-width
// pane. A click finds a text only as one drawn line.
const std::string LONG_LINE = "let total = orders.sum(price)";

TEST_F(Autotest, file_history_in_a_half_width_pane_shows_whole_lines) {
    const fs::path project = new_project(scratch.path());
    test::write_file(project / "notes.txt", "one\ntwo\n");
    test::commit_all(project, "first");
    test::write_file(project / "notes.txt", "one\n" + LONG_LINE + "\ntwo\n");
    test::commit_all(project, "second");
    const fs::path out = scratch / "dump.json";
    auto outcome = run({"proj", "proj/notes.txt"},
                       "activate; resize:1200x800; wait:1500; keys:ctrl-shift-h; wait:1500; "
                       "keys:ctrl-alt-2; wait:1500; shot:" +
                           (scratch / "history.png").string() + "; click:" + LONG_LINE +
                           "; wait:200; layout:" + (scratch / "layout.json").string() +
                           "; dump:" + out.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err.find("autotest: no text"), std::string::npos) << outcome.err;
    auto d = dump(out);
    EXPECT_EQ(d["panes"], 2) << d.dump();
    auto check = dump(scratch / "layout.json");
    EXPECT_TRUE(check["problems"].empty()) << check["problems"].dump(2);
}

// Rendered Markdown in a review of some 290 px: a changed paragraph's old and new text stand one
// above the other, each on whole lines, instead of two columns that break their words.
TEST_F(Autotest, rendered_markdown_in_a_narrow_review_stacks_a_changed_paragraph) {
    const fs::path project = new_project(scratch.path());
    test::write_file(project / "README.md", "# Title\n\nShort text, as it was.\n");
    test::commit_all(project, "first");
    test::write_file(project / "README.md", "# Title\n\nShort text, now changed.\n");
    const fs::path out = scratch / "dump.json";
    // Two columns beside the sidebar of an 820 px window (the sidebar hides the review's file
    // list): a review of about 290 px.
    auto outcome = run({"proj"}, "activate; resize:820x700; wait:1500; keys:ctrl-alt-g; "
                                 "wait:2000; click:All changes; wait:2000; keys:ctrl-alt-2; "
                                 "wait:1500; keys:f; wait:500; shot:" +
                                     (scratch / "markdown.png").string() +
                                     "; click:Short text, as it was.; click:Short text, now "
                                     "changed.; wait:200; dump:" +
                                     out.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err.find("autotest: no text"), std::string::npos) << outcome.err;
    auto d = dump(out);
    ASSERT_EQ(d["reviews"].size(), 1u) << d.dump();
    EXPECT_EQ(d["reviews"][0]["files"], nlohmann::json::array({"README.md"})) << d.dump();
}

// The narrowest pane a split makes: four columns of a window as narrow as it goes, without the
// sidebar.
const std::string NARROWEST =
    "resize:480x1000; wait:800; keys:ctrl-b; keys:ctrl-alt-4; wait:1500; ";

// A line far longer than the narrowest pane holds, whose words would wrap every few characters.
const std::string WIDE_LINE = "let total = orders.sum(price) + shipping.cost(region)";

// Code in the narrowest pane: each line is drawn whole on one row, and a Shift turn of the wheel
// over it, or Left and Right in the review, scroll the code sideways.
struct NarrowestPane : Autotest {
    // `open` shows the change of notes.txt, committed or left in the working tree.
    void check_code_scrolls_sideways(const std::vector<std::string>& args, bool committed,
                                     const std::string& open) {
        const fs::path project = new_project(scratch.path());
        test::write_file(project / "notes.txt", "one\ntwo\n");
        test::commit_all(project, "first");
        test::write_file(project / "notes.txt", "one\n" + WIDE_LINE + "\ntwo\n");
        if (committed)
            test::commit_all(project, "second");
        const fs::path layout = scratch / "layout.json", wheeled = scratch / "wheeled.json",
                       keyed = scratch / "keyed.json", again = scratch / "again.json";
        auto outcome =
            run(args,
                "activate; wait:1500; " + open + NARROWEST +
                    "shot:" + (scratch / "narrowest.png").string() + "; layout:" + layout.string() +
                    "; click:" + WIDE_LINE + "; wait:300; wheel:shift 0,-60 " + WIDE_LINE +
                    "; wait:300; shot:" + (scratch / "scrolled.png").string() +
                    "; dump:" + wheeled.string() + "; keys:left; wait:300; dump:" + keyed.string() +
                    "; keys:right right; wait:300; dump:" + again.string() + "; quit");
        ASSERT_FALSE(outcome.timed_out) << outcome.err;
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err.find("autotest: no text"), std::string::npos) << outcome.err;
        auto check = dump(layout);
        EXPECT_TRUE(check["problems"].empty()) << check["problems"].dump(2);
        EXPECT_NE(std::find(check["texts"].begin(), check["texts"].end(), WIDE_LINE),
                  check["texts"].end())
            << "the line is drawn whole: " << check["texts"].dump();
        // A review is listed among the reviews; a history's own review is in its view.
        auto review = [](const nlohmann::json& d) {
            return d["reviews"].empty() ? d["view"] : d["reviews"][0];
        };
        auto d = dump(wheeled), after = dump(keyed);
        EXPECT_EQ(d["panes"], 4) << d.dump();
        const auto moved = review(d)["scroll_x"], back = review(after)["scroll_x"];
        EXPECT_GT(moved, 0) << d.dump();
        EXPECT_LT(back, moved) << after.dump();
        EXPECT_GT(review(dump(again))["scroll_x"], moved) << "Right moves it further";
        // Left moved the code, not a history to its older commit.
        if (d["view"].is_object() && d["view"].contains("selected")) {
            EXPECT_EQ(after["view"]["selected"], d["view"]["selected"]) << after.dump();
        }
    }
};

TEST_F(NarrowestPane, a_review_draws_whole_code_lines_that_scroll_sideways) {
    check_code_scrolls_sideways({"proj"}, false, "keys:ctrl-alt-g; wait:2000; ");
}

TEST_F(NarrowestPane, a_file_history_draws_whole_code_lines_that_scroll_sideways) {
    check_code_scrolls_sideways({"proj", "proj/notes.txt"}, true, "keys:ctrl-shift-h; wait:1500; ");
}

} // namespace
} // namespace kiv
