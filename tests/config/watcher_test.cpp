/*
 * Follows a change on disk from the raw file event to what the user is told. DirectoryWatcher and
 * ConfigWatcher run against real temporary folders, while the functions that decide on a reload,
 * an error text or a toast are checked with plain inputs and results. Events arrive in their own
 * time, so a test acts on the disk and then polls, through saw, watches_become or a loop of its
 * own, until a ten-second deadline. Draining takes paths out of the queue, so the order of the
 * waits matters.
 */
#include "config/config_watcher.h"
#include "sys/watching.h"

#include "support/temp_env.h"

#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;
using kiv::sys::DirectoryWatcher;
using kiv::testing::write_text;
using namespace std::chrono_literals;

namespace {

// Drains `watcher` until `path` has been queued, collecting everything seen on the way.
// Gives up after a generous while, so a missed event fails instead of hanging.
bool saw(DirectoryWatcher& watcher, const fs::path& path, std::vector<fs::path>* seen = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // Paths drained along with the match leave the queue with it, so a later call cannot find
    // them; a caller that needs them passes `seen`.
    std::vector<fs::path> all;
    while (std::chrono::steady_clock::now() < deadline) {
        for (auto& p : watcher.drain())
            all.push_back(std::move(p));
        // Whole paths are compared, so the caller must spell the path just as the watcher reports
        // it.
        if (std::find(all.begin(), all.end(), path) != all.end()) {
            if (seen)
                *seen = all;
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Waits until the number of watched folders reaches `count`.
bool watches_become(const DirectoryWatcher& watcher, std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (watcher.watched_directories() == count)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

} // namespace

TEST(DirectoryWatcher, queues_changes_in_the_folder_and_in_existing_subfolders) {
    kiv::testing::TempDir temp;
    fs::create_directories(temp / "a/b");
    auto watcher = DirectoryWatcher::start(temp.path()).value();
    // The root, a and a/b take one watch each.
    EXPECT_EQ(watcher->watched_directories(), 3u);

    write_text(temp / "top.toml", "x");
    EXPECT_TRUE(saw(*watcher, temp / "top.toml"));
    write_text(temp / "a/b/deep.toml", "x");
    EXPECT_TRUE(saw(*watcher, temp / "a/b/deep.toml"));
    fs::remove(temp / "top.toml");
    EXPECT_TRUE(saw(*watcher, temp / "top.toml"));
}

TEST(DirectoryWatcher, follows_folders_as_they_appear_and_go) {
    kiv::testing::TempDir temp;
    auto watcher = DirectoryWatcher::start(temp.path()).value();

    fs::create_directory(temp / "new");
    ASSERT_TRUE(saw(*watcher, temp / "new"));
    // The root plus new. Without this wait the file below could be written before new has its
    // watch.
    ASSERT_TRUE(watches_become(*watcher, 2));
    write_text(temp / "new/file.toml", "x");
    EXPECT_TRUE(saw(*watcher, temp / "new/file.toml"));

    // A folder moved in with content: its files are reported and its folders watched.
    kiv::testing::TempDir outside;
    fs::create_directories(outside / "themes/nested");
    write_text(outside / "themes/dark.toml", "x");
    // dark.toml was written before the move and has no event of its own, so the watcher has to
    // look inside the folder that arrives.
    fs::rename(outside / "themes", temp / "themes");
    EXPECT_TRUE(saw(*watcher, temp / "themes/dark.toml"));
    // The root, new, themes and themes/nested make 4.
    ASSERT_TRUE(watches_become(*watcher, 4));
    write_text(temp / "themes/nested/n.toml", "x");
    EXPECT_TRUE(saw(*watcher, temp / "themes/nested/n.toml"));

    // Moved out or removed, their watches go.
    fs::rename(temp / "themes", outside / "back");
    // 4 less themes and themes/nested leaves 2; removing new then leaves just the root.
    ASSERT_TRUE(watches_become(*watcher, 2));
    fs::remove_all(temp / "new");
    EXPECT_TRUE(watches_become(*watcher, 1));
}

TEST(DirectoryWatcher, reports_a_start_that_fails) {
    kiv::testing::TempDir temp;
    auto missing = DirectoryWatcher::start(temp / "missing");
    // A failed start comes back as an error value, and its text has to contain the folder's name.
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().message().find("missing"), std::string::npos);

    write_text(temp / "file", "x");
    // A path that exists but is a plain file is refused too.
    EXPECT_FALSE(DirectoryWatcher::start(temp / "file").has_value());
}

TEST(DirectoryWatcher, stops_adding_watches_at_the_limit_and_keeps_working) {
    kiv::testing::TempDir temp;
    fs::create_directories(temp / "a");
    fs::create_directories(temp / "b");
    // Three folders compete for 2 watches. The root holds one, or c and still.toml could not be
    // reported later; a or b gets the other.
    auto watcher = DirectoryWatcher::start(temp.path(), {.watch_limit = 2}).value();
    EXPECT_EQ(watcher->watched_directories(), 2u);
    EXPECT_TRUE(watcher->watch_limit_reached());

    fs::create_directory(temp / "c");
    EXPECT_TRUE(saw(*watcher, temp / "c"));
    // c is reported through the root's watch but gets none itself, so the count stays at the
    // limit.
    EXPECT_EQ(watcher->watched_directories(), 2u);
    write_text(temp / "still.toml", "x");
    EXPECT_TRUE(saw(*watcher, temp / "still.toml"));
}

TEST(SettingsChange, only_toml_files_reload_and_theme_files_are_named) {
    struct Case {
        std::vector<fs::path> paths;
        std::optional<kiv::SettingsChange> expected;
    };
    using kiv::SettingsChange;
    // The flag is true when a .toml file sits directly in themes: themes/dark.toml gives true,
    // themes/nested/x.toml just a plain reload. In a mixed batch one theme file is enough. To
    // std::filesystem a file named .toml has no extension, so it does not count.
    Case cases[] = {
        {{}, std::nullopt},
        {{"/c/notes.txt", "/c/config.toml~", "/c/.toml", "/c/themes"}, std::nullopt},
        {{"/c/config.toml"}, SettingsChange{false}},
        {{"/c/sub/dir/other.toml"}, SettingsChange{false}},
        {{"/c/notes.md", "/c/themes/dark.toml"}, SettingsChange{true}},
        {{"/c/themes/nested/x.toml"}, SettingsChange{false}},
        {{"/c/config.toml", "/c/themes/a.toml"}, SettingsChange{true}},
        {{"/c/themes/readme.md"}, std::nullopt},
    };
    for (const Case& c : cases) {
        // front() on an empty list is undefined, so the first case prints an empty text instead.
        EXPECT_EQ(kiv::settings_change(c.paths), c.expected)
            << (c.paths.empty() ? "" : c.paths.front().string());
    }
}

TEST(ConfigWatcher, no_folder_means_no_watcher_and_a_change_is_seen) {
    kiv::testing::TempDir temp;
    // The outer result tells whether starting failed, the inner optional whether there was a
    // folder to watch. An absent folder is a success with nothing inside.
    auto none = kiv::ConfigWatcher::start(temp / "absent");
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());

    auto watcher = kiv::ConfigWatcher::start(temp.path()).value();
    ASSERT_TRUE(watcher.has_value());
    // Neither notes.txt nor the bare folder is a settings change, so the loop below has to end on
    // light.toml.
    write_text(temp / "notes.txt", "x");
    fs::create_directory(temp / "themes");
    write_text(temp / "themes/light.toml", "x");

    // Changes gather until drained; one drain carries the whole batch.
    std::optional<kiv::SettingsChange> change;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!change && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kiv::CONFIG_WATCH_PERIOD / 10);
        change = watcher->drain();
    }
    ASSERT_TRUE(change.has_value());
    EXPECT_TRUE(change->themes_changed);
}

