/*
 * Checks row filtering, list heights and highlight ranges as plain functions, then drives a live
 * picker with keys, typing and clicks. Each live test builds a Fixture, which opens a window on a
 * Host; the Host owns the picker and records the confirm callback and the picker's events, so a
 * test compares what the user sees with what the owner was told. Input and background work take
 * effect only as the test app runs, so tests call run_until_parked before reading results. The
 * background tests also look at the picker before that call, to catch rows or confirmations
 * applied too early.
 */
#include "workspace/pickers/picker.h"

#include "picker_driver.h"

#include "config/keymap.h"

#include "gui/test_app.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace kiv::workspace;

// A window showing one picker with its query field focused; records events and confirmations.
struct Host {
    gui::Entity<Picker> picker;
    int finished = 0;
    // The first value is the item's index in the owner's list, not its place among the rows shown:
    // with "ab1" as the first filtered row, 1 is recorded.
    std::vector<std::pair<std::size_t, bool>> confirmed;
    gui::Subscription sub;
    gui::ElementPtr render(gui::Window&, gui::Context<Host>&) {
        gui::Div root;
        root.size_full().child(gui::view(picker));
        return root;
    }
};

struct Fixture {
    // Declared first, so it is built before the window and picker handles and destroyed after
    // them.
    gui::TestApp t;
    gui::WindowRef<Host> w;
    gui::Entity<Picker> picker;

    explicit Fixture(std::vector<PickerItem> items, gui::TestConfig config = {},
                     gui::Size window = {800, 600})
        : t(config) {
        kiv::keymap::install(kiv::keymap::UserKeys{}, t.app());
        // The nested builders capture the constructor's locals by reference and move items out, so
        // they must run once and before the constructor returns.
        w = t.open_window<Host>(window, [&](gui::Window& win, gui::App& a) {
            auto host = a.make<Host>([&](gui::Context<Host>& cx) {
                Host h;
                // The host holds the picker and the picker is given this callback, so the callback
                // takes only a weak handle to the host; a strong one would close an ownership
                // cycle.
                h.picker =
                    Picker::make(a, win, "Search", std::move(items),
                                 [me = cx.weak()](std::size_t item, bool secondary,
                                                  const std::string&, gui::Window&, gui::App& app) {
                                     (void)me.update(app, [&](Host& hh, gui::Context<Host>&) {
                                         hh.confirmed.push_back({item, secondary});
                                     });
                                 });
                // Counts every PickerEvent without looking at it, so finished rises for a
                // confirmation and for a dismissal alike; only confirmed tells the two apart.
                h.sub = cx.template subscribe<PickerEvent>(
                    h.picker, [](Host& me, const gui::Entity<Picker>&, const PickerEvent&,
                                 gui::Context<Host>&) { ++me.finished; });
                return h;
            });
            picker = host.read(a).picker;
            return host;
        });
        (void)w.update(t.app(), [&](Host&, gui::Window& win, gui::Context<Host>&) {
            // The tests type and press keys at the window, not at the picker, so its query field
            // needs the focus before the first of them.
            picker.read(t.app()).focus_handle(t.app()).focus(win);
        });
        // Lets the opening work settle. The background tests rely on this: they expect the full
        // list on screen when they start their own filters.
        t.run_until_parked();
    }
    const Picker& p() { return picker.read(t.app()); }
    // Returns a reference into the host rather than a copy; it must not outlive the fixture.
    const Host& host() {
        const Host* h = nullptr;
        (void)w.update(t.app(), [&](Host& hh, gui::Window&, gui::Context<Host>&) { h = &hh; });
        return *h;
    }
    // Owner indices in display order: for "mak" over readme.md, main.cpp and makefile this gives
    // {2}.
    std::vector<std::size_t> shown() {
        std::vector<std::size_t> out;
        for (const auto& m : p().matches())
            out.push_back(m.item);
        return out;
    }
};

std::vector<PickerItem> many_labels(std::size_t n) {
    std::vector<PickerItem> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back({.label = "row" + std::to_string(i)});
    return out;
}

std::vector<PickerItem> labels(std::initializer_list<const char*> names) {
    std::vector<PickerItem> out;
    for (const char* n : names)
        out.push_back({.label = n});
    return out;
}

