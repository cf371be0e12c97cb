// The keymap view: its sorting, header and rows, and the action that opens a new tab each time.
#include "workspace/keymap_view/keymap_view.h"

#include "../window_fixture.h"
#include "support/temp_env.h"

#include "config/actions.h"
#include "settings/settings.h"
#include "workspace/repository_view_items.h"

#include <gtest/gtest.h>

namespace {

using kiv::keymap::ListingRow;
using namespace kiv::workspace;
using keymap_view::KeymapView;

// Tests the keymap tab from its plain functions up to the window: the order of the rows, the
// header with its count, the path named as the place for overrides, and the tabs that the action
// opens. The window fixture puts a user key into the settings before it opens the workspace, and
// the last test looks for that key among the defaults in the finished rows.
TEST(KeymapViewRows, SortByContextThenActionKeepingTheListingOrderOfTies) {
    std::vector<ListingRow> listing = {
        {"up", "picker::SelectPrevious", "Picker"},
        {"secondary-s", "workspace::Save", ""},
        {"ctrl-p", "picker::SelectPrevious", "Picker"},
        {"enter", "picker::Confirm", "Picker"},
        {"secondary-q", "app::Quit", ""},
        {"cmd-k", "picker::SelectPrevious", "Picker"}, // a user entry repeating a default
        {"x", "a::B", "PickerX"},
    };
    // Contexts are compared first, so a::B comes last although its action would sort first, and
    // the empty context leads. The three SelectPrevious rows tie and keep the order up, ctrl-p,
    // cmd-k, which takes a stable sort.
    std::vector<ListingRow> want = {
        {"secondary-q", "app::Quit", ""},
        {"secondary-s", "workspace::Save", ""},
        {"enter", "picker::Confirm", "Picker"},
        {"up", "picker::SelectPrevious", "Picker"},
        {"ctrl-p", "picker::SelectPrevious", "Picker"},
        {"cmd-k", "picker::SelectPrevious", "Picker"},
        {"x", "a::B", "PickerX"},
    };
    EXPECT_EQ(keymap_view::sorted_rows(listing), want);
}

TEST(KeymapViewRows, HeaderCountsEveryRowWithoutASingularForm) {
    EXPECT_EQ(keymap_view::header_text(1, "~/.config/kiv/config.toml"),
              "1 bindings · override in ~/.config/kiv/config.toml under [keys]");
}

TEST(KeymapViewRows, HeaderNamesTheConfigurationFileInUse) {
    kiv::testing::TempDir dir;
    kiv::testing::ScopedEnv env;
    // Neither this directory nor a file in it is created, so the caption has to come from the
    // variable alone.
    env.set("KIV_CONFIG_DIR", (dir.path() / "cfg").string());
    EXPECT_EQ(keymap_view::config_file_caption(), (dir.path() / "cfg" / "config.toml").string());
}

struct KeymapWindow : kiv::test::WorkspaceWindow {
    KeymapWindow() {
        kiv::Config config;
        // The part before the colon is the context and the rest the key, so this becomes the row
        // cmd-k in Picker. Its action has default keys too, which the entry adds to and does not
        // replace.
        config.keys = {{"Picker:cmd-k", "picker::SelectPrevious"}};
        app().set_global(kiv::settings::Settings(config, std::nullopt, true));
        open(std::nullopt);
    }
    std::vector<gui::Entity<KeymapView>> keymap_tabs() {
        std::vector<gui::Entity<KeymapView>> out;
        for (const auto& tab : ws().active_pane().read(app()).items)
            if (auto v = tab.item.as<KeymapView>())
                out.push_back(*v);
        return out;
    }
};

TEST(KeymapViewWindow, EachRequestAddsANewActiveTabListingDefaultsAndUserEntries) {
    KeymapWindow f;
    f.dispatch<kiv::actions::app::ShowKeymap>();
    f.dispatch<kiv::actions::app::ShowKeymap>();
    auto tabs = f.keymap_tabs();
    ASSERT_EQ(tabs.size(), 2u);
    const Pane& pane = f.ws().active_pane().read(f.app());
    ASSERT_NE(pane.active_item(), nullptr);
    // Compares identities, since two keymap tabs have the same content: the second one opened must
    // be in front.
    EXPECT_TRUE(pane.active_item()->item.as<KeymapView>()->id() == tabs[1].id());

    const auto& rows = tabs[1].read(f.app()).rows;
    auto user = std::find(rows.begin(), rows.end(),
                          ListingRow{"cmd-k", "picker::SelectPrevious", "Picker"});
    ASSERT_NE(user, rows.end());
    // After the defaults of the same context and action.
    EXPECT_EQ(std::prev(user)->action, "picker::SelectPrevious");
    EXPECT_EQ(rows.front().context, "");

    auto header = std::to_string(rows.size()) + " bindings · override in";
    EXPECT_FALSE(f.t.find_text(f.w, header).empty());
    EXPECT_FALSE(f.t.find_text(f.w, "global").empty());
}

} // namespace
