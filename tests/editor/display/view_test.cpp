// The editor view: the find and replace bar, its counter, toggles and buttons, and how search
// actions typed in its inputs reach the document editor.
#include "view_harness.h"

using namespace display_test;

namespace {

void bind_key(gui::App& app, const char* keys, std::unique_ptr<gui::Action> action,
              const char* context) {
    auto binding = gui::KeyBinding::make(keys, std::move(action), std::string_view(context));
    ASSERT_TRUE(binding.has_value());
    std::vector<gui::KeyBinding> list;
    list.push_back(std::move(*binding));
    app.add_key_bindings(std::move(list));
}

bool shows(Fixture& f, std::string_view text) {
    return !f.t.find_text(f.w, text).empty();
}

void click_text(Fixture& f, std::string_view text) {
    auto hits = f.t.find_text(f.w, text);
    std::erase_if(hits, [&](const gui::TextHit& h) { return h.text != text; });
    ASSERT_FALSE(hits.empty()) << text;
    f.t.advance_time(gui::Duration(1000));
    f.t.click(f.w, hits.back().bounds.center());
    f.t.run_until_parked();
}

bool focused(Fixture& f) {
    return f.ed().focus_handle.is_focused(f.t.window(f.w));
}

} // namespace

TEST(SearchBar, opens_with_an_empty_query_and_counts_matches) {
    Fixture f("abc abc abc\nxyz");
    EXPECT_FALSE(shows(f, "No matches"));
    f.act<act::Find>();
    EXPECT_TRUE(f.ed().search_open);
    EXPECT_TRUE(shows(f, "No matches"));
    EXPECT_TRUE(shows(f, "Search")); // the query input's placeholder
    f.t.type(f.w, "abc");
    f.t.run_until_parked();
    EXPECT_TRUE(shows(f, "1/3"));
    // Matches are drawn, the active one in its own colour.
    EXPECT_EQ(f.quads(col(theme().editor_match)).size(), 2u);
    EXPECT_EQ(f.quads(col(theme().editor_active_match)).size(), 1u);
    f.with([](Editor& e, gui::Context<Editor>&) { e.search.current.reset(); });
    EXPECT_TRUE(shows(f, "0/3"));
    // Without a replace row or an error the bar has one row.
    EXPECT_FALSE(shows(f, "All"));
}

// A count cut at the match cap is painted with its "+", the same text the editor reports.
TEST(SearchBar, a_capped_count_is_painted_with_its_plus) {
    Fixture f(std::string(100'001, 'a'));
    f.act<act::Find>();
    f.t.type(f.w, "a");
    ASSERT_TRUE(f.t.run_until([&] { return f.ed().search.capped; }, std::chrono::seconds(20)));
    f.t.run_until_parked();
    const std::string counter = f.ed().match_counter();
    EXPECT_EQ(counter.back(), '+') << counter;
    EXPECT_TRUE(shows(f, counter)) << counter;
}

TEST(SearchBar, enter_in_the_query_reaches_the_document_editor) {
    Fixture f("abc abc abc");
    bind_key(f.app(), "enter", std::make_unique<act::FindNext>(), "SearchBar > Editor");
    f.act<act::Find>();
    f.t.type(f.w, "abc");
    f.t.run_until_parked();
    f.t.keystrokes(f.w, "enter");
    f.t.run_until_parked();
    EXPECT_TRUE(shows(f, "2/3"));
    EXPECT_EQ(f.selections(), (std::vector<std::pair<std::size_t, std::size_t>>{{4, 7}}));
}

TEST(SearchBar, toggles_flip_their_flags) {
    Fixture f("Abc abc");
    f.act<act::Find>();
    f.t.type(f.w, "abc");
    f.t.run_until_parked();
    EXPECT_TRUE(shows(f, "1/2"));
    click_text(f, "Aa");
    EXPECT_TRUE(f.ed().search.match_case);
    EXPECT_EQ(f.ed().search.matches.size(), 1u);
    click_text(f, "ab");
    EXPECT_TRUE(f.ed().search.whole_word);
    click_text(f, ".*");
    EXPECT_TRUE(f.ed().search.regex);
    click_text(f, "Aa");
    EXPECT_FALSE(f.ed().search.match_case);
}

TEST(SearchBar, the_close_button_hides_the_bar_and_focuses_the_editor) {
    Fixture f("abc abc");
    f.act<act::Find>();
    f.t.type(f.w, "abc");
    f.t.run_until_parked();
    EXPECT_TRUE(f.quads(col(theme().editor_cursor)).size() == 1u); // the query's caret only
    click_text(f, "\xC3\x97");
    EXPECT_FALSE(f.ed().search_open);
    EXPECT_FALSE(f.ed().search.current);
    EXPECT_TRUE(focused(f));
    EXPECT_EQ(f.quads(col(theme().editor_cursor)).size(), 1u); // a solid caret in the document
    EXPECT_FALSE(shows(f, "No matches"));
}

TEST(SearchBar, escape_in_the_query_hands_the_focus_back_on_the_next_paint) {
    Fixture f("abc abc");
    bind_key(f.app(), "escape", std::make_unique<act::Cancel>(), "Editor");
    f.act<act::Find>();
    f.t.keystrokes(f.w, "escape");
    f.t.run_until_parked();
    EXPECT_FALSE(f.ed().search_open);
    EXPECT_TRUE(focused(f));
    EXPECT_FALSE(f.ed().focus_requested);
}

TEST(SearchBar, replace_row_and_error_row) {
    Fixture f("a(b a(b");
    f.act<act::Replace>();
    EXPECT_TRUE(shows(f, "Replace"));
    EXPECT_TRUE(shows(f, "All"));
    f.with([](Editor& e, gui::Context<Editor>&) {
        e.search.regex = true;
        e.search.matched_revision = ~std::uint64_t(0);
    });
    // Type into the query input: the replacement input has the focus, so set the query.
    f.with([](Editor& e, gui::Context<Editor>& cx) { e.set_query("a(", cx); });
    ASSERT_TRUE(f.ed().search.error);
    EXPECT_TRUE(shows(f, "No matches"));
    EXPECT_TRUE(f.t.bounds_of(f.w, {"search-error"}) || shows(f, *f.ed().search.error));
}

TEST(SearchBar, input_editors_show_no_bar_and_leave_search_actions_alone) {
    Fixture f("text", EditorMode::single_line());
    f.act<act::Find>();
    EXPECT_FALSE(f.ed().search_open);
    EXPECT_FALSE(shows(f, "No matches"));
}