TEST(SettingsReload, the_kept_error_prefers_the_load_error_over_key_binding_problems) {
    std::vector<std::string> problems{"unknown action `x::Y`: no such action", "bad keystroke"};
    EXPECT_EQ(kiv::reload_error("config.toml:1:2: bad", problems), "config.toml:1:2: bad");
    // Without a load error the problems are joined in their given order with "; ".
    EXPECT_EQ(kiv::reload_error(std::nullopt, problems),
              "unknown action `x::Y`: no such action; bad keystroke");
    EXPECT_EQ(kiv::reload_error(std::nullopt, {}), std::nullopt);
}

TEST(SettingsReload, each_window_shows_the_error_or_the_reloaded_theme) {
    using kiv::Toast;
    // The error wins although the theme flag is true, and the toast's second member is set for
    // errors.
    EXPECT_EQ(kiv::reload_toast("bad", true, "one-dark"), (Toast{"Config error: bad", true}));
    EXPECT_EQ(kiv::reload_toast(std::nullopt, true, "one-dark"),
              (Toast{"Theme reloaded: one-dark", false}));
    EXPECT_EQ(kiv::reload_toast(std::nullopt, false, "one-dark"), std::nullopt);
}

TEST(SettingsReload, only_a_light_and_dark_pair_follows_the_system_appearance) {
    kiv::Config config;
    EXPECT_FALSE(kiv::reloads_on_appearance_change(config));
    // One half of the pair is not enough; the answer turns true once both names are set.
    config.light_theme = "one-light";
    EXPECT_FALSE(kiv::reloads_on_appearance_change(config));
    config.dark_theme = "one-dark";
    EXPECT_TRUE(kiv::reloads_on_appearance_change(config));
}