// The always-shown row sits in the middle on purpose: it moves to the end only when there is a
// query to match, and a query of spaces alone counts as none.
TEST(FilterItems, BlankQueryKeepsOwnerOrderWithoutScoring) {
    auto items = labels({"zeta", "alpha", "beta"});
    items[1].always_shown = true;
    for (const char* q : {"", "   "}) {
        auto m = filter_items(items, q);
        ASSERT_EQ(m.size(), 3u) << q;
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(m[i].item, i);
            EXPECT_EQ(m[i].score, 0);
            EXPECT_TRUE(m[i].positions.empty());
        }
    }
}

// Neither "index.rs" nor "other" holds "app" in its label, though both have it in their detail.
// Only the one without a section gets through, leaving items 0 and 3 in either order, then 2.
TEST(FilterItems, DetailMatchesWithoutHighlightAndSectionsIgnoreDetail) {
    std::vector<PickerItem> items = {
        {.label = "index.rs", .detail = "src/app"},
        {.label = "other", .detail = "src/app", .section = "Group"},
        {.label = "hint", .always_shown = true},
        {.label = "app.h"},
    };
    auto m = filter_items(items, "app");
    // "app.h" matches in its label; "main.cpp" only through its detail; the sectioned row is
    // matched on its label alone; the hint comes last.
    std::vector<std::size_t> order;
    for (const auto& x : m)
        order.push_back(x.item);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order.back(), 2u);
    // The hint does not match, so it carries the lowest value the score type has, which no real
    // match can fall below.
    EXPECT_EQ(m.back().score, std::numeric_limits<std::int32_t>::min());
    for (const auto& x : m) {
        EXPECT_NE(x.item, 1u);
        if (x.item == 0) {
            EXPECT_TRUE(x.positions.empty()) << "detail positions stay out of the label";
        }
    }
}

TEST(FilterItems, EqualScoresKeepOwnerOrder) {
    auto m = filter_items(labels({"ab", "ab", "ab"}), "ab");
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].item, 0u);
    EXPECT_EQ(m[1].item, 1u);
    EXPECT_EQ(m[2].item, 2u);
}

TEST(PickerRendering, ListHeightsAndHighlights) {
    // Each row counts 28 and the list adds 8 once, so 3 rows give 3 * 28 + 8 = 92. Twenty rows
    // would need 568 and are cut to the plain limit of 400.
    EXPECT_EQ(picker_list_height(3, 0, 14), 92.0f);
    EXPECT_EQ(picker_list_height(20, 0, 14), 400.0f);
    // Sectioned: rows and headings, never past the maximum.
    EXPECT_EQ(picker_list_height(3, 1, 14), 3 * 28 + 20 + 8.0f);
    // This comes to 452, above the plain limit of 400: a list with headings is held to the larger
    // limit of 462 instead.
    EXPECT_EQ(picker_list_height(13, 4, 14), 13 * 28 + 4 * 20 + 8.0f);
    EXPECT_EQ(picker_list_height(40, 3, 14), 462.0f);
    EXPECT_EQ(picker_list_max_height(14), 462.0f);
    // One row still takes 28 + 8 with the third argument at 1, so rows do not shrink with it here,
    // while the sectioned limit drops from 462 to 98.
    EXPECT_EQ(picker_list_height(1, 0, 1), 36.0f);
    EXPECT_EQ(picker_list_max_height(1), 98.0f);
    // Positions count characters and ranges count bytes. The first character takes two bytes, so
    // position 0 becomes 0 to 2 and position 1 becomes 2 to 3; ranges that touch are not joined.
    auto r = highlight_ranges("\xC3\x9Cmx", {0, 1});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], (gui::Range{0, 2}));
    EXPECT_EQ(r[1], (gui::Range{2, 3}));
    EXPECT_TRUE(highlight_ranges("abc", {}).empty());
}

