// The project search view on the test platform over a scratch project: debounced searching, the
// status texts, the rows and their selection, folding, opening, project changes, and the
// workspace's toggle that opens, reuses and seeds the tab.
#include "workspace/project_search/view.h"

#include "scratch_project.h"
#include "search_driver.h"
#include "support/temp_env.h"

#include "config/actions.h"
#include "config/keymap.h"
#include "config/theme.h"
#include "gui/test_app.h"
#include "ui/views/theme_colors.h"
#include "workspace/panes/editor_item.h"
#include "workspace/workspace.h"
#include "workspace/project_search_item.h"

#include <gtest/gtest.h>

namespace {

using namespace kiv::workspace;
using namespace kiv::workspace::project_search;
using kiv::ByteRange;
namespace fs = std::filesystem;

using Files = kiv::workspace::project_search::testing::ScratchProject;

// A window showing one search view with its query input focused; records the view's events.
struct Host {
    // The same entity as ViewFixture::view: the host renders it and the fixture reads and updates
    // it directly.
    gui::Entity<ProjectSearch> view;
    std::vector<ProjectSearchEvent> events;
    gui::Subscription sub;
    gui::ElementPtr render(gui::Window&, gui::Context<Host>&) {
        gui::Div root;
        root.size_full().child(gui::view(view));
        return root;
    }
};

// Members are destroyed in reverse order, so the scratch folder in `files` outlives the app and
// the view that search it. Time stands still unless a test calls advance_time, which is what lets
// the tests look at the view before, during and after a debounce.
struct ViewFixture {
    Files files;
    gui::TestApp t;
    gui::WindowRef<Host> w;
    gui::Entity<ProjectSearch> view;

    using Contents = std::vector<std::pair<std::string, std::string>>;
    explicit ViewFixture(const Contents& contents) {
        // The files have to be written first: sorted() copies the list at the moment the view is
        // made, so a file added later reaches the view through set_project.
        for (const auto& [name, text] : contents)
            files.add(name, text);
        // Installed before the window opens, with no user keys, because the tests drive the view
        // by keystrokes such as "cmd-a", "enter" and "escape".
        kiv::keymap::install(kiv::keymap::UserKeys{}, t.app());
        w = t.open_window<Host>({900, 600}, [&](gui::Window& win, gui::App& a) {
            auto host = a.make<Host>([&](gui::Context<Host>& cx) {
                Host h;
                h.view = ProjectSearch::make(a, files.dir.path(), files.sorted(), win);
                h.sub = cx.template subscribe<ProjectSearchEvent>(
                    h.view,
                    [](Host& me, const gui::Entity<ProjectSearch>&, const ProjectSearchEvent& e,
                       gui::Context<Host>&) { me.events.push_back(e); });
                return h;
            });
            // Takes the handle out of the host while the window is being built, so that with() and
            // v() can use it afterwards.
            view = host.read(a).view;
            return host;
        });
        // Text typed into the window goes to whatever has the focus, so search_for works only once
        // the query input has it.
        with([](ProjectSearch& v, gui::Window& win, gui::Context<ProjectSearch>& c) {
            v.focus_query(win, c);
        });
    }
    // Reads through the app at each call, so a check placed after an update sees the new state.
    const ProjectSearch& v() { return view.read(t.app()); }
    // Nests two updates, the window's for `win` and the view's for `s` and `c`, because the view's
    // methods need pieces of both. Pending work runs afterwards but the clock does not move, so a
    // search that `f` causes is still waiting in its debounce when this returns.
    template <class F> void with(F f) {
        (void)w.update(t.app(), [&](Host&, gui::Window& win, gui::Context<Host>&) {
            view.update(t.app(),
                        [&](ProjectSearch& s, gui::Context<ProjectSearch>& c) { f(s, win, c); });
        });
        t.run_until_parked();
    }
    // Types and lets the debounced search run.
    void search_for(std::string_view text) {
        // The text goes in at the caret and is added to what the query holds. A test that wants a
        // new query clears or selects the old one first.
        t.type(w, text);
        // Lets the edit reach the view and start the debounce before the clock moves; time
        // advanced earlier would not count towards it.
        t.run_until_parked();
        t.advance_time(SEARCH_DEBOUNCE);
        t.run_until_parked();
    }
    const std::vector<ProjectSearchEvent>& events() {
        // The pointer is taken inside the update and used after it. It refers to the host itself,
        // not to a copy, so the returned list is the live one and grows with later events.
        const Host* h = nullptr;
        (void)w.update(t.app(), [&](Host& hh, gui::Window&, gui::Context<Host>&) { h = &hh; });
        return h->events;
    }
    // The rows as "File path (n)" and "line i".
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (const ResultRow& r : v().rows())
            if (const auto* f = std::get_if<FileRow>(&r))
                out.push_back("File " + f->path + " (" + std::to_string(f->count) + ")");
            else
                out.push_back("line " + std::to_string(std::get<LineRow>(r).index));
        return out;
    }
};

