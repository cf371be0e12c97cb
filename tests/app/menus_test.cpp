/*
 * Compares the menu model that kiv::menus builds for a key platform with literal expectations,
 * with no window or application involved. The bar is flattened to titles, sizes or label lists, so
 * moving or adding an entry means changing the expected lists as well. The Linux bar is tied to
 * the Mac one by comparing their actions, and the form and uniqueness of action names are checked
 * on the Mac bar.
 */
#include "app/menus.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

using kiv::MenuItem;
using kiv::ui::KeyPlatform;

namespace {

// Writes separators as "-", so that one list shows order and grouping together. A Services entry
// keeps its label like an action does.
std::vector<std::string> labels(const kiv::Menu& menu) {
    std::vector<std::string> out;
    for (const auto& item : menu.items)
        out.push_back(item.kind == MenuItem::Kind::Separator ? "-" : item.label);
    return out;
}

} // namespace

TEST(Menus, six_menus_with_their_entries_in_order) {
    auto bar = kiv::menus(KeyPlatform::Mac);
    std::vector<std::string> titles;
    std::vector<std::size_t> sizes;
    for (const auto& menu : bar) {
        titles.push_back(menu.title);
        sizes.push_back(menu.items.size());
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Kiv", "File", "Edit", "View", "Git", "Help"}));
    // Separators count here: the 14 entries of the first menu are 10 labelled ones and 4
    // separators.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{14, 10, 16, 29, 8, 3}));
    EXPECT_EQ(labels(bar[0]), (std::vector<std::string>{
                                  "About Kiv", "Check for Updates\u2026", "-", "Settings\u2026",
                                  "Reload Settings", "Keymap", "-", "Services", "-", "Hide Kiv",
                                  "Hide Others", "Show All", "-", "Quit Kiv"}));
    EXPECT_EQ(labels(bar[5]),
              (std::vector<std::string>{"User Guide", "-", "Licenses & Attribution\u2026"}));
    // The label list cannot tell a Services entry from an action with the same label, so the kind
    // is checked as well.
    EXPECT_EQ(bar[0].items[7].kind, MenuItem::Kind::Services);
}

// Linux has no application menu: quitting ends File, the preferences end Edit and About ends
// Help; there is no Services menu and no hiding of an application.
TEST(Menus, the_linux_menus_keep_the_application_items_where_linux_programs_do) {
    auto bar = kiv::menus(KeyPlatform::Linux);
    std::vector<std::string> titles;
    for (const auto& menu : bar)
        titles.push_back(menu.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "View", "Git", "Help"}));
    // n must not exceed the menu's length, or the start iterator would fall before the first
    // label.
    auto tail = [](const kiv::Menu& menu, std::size_t n) {
        auto all = labels(menu);
        return std::vector<std::string>(all.end() - std::ptrdiff_t(n), all.end());
    };
    EXPECT_EQ(tail(bar[0], 3), (std::vector<std::string>{"Close Window", "-", "Quit"}));
    EXPECT_EQ(tail(bar[1], 4),
              (std::vector<std::string>{"-", "Preferences", "Reload Preferences", "Keymap"}));
    EXPECT_EQ(labels(bar[4]),
              (std::vector<std::string>{"User Guide", "-", "Licenses & Attribution\u2026", "-",
                                        "Check for Updates\u2026", "About Kiv"}));
    // Every action of the macOS bar but the macOS facilities is still on the bar.
    std::multiset<std::string> linux_actions, mac_actions;
    for (const auto& menu : bar)
        for (const auto& item : menu.items) {
            EXPECT_NE(item.kind, MenuItem::Kind::Services);
            if (item.kind == MenuItem::Kind::Action)
                linux_actions.insert(item.action);
        }
    for (const auto& menu : kiv::menus(KeyPlatform::Mac))
        for (const auto& item : menu.items)
            if (item.kind == MenuItem::Kind::Action && item.action != "app::Hide" &&
                item.action != "app::HideOthers" && item.action != "app::ShowAll")
                mac_actions.insert(item.action);
    // Multisets compare counts as well as names, so an action listed twice on one platform and
    // once on the other fails.
    EXPECT_EQ(linux_actions, mac_actions);
}

TEST(Menus, every_item_names_one_action_and_no_action_appears_twice) {
    std::set<std::string> seen;
    for (const auto& menu : kiv::menus(KeyPlatform::Mac)) {
        for (const auto& item : menu.items) {
            if (item.kind != MenuItem::Kind::Action) {
                EXPECT_TRUE(item.action.empty());
                continue;
            }
            auto separator = item.action.find("::");
            ASSERT_NE(separator, std::string::npos) << item.label;
            // Position 0 would mean nothing stands before the "::"; "app::Quit" gives 3.
            EXPECT_GT(separator, 0u) << item.label;
            // The set spans the whole bar, so insert also reports a repeat when the two items are
            // in different menus.
            EXPECT_TRUE(seen.insert(item.action).second) << item.action;
        }
    }
    // These two names keep the test from passing on an empty bar, where the loops would check
    // nothing.
    EXPECT_TRUE(seen.contains("app::Quit"));
    EXPECT_TRUE(seen.contains("workspace::MarkBaseline"));
}

TEST(Menus, the_git_menu_has_no_separators) {
    for (auto platform : {KeyPlatform::Mac, KeyPlatform::Linux}) {
        auto bar = kiv::menus(platform);
        auto git = std::ranges::find(bar, std::string("Git"), &kiv::Menu::title);
        // Stops the test before git is dereferenced if no menu has that title.
        ASSERT_NE(git, bar.end());
        for (const auto& item : git->items)
            EXPECT_EQ(item.kind, MenuItem::Kind::Action);
    }
}
