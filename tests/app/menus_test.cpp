#include "app/menus.h"

#include <gtest/gtest.h>
#include <set>

using kiv::MenuItem;
using kiv::ui::KeyPlatform;

namespace {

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
    EXPECT_EQ(sizes, (std::vector<std::size_t>{14, 10, 16, 29, 8, 3}));
    EXPECT_EQ(labels(bar[0]), (std::vector<std::string>{
                                  "About Kiv", "Check for Updates\u2026", "-", "Settings\u2026",
                                  "Reload Settings", "Keymap", "-", "Services", "-", "Hide Kiv",
                                  "Hide Others", "Show All", "-", "Quit Kiv"}));
    EXPECT_EQ(labels(bar[5]),
              (std::vector<std::string>{"User Guide", "-", "Licenses & Attribution\u2026"}));
    EXPECT_EQ(bar[0].items[7].kind, MenuItem::Kind::Services);
}

// Linux has no Services menu and no hiding of an application; the other menus are the same.
TEST(Menus, the_linux_application_menu_names_only_what_the_desktop_has) {
    auto bar = kiv::menus(KeyPlatform::Linux);
    ASSERT_EQ(bar.size(), 6u);
    EXPECT_EQ(labels(bar[0]), (std::vector<std::string>{"About Kiv", "Check for Updates\u2026", "-",
                                                        "Settings\u2026", "Reload Settings",
                                                        "Keymap", "-", "Quit Kiv"}));
    for (const auto& item : bar[0].items)
        EXPECT_NE(item.kind, MenuItem::Kind::Services);
    auto mac = kiv::menus(KeyPlatform::Mac);
    for (std::size_t i = 1; i < bar.size(); ++i)
        EXPECT_EQ(bar[i].items, mac[i].items) << bar[i].title;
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
            EXPECT_GT(separator, 0u) << item.label;
            EXPECT_TRUE(seen.insert(item.action).second) << item.action;
        }
    }
    EXPECT_TRUE(seen.contains("app::Quit"));
    EXPECT_TRUE(seen.contains("workspace::MarkBaseline"));
}

TEST(Menus, the_git_menu_has_no_separators) {
    auto bar = kiv::menus();
    for (const auto& item : bar[4].items)
        EXPECT_EQ(item.kind, MenuItem::Kind::Action);
}
