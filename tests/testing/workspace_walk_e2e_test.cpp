// The workspace walked as a user does, through the real executable offscreen: saved state after
// undo, splits and focus, File > Open on folders, configuration errors, tabs that overflow.
#include "autotest_fixture.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::Autotest;
using testing::read_text;
using testing::write_text;

TEST_F(Autotest, undoing_back_to_the_saved_text_leaves_the_tab_clean) {
    auto project = scratch / "work" / "proj";
    fs::create_directories(project);
    write_text(project / "notes.txt", "one\n");
    auto out = scratch / "dump.json";
    auto outcome =
        run({"proj", "proj/notes.txt"}, "activate; wait:200; type:x; dump:" + out.string() +
                                            ".typed; keys:ctrl-z; dump:" + out.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(dump(fs::path(out.string() + ".typed"))["editor"]["dirty"], true);
    auto d = dump(out);
    EXPECT_EQ(d["editor"]["text"], "one\n") << d.dump();
    EXPECT_EQ(d["editor"]["dirty"], false) << d.dump();
}

// Split Right moves the keyboard with the new active pane: what is typed next never lands in the
// file of the pane left behind, and a click back in that pane makes it active again.
TEST_F(Autotest, a_split_takes_the_keyboard_to_the_new_active_pane) {
    auto project = scratch / "work" / "proj";
    fs::create_directories(project);
    write_text(project / "notes.txt", "one\n");
    auto out = scratch / "dump.json";
    auto shot = scratch / "split.png";
    auto outcome = run({"proj", "proj/notes.txt"},
                       "activate; resize:1000x600; wait:200; keys:ctrl-\\; wait:100; type:zz; "
                       "wait:100; shot:" +
                           shot.string() + "; dump:" + out.string() +
                           ".split; click:one; wait:100; dump:" + out.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto split = dump(fs::path(out.string() + ".split"));
    EXPECT_EQ(split["panes"], 2) << split.dump();
    EXPECT_EQ(split["items"], nlohmann::json::array()) << split.dump();
    EXPECT_EQ(split["key_contexts"].back(), "Pane") << split.dump();
    auto back = dump(out);
    EXPECT_EQ(back["active"], "notes.txt") << back.dump();
    EXPECT_EQ(back["editor"]["text"], "one\n") << back.dump();
    EXPECT_EQ(back["editor"]["focused"], true) << back.dump();
    EXPECT_TRUE(fs::exists(shot));
}

// In a narrow pane the keys and context columns of the keymap view give way: every action name
// keeps a readable column instead of being clipped to nothing.
TEST_F(Autotest, the_keymap_view_keeps_its_action_column_in_a_narrow_pane) {
    fs::create_directories(scratch / "work");
    auto layout = scratch / "layout.json";
    auto shot = scratch / "keymap.png";
    auto outcome = run({}, "activate; resize:380x500; wait:100; keys:ctrl-shift-p; wait:100; "
                           "type:show keymap; wait:200; keys:enter; wait:300; layout:" +
                               layout.string() + "; shot:" + shot.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto checked = dump(layout);
    ASSERT_TRUE(checked["problems"].is_array()) << checked.dump();
    std::size_t clipped_actions = 0;
    for (const auto& p : checked["problems"])
        if (p["text"].dump().find("::") != std::string::npos)
            ++clipped_actions;
    EXPECT_EQ(clipped_actions, 0u) << checked.dump(1);
    EXPECT_TRUE(fs::exists(shot));
}

// A bad value written into config.toml from the editor: the theme and every other good setting
// stay, and the problem is reported once although both the save and the watcher reload.
TEST_F(Autotest, a_bad_config_value_keeps_the_good_settings_and_is_reported_once) {
    fs::create_directories(scratch / "work");
    const fs::path config = scratch / "config" / "config.toml";
    write_text(config, "theme = \"one-light\"\ntab-size = 4\n");
    write_text(scratch / "bad.txt", "soft-wrap = \"yes\"\n");
    auto out = scratch / "dump.json";
    auto outcome =
        run({config.string()}, "activate; wait:300; paste:" + (scratch / "bad.txt").string() +
                                   "; keys:ctrl-v; keys:ctrl-s; wait:1500; dump:" + out.string() +
                                   "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    ASSERT_NE(read_text(config).find("soft-wrap = \"yes\""), std::string::npos);
    auto d = dump(out);
    EXPECT_EQ(d["theme"], "One Light") << d.dump();
    std::size_t reports = 0;
    for (const auto& t : d["toasts"])
        if (t.get<std::string>().starts_with("Config error: "))
            ++reports;
    EXPECT_EQ(reports, 1u) << d["toasts"].dump();
}

// The preview beside a Markdown file follows the wheel scrolling of its source, not only the
// caret: the caret stays on the first line while the preview moves down with the text.
TEST_F(Autotest, the_side_preview_follows_the_wheel_scrolling_of_its_source) {
    auto project = scratch / "work" / "proj";
    fs::create_directories(project);
    std::string text = "# Top\n\n";
    for (int i = 0; i < 80; ++i)
        text += "source paragraph " + std::to_string(i) + "\n\n";
    write_text(project / "doc.md", text);
    write_text(scratch / "config" / "config.toml", "markdown-preview = \"split\"\n");
    auto out = scratch / "dump.json";
    auto shot = scratch / "preview.png";
    auto outcome =
        run({"proj", "proj/doc.md"},
            "activate; resize:1200x700; wait:800; dump:" + out.string() +
                ".before; wheel:0,-1500 source paragraph 2; wait:500; shot:" + shot.string() +
                "; dump:" + out.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto before = dump(fs::path(out.string() + ".before"));
    ASSERT_EQ(before["previews"].size(), 1u) << before.dump();
    EXPECT_EQ(before["previews"][0]["top_block"], 0) << before.dump();
    auto after = dump(out);
    ASSERT_EQ(after["previews"].size(), 1u) << after.dump();
    EXPECT_GT(after["previews"][0]["top_block"].get<int>(), 10) << after.dump();
}

} // namespace
} // namespace kiv
