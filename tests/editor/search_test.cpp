// In-document search: the matcher, navigation, replacing, the 100,000 cap and background jobs.
#include "harness.h"

using namespace editor_test;
using Sel = std::vector<std::pair<std::size_t, std::size_t>>;

// Ranges are half-open byte offsets, so each expected pair is a start and the offset one past the
// match.
TEST(Matcher, ModesEscapingAndErrors) {
    struct Case {
        std::string text, query;
        bool match_case, whole_word, regex;
        std::vector<Range> expected;
    };
    // The rows pin separate rules. The dot in a literal query matches only a dot. Whole-word
    // applies to the complete alternation: \ba|b\b without a group would also hit both letters of
    // "ab". The pattern x* can match nothing at offset 0, and such empty matches are left out. A
    // literal \E is searched as two characters and must not end any quoting around the query. The
    // letters ü and ß take two bytes each in UTF-8, so the words span 0 to 5 and 6 to 13.
    std::vector<Case> cases = {
        {"a.c abc axc", "a.c", false, false, false, {{0, 3}}},
        {"foo food", "foo", false, true, false, {{0, 3}}},
        {"a b ab", "a|b", false, true, true, {{0, 1}, {2, 3}}},
        {"ABC", "abc", false, false, false, {{0, 3}}},
        {"ABC", "abc", true, false, false, {}},
        {"axxb", "x*", false, false, true, {{1, 3}}},
        {"a\\Eb", "\\E", false, false, false, {{1, 3}}},
        {"über straße", "\\w+", false, false, true, {{0, 5}, {6, 13}}},
    };
    for (const auto& c : cases) {
        auto r = compute_matches(c.text, c.query, c.match_case, c.whole_word, c.regex);
        EXPECT_EQ(r.ranges, c.expected) << c.query;
        EXPECT_FALSE(r.error) << c.query;
    }
    // An unclosed group does not compile. No ranges come back either way, so only the error field
    // tells this from a search that found nothing.
    auto bad = compute_matches("(", "(", false, false, true);
    EXPECT_TRUE(bad.ranges.empty());
    EXPECT_TRUE(bad.error);
}

TEST(Matcher, RunawayPatternGivesAMessage) {
    std::string text(40, 'a');
    // The final ! makes $ fail after each way of splitting the 40 letters between the nested
    // repeats, which costs a backtracking matcher exponential time. The call has to give up and
    // report an error.
    text += "!";
    auto r = compute_matches(text, "(a+)+$", true, false, true);
    EXPECT_TRUE(r.ranges.empty());
    ASSERT_TRUE(r.error);
}

