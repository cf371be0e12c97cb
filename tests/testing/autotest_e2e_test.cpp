// Drives the real kiv executable offscreen with a KIV_AUTOTEST script and reads what it left
// behind: the workspace debug dump and the files on disk.
#include "autotest_fixture.h"

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::Autotest;
using testing::Outcome;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

TEST_F(Autotest, a_window_without_a_folder_is_resized_dumped_and_quit) {
    auto out = scratch / "dump.json";
    // Both bad steps, the keystroke and frob, stand before the dump. The dump being there and the
    // zero exit status show that a bad step is reported on stderr and skipped while the script
    // goes on to its end.
    auto outcome = run({}, "activate; resize:900x600; type:hi; wait:50; keys:bad!key; frob; dump:" +
                               out.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto d = dump(out);
    EXPECT_EQ(d["panes"], 1);
    EXPECT_EQ(d["items"], nlohmann::json::array());
    EXPECT_TRUE(d["theme"].is_string());
    EXPECT_NE(outcome.err.find("autotest: bad keystroke bad!key"), std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("autotest: unknown step frob"), std::string::npos) << outcome.err;
}

// The arguments are relative paths, which resolve because run() starts kiv in scratch/work. The
// project has to exist on disk before the launch.
TEST_F(Autotest, a_folder_and_a_file_in_it_open_as_project_and_tab_and_typing_is_saved) {
    auto project = scratch / "work" / "proj";
    fs::create_directories(project);
    write_text(project / "notes.txt", "one\n");
    auto out = scratch / "dump.json";
    // The script dumps twice under two names, so the state before the typing is not overwritten by
    // the one after the save. The waits give the open and the save time to finish before the dump
    // that follows.
    auto outcome = run({"proj", "proj/notes.txt"}, "activate; wait:200; dump:" + out.string() +
                                                       "; type:hey; keys:cmd-s; wait:300; dump:" +
                                                       out.string() + ".after; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto before = dump(out);
    EXPECT_EQ(before["toasts"], nlohmann::json::array()) << before.dump();
    EXPECT_EQ(before["items"], nlohmann::json::array({"notes.txt"}));
    EXPECT_EQ(before["active"], "notes.txt");
    auto after = dump(fs::path(out.string() + ".after"));
    EXPECT_EQ(after["editor"]["dirty"], false);
    // The caret starts at the top of the file, so typing hey in front of one gives heyone. Reading
    // the file itself proves that the save reached the disk.
    EXPECT_EQ(read_text(project / "notes.txt"), "heyone\n");
}

TEST_F(Autotest, unsaved_typing_survives_a_hot_exit_into_the_next_launch) {
    auto project = scratch / "work" / "proj";
    fs::create_directories(project);
    write_text(project / "notes.txt", "one\n");
    // The setting has to be on disk before the first launch. The later launches share it, along
    // with the saved session, because they run in the same scratch environment.
    write_text(scratch / "config" / "config.toml", "hot-exit = true\n");
    // Ends with cmd-q while the tab is still unsaved. An exit held up by a question would run into
    // the time limit and fail the next check.
    auto first = run({"proj", "proj/notes.txt"}, "activate; wait:200; type:hey; keys:cmd-q");
    ASSERT_FALSE(first.timed_out) << first.err;
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(read_text(project / "notes.txt"), "one\n");

    // Launched on the folder alone, or naming the file again: one tab with the typed text.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"proj"}, {"proj", "proj/notes.txt"}}) {
        auto out = scratch / "dump.json";
        // Both passes quit with cmd-q again, so the second one restores a draft that has already
        // been through one restore and one more exit. Naming the file must bring back that same
        // tab instead of adding a second or reloading the disk text.
        auto next = run(args, "activate; wait:300; dump:" + out.string() + "; keys:cmd-q");
        ASSERT_FALSE(next.timed_out) << next.err;
        EXPECT_EQ(next.status, 0) << next.err;
        auto d = dump(out);
        EXPECT_EQ(d["items"], nlohmann::json::array({"notes.txt"})) << d.dump();
        EXPECT_EQ(d["editor"]["text"], "heyone\n") << d.dump();
        EXPECT_EQ(d["editor"]["dirty"], true) << d.dump();
        EXPECT_EQ(read_text(project / "notes.txt"), "one\n");
    }
}

TEST_F(Autotest, closing_the_last_window_ends_the_process) {
    // The script has no quit step, so the process has to end because its last window closed. If it
    // stayed up, run() would kill it at the time limit and timed_out would be set.
    auto outcome = run({}, "activate; keys:cmd-shift-w");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
}

TEST_F(Autotest, a_broken_config_shows_the_error_and_a_fix_reloads) {
    auto ready = scratch / "ready.json";
    auto broken_dump = scratch / "broken.json";
    auto fixed_dump = scratch / "fixed.json";
    auto config = scratch / "config" / "config.toml";
    // The two sides run on one clock that starts when ready.json appears. The file is broken at
    // about 0 s and mended at about 4.5 s, while the script dumps at about 3 s and 6 s. That
    // leaves about 3 s to notice the break and 1.5 s to notice the repair.
    auto outcome = run({},
                       "dump:" + ready.string() + "; wait:3000; dump:" + broken_dump.string() +
                           "; wait:3000; dump:" + fixed_dump.string() + "; quit",
                       [&] {
                           // Once the window is up: break the file, then mend it after the
                           // second dump.
                           for (int i = 0; i < 400 && !fs::exists(ready); ++i)
                               std::this_thread::sleep_for(std::chrono::milliseconds(50));
                           write_text(config, "theme = 5\n");
                           // This sleep has to end between the second and third dumps, so changing
                           // it or either wait in the script means checking the other two.
                           std::this_thread::sleep_for(std::chrono::milliseconds(4500));
                           write_text(config, "theme = \"one-light\"\n");
                       });
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto broken = dump(broken_dump);
    // Asserted rather than expected because the next line indexes the first toast.
    ASSERT_EQ(broken["toasts"].size(), 1u) << broken.dump();
    EXPECT_TRUE(broken["toasts"][0].get<std::string>().starts_with("Config error: "));
    auto fixed = dump(fixed_dump);
    EXPECT_EQ(fixed["theme"], "One Light") << fixed.dump();
}

TEST_F(Autotest, the_quit_action_ends_the_process_with_several_windows_open) {
    // cmd-shift-n opens a second window here, where no file tree has the focus. One cmd-q must
    // then end the process with both still open.
    auto outcome = run({}, "activate; keys:cmd-shift-n; wait:100; keys:cmd-q");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
}

TEST_F(Autotest, the_file_tree_reveals_the_open_file_and_enter_opens_the_next_one) {
    auto project = scratch / "work" / "proj";
    fs::create_directories(project / "a" / "b");
    write_text(project / "a" / "b" / "deep.txt", "deep\n");
    write_text(project / "top.txt", "top\n");
    auto revealed = scratch / "revealed.json", opened = scratch / "opened.json";
    // The rows in order are a, b, deep.txt and top.txt, so the revealed file is row 2. One down
    // moves to row 3 and enter opens top.txt, which is why the second dump expects it as the
    // active tab.
    auto outcome = run({"proj", "proj/a/b/deep.txt"},
                       "activate; wait:300; keys:cmd-shift-e; wait:300; dump:" + revealed.string() +
                           "; keys:down enter; wait:400; dump:" + opened.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto before = dump(revealed);
    const auto& tree = before["file_tree"];
    ASSERT_TRUE(tree["selected"].is_number()) << before.dump(2);
    EXPECT_EQ(tree["rows"][tree["selected"].get<std::size_t>()]["path"], "a/b/deep.txt");
    EXPECT_EQ(tree["rows"].size(), 4u) << tree.dump(2); // a, b, deep.txt, top.txt
    auto after = dump(opened);
    EXPECT_EQ(after["items"], nlohmann::json::array({"deep.txt", "top.txt"})) << after.dump(2);
    EXPECT_EQ(after["active"], "top.txt");
    // The editor reports a resolved path, so the project folder is made canonical too. A symlink
    // in the temporary path would otherwise make the same file compare unequal.
    EXPECT_EQ(after["editor"]["path"], (fs::canonical(project) / "top.txt").string());
}

TEST_F(Autotest, a_file_made_and_renamed_from_the_tree_follows_in_its_tab_and_on_disk) {
    auto project = scratch / "work" / "proj";
    fs::create_directories(project);
    write_text(project / "top.txt", "top\n");
    auto made = scratch / "made.json", renamed = scratch / "renamed.json";
    // New file from the tree opens it in a tab; back in the tree its row is selected, F2 renames
    // it (the pre-filled name is selected, so typing replaces it).
    auto outcome = run({"proj"}, "activate; wait:300; keys:alt-0; keys:cmd-n; wait:100; "
                                 "type:made.txt; keys:enter; wait:400; dump:" +
                                     made.string() +
                                     "; keys:alt-0; keys:f2; wait:100; type:done.rs; keys:enter; "
                                     "wait:400; dump:" +
                                     renamed.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto first = dump(made);
    EXPECT_EQ(first["items"], nlohmann::json::array({"made.txt"})) << first.dump(2);
    const auto& tree = first["file_tree"];
    ASSERT_TRUE(tree["selected"].is_number()) << first.dump(2);
    EXPECT_EQ(tree["rows"][tree["selected"].get<std::size_t>()]["path"], "made.txt");

    auto second = dump(renamed);
    EXPECT_EQ(second["toasts"], nlohmann::json::array()) << second.dump(2);
    // Still one tab: the rename gives the open tab its new name and path instead of closing it or
    // opening another.
    EXPECT_EQ(second["items"], nlohmann::json::array({"done.rs"})) << second.dump(2);
    EXPECT_EQ(second["editor"]["path"], (fs::canonical(project) / "done.rs").string());
    const auto& after = second["file_tree"];
    ASSERT_TRUE(after["selected"].is_number()) << second.dump(2);
    EXPECT_EQ(after["rows"][after["selected"].get<std::size_t>()]["path"], "done.rs");
    // Both names are checked on disk, since a copy would leave made.txt behind and a rename of the
    // tab alone would create no done.rs.
    EXPECT_TRUE(fs::is_regular_file(project / "done.rs"));
    EXPECT_FALSE(fs::exists(project / "made.txt"));
}

TEST_F(Autotest, a_file_trashed_from_the_tree_stays_open_as_a_draft_and_a_folder_is_made) {
    auto project = scratch / "work" / "proj";
    fs::create_directories(project);
    write_text(project / "notes.txt", "kept text\n");
    // The draft left by the Trash is unsaved work: the session keeps it rather than asking.
    write_text(scratch / "config" / "config.toml", "hot-exit = true\n");
    auto trashed = scratch / "trashed.json", folder = scratch / "folder.json";
    // The Trash prompt starts on "Cancel"; "down" picks "Move to Trash".
    auto outcome = run({"proj", "proj/notes.txt"},
                       "activate; wait:300; keys:cmd-shift-e; keys:delete; wait:100; "
                       "keys:down enter; wait:400; dump:" +
                           trashed.string() +
                           "; keys:cmd-shift-n; wait:100; type:box; keys:enter; wait:400; dump:" +
                           folder.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto first = dump(trashed);
    EXPECT_EQ(first["toasts"], nlohmann::json::array()) << first.dump(2);
    // The tab outlives its file. Its label is marked, and it turns dirty although nobody typed,
    // because the text is no longer in the project.
    EXPECT_EQ(first["items"], nlohmann::json::array({"notes.txt (trashed)"})) << first.dump(2);
    EXPECT_EQ(first["editor"]["text"], "kept text\n");
    EXPECT_EQ(first["editor"]["dirty"], true);
    EXPECT_FALSE(fs::exists(project / "notes.txt"));
    // The file lands in the Trash under the scratch home, so the run leaves the user's own Trash
    // alone, and its content is unchanged.
    EXPECT_EQ(read_text(scratch / "home/.local/share/Trash/files/notes.txt"), "kept text\n");

    auto second = dump(folder);
    // With the tree focused, cmd-shift-n makes a folder instead of a window. The new folder is
    // then the selected row, just as a new file is.
    EXPECT_TRUE(fs::is_directory(project / "box"));
    const auto& tree = second["file_tree"];
    ASSERT_TRUE(tree["selected"].is_number()) << second.dump(2);
    EXPECT_EQ(tree["rows"][tree["selected"].get<std::size_t>()]["path"], "box");
}

} // namespace
} // namespace kiv