TEST(Picker, OpensWithEveryRowAndTypingFilters) {
    Fixture f(labels({"readme.md", "main.cpp", "makefile"}));
    EXPECT_EQ(f.shown(), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(f.p().selected(), 0u);
    f.t.type(f.w, "mak");
    f.t.run_until_parked();
    EXPECT_EQ(f.p().query(f.t.app()), "mak");
    EXPECT_EQ(f.shown(), (std::vector<std::size_t>{2}));
    f.t.type(f.w, "zz");
    f.t.run_until_parked();
    EXPECT_TRUE(f.p().matches().empty());
    EXPECT_FALSE(f.t.find_text(f.w, "No matches").empty());
}

TEST(Picker, SelectionWrapsAndEnterConfirmsTheSelectedRow) {
    Fixture f(labels({"one", "two", "three"}));
    f.t.keystrokes(f.w, "up");
    f.t.run_until_parked();
    EXPECT_EQ(f.p().selected(), 2u);
    f.t.keystrokes(f.w, "down");
    f.t.run_until_parked();
    EXPECT_EQ(f.p().selected(), 0u);
    // Moves off row 0 so that a confirmation ignoring the selection would report the wrong item.
    f.t.keystrokes(f.w, "down");
    f.t.run_until_parked();
    EXPECT_EQ(f.p().selected(), 1u);
    f.t.keystrokes(f.w, "enter");
    f.t.run_until_parked();
    EXPECT_EQ(f.host().finished, 1);
    ASSERT_EQ(f.host().confirmed.size(), 1u);
    EXPECT_EQ(f.host().confirmed[0].first, 1u);
    EXPECT_FALSE(f.host().confirmed[0].second);
}

// The event alone tells the owner that the picker is done; the confirm callback is not run.
TEST(Picker, EscapeFinishesWithoutConfirming) {
    Fixture f(labels({"one"}));
    f.t.keystrokes(f.w, "escape");
    f.t.run_until_parked();
    EXPECT_EQ(f.host().finished, 1);
    EXPECT_TRUE(f.host().confirmed.empty());
}

// The fixture passes only the callback for items, and "qq" matches no row, so enter has nothing to
// act on and must not emit the finishing event either.
TEST(Picker, ConfirmWithoutRowsOrTextCallbackStaysOpen) {
    Fixture f(labels({"one"}));
    f.t.type(f.w, "qq");
    f.t.keystrokes(f.w, "enter");
    f.t.run_until_parked();
    EXPECT_EQ(f.host().finished, 0);
    EXPECT_TRUE(f.host().confirmed.empty());
}

// Ties the drawn element to the numbers picker_list_height gives: three rows fit whole, twenty
// reach the plain limit.
TEST(Picker, TheListIsAsHighAsItsRowsUpToTheLimit) {
    Fixture f(labels({"one", "two", "three"}));
    auto list = f.t.bounds_of(f.w, {"picker-items"});
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size.height, 92.0f);
    Fixture g(many_labels(20));
    list = g.t.bounds_of(g.w, {"picker-items"});
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size.height, 400.0f);
}

// In a window too short for the whole list, plain or sectioned, the list gives way and scrolls
// rather than running past the window's bottom edge.
TEST(Picker, InAShortWindowTheListEndsAboveTheBottomEdge) {
    std::vector<PickerItem> sectioned = many_labels(20);
    for (std::size_t i = 0; i < sectioned.size(); ++i)
        sectioned[i].section = i % 2 ? "Light" : "Dark";
    // At full height these lists would be 400 and 462 high, both more than the whole 300 of the
    // window.
    for (auto items : {many_labels(20), sectioned}) {
        Fixture f(std::move(items), {}, {480, 300});
        auto list = f.t.bounds_of(f.w, {"picker-items"});
        ASSERT_TRUE(list);
        // Without this lower bound, a list squeezed to nothing would pass too.
        EXPECT_GT(list->size.height, PICKER_ROW_HEIGHT);
        EXPECT_LE(list->bottom(), 300 - MODAL_TOP - MODAL_BOTTOM);
    }
}

// Rows as the branch picker lists them: four sections, the two action rows last.
std::vector<PickerItem> sectioned_rows() {
    // Thirteen rows: 0 and 1 are worktrees, 2 to 7 branches, 8 to 10 remote branches, 11 and 12
    // actions. Tests below have these counts and section starts written into their numbers, so a
    // row added here changes them.
    std::vector<PickerItem> out;
    auto add = [&](const char* label, const char* section) {
        out.push_back({.label = label, .section = section});
    };
    add("repo  main", "Worktrees");
    add("repo-wt  topic", "Worktrees");
    for (const char* b : {"docs/readme", "feature/login", "fix/io", "main", "topic-a", "topic-b"})
        add(b, "Branches");
    for (const char* b : {"origin/dev", "origin/main", "origin/topic"})
        add(b, "Remote branches");
    add("Create branch from query\u2026", "Actions");
    add("Create worktree for branch from query\u2026", "Actions");
    out[out.size() - 1].always_shown = out[out.size() - 2].always_shown = true;
    return out;
}

