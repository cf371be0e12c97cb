// The pane model: activation after closes and takes, the two-step close of unsaved tabs,
// lookups by path, tab drops, the pane actions and the notices of tabs.
#include "fake_items.h"

#include "config/actions.h"

#include <gtest/gtest.h>

using namespace kiv::workspace;
using namespace kiv::workspace::testing;
using namespace gui;
namespace pa = kiv::actions::pane;

namespace {

// One row of the table below. Each row starts from tabs A, B, C, activates `active`, applies `op`
// to `index`, and then expects the titles in `left` with `now_active` as the active one.
struct ActivationCase {
    const char* op; // "close" or "take"
    // Both positions count in the three-tab strip before the operation, so they run from 0 to 2.
    std::size_t active, index;
    std::vector<std::string> left;
    std::string now_active;
};

} // namespace

// Every row leaves two tabs, which is why the active item can be dereferenced without a check. In
// the last row B is active at index 1 and A is taken: the index stays 1, but C now sits there, so
// the active tab changes from B to C.
TEST(Pane, CloseAndTakeKeepTheExpectedTabActive) {
    std::vector<ActivationCase> cases = {
        {"close", 2, 2, {"A", "B"}, "B"}, // closing the active last tab
        {"close", 2, 0, {"B", "C"}, "C"}, // a tab left of the active one
        {"close", 1, 1, {"A", "C"}, "C"}, // the active middle tab: its right neighbour
        {"take", 2, 0, {"B", "C"}, "C"},  // min(2, 1) = 1
        {"take", 1, 0, {"B", "C"}, "C"},  // active index stays 1
    };
    for (auto& c : cases) {
        WorkspaceFixture f;
        f.add("A");
        f.add("B");
        f.add("C");
        auto p = f.active_pane();
        f.with_pane(p, [&](Pane& pn, Window& w, Context<Pane>& cx) {
            // Adding a tab also activates it, so C is active at this point and the starting tab of
            // the row has to be set explicitly.
            pn.activate(c.active, false, w, cx);
            // `op` is a plain C string. Wrapping it in std::string compares the characters, where
            // == on two pointers would compare addresses.
            if (std::string(c.op) == "close")
                pn.close_item(c.index, w, cx);
            else
                pn.take_item(c.index, w, cx);
        });
        EXPECT_EQ(f.titles(), c.left) << c.op << " " << c.index;
        EXPECT_EQ(f.pane(p).active_item()->item.title(f.app()), c.now_active)
            << c.op << " " << c.index;
    }
}

TEST(Pane, AddActivatesAnOpenViewAndInsertsAfterTheActiveTab) {
    WorkspaceFixture f;
    auto a = f.add("A");
    f.add("B");
    f.add("C");
    f.with_pane(f.active_pane(),
                [&](Pane& p, Window& w, Context<Pane>& cx) { p.activate(0, false, w, cx); });
    // The same view is offered a second time. The pane recognises it and adds no second tab, so
    // the titles stay A, B, C and A is the active tab. D, added next, therefore lands at index 1.
    f.add_item(Item::of(a));
    EXPECT_EQ(f.titles(), (std::vector<std::string>{"A", "B", "C"}));
    f.add("D");
    EXPECT_EQ(f.titles(), (std::vector<std::string>{"A", "D", "B", "C"}));
    f.with_pane(f.active_pane(), [&](Pane& p, Window& w, Context<Pane>& cx) {
        // Index 100 is far past the four open tabs. The insert position is limited to the end of
        // the strip, so E becomes the last tab.
        p.insert_item(new_item_view(Item::of(f.doc("E"))), 100, false, w, cx);
    });
    EXPECT_EQ(f.titles().back(), "E");
}

TEST(Pane, ClosingTheOnlyTabEmptiesThePaneAndRemembersPaths) {
    WorkspaceFixture f;
    f.add("a.rs", "/p/a.rs");
    f.add("untitled");
    // A second document with the same path still gets its own tab, because an already open tab is
    // recognised by its view and not by its path.
    f.add("a.rs", "/p/a.rs");
    auto p = f.active_pane();
    f.with_pane(p, [&](Pane& pn, Window& w, Context<Pane>& cx) {
        // Each close shifts the remaining tabs left, so closing index 0 until nothing is left
        // reaches all three.
        while (!pn.items.empty())
            pn.close_item(0, w, cx);
    });
    // An empty pane also has 0 as its active index, so the index alone does not tell whether a tab
    // exists.
    EXPECT_EQ(f.pane(p).active, 0u);
    // Untitled tabs leave nothing; the same file twice is remembered twice.
    EXPECT_EQ(f.pane(p).closed_paths.size(), 2u);
}