TEST(Matcher, CapsAtOneHundredThousandAndSaysSo) {
    std::string text(150'000, 'a');
    auto r = compute_matches(text, "a", true, false, false);
    EXPECT_EQ(r.ranges.size(), MATCH_CAP);
    EXPECT_TRUE(r.capped);
    // The cap keeps the first matches in text order, so the 100,000th starts at offset 99,999.
    EXPECT_EQ(r.ranges.back(), (Range{99'999, 100'000}));
    // A limit of 0 as the last argument turns the cap off.
    EXPECT_EQ(compute_matches(text, "a", true, false, false, 0).ranges.size(), 150'000u);
}

TEST(FindBar, NavigationWrapsAndReplaceNextMovesFirst) {
    Fixture f("foo xx foo xx foo");
    f.act<Find>();
    EXPECT_TRUE(f.ed().search_open);
    f.focus();
    f.with([](Editor& e, gui::Context<Editor>& cx) { e.set_query("foo", cx); });
    // The caret is at the end of the text, behind the last match, so Find Next has to wrap.
    f.carets({17});
    f.act<FindNext>();
    EXPECT_EQ(f.selections(), (Sel{{0, 3}}));
    f.act<FindNext>();
    EXPECT_EQ(f.selections(), (Sel{{7, 10}}));
    f.carets({0});
    f.act<FindPrevious>();
    EXPECT_EQ(f.selections(), (Sel{{14, 17}}));
    EXPECT_EQ(f.ed().match_counter(), "3/3");

    // The regex option is off, so $1 must be inserted as it stands and not expand as a group
    // reference.
    f.with([](Editor& e, gui::Context<Editor>& cx) {
        e.replacement_input->update(
            cx.app(), [](Editor& in, gui::Context<Editor>& c) { in.insert("$1", c); });
    });
    f.carets({4});
    f.act<ReplaceNext>(); // not on a match: only moves
    EXPECT_EQ(f.text(), "foo xx foo xx foo");
    EXPECT_EQ(f.selections(), (Sel{{7, 10}}));
    // The step before left the selection exactly on a match, which is the condition for replacing
    // it.
    f.act<ReplaceNext>();
    EXPECT_EQ(f.text(), "foo xx $1 xx foo");
    f.act<ReplaceAll>();
    EXPECT_EQ(f.text(), "$1 xx $1 xx $1");
    // Replace All changed two places; one Undo restores both and leaves the earlier single
    // replacement alone.
    f.act<Undo>();
    EXPECT_EQ(f.text(), "foo xx $1 xx foo");
    f.act<Cancel>();
    EXPECT_FALSE(f.ed().search_open);
}

TEST(FindBar, ReplaceAllReachesMatchesPastTheCap) {
    Fixture f(std::string(120'000, 'a'));
    f.act<Replace>();
    f.focus();
    f.with([](Editor& e, gui::Context<Editor>& cx) {
        // The option is set directly on the state, so it has to come before set_query for that
        // search to use it.
        e.search.match_case = true;
        e.set_query("a", cx);
        EXPECT_TRUE(e.search.capped);
        // The trailing + marks a total that is only a lower bound.
        EXPECT_EQ(e.match_counter().back(), '+');
        e.replacement_input->update(cx.app(),
                                    [](Editor& in, gui::Context<Editor>& c) { in.insert("b", c); });
    });
    // Working from the stored, capped match list would leave the last 20,000 letters unchanged.
    f.act<ReplaceAll>();
    EXPECT_EQ(f.text(), std::string(120'000, 'b'));
}

TEST(FindBar, BackgroundResultsOfAnOlderRevisionAreNeverUsed) {
    std::string text(300'000, 'x');
    text.replace(1000, 3, "foo");
    Fixture f(text);
    f.act<Find>();
    f.focus();
    // The query changes: a background job starts for it.
    f.editor.update(f.app(), [](Editor& e, gui::Context<Editor>& cx) { e.set_query("foo", cx); });
    // Before its result lands the document changes: another foo in front.
    f.editor.update(f.app(), [](Editor& e, gui::Context<Editor>& cx) {
        e.apply_edits({Edit{{0, 0}, "foo"}}, kiv::text::EditKind::Other, cx);
        // The caret lies inside the new match at 0 to 3, so the next one is the old match, moved
        // from 1000 to 1003 by the insertion. A result for the older text would select 1000 to
        // 1003, which now holds xxx.
        e.selections.set_single(kiv::text::Selection::caret(1));
    });
    // Find Next works on the current text whatever the jobs do.
    f.act<FindNext>();
    EXPECT_EQ(f.selections(), (Sel{{1003, 1006}}));
    f.with([](Editor& e, gui::Context<Editor>& cx) {
        e.refresh_search(cx);
        EXPECT_EQ(e.search.matches, (std::vector<Range>{{0, 3}, {1003, 1006}}));
    });
    // Jobs still pending finish here; a late result must not replace the matches already found for
    // the current text.
    f.t.run_until_parked();
    EXPECT_EQ(f.ed().search.matches, (std::vector<Range>{{0, 3}, {1003, 1006}}));
}

TEST(FindBar, BackgroundJobAppliesAndJumps) {
    std::string text(300'000, 'x');
    text.replace(5000, 3, "foo");
    Fixture f(text);
    f.act<Find>();
    f.with([](Editor& e, gui::Context<Editor>& cx) { e.set_query("foo", cx); });
    f.t.run_until_parked();
    EXPECT_EQ(f.ed().search.matches, (std::vector<Range>{{5000, 5003}}));
    // No navigation action was sent: applying the job's result is what selects the match.
    EXPECT_EQ(f.selections(), (Sel{{5000, 5003}}));
}

TEST(FindBar, OpeningSeedsTheQueryAndTheInputDrivesTheSearch) {
    Fixture f("one two one\ntwo");
    f.select({{4, 7}});
    f.act<Find>();
    ASSERT_TRUE(f.ed().query_input);
    EXPECT_EQ(f.ed().search.query, "two");
    // The index is zero-based: the selected "two" at 4 to 7 is the first of two matches.
    EXPECT_EQ(f.ed().search.current, std::optional<std::size_t>(0));
    // Typing in the query input searches and jumps from the selection's start.
    f.ed().query_input->update(f.app(), [](Editor& in, gui::Context<Editor>& cx) {
        // Selecting the whole input makes the insert replace the seeded query; otherwise it would
        // not become plain "one".
        in.selections.set_single({0, in.buffer().len(), std::nullopt});
        in.insert("one", cx);
    });
    f.t.run_until_parked();
    EXPECT_EQ(f.ed().search.query, "one");
    // The jump starts from offset 4, so it lands on the "one" at 8 and not on the one at 0.
    EXPECT_EQ(f.selections(), (Sel{{8, 11}}));
    // A selection over two lines leaves the previous query in place.
    f.focus();
    f.select({{0, 13}});
    f.act<Find>();
    EXPECT_EQ(f.ed().search.query, "one");
    // Escape in the input closes the bar and asks for the editor's focus.
    f.ed().query_input->update(f.app(),
                               [](Editor& in, gui::Context<Editor>& cx) { in.cancel(cx); });
    f.t.run_until_parked();
    EXPECT_FALSE(f.ed().search_open);
    EXPECT_TRUE(f.ed().focus_requested);
}

TEST(FindBar, OptionTogglesRecomputeAtOnce) {
    Fixture f("Foo foo food");
    // The checks run inside the same update that changes each option, so the matches must be ready
    // when the call returns, with no background job in between.
    f.with([](Editor& e, gui::Context<Editor>& cx) {
        e.set_query("foo", cx);
        EXPECT_EQ(e.search.matches.size(), 3u);
        e.toggle_search_option(&SearchState::match_case, cx);
        EXPECT_EQ(e.search.matches.size(), 2u);
        e.toggle_search_option(&SearchState::whole_word, cx);
        EXPECT_EQ(e.search.matches, (std::vector<Range>{{4, 7}}));
        e.toggle_search_option(&SearchState::regex, cx);
        e.set_query("(", cx);
        EXPECT_TRUE(e.search.error);
        EXPECT_EQ(e.match_counter(), "No matches");
    });
}

TEST(FindBar, CancelClosesTheBarBeforeTouchingCarets) {
    Fixture f("abcdef");
    f.act<Find>();
    f.focus();
    f.carets({1, 3, 5});
    // One Cancel does one thing: the first closes the bar and keeps all three carets, and the next
    // reduces them to one.
    f.act<Cancel>();
    EXPECT_FALSE(f.ed().search_open);
    EXPECT_EQ(f.ed().selections.size(), 3u);
    f.act<Cancel>();
    EXPECT_EQ(f.ed().selections.size(), 1u);
}

TEST(FindBar, AQueryChangedWhileAJobRunsDropsThatJob) {
    std::string text(300'000, 'x');
    text.replace(100, 3, "foo");
    text.replace(200, 3, "bar");
    Fixture f(text);
    f.act<Find>();
    f.focus();
    f.editor.update(f.app(), [](Editor& e, gui::Context<Editor>& cx) { e.set_query("foo", cx); });
    // The second query arrives before the jobs are run to the end. If the result for "foo" were
    // applied, the matches would show 100 to 103.
    f.editor.update(f.app(), [](Editor& e, gui::Context<Editor>& cx) { e.set_query("bar", cx); });
    f.t.run_until_parked();
    EXPECT_EQ(f.ed().search.matches, (std::vector<Range>{{200, 203}}));
    EXPECT_EQ(f.selections(), (Sel{{200, 203}}));
}