// The top of each row's label, in list order; fails the test for a row that is not drawn
// inside the list.
std::vector<float> row_tops(Fixture& f, const std::vector<std::string>& labels) {
    auto list = f.t.bounds_of(f.w, {"picker-items"});
    EXPECT_TRUE(list);
    std::vector<float> tops;
    for (const auto& l : labels) {
        auto hits = f.t.find_text(f.w, l);
        // Keeps only hits whose whole text is the label, since "main" is also part of "repo  main"
        // and "origin/main".
        std::erase_if(hits, [&](const gui::TextHit& h) { return h.text != l; });
        EXPECT_EQ(hits.size(), 1u) << l << " is not drawn once";
        // A missing row is left out of the result, which then no longer lines up with the labels;
        // callers that index it assert its size first.
        if (hits.empty() || !list)
            continue;
        const gui::Rect& b = hits[0].bounds;
        EXPECT_GE(b.top(), list->top()) << l;
        EXPECT_LE(b.bottom(), list->bottom() - 4) << l << " starts below the list";
        tops.push_back(b.top());
    }
    return tops;
}

TEST(Picker, SectionedRowsFitTheListWithEvenGaps) {
    Fixture f(sectioned_rows());
    auto list = f.t.bounds_of(f.w, {"picker-items"});
    ASSERT_TRUE(list);
    // The sum is 452, under the limit of 462, so nothing has to scroll and row_tops can expect
    // every row inside the list.
    EXPECT_EQ(list->size.height, 13 * 28 + 4 * 20 + 8.0f) << "all rows and headings, no more";
    std::vector<std::string> names;
    for (const auto& item : sectioned_rows())
        names.push_back(item.label);
    auto tops = row_tops(f, names);
    ASSERT_EQ(tops.size(), names.size());
    // One row height between rows of a section, one heading more where a section starts.
    const std::set<std::size_t> firsts = {2, 8, 11};
    // A row is 28 and a heading 20, hence 48 at a section's first row. Row 0 also starts a section
    // but has no row above to measure from.
    for (std::size_t i = 1; i < tops.size(); ++i)
        EXPECT_FLOAT_EQ(tops[i] - tops[i - 1], firsts.count(i) ? 48.0f : 28.0f) << names[i];
    for (const char* heading : {"Worktrees", "Branches", "Remote branches", "Actions"})
        EXPECT_EQ(f.t.find_text(f.w, heading).size(), 1u) << heading;
}

TEST(Picker, AFilteredSectionedListLeavesNoBlankSpace) {
    Fixture f(sectioned_rows());
    f.t.type(f.w, "login");
    f.t.run_until_parked();
    // feature/login and the two action rows, each under its heading.
    ASSERT_EQ(f.p().matches().size(), 3u);
    auto list = f.t.bounds_of(f.w, {"picker-items"});
    ASSERT_TRUE(list);
    // That is 132, down from 452 before typing: Worktrees and Remote branches have no rows left,
    // so their headings take no space.
    EXPECT_EQ(list->size.height, 3 * 28 + 2 * 20 + 8.0f);
    // The matched row's label is drawn in pieces (its highlights): its heading stands for it.
    auto tops = row_tops(f, {"Branches", "Actions", "Create branch from query\u2026",
                             "Create worktree for branch from query\u2026"});
    ASSERT_EQ(tops.size(), 4u);
    EXPECT_FLOAT_EQ(tops[3] - tops[2], 28.0f);
}

TEST(Picker, MovingThroughALongSectionedListKeepsTheSelectionInView) {
    std::vector<PickerItem> items;
    for (int i = 0; i < 40; ++i)
        items.push_back({.label = "branch" + std::to_string(i), .section = "Branches"});
    items.push_back({.label = "Create branch", .section = "Actions", .always_shown = true});
    Fixture f(std::move(items));
    // All 41 rows and two headings would need 41 * 28 + 2 * 20 + 8 = 1196, so the list is at its
    // limit and must scroll.
    EXPECT_EQ(f.t.bounds_of(f.w, {"picker-items"})->size.height, 462.0f);
    // Up from row 0 wraps to the last row, the longest jump the list can be asked to follow.
    f.t.keystrokes(f.w, "up");
    f.t.run_until_parked();
    EXPECT_EQ(f.p().selected(), 40u);
    // Called for the checks it makes; the tops are not needed. The row before the selected one
    // must be in view as well, though a heading lies between them.
    row_tops(f, {"Create branch", "branch39"});
}