using Rows = std::vector<std::string>;

TEST(ProjectSearchView, TheStatusFollowsTheQueryThroughItsStates) {
    ViewFixture f(ViewFixture::Contents{{"a.txt", "foo\nbar\n"}, {"b.txt", "foo bar\n"}});
    EXPECT_EQ(f.v().status_text(), "");
    f.t.type(f.w, "foo");
    f.t.run_until_parked();
    // The status changes as soon as the query does, before the debounce has ended and a search has
    // started.
    EXPECT_EQ(f.v().status_text(), "Searching\u2026");
    f.t.advance_time(SEARCH_DEBOUNCE);
    f.t.run_until_parked();
    EXPECT_EQ(f.v().status_text(), "2 matches in 2 files");

    // Three backspaces remove exactly "foo", so the next search starts from an empty query.
    f.t.keystrokes(f.w, "backspace backspace backspace");
    f.search_for("fooo");
    EXPECT_EQ(f.v().status_text(), "No matches");
    EXPECT_TRUE(f.v().rows().empty());

    // A leading space is part of the query.
    f.t.keystrokes(f.w, "cmd-a backspace");
    // Only "foo bar" in b.txt has a space before "bar". If the query were trimmed, the line "bar"
    // in a.txt would match too and the status would be 2 matches in 2 files.
    f.search_for(" bar");
    EXPECT_EQ(f.v().status_text(), "1 matches in 1 files");

    // A pattern that does not compile: the engine's message in the error status, no rows.
    f.t.keystrokes(f.w, "cmd-a backspace");
    // With the regex option off, "(" is plain text that neither file contains, so this is an
    // ordinary search without matches. The same query becomes an error once the option is switched
    // on below.
    f.search_for("(");
    EXPECT_EQ(f.v().status_text(), "No matches");
    f.with([](ProjectSearch& v, gui::Window&, gui::Context<ProjectSearch>& c) {
        v.toggle_option(ProjectSearch::Option::Regex, c);
    });
    // Toggling an option with a query present searches again through the same debounce, so the
    // clock has to move before the error can appear.
    f.t.advance_time(SEARCH_DEBOUNCE);
    f.t.run_until_parked();
    EXPECT_TRUE(f.v().status_text().starts_with("Invalid regex: missing closing parenthesis"))
        << f.v().status_text();
    EXPECT_TRUE(f.v().rows().empty());
}