// Closes 130 files one after another. The list keeps the newest and drops from the front: f30 to
// f129 remain, which is 129 - 30 + 1 = 100 paths.
TEST(Pane, ClosedListIsCappedAndSubscriptionsEndWithTheirTabs) {
    WorkspaceFixture f;
    auto p = f.active_pane();
    for (int i = 0; i < 130; ++i) {
        f.add("f" + std::to_string(i), "/p/f" + std::to_string(i));
        // The pane holds one tab at a time here, so a subscription that survived its tab would
        // show up as a count above one in the next round.
        EXPECT_EQ(f.pane(p).item_subscriptions.size(), 1u);
        f.with_pane(p, [&](Pane& pn, Window& w, Context<Pane>& cx) { pn.close_item(0, w, cx); });
        EXPECT_TRUE(f.pane(p).item_subscriptions.empty());
    }
    // Stops the test on a wrong size, so that front() and back() are not called on an empty list.
    ASSERT_EQ(f.pane(p).closed_paths.size(), Pane::closed_limit);
    EXPECT_EQ(f.pane(p).closed_paths.front(), "/p/f30");
    EXPECT_EQ(f.pane(p).closed_paths.back(), "/p/f129");
}

TEST(Pane, UnsavedTabClosesInTwoStepsIgnoringFastRepeats) {
    WorkspaceFixture f;
    // The record of the unsaved tab in the window's recovery store.
    kiv::recovery::Snapshot record;
    // The key is derived from the same path the unsaved tab gets below. That shared path is what
    // lets the discarding close find this record and delete its file.
    record.key = kiv::recovery::key_for(std::filesystem::path("/p/x.rs"));
    record.owner = "owner-1";
    record.text = "unsaved";
    ASSERT_TRUE(kiv::recovery::write_snapshot(record));
    const auto file = kiv::recovery::file_for(record.key, record.owner).value();
    f.add("clean.rs", "/p/clean.rs");
    f.add("x.rs", "/p/x.rs", true);
    auto p = f.active_pane();
    auto close = [&] {
        f.with_pane(
            p, [&](Pane& pn, Window& w, Context<Pane>& cx) { pn.request_close_item(1, w, cx); });
    };
    close();
    EXPECT_EQ(f.titles().size(), 2u);
    EXPECT_EQ(f.toasts(), std::vector<std::string>{
                              "x.rs has unsaved changes: close again to discard them, or save"});
    f.t.advance_time(Duration(400)); // a double click or a bounced key: ignored
    close();
    EXPECT_EQ(f.titles().size(), 2u);
    EXPECT_EQ(f.toasts().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(file)) << "nothing discarded yet";
    // 400 ms have already passed, so the total is 400 + 2600 = 3000 ms. That the close now
    // succeeds also shows that the ignored request in between did not cancel the first one.
    f.t.advance_time(Duration(2600)); // 3 s after the first request
    close();
    EXPECT_EQ(f.titles(), std::vector<std::string>{"clean.rs"});
    EXPECT_FALSE(std::filesystem::exists(file)) << "the discarded changes must not come back";
}

// A close request confirms an earlier one only for the same tab and within a limited time. After 6
// s the second request on x.rs counts as a first one again, and the request on y.rs then replaces
// it.
TEST(Pane, SecondCloseSixSecondsLaterOrForAnotherTabWarnsAgain) {
    WorkspaceFixture f;
    f.add("x.rs", "/p/x.rs", true);
    f.add("y.rs", "/p/y.rs", true);
    auto p = f.active_pane();
    auto close = [&](std::size_t i) {
        f.with_pane(
            p, [&](Pane& pn, Window& w, Context<Pane>& cx) { pn.request_close_item(i, w, cx); });
    };
    close(0);
    f.t.advance_time(Duration(6000));
    close(0);
    EXPECT_EQ(f.titles().size(), 2u);
    close(1);
    f.t.advance_time(Duration(1500));
    close(0); // the pending close names y.rs now
    EXPECT_EQ(f.titles().size(), 2u);
    // The pending close stores the id of the tab, not its index. The last request was for x.rs, so
    // that warning replaced the one for y.rs.
    EXPECT_EQ(f.pane(p).pending_close->first, f.pane(p).items[0].id);
}

