// The command palette, go to line and the theme picker driven in the real program offscreen:
// the caret read back from the debug dump, the theme from config.toml on disk.
#include "autotest_fixture.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::Autotest;
using testing::read_text;
using testing::write_text;

TEST_F(Autotest, the_palette_runs_go_to_line_which_moves_the_caret) {
    auto project = scratch / "work" / "proj";
    fs::create_directories(project);
    std::string text;
    for (int i = 1; i <= 20; ++i)
        text += (i == 7 ? "  seven" : "line " + std::to_string(i)) + "\n";
    write_text(project / "notes.txt", text);
    auto out = scratch / "dump.json";
    // The first enter runs the command found by its name; the 7 typed next goes to the prompt that
    // command opens, and the second enter accepts it.
    auto outcome = run({"proj", "proj/notes.txt"},
                       "activate; wait:300; keys:ctrl-shift-p; wait:100; type:GoToLine; wait:100; "
                       "keys:enter; wait:200; type:7; wait:100; keys:enter; wait:200; dump:" +
                           out.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto d = dump(out);
    EXPECT_TRUE(d["modal_query"].is_null()) << d.dump();
    ASSERT_TRUE(d["editor"].is_object()) << d.dump();
    // The end of line 7's indentation.
    const std::size_t offset = text.find("  seven") + 2;
    // Anchor and head are both 44: a bare caret with nothing selected.
    EXPECT_EQ(d["editor"]["selections"],
              nlohmann::json::array({{{"anchor", offset}, {"head", offset}}}))
        << d.dump();
    EXPECT_EQ(d["editor"]["focused"], true);
    EXPECT_EQ(d["editor"]["dirty"], false);
}

TEST_F(Autotest, a_theme_picked_is_in_force_and_recorded_in_the_config_file) {
    auto config = scratch / "config" / "config.toml";
    // CR LF ends, a comment line, a trailing comment and a second setting surround the value, so a
    // rewrite that touched more than the theme would show.
    write_text(config, "# mine\r\ntheme = \"one-dark\"  # kept\r\nfont-size = 15\r\n");
    auto out = scratch / "dump.json";
    auto outcome = run({}, "activate; wait:300; keys:ctrl-k ctrl-t; wait:200; type:One Light; "
                           "wait:100; keys:enter; wait:1000; dump:" +
                               out.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // The comparison is byte for byte: "one-dark" becomes "one-light" and the rest stays. The file
    // holds the theme's identifier, while the dump below gives its display name.
    EXPECT_EQ(read_text(config), "# mine\r\ntheme = \"one-light\"  # kept\r\nfont-size = 15\r\n");
    auto d = dump(out);
    EXPECT_EQ(d["theme"], "One Light") << d.dump();
    EXPECT_TRUE(d["modal_query"].is_null()) << d.dump();
    bool toasted = false;
    // Other toasts may be up as well, so the expected one is looked for at any position.
    for (const auto& t : d["toasts"])
        toasted = toasted || t == "Theme: One Light";
    EXPECT_TRUE(toasted) << d.dump();
}

TEST_F(Autotest, a_file_tree_command_from_the_palette_runs_in_the_focused_tree) {
    auto project = scratch / "work" / "proj";
    fs::create_directories(project / "src");
    write_text(project / "src" / "a.txt", "a\n");
    write_text(project / "top.txt", "top\n");
    auto expanded = scratch / "expanded.json";
    auto out = scratch / "dump.json";
    // Down and right select and expand the src folder before the first dump. The until step waits
    // for the palette itself rather than for a fixed time, so the name is not typed into the tree.
    auto outcome = run({"proj"}, "activate; wait:500; keys:alt-0; wait:100; keys:down right; "
                                 "wait:300; dump:" +
                                     expanded.string() +
                                     "; keys:ctrl-shift-p; until:modal_query; type:Files: "
                                     "Collapse All; wait:100; keys:enter; wait:300; dump:" +
                                     out.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto open = dump(expanded);
    // Three rows: src, its a.txt and top.txt. Collapsing hides a.txt, which leaves two.
    ASSERT_EQ(open["file_tree"]["rows"].size(), 3u) << open.dump();
    EXPECT_EQ(open["file_tree"]["rows"][0]["expanded"], true) << open.dump();
    auto d = dump(out);
    EXPECT_TRUE(d["modal_query"].is_null()) << d.dump();
    ASSERT_EQ(d["file_tree"]["rows"].size(), 2u) << d.dump();
    EXPECT_EQ(d["file_tree"]["rows"][0]["expanded"], false) << d.dump();
    // The innermost key context is the tree again, so closing the palette gave the focus back to
    // where it was before.
    EXPECT_EQ(d["key_contexts"].back(), "FileTree") << d.dump();
}

} // namespace
} // namespace kiv