TEST(ProjectSearchView, TheStatusNamesFilesAPatternCouldNotFinish) {
    ViewFixture f(ViewFixture::Contents{{"a.txt", "foo\n"}});
    f.search_for("foo");
    // A copy of real results serves as the template, so the cases below need no pattern that
    // really runs into the work limit.
    const Results found = *f.v().results();
    auto partial = [&](std::size_t matches, std::uint64_t files) {
        auto r = std::make_shared<Results>(found);
        // The min lets resize shrink the list but never grow it, so no empty match is made up when
        // `matches` exceeds what was found.
        r->matches.resize(std::min(matches, r->matches.size()));
        // Keeps the file count in step with the matches: at most one file was found, and none
        // remains once its matches are cut away.
        r->file_count = r->matches.empty() ? 0 : 1;
        r->partly_searched = files;
        // Replacing the results is enough here because the status is worked out from them; the
        // rows still show the earlier search.
        f.with([&](ProjectSearch& v, gui::Window&, gui::Context<ProjectSearch>&) {
            ProjectSearchDriver::show(v, r);
        });
        return f.v().status_text();
    };
    // The suffix has its own singular and plural, "1 file" against "2 files", while the match
    // count reads "1 matches" either way.
    EXPECT_EQ(partial(1, 1), "1 matches in 1 files \u00b7 1 file searched only in part: the "
                             "pattern needs too much work there");
    EXPECT_EQ(partial(0, 2), "No matches \u00b7 2 files searched only in part: the pattern needs "
                             "too much work there");
    // With no partly searched file the suffix and its separator disappear altogether.
    EXPECT_EQ(partial(1, 0), "1 matches in 1 files");
}

TEST(ProjectSearchView, ABlankQuerySearchesNothingAndABurstSearchesOnce) {
    ViewFixture f(ViewFixture::Contents{{"a.txt", " x\n"}});
    // The file does contain a space, so a search for blanks could find something; the empty status
    // shows that none was made.
    f.search_for("   ");
    EXPECT_EQ(f.v().status_text(), "");
    // The counter goes up when a debounce ends, so zero means that no search was even started, not
    // that one found nothing.
    EXPECT_EQ(ProjectSearchDriver::searches_started(f.v()), 0u);
    // Toggling an option with a blank query only changes the toggle.
    f.with([](ProjectSearch& v, gui::Window&, gui::Context<ProjectSearch>& c) {
        v.toggle_option(ProjectSearch::Option::Regex, c);
    });
    f.t.advance_time(SEARCH_DEBOUNCE);
    f.t.run_until_parked();
    EXPECT_EQ(ProjectSearchDriver::searches_started(f.v()), 0u);
    EXPECT_TRUE(f.v().option(ProjectSearch::Option::Regex));

    f.t.keystrokes(f.w, "cmd-a backspace");
    f.t.type(f.w, " x");
    f.t.run_until_parked();
    // Shorter than the debounce, so the first search is still waiting when the second piece of
    // text arrives and starts the wait again.
    f.t.advance_time(gui::Duration(30));
    // Types a backslash and the letter n, not a line feed. The regex option is still on from
    // above, so the query " x\n" matches the line feed that ends the file's only line.
    f.t.type(f.w, "\\n");
    f.t.run_until_parked();
    f.t.advance_time(SEARCH_DEBOUNCE);
    f.t.run_until_parked();
    // One search for two edits: the wait begun by " x" was replaced by the one for the full query
    // and never ran out.
    EXPECT_EQ(ProjectSearchDriver::searches_started(f.v()), 1u);
    EXPECT_EQ(f.v().query(), " x\\n");
    EXPECT_EQ(f.v().status_text(), "1 matches in 1 files");
}