// The repeats run from 1.5 s to about 3.5 s after the first press, a span that includes the 3 s at
// which a separate second request is accepted above. Time alone would let them through, so the
// repeat flag has to hold them back.
TEST(Pane, HeldCloseKeyNeverDiscardsUnsavedWork) {
    WorkspaceFixture f;
    f.app().add_key_bindings({*KeyBinding::make("ctrl-w", std::make_unique<pa::CloseTab>())});
    f.add("x.rs", "/p/x.rs", true);
    f.t.keystrokes(f.w, "ctrl-w");
    f.t.run_until_parked();
    f.t.advance_time(Duration(1500));
    Keystroke repeat = *Keystroke::parse("ctrl-w");
    // A parsed keystroke stands for a fresh press, so the flag that marks a held key is set by
    // hand.
    repeat.is_repeat = true;
    for (int i = 0; i < 20; ++i) {
        f.t.window(f.w).deliver_keystroke(repeat);
        f.t.advance_time(Duration(100));
    }
    EXPECT_EQ(f.titles(), std::vector<std::string>{"x.rs"});
    // This press comes 100 ms after the last repeat. It can confirm because the repeats did not
    // restart the wait: the request from the first press still counts.
    f.t.keystrokes(f.w, "ctrl-w"); // a fresh press confirms
    f.t.run_until_parked();
    EXPECT_TRUE(f.titles().empty());
}

TEST(Pane, FindsTabsByPathComponentByComponent) {
    WorkspaceFixture f;
    f.add("b.rs", "/p/a/b.rs");
    auto p = f.active_pane();
    struct Case {
        const char* path;
        bool found;
    };
    // A "." component and a doubled slash make no difference to the match. A ".." is not resolved,
    // since dropping "a/.." from the text can name another file when `a` is a symbolic link.
    // Letter case counts.
    for (auto c : {Case{"/p/a/b.rs", true}, Case{"/p/a/./b.rs", true}, Case{"/p/a//b.rs", true},
                   Case{"/p/a/../a/b.rs", false}, Case{"/p/a/B.rs", false}})
        EXPECT_EQ(f.pane(p).item_index_for_path(c.path, f.app()).has_value(), c.found) << c.path;
    // With a tool tab open beside the document, an empty path must still find nothing instead of
    // matching a tab that has no file.
    f.add_item(Item::of(
        f.app().make<Tool>([](Context<Tool>& cx) { return Tool{cx->new_focus_handle()}; })));
    EXPECT_FALSE(f.pane(p).item_index_for_path("", f.app()).has_value());
}

TEST(Pane, DropReordersWithinThePane) {
    struct Case {
        // The gap to drop into, counted while the dragged tab is still in the strip; no value
        // means the end. A starts at 0, so gap 2 becomes index 1 once A is lifted out, giving B,
        // A, C, and gap 1 becomes index 0, which changes nothing.
        std::optional<std::size_t> at;
        std::vector<std::string> order;
    };
    for (auto c : {Case{2, {"B", "A", "C"}}, Case{1, {"A", "B", "C"}}, Case{0, {"A", "B", "C"}},
                   Case{std::nullopt, {"B", "C", "A"}}}) {
        WorkspaceFixture f;
        f.add("A");
        f.add("B");
        f.add("C");
        auto p = f.active_pane();
        DraggedTab d{"A", p, f.pane(p).items[0].id, {}};
        f.update(
            [&](Workspace&, Window& w, Context<Workspace>&) { drop_tab(p, c.at, d, w, f.app()); });
        EXPECT_EQ(f.titles(), c.order);
        // C was active after the adds. The dropped tab becomes active even where the order stays
        // the same.
        EXPECT_EQ(f.pane(p).active_item()->item.title(f.app()), "A");
    }
}

TEST(Pane, PaneActionsActivateAndCloseTabs) {
    WorkspaceFixture f;
    f.add("A");
    f.add("B");
    f.add("C");
    auto p = f.active_pane();
    // There is no fourth tab, and the last one, index 2, is the active tab afterwards.
    f.dispatch<pa::ActivateTab4>();
    EXPECT_EQ(f.pane(p).active, 2u);
    f.dispatch<pa::ActivateTab1>();
    EXPECT_EQ(f.pane(p).active, 0u);
    // Stepping wraps at both ends: back from index 0 to 2, then forward from 2 to 0.
    f.dispatch<pa::PreviousTab>();
    EXPECT_EQ(f.pane(p).active, 2u);
    f.dispatch<pa::NextTab>();
    EXPECT_EQ(f.pane(p).active, 0u);
    f.dispatch<pa::ActivateLastTab>();
    EXPECT_EQ(f.pane(p).active, 2u);
}

