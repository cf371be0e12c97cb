// The list panel's selection stepping under each wrap rule, and its virtual list on the test
// platform.
#include "ui/views/list_panel.h"

#include "host_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kiv;
namespace lp = ui::list_panel;
using lp::Direction;
using lp::Wrap;

namespace {

constexpr auto none = std::nullopt;
constexpr Direction prev = Direction::Previous;
constexpr Direction next = Direction::Next;

} // namespace

// An empty list gives no row whatever the rule or the direction. With no selection and three rows,
// Clamp starts at row 0 in both directions, while Around starts at row 0 going forward and at row
// 2 going back.
TEST(ListPanelStep, clamps_or_goes_round_by_the_rule) {
    const struct {
        std::optional<std::size_t> from;
        std::size_t count;
        Direction dir;
        Wrap wrap;
        std::optional<std::size_t> want;
    } cases[] = {
        {none, 0, next, Wrap::Clamp, none},
        {0, 0, prev, Wrap::Around, none},
        {none, 3, next, Wrap::Clamp, 0},
        {none, 3, prev, Wrap::Clamp, 0},
        {1, 3, next, Wrap::Clamp, 2},
        {2, 3, next, Wrap::Clamp, 2}, // stays on the last row
        {0, 3, prev, Wrap::Clamp, 0}, // stays on the first row
        {2, 3, prev, Wrap::Clamp, 1},
        {9, 3, next, Wrap::Clamp, 2}, // a selection past the rows comes back to the last
        {9, 3, prev, Wrap::Clamp, 2},
        {2, 3, next, Wrap::Around, 0},
        {0, 3, prev, Wrap::Around, 2},
        {1, 3, next, Wrap::Around, 2},
        {none, 3, next, Wrap::Around, 0},
        {none, 3, prev, Wrap::Around, 2},
        {0, 1, next, Wrap::Around, 0},
    };
    // The table is checked through one call per entry, and the message adds only the starting row
    // and the count, so a failing entry has to be told from its neighbours by its expected value
    // too.
    for (const auto& c : cases)
        EXPECT_EQ(lp::step(c.from, c.count, c.dir, c.wrap), c.want)
            << "from " << (c.from ? std::to_string(*c.from) : "none") << " of " << c.count;
}

TEST(ListPanelStep, passes_over_rows_that_cannot_be_selected) {
    // Headers (H) between the selectable lines (L), as in a result list grouped by file.
    const std::string rows = "HLLHL";
    // The predicate indexes the string without a range check, so it relies on being asked only
    // about existing rows, even when the selection passed in is 9 of 5.
    auto line = [&](std::size_t r) { return rows[r] == 'L'; };
    // There is no going round here: past row 4 or before row 1 the answer is none. From row 2
    // forward, row 3 is a header, so the result is 4. A stale 9 going back lands on 4, the last
    // line.
    const struct {
        std::optional<std::size_t> from;
        Direction dir;
        std::optional<std::size_t> want;
    } cases[] = {
        {none, next, 1}, {none, prev, none}, {1, prev, none}, {2, next, 4},
        {4, next, none}, {4, prev, 2},       {0, next, 1},    {9, prev, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lp::step_over(c.from, rows.size(), c.dir, line), c.want)
            << "from " << (c.from ? std::to_string(*c.from) : "none");
    // When no row can be selected the search has to end with none instead of running on.
    EXPECT_EQ(lp::step_over(none, 2, next, [](std::size_t) { return false; }), none);
}

namespace {

// A view whose list was told more rows than it has by the time the list lays out.
struct Names {
    std::vector<std::string> rows;
    // The row count handed to the list at render time. It is kept apart from rows.size() so that a
    // test can make the two disagree.
    std::size_t told = 0;
    gui::ElementPtr render(gui::Window&, gui::Context<Names>& cx) {
        // The list gets both counts: told up front, and a callback that reads the current size
        // from the view. The row builder indexes v.rows[i] unchecked, so that callback is what has
        // to keep i in range when told is larger.
        gui::FixedRowList list = lp::fixed_rows(
            gui::ElementId("names"), told, cx.weak(), [](const Names& v) { return v.rows.size(); },
            [](const Names& v, std::size_t i) {
                gui::Div row;
                row.height(gui::px(20)).child(gui::SharedText(v.rows[i]));
                return row;
            });
        // The list fills the window, so the window's 100 px height decides how many 20 px rows are
        // in view.
        list.size_full();
        return list;
    }
};

// Renders the names in a 200 by 100 window and returns the texts found in the scene. Rows that
// were never built are therefore missing from the result, which is what the test below counts.
std::vector<std::string> painted(std::vector<std::string> rows, std::size_t told) {
    kiv::testing::HostApp host;
    auto w = host.t.open_window<Names>({200, 100}, [&](gui::Window&, gui::App& app) {
        return app.make<Names>([&](gui::Context<Names>&) { return Names{rows, told}; });
    });
    return host.t.scene(w).texts();
}

} // namespace

TEST(ListPanelRows, builds_only_the_rows_in_view_and_only_those_the_view_has) {
    std::vector<std::string> many;
    for (int i = 0; i < 1000; ++i)
        many.push_back("row " + std::to_string(i));
    const auto shown = painted(many, many.size());
    ASSERT_FALSE(shown.empty());
    // Five rows fill the height exactly (5 * 20 = 100); the bound of six leaves room for one more
    // at the edge.
    EXPECT_LE(shown.size(), 6u); // 100 px of 20 px rows
    EXPECT_EQ(shown.front(), "row 0");
    // Told ten rows but holding two, the list must paint just those two.
    EXPECT_EQ(painted({"a", "b"}, 10), (std::vector<std::string>{"a", "b"}));
}

TEST(ListPanelGroups, a_header_starts_each_run_and_a_closed_run_lists_no_items) {
    struct Head {
        char key;
        std::size_t count;
    };
    const std::string keys = "aabccc";
    // The callbacks decide, in order, whether two items belong to one run, what header a run gets
    // from its first index and length, and whether the run is open. Only the run of 'b' is closed.
    auto rows = lp::grouped_rows<Head>(
        keys.size(), [&](std::size_t a, std::size_t b) { return keys[a] == keys[b]; },
        [&](std::size_t first, std::size_t n) {
            return Head{keys[first], n};
        },
        [&](std::size_t first) { return keys[first] != 'b'; });
    std::string shape;
    for (const auto& row : rows) {
        if (const auto* h = std::get_if<Head>(&row))
            shape += std::string(1, h->key) + std::to_string(h->count) + " ";
        else
            shape += std::to_string(std::get<lp::ItemRow>(row).index) + " ";
    }
    // Item rows carry the index into keys, not their position among the rows: the run of 'c'
    // starts at index 3, so its items read 3 4 5. The closed run still has its header with the
    // full count, b1.
    EXPECT_EQ(shape, "a2 0 1 b1 c3 3 4 5 ");
    // Stepping passes over the headers and the closed run.
    EXPECT_EQ(lp::step_over_headers(rows, 2, Direction::Next), std::optional<std::size_t>(5));
    // By position the rows are a2, 0, 1, b1, c3, 3, 4, 5. Positions 3 and 4 are headers, so
    // stepping goes from 2 to 5 and from 5 back to 2.
    EXPECT_EQ(lp::step_over_headers(rows, 5, Direction::Previous), std::optional<std::size_t>(2));
    EXPECT_TRUE(lp::grouped_rows<Head>(
                    0, [](std::size_t, std::size_t) { return true; },
                    [](std::size_t, std::size_t) { return Head{}; },
                    [](std::size_t) { return true; })
                    .empty());
}