// A search still running when the query changes is told to stop, and its results are dropped:
// a test task edits the query at the instant the first search is handed to the pool.
TEST(ProjectSearchView, ASupersededSearchIsCancelledAndItsResultsNeverShown) {
    ViewFixture f(ViewFixture::Contents{{"a.txt", "alpha\nbeta\n"}});
    f.t.type(f.w, "alpha");
    f.t.run_until_parked();
    // The flag exists from the moment the query changes, so it can be fetched while the search
    // still waits. Holding the shared pointer keeps it readable after the view has moved on to
    // another search.
    auto first = ProjectSearchDriver::running(f.v());
    ASSERT_TRUE(first);
    f.t.app()
        .spawn([&f](gui::AppRef app) -> gui::Task<void> {
            // This timer has the length of the debounce and is started after it with the clock
            // unmoved, so both fall due in the same advance below.
            co_await gui::timer(SEARCH_DEBOUNCE);
            (void)app.update([&](gui::App& a) {
                f.view.update(a, [](ProjectSearch& v, gui::Context<ProjectSearch>& c) {
                    v.set_query_text("beta", c);
                });
            });
        })
        .detach();
    f.t.advance_time(SEARCH_DEBOUNCE);
    f.t.run_until_parked();
    // The flag belongs to the "alpha" search; editing the query to "beta" set it.
    EXPECT_TRUE(first->load());
    // The first search did get past its debounce and counts as started. The one for "beta" is
    // still waiting, which is why the status goes back to searching instead of showing what
    // "alpha" found.
    EXPECT_EQ(ProjectSearchDriver::searches_started(f.v()), 1u);
    EXPECT_EQ(f.v().status_text(), "Searching\u2026");
    f.t.advance_time(SEARCH_DEBOUNCE);
    f.t.run_until_parked();
    EXPECT_EQ(ProjectSearchDriver::searches_started(f.v()), 2u);
    ASSERT_EQ(f.v().results()->matches.size(), 1u);
    // The text of the line tells the two searches apart, since each of them would have exactly one
    // match.
    EXPECT_EQ(f.v().results()->matches[0].line_text, "beta");
}

TEST(ProjectSearchView, RowsGroupMatchesByFileAndTheSelectionSkipsHeaders) {
    ViewFixture f(ViewFixture::Contents{{"A.txt", "hit\nhit\n"}, {"B.txt", "hit\n"}});
    f.search_for("hit");
    EXPECT_EQ(f.rows(), (Rows{"File A.txt (2)", "line 0", "line 1", "File B.txt (1)", "line 2"}));
    // Row 0 is the header of A.txt, so a finished search selects row 1, the first match.
    EXPECT_EQ(f.v().selected(), 1u);
    // From row 1 the first step reaches row 2 and the second passes over the header in row 3 to
    // row 4.
    f.t.keystrokes(f.w, "down down");
    EXPECT_EQ(f.v().selected(), 4u); // B's header skipped
    // Row 4 is the last one; the selection stops there and does not wrap round to the top.
    f.t.keystrokes(f.w, "down");
    EXPECT_EQ(f.v().selected(), 4u);
    f.t.keystrokes(f.w, "up up");
    EXPECT_EQ(f.v().selected(), 1u);
    // Above row 1 there is only a header, so the selection stays where it is.
    f.t.keystrokes(f.w, "up");
    EXPECT_EQ(f.v().selected(), 1u);

    // Enter opens the selected match with its path and range.
    f.t.keystrokes(f.w, "down enter");
    ASSERT_EQ(f.events().size(), 1u);
    EXPECT_EQ(f.events()[0].kind, ProjectSearchEvent::Kind::Open);
    EXPECT_EQ(f.events()[0].path, f.files.dir.path() / "A.txt");
    // "hit" and its line feed take four bytes, so the second match begins at byte 4 and ends
    // before byte 7.
    EXPECT_EQ(f.events()[0].range, (ByteRange{4, 7}));
    EXPECT_TRUE(f.v().is_opened_match(f.files.dir.path() / "A.txt", {4, 7}, "hit"));
    // Bytes 0 to 3 are a match as well, with the same text, but not the one that was opened; the
    // range decides.
    EXPECT_FALSE(f.v().is_opened_match(f.files.dir.path() / "A.txt", {0, 3}, "hit"));
    // Escape asks the workspace to move the focus.
    f.t.keystrokes(f.w, "escape");
    ASSERT_EQ(f.events().size(), 2u);
    EXPECT_EQ(f.events()[1].kind, ProjectSearchEvent::Kind::Dismiss);

    // A click on a header folds its file; the header stays selected and the fold outlives
    // the next search.
    f.t.click(f.w, f.t.find_text(f.w, "A.txt").at(0).bounds.center());
    f.t.run_until_parked();
    EXPECT_EQ(f.rows(), (Rows{"File A.txt (2)", "File B.txt (1)", "line 2"}));
    EXPECT_EQ(f.v().selected(), 0u);
    // Selects the old query so that the typed text replaces it. The query ends up the same, yet a
    // new search runs.
    f.t.keystrokes(f.w, "cmd-a");
    f.search_for("hit");
    EXPECT_EQ(f.rows(), (Rows{"File A.txt (2)", "File B.txt (1)", "line 2"}));
    EXPECT_EQ(f.v().selected(), 1u); // B's header
    // Enter on a header folds the file and sends no event, so the count below stays at the two
    // events from before.
    f.t.keystrokes(f.w, "enter");
    EXPECT_EQ(f.rows(), (Rows{"File A.txt (2)", "File B.txt (1)"}));
    EXPECT_EQ(f.events().size(), 2u);
}