// Closing the other tabs spares the active tab, whether clean or not, and any unsaved one. Closing
// all spares just the unsaved ones, so the active but clean C goes too and A remains.
TEST(Pane, CloseOtherAndAllTabsKeepUnsavedOnes) {
    struct Case {
        std::vector<bool> dirty; // A, B, C (active), D
        std::vector<std::string> left;
        std::string active;
    };
    for (auto c : {Case{{false, false, false, false}, {"C"}, "C"},
                   Case{{false, true, false, false}, {"B", "C"}, "C"},
                   Case{{false, false, true, false}, {"C"}, "C"}}) {
        WorkspaceFixture f;
        const char* names[] = {"A", "B", "C", "D"};
        for (int i = 0; i < 4; ++i)
            f.add(names[i], {}, c.dirty[i]);
        // Adding D left it active, so C is activated first to have tabs on both sides of the one
        // that is kept.
        f.dispatch<pa::ActivateTab3>();
        f.dispatch<pa::CloseOtherTabs>();
        EXPECT_EQ(f.titles(), c.left);
        EXPECT_EQ(f.pane(f.active_pane()).active_item()->item.title(f.app()), c.active);
    }
    WorkspaceFixture f;
    f.add("A", {}, true);
    f.add("B");
    f.add("C");
    f.dispatch<pa::CloseAllTabs>();
    EXPECT_EQ(f.titles(), std::vector<std::string>{"A"});
}

TEST(Pane, EditsReachThePaneAndTheStatusBarButMovesOnlyTheStatusBar) {
    WorkspaceFixture f;
    auto d = f.add("a.rs", "/p/a.rs");
    int pane_changes = 0;
    auto p = f.active_pane();
    // The subscription is made from the workspace's context, as the handler runs on the workspace.
    // The handler captures `pane_changes` by reference; the counter is declared before `sub` and
    // so outlives it.
    auto sub = f.app().update([&](App& app) {
        return f.w.root(app)->update(app, [&](Workspace&, Context<Workspace>& cx) {
            return cx.subscribe<PaneEvent>(
                p, [&](Workspace&, const Entity<Pane>&, const PaneEvent& e, Context<Workspace>&) {
                    if (e.kind == PaneEvent::Kind::ItemsChanged)
                        ++pane_changes;
                });
        });
    });
    d.update(f.app(), [](Doc& doc, Context<Doc>& cx) { doc.edit(cx); });
    f.t.run_until_parked();
    EXPECT_EQ(pane_changes, 1);
    // A caret move is a notice of the document as well, but the pane does not pass it on as
    // ItemsChanged, so the count stays at 1.
    d.update(f.app(), [](Doc&, Context<Doc>& cx) { cx.emit(DocNotice::Moved); });
    f.t.run_until_parked();
    EXPECT_EQ(pane_changes, 1);
}

TEST(Pane, ReplacingAViewKeepsTheTabAndMovesFocusOnlyFromTheOldView) {
    WorkspaceFixture f;
    auto loading = f.add("loading a.rs", "/p/a.rs");
    f.add("other.rs");
    auto p = f.active_pane();
    // The tab is addressed by its id, which stays the same when its view is replaced, so the same
    // value serves for both replacements.
    std::uint64_t id = f.pane(p).items[0].id;
    // The placeholder is not focused: focus stays on the other tab.
    auto editor = f.doc("a.rs", "/p/a.rs");
    f.with_pane(p, [&](Pane& pn, Window& w, Context<Pane>& cx) {
        pn.replace_view(id, Item::of(editor), w, cx);
    });
    EXPECT_EQ(f.pane(p).items[0].id, id);
    EXPECT_EQ(f.titles()[0], "a.rs");
    EXPECT_FALSE(editor.read(f.app()).focus.is_focused(f.t.window(f.w)));
    // A focused view hands its focus to the replacement.
    f.dispatch<pa::ActivateTab1>();
    auto second = f.doc("a.rs (2)", "/p/a.rs");
    f.with_pane(p, [&](Pane& pn, Window& w, Context<Pane>& cx) {
        pn.replace_view(id, Item::of(second), w, cx);
    });
    EXPECT_TRUE(second.read(f.app()).focus.is_focused(f.t.window(f.w)));
    // The first tab has shown three views by now. Each replacement must drop the subscription to
    // the old view, or this count would grow with every swap.
    EXPECT_EQ(f.pane(p).item_subscriptions.size(), 2u); // one per tab, not per view ever shown
    (void)loading;
}

