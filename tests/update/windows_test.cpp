// The About and the Licenses & Attribution windows on the test platform: one window each, the
// keys that close them, the search, the copy and the links they are allowed to open.
#include "app/about.h"
#include "config/actions.h"
#include "config/keymap.h"
#include "gui/test_app.h"
#include "licenses/licenses_window.h"
#include "update/updater.h"

#include <gtest/gtest.h>

namespace {

using namespace kiv;
using gui::AnyWindowRef;

// Each test gets its own app with the default keys and no updater. The keymap is installed before
// a window opens, so that typed keys can reach their actions.
struct Windows : ::testing::Test {
    gui::TestApp t;
    Windows() { keymap::install(keymap::UserKeys{}, t.app()); }
    // Returns all windows with a V view instead of the first, so a test can prove that there is
    // exactly one, or none after closing.
    template <class V> std::vector<AnyWindowRef> windows_of() {
        std::vector<AnyWindowRef> out;
        for (const auto& w : t.app().windows())
            if (w.downcast<V>(t.app()))
                out.push_back(w);
        return out;
    }
    // Carries a pointer to the view out of the update call. The window must be open and be a
    // licences window, and the reference holds only while it stays open, so the tests ask for it
    // afresh at each step.
    licenses::Licenses& view(AnyWindowRef w) {
        licenses::Licenses* out = nullptr;
        (void)w.downcast<licenses::Licenses>(t.app())->update(
            t.app(), [&](licenses::Licenses& v, gui::Window&, gui::Context<licenses::Licenses>&) {
                out = &v;
            });
        return *out;
    }
};

// The second open must find the window of the first, which is why exactly one is expected after
// two calls.
TEST_F(Windows, AboutOpensOnceAndEscapeClosesIt) {
    about::open(t.app());
    t.run_until_parked();
    about::open(t.app());
    t.run_until_parked();
    auto shown = windows_of<about::About>();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(t.find_text(shown[0], "Version 0.12").empty());
    // Without an updater (a release benchmark) the button still reads as a check.
    EXPECT_FALSE(t.find_text(shown[0], "Check for updates").empty());
    // What escape is bound to in the window (the key-up would find no window to go to).
    t.window(shown[0]).deliver_action(std::make_unique<actions::about::Close>());
    t.run_until_parked();
    EXPECT_TRUE(windows_of<about::About>().empty());
}

TEST_F(Windows, AboutAccentFollowsTheTheme) {
    EXPECT_EQ(about::accent(false), gui::rgb(0x2f5f0c));
    EXPECT_EQ(about::accent(true), gui::rgb(0xd6ff3d));
}

// One window goes through a match, a copy, a search without a match and an emptied field, so each
// step starts from the state that the one before it left.
TEST_F(Windows, LicensesSearchFiltersAndClearingListsEverythingAgain) {
    licenses::open(t.app());
    licenses::open(t.app());
    t.run_until_parked();
    auto shown = windows_of<licenses::Licenses>();
    ASSERT_EQ(shown.size(), 1u);
    const std::size_t all = licenses::projects().size();
    // With a single project the search below could not show that it narrows the list.
    ASSERT_GT(all, 1u);
    EXPECT_EQ(view(shown[0]).filtered.size(), all);
    EXPECT_EQ(view(shown[0]).selected, std::optional<std::size_t>(0));

    // The spaces and capitals are deliberate: the query is trimmed and compared without regard to
    // case, so it still finds lucide-static.
    t.type(shown[0], "  LUCIDE ");
    t.run_until_parked();
    ASSERT_EQ(view(shown[0]).filtered.size(), 1u);
    EXPECT_FALSE(t.find_text(shown[0], "1 projects").empty());
    t.keystrokes(shown[0], "enter"); // return in the search field does nothing
    t.run_until_parked();
    ASSERT_EQ(windows_of<licenses::Licenses>().size(), 1u);

    auto button = t.bounds_of(shown[0], gui::GlobalId{gui::ElementId("copy-license-notices")});
    ASSERT_TRUE(button);
    t.click(shown[0], button->center());
    t.run_until_parked();
    EXPECT_TRUE(view(shown[0]).copied);
    ASSERT_TRUE(t.clipboard());
    const std::string copied = *t.clipboard()->text();
    // The selection is an index into the full project list and not into the filtered one, so it
    // can be used here although just one project is listed.
    const auto& p = licenses::projects()[*view(shown[0]).selected];
    EXPECT_EQ(copied, licenses::notices_text(licenses::catalog(), p));
    EXPECT_TRUE(copied.starts_with("lucide-static\n\n"));

    // This is added to the text already in the field. No project matches, so the selection is
    // dropped and the copied mark is reset with it.
    t.type(shown[0], "no such project at all");
    t.run_until_parked();
    EXPECT_TRUE(view(shown[0]).filtered.empty());
    EXPECT_FALSE(view(shown[0]).selected);
    EXPECT_FALSE(t.find_text(shown[0], "No matching projects").empty());
    EXPECT_FALSE(view(shown[0]).copied);

    // Emptying the field brings back the whole list and selects its first entry, as when the
    // window was opened.
    t.keystrokes(shown[0], "ctrl-a backspace");
    t.run_until_parked();
    EXPECT_EQ(view(shown[0]).filtered.size(), all);
    EXPECT_EQ(view(shown[0]).selected, std::optional<std::size_t>(0));

    // Escape in the search field cancels the field, which closes the window.
    t.window(shown[0]).deliver_action(std::make_unique<actions::editor::Cancel>());
    t.run_until_parked();
    EXPECT_TRUE(windows_of<licenses::Licenses>().empty());
}

TEST_F(Windows, LinksOpenOnlyWebAddresses) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org", true}, {"HTTP://example.org/x", true},
        {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
        {"https://", false},           {"-e https://x", false},
    };
    for (const auto& [url, allowed] : cases)
        EXPECT_EQ(licenses::is_web_address(url), allowed) << url;
}

TEST_F(Windows, CopiedTextListsVersionsOnlyWhenPresent) {
    licenses::Catalog c;
    c.licenses.push_back({"MIT", "text"});
    c.components.push_back({"a", "", "https://w", "https://s0", "desc", {{"", "", 0}}, {"note"}});
    c.components.push_back({"a", "2", "https://w2", "https://s1", "other", {{"", "", 0}}, {}});
    auto projects = licenses::group(c);
    EXPECT_EQ(
        licenses::notices_text(c, projects[0]),
        "a\n\ndesc\n\nhttps://w\n\nhttps://s0\n\nVersion 2\nhttps://s1\n\nnote\n\nMIT\n\ntext\n\n");
}

} // namespace