// The line number must stay readable on the selection background.
TEST(ProjectSearchView, TheSelectedRowsLineNumberTakesTheCurrentLineColour) {
    ViewFixture f(ViewFixture::Contents{{"A.txt", "hit\nhit\n"}});
    f.search_for("hit");
    const auto& t = kiv::theme::one_dark();
    const gui::Color current = kiv::ui::to_color(t.editor_active_line_number);
    const gui::Color plain = kiv::ui::to_color(t.editor_line_number);
    // Looks through the painted glyph runs for one whose whole text is the number; the last such
    // run wins. A number that was not painted gives no colour, which equals neither expected value
    // and fails the check.
    auto number_color = [&](const char* number) {
        std::optional<gui::Color> c;
        for (const auto* run : f.t.scene(f.w).all<gui::GlyphRun>())
            if (run->text == number)
                c = run->color;
        return c;
    };
    EXPECT_EQ(number_color("1"), current);
    EXPECT_EQ(number_color("2"), plain);
    f.t.keystrokes(f.w, "down");
    f.t.run_until_parked();
    EXPECT_EQ(number_color("1"), plain);
    EXPECT_EQ(number_color("2"), current);
}

TEST(ProjectSearchView, ManyMatchesShowTheCapInTheStatus) {
    std::string text;
    // 250 hits in each of 21 files make 5250, above the cap of 5000. The cap is reached exactly at
    // the end of the 20th file, so the 21st is missing from the count and the plus sign marks the
    // total as cut off.
    for (int i = 0; i < 250; ++i)
        text += "hit\n";
    std::vector<std::pair<std::string, std::string>> files;
    // The names run from f10 to f30, all with two digits, so sorting them as text keeps their
    // numeric order.
    for (int i = 0; i < 21; ++i)
        files.push_back({"f" + std::to_string(10 + i) + ".txt", text});
    ViewFixture f(files);
    f.search_for("hit");
    EXPECT_EQ(f.v().status_text(), "5000+ matches in 20 files");
}