TEST(Picker, ClickingARowConfirmsIt) {
    Fixture f(labels({"alpha", "beta", "gamma"}));
    auto hits = f.t.find_text(f.w, "gamma");
    ASSERT_FALSE(hits.empty());
    // The selection starts on row 0, so reporting item 2 shows that the clicked row is the one
    // confirmed.
    f.t.click(f.w, hits[0].bounds.center());
    f.t.run_until_parked();
    ASSERT_EQ(f.host().confirmed.size(), 1u);
    EXPECT_EQ(f.host().confirmed[0].first, 2u);
    EXPECT_EQ(f.host().finished, 1);
}

// Odd rows start with "ab" and even ones with "ax", so "a" matches all n rows and "ab" matches n /
// 2, rounded down, the first being item 1.
std::vector<PickerItem> many(std::size_t n) {
    std::vector<PickerItem> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back({.label = (i % 2 ? "ab" : "ax") + std::to_string(i)});
    return out;
}

TEST(Picker, BelowTheThresholdFiltersAtOnce) {
    Fixture f(many(BACKGROUND_FILTER_ITEMS - 1));
    (void)f.picker.update(f.t.app(), [](Picker& p, gui::Context<Picker>& cx) {
        // The result is checked inside the same update, before the app can run any other work, so
        // the filter must have finished within the call.
        p.refilter("ab", cx);
        EXPECT_EQ(p.matches().size(), (BACKGROUND_FILTER_ITEMS - 1) / 2);
    });
}

TEST(Picker, BackgroundResultsNeverApplyOutOfOrder) {
    // Shuffled background jobs: whichever filter finishes first, the newest query wins, and the
    // old rows stay on screen until then.
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        Fixture f(many(BACKGROUND_FILTER_ITEMS), gui::TestConfig{.seed = seed});
        (void)f.picker.update(f.t.app(), [](Picker& p, gui::Context<Picker>& cx) {
            // "a" matches every row and "ab" half of them, so the final count shows which query's
            // result was applied last.
            p.refilter("a", cx);
            p.refilter("ab", cx);
            EXPECT_EQ(p.matches().size(), BACKGROUND_FILTER_ITEMS) << "nothing applied yet";
        });
        f.t.run_until_parked();
        EXPECT_EQ(f.p().matches().size(), BACKGROUND_FILTER_ITEMS / 2) << "seed " << seed;
        // The filter from opening the picker and the two started above.
        EXPECT_EQ(PickerDriver::generation(f.p()), 3u);
    }
}

TEST(Picker, ConfirmWhileFilteringActsOnTheCurrentQuerysRows) {
    // Enter pressed before the background result lands confirms the first row for "ab", not
    // the first row of the list still shown; and only once.
    for (std::uint64_t seed = 0; seed <= 3; ++seed) {
        Fixture f(many(BACKGROUND_FILTER_ITEMS), gui::TestConfig{.seed = seed});
        // Fetched beforehand because confirm needs the window while the picker is being updated.
        gui::Window& win = f.t.window(f.w);
        (void)f.picker.update(f.t.app(), [&](Picker& p, gui::Context<Picker>& cx) {
            p.refilter("ab", cx);
            // Called in the same update as refilter, so the rows for "ab" cannot have arrived and
            // the confirmation has to wait for them.
            p.confirm(false, win, cx);
        });
        EXPECT_TRUE(f.host().confirmed.empty()) << "nothing confirmed on the old rows";
        f.t.run_until_parked();
        ASSERT_EQ(f.host().confirmed.size(), 1u) << "seed " << seed;
        // Item 0 heads the old list, so an index of 1 can only come from the filtered rows.
        EXPECT_EQ(f.host().confirmed[0].first, 1u) << "\"ab1\", the best row for the query";
        EXPECT_EQ(f.host().finished, 1);
    }
}

TEST(Picker, DismissWhileAConfirmationWaitsForRowsConfirmsNothing) {
    Fixture f(many(BACKGROUND_FILTER_ITEMS));
    gui::Window& win = f.t.window(f.w);
    (void)f.picker.update(f.t.app(), [&](Picker& p, gui::Context<Picker>& cx) {
        p.refilter("ab", cx);
        p.confirm(false, win, cx);
        // Drops the waiting confirmation and emits the one finishing event itself.
        p.dismiss(cx);
    });
    // Lets the background result land, since its arrival is what would have carried out the
    // waiting confirmation.
    f.t.run_until_parked();
    EXPECT_TRUE(f.host().confirmed.empty());
    EXPECT_EQ(f.host().finished, 1);
}

} // namespace