TEST(Pane, DroppingIntoAnotherPaneMovesTheTabAndRemovesAnEmptiedSource) {
    WorkspaceFixture f;
    f.add("A");
    auto source = f.active_pane();
    f.dispatch<pa::SplitRight>();
    f.add("B");
    f.add("C");
    auto target = f.active_pane();
    // Makes the source pane active before the drop, so the check on the active pane below shows
    // that the drop itself moved it to the target.
    f.dispatch<kiv::actions::pane::ActivatePreviousPane>();
    DraggedTab d{"A", source, f.pane(source).items[0].id, {}};
    f.update(
        [&](Workspace&, Window& w, Context<Workspace>&) { drop_tab(target, 1, d, w, f.app()); });
    // The tab comes from another pane, so nothing shifts in the target and gap 1 is simply index
    // 1.
    EXPECT_EQ(f.titles(target), (std::vector<std::string>{"B", "A", "C"}));
    EXPECT_EQ(f.panes().size(), 1u);
    EXPECT_EQ(f.ws().active_pane().id(), target.id());
    // A tab that closed during its drag is not found: nothing happens.
    DraggedTab gone{"X", source, 999999, {}};
    f.update([&](Workspace&, Window& w, Context<Workspace>&) {
        drop_tab(target, std::nullopt, gone, w, f.app());
    });
    EXPECT_EQ(f.titles(target).size(), 3u);
}

// More tabs than the strip holds: the active tab is scrolled into view, and the list button
// reaches the others, its choice becoming the active (and visible) tab.
TEST(Pane, TheActiveTabIsAlwaysInViewAndTheListReachesHiddenTabs) {
    WorkspaceFixture f({600, 500});
    for (int i = 0; i < 12; ++i)
        f.add("tab-" + std::to_string(i));
    auto p = f.active_pane();
    ASSERT_EQ(f.pane(p).active, 11u);
    // True if the tab lies horizontally within the pane, with half a pixel of slack for rounding.
    // A tab or pane without recorded bounds counts as not visible.
    auto visible = [&](std::size_t i) {
        const auto& tabs = f.pane(p).tab_bounds();
        const auto area = f.pane(p).bounds();
        if (i >= tabs.size() || !area)
            return false;
        return tabs[i].origin.x >= area->origin.x - 0.5f &&
               tabs[i].origin.x + tabs[i].size.width <= area->origin.x + area->size.width + 0.5f;
    };
    // Tab bounds come from layout, so pending work has to finish before they are read.
    f.t.run_until_parked();
    EXPECT_TRUE(visible(11));
    EXPECT_FALSE(visible(0));
    f.dispatch<pa::ActivateTab1>();
    EXPECT_TRUE(visible(0));
    EXPECT_FALSE(visible(11));

    auto button = f.t.bounds_of(f.w, GlobalId{ElementId("tabs"), ElementId("tab-list")});
    ASSERT_TRUE(button);
    f.t.click(f.w, button->center());
    f.t.run_until_parked();
    ASSERT_TRUE(f.ws().modal());
    // The labels run from tab-0 to tab-11 and a single one contains a 9, so the confirm below has
    // one possible target. Tabs were added in order, which puts it at index 9.
    f.t.type(f.w, "tab-9");
    f.t.run_until_parked();
    f.dispatch<kiv::actions::picker::Confirm>();
    f.t.run_until_parked();
    EXPECT_FALSE(f.ws().modal());
    EXPECT_EQ(f.pane(p).active, 9u);
    EXPECT_TRUE(visible(9));
}

// The pane with the keyboard focus is the active pane: a split moves both to the new pane, and
// focus that comes back to the old pane's tab makes it active again.
TEST(Pane, FocusAndTheActivePaneMoveTogether) {
    WorkspaceFixture f;
    auto doc = f.add("A");
    auto first = f.active_pane();
    f.dispatch<pa::SplitRight>();
    auto second = f.active_pane();
    ASSERT_NE(second.id(), first.id());
    // The new pane has no tab whose view could take the focus, so the pane's own handle holds it.
    EXPECT_TRUE(f.pane(second).focus_handle.is_focused(f.t.window(f.w)));
    EXPECT_FALSE(doc.read(f.app()).focus.is_focused(f.t.window(f.w)));
    // Focuses the view directly, without any pane action, so the change of active pane can come
    // only from the focus change.
    f.update([&](Workspace&, gui::Window& win, gui::Context<Workspace>&) {
        doc.read(f.app()).focus.focus(win);
    });
    EXPECT_EQ(f.active_pane().id(), first.id());
}