TEST(ProjectSearchView, AProjectChangeSearchesAgainOnlyWhenRootOrListChanged) {
    ViewFixture f(ViewFixture::Contents{{"a.txt", "x\n"}});
    f.search_for("x");
    ASSERT_EQ(ProjectSearchDriver::searches_started(f.v()), 1u);
    auto same = f.files.sorted(); // equal entries, another list
    f.with([&](ProjectSearch& v, gui::Window&, gui::Context<ProjectSearch>& c) {
        v.set_project(f.files.dir.path(), same, c);
        // Appending an empty path adds a trailing separator: the same folder spelled differently,
        // which must not count as a new root.
        v.set_project(f.files.dir.path() / "", same, c);
    });
    f.t.advance_time(SEARCH_DEBOUNCE);
    f.t.run_until_parked();
    EXPECT_EQ(ProjectSearchDriver::searches_started(f.v()), 1u);
    // The header and its one line are still there, so the unchanged project did not clear the rows
    // either.
    EXPECT_EQ(f.v().rows().size(), 2u);

    // Adds the file on disk and to the list; the view learns of it through the set_project call
    // that follows.
    f.files.add("b.txt", "x\n");
    f.with([&](ProjectSearch& v, gui::Window&, gui::Context<ProjectSearch>& c) {
        v.set_project(f.files.dir.path(), f.files.sorted(), c);
    });
    EXPECT_TRUE(f.v().rows().empty()); // cleared at once
    f.t.advance_time(SEARCH_DEBOUNCE);
    f.t.run_until_parked();
    EXPECT_EQ(ProjectSearchDriver::searches_started(f.v()), 2u);
    EXPECT_EQ(f.v().status_text(), "2 matches in 2 files");
}

// ---- The workspace's toggle.

struct WorkspaceWindow {
    // Kept apart from `files` so that recovery data does not land in the folder being searched.
    // The folders and the environment are declared before the app and therefore outlive it.
    kiv::testing::TempDir scratch;
    kiv::testing::ScopedEnv env;
    Files files;
    gui::TestApp t;
    gui::WindowRef<Workspace> w;

    explicit WorkspaceWindow(bool with_root = true) {
        // Must be set before the workspace is created below.
        env.set("KIV_RECOVERY_DIR", (scratch.path() / "recovery").string());
        files.add("src/a.txt", "one foo\ntwo\n");
        files.add("b.txt", "foo\n");
        kiv::keymap::install(kiv::keymap::UserKeys{}, t.app());
        std::optional<fs::path> root;
        if (with_root)
            root = normalize(files.dir.path());
        w = t.open_window<Workspace>({1280, 820}, [&](gui::Window& win, gui::App& app) {
            return app.make<Workspace>(
                [&](gui::Context<Workspace>& cx) { return Workspace::create(root, win, cx); });
        });
        // Puts the scratch list into the project index by hand, so the tests need not wait for a
        // walk of the folder. The index is copied, changed and stored, and update_project_views
        // then passes it on to the open views.
        if (with_root)
            with([&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
                auto project_index = ws.project_index();
                project_index.files = files.sorted();
                ws.set_project_index(std::move(project_index));
                ws.update_project_views(cx);
            });
    }
    // Runs before any member is destroyed, so timers that fall due within this span still find the
    // window, the folders and the environment in place.
    ~WorkspaceWindow() { t.advance_time(gui::Duration(5000)); }
    gui::App& app() { return t.app(); }
    const Workspace& ws() { return w.root(app())->read(app()); }
    template <class F> void with(F f) {
        (void)w.update(app(), [&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
            f(ws, win, cx);
        });
        t.run_until_parked();
    }
    void toggle() {
        // Delivers the action straight to the window, independent of any key binding. What it does
        // depends on the focus and on the active tab, so tests arrange those first.
        t.window(w).deliver_action(
            std::make_unique<kiv::actions::workspace::ToggleProjectSearch>());
        t.run_until_parked();
    }
    // Goes through the tabs of all panes, not just the active one, so that a second search tab
    // opened by mistake would be counted wherever it is.
    std::vector<gui::Entity<ProjectSearch>> searches() {
        std::vector<gui::Entity<ProjectSearch>> out;
        for (auto& p : ws().root().panes())
            for (auto& tab : p.read(app()).items)
                if (auto s = tab.item.as<ProjectSearch>())
                    out.push_back(*s);
        return out;
    }
    gui::Entity<kiv::editor::Editor> open(const std::string& relative) {
        std::optional<gui::Entity<kiv::editor::Editor>> e;
        with([&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
            ws.open_file_with(normalize(files.dir.path() / relative), {}, std::nullopt, win, cx);
        });
        // Opening makes the file the active tab of the active pane, so the editor can be fetched
        // from there.
        auto* tab = ws().active_pane().read(app()).active_item();
        return *tab->item.as<kiv::editor::Editor>();
    }
    void select(const gui::Entity<kiv::editor::Editor>& e, std::size_t start, std::size_t end) {
        e.update(app(), [&](kiv::editor::Editor& ed, gui::Context<kiv::editor::Editor>& c) {
            ed.select_and_reveal(start, end, c);
        });
        t.run_until_parked();
    }
    // Asks for the focus of the query input itself; an active search tab alone is not enough.
    bool query_focused(const gui::Entity<ProjectSearch>& s) {
        return s.read(app()).query_editor().read(app()).focus_handle.is_focused(t.window(w));
    }
};

TEST(ProjectSearchWorkspace, TheFirstUseOpensAFocusedSearchTabAndAResultOpensSelected) {
    WorkspaceWindow f;
    f.toggle();
    auto searches = f.searches();
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(f.ws().active_pane().read(f.app()).active_item()->item.title(f.app()), "Search");
    EXPECT_TRUE(f.query_focused(searches[0]));
    EXPECT_EQ(searches[0].read(f.app()).status_text(), "");

    f.t.type(f.w, "foo");
    f.t.run_until_parked();
    f.t.advance_time(SEARCH_DEBOUNCE);
    f.t.run_until_parked();
    EXPECT_EQ(searches[0].read(f.app()).status_text(), "2 matches in 2 files");
    // "b.txt" sorts before "src/a.txt", so the selection starts on the match in b.txt. One step
    // down skips the second header and lands on the match in src/a.txt, where "foo" covers bytes 4
    // to 7 of "one foo".
    f.t.keystrokes(f.w, "down enter");
    auto* tab = f.ws().active_pane().read(f.app()).active_item();
    ASSERT_TRUE(tab);
    auto editor = tab->item.as<kiv::editor::Editor>();
    ASSERT_TRUE(editor) << tab->item.title(f.app());
    EXPECT_EQ(editor->read(f.app()).buffer().path, normalize(f.files.dir.path() / "src/a.txt"));
    auto sel = editor->read(f.app()).selections.primary();
    EXPECT_EQ(sel.start(), 4u);
    EXPECT_EQ(sel.end(), 7u);

    // From that editor, with the match still selected, the action goes back without a new
    // search; another one-line selection replaces the query.
    const auto started = ProjectSearchDriver::searches_started(searches[0].read(f.app()));
    // The editor's selection is "foo", the same as the query, so there is nothing to seed and the
    // earlier results can stay.
    f.toggle();
    EXPECT_EQ(f.ws().active_pane().read(f.app()).active_item()->item.title(f.app()), "Search");
    EXPECT_TRUE(f.query_focused(searches[0]));
    f.t.advance_time(SEARCH_DEBOUNCE);
    f.t.run_until_parked();
    EXPECT_EQ(ProjectSearchDriver::searches_started(searches[0].read(f.app())), started);
    EXPECT_EQ(searches[0].read(f.app()).query(), "foo");

    f.with([&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        // Index 1 is the editor tab opened from the result. It is activated on the pane directly,
        // so the workspace is brought up to date separately afterwards.
        ws.active_pane().update(
            f.app(), [&](Pane& p, gui::Context<Pane>& c) { p.activate(1, true, win, c); });
        ws.update_status_editor(cx);
    });
    // Bytes 0 to 3 of "one foo" are "one", which differs from the query and so replaces it and
    // starts one more search.
    f.select(*editor, 0, 3);
    f.toggle();
    f.t.advance_time(SEARCH_DEBOUNCE);
    f.t.run_until_parked();
    EXPECT_EQ(searches[0].read(f.app()).query(), "one");
    EXPECT_EQ(ProjectSearchDriver::searches_started(searches[0].read(f.app())), started + 1);
    // The seeded text is left selected from end to end, so typing at once would replace it.
    auto qsel = searches[0].read(f.app()).query_editor().read(f.app()).selections.primary();
    EXPECT_EQ(qsel.start(), 0u);
    EXPECT_EQ(qsel.end(), 3u);
    EXPECT_EQ(f.searches().size(), 1u);
}

TEST(ProjectSearchWorkspace, ASelectionSeedsOnlyWhenItLiesOnOneLine) {
    struct Case {
        std::size_t start, end;
        std::string query;
    } cases[] = {
        {4, 7, "foo"}, // a word
        {0, 8, ""},    // the whole first line with its line feed reaches the next line
        {2, 2, ""},    // a caret
    };
    for (const Case& c : cases) {
        // A new window for each case, so that no query or search tab from the case before can
        // affect the result. In the second case the line feed is byte 7, and a selection ending at
        // 8 therefore ends at the start of "two".
        WorkspaceWindow f;
        auto editor = f.open("src/a.txt");
        f.select(editor, c.start, c.end);
        f.toggle();
        auto searches = f.searches();
        ASSERT_EQ(searches.size(), 1u);
        EXPECT_EQ(searches[0].read(f.app()).query_editor().read(f.app()).text(), c.query)
            << c.start << "-" << c.end;
    }
}

TEST(ProjectSearchWorkspace, TheExistingTabInAnotherPaneIsReusedAndAWindowWithoutAFolderSaysSo) {
    WorkspaceWindow f;
    f.toggle();
    auto search_pane = f.ws().active_pane();
    f.with([](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        ws.split(ws.active_pane(), SplitDirection::Right, win, cx);
        ws.focus_editor(win, cx); // the action from inside the search tab would stay there
    });
    // Without two different panes, the return to the search pane checked below would prove
    // nothing.
    ASSERT_NE(f.ws().active_pane().id(), search_pane.id());
    f.toggle();
    EXPECT_EQ(f.ws().active_pane().id(), search_pane.id());
    EXPECT_EQ(f.searches().size(), 1u);
    EXPECT_TRUE(f.query_focused(f.searches()[0]));

    // With no root there is nothing to search, so the action shows a toast and opens no tab.
    WorkspaceWindow none(false);
    none.toggle();
    EXPECT_TRUE(none.searches().empty());
    ASSERT_EQ(none.ws().toasts().size(), 1u);
    EXPECT_EQ(none.ws().toasts()[0].text, "Open a folder to search in");
}

// A re-rooted window hands the open search its new root at once and the new list when the walk
// of the new folder is stored; the search runs again for each.
TEST(ProjectSearchWorkspace, AnotherProjectRootReachesTheOpenSearch) {
    WorkspaceWindow f;
    f.toggle();
    f.t.type(f.w, "foo");
    f.t.run_until_parked();
    f.t.advance_time(SEARCH_DEBOUNCE);
    f.t.run_until_parked();
    auto search = f.searches().at(0);
    ASSERT_EQ(search.read(f.app()).status_text(), "2 matches in 2 files");
    const fs::path src = normalize(f.files.dir.path() / "src");
    f.with([&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        ws.set_project_root_with_trust_scope(src, false, src, true, cx);
    });
    // Checked before the clock moves: the new root arrives without waiting for a debounce.
    EXPECT_EQ(search.read(f.app()).root(), src);
    f.t.advance_time(SEARCH_DEBOUNCE);
    f.t.run_until_parked();
    // Paths are relative to the root, so "src/a.txt" is now "a.txt", and b.txt lies outside the
    // new folder. That leaves one of the two earlier matches.
    EXPECT_EQ(*search.read(f.app()).files(), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(search.read(f.app()).status_text(), "1 matches in 1 files");
}

} // namespace
