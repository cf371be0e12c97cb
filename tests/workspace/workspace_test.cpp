// The workspace window: splits, fixed layouts, zoom, moving and closing panes and tabs,
// toasts, the status bar, window commands, the debug dump and the laid-out chrome.
#include "fake_items.h"

#include "config/actions.h"
#include "workspace/panes/editor_item.h"
#include "workspace/panes/settings_link.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <unistd.h>

using namespace kiv::workspace;
using namespace kiv::workspace::testing;
using namespace gui;
namespace pa = kiv::actions::pane;
namespace wa = kiv::actions::workspace;
namespace aa = kiv::actions::app;

namespace {

std::string read_file(const std::string& p) {
    // Binary mode keeps the bytes as written. A file that can't be opened gives an empty string,
    // which the dump test checks for.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string temp_dir() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array. The returned
    // string is a copy, and the caller removes the folder.
    char tmpl[] = "/tmp/kiv-ws-XXXXXX";
    return mkdtemp(tmpl);
}

} // namespace

TEST(Workspace, SplitActionsPlaceANewActivePaneBesideTheTarget) {
    WorkspaceFixture f;
    f.add("A");
    auto first = f.active_pane();
    f.dispatch<pa::SplitRight>();
    ASSERT_EQ(f.panes().size(), 2u);
    // The old pane keeps its place at index 0 and the new one follows it and becomes active.
    EXPECT_EQ(f.panes()[0].id(), first.id());
    EXPECT_EQ(f.ws().active_pane().id(), f.panes()[1].id());
    // With a second pane the root is no longer a single pane but an axis, and a split to the right
    // makes it horizontal.
    EXPECT_EQ(f.ws().root().axis()->axis, split::Axis::Horizontal);
    // The new pane is empty; the status bar shows no editor.
    EXPECT_FALSE(f.ws().status_bar().read(f.app()).editor.has_value());
}

TEST(Workspace, FixedLayoutsKeepTheFirstPanesAndGatherTheRest) {
    WorkspaceFixture f;
    // Each tab goes to the active pane, which after a split is the new one. This builds three
    // columns: A, then B, then C and D.
    f.add("A");
    f.dispatch<pa::SplitRight>();
    f.add("B");
    f.dispatch<pa::SplitRight>();
    f.add("C");
    f.add("D");
    // Zoomed on purpose, to show below that choosing a layout ends the zoom.
    f.dispatch<pa::ZoomPane>();
    ASSERT_EQ(f.panes().size(), 3u);
    f.dispatch<pa::LayoutColumns2>();
    ASSERT_EQ(f.panes().size(), 2u);
    // The first two panes stay. The tabs of the third are appended to the last one kept, after B,
    // in their own order.
    EXPECT_EQ(f.titles(f.panes()[1]), (std::vector<std::string>{"B", "C", "D"}));
    EXPECT_FALSE(f.ws().zoomed_pane().has_value());
    EXPECT_EQ(f.ws().pane_subscriptions(), 2u); // the surplus pane's subscription ended

    // Going from two panes to four adds empty ones. The grid is a vertical axis whose members are
    // horizontal rows.
    f.dispatch<pa::LayoutGrid>();
    ASSERT_EQ(f.panes().size(), 4u);
    const auto* grid = f.ws().root().axis();
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->axis, split::Axis::Vertical);
    EXPECT_EQ(grid->members[0].axis()->axis, split::Axis::Horizontal);

    f.dispatch<pa::LayoutRows3>();
    EXPECT_EQ(f.panes().size(), 3u);
    // Fixed layouts also give the panes equal shares, whatever they had before.
    EXPECT_EQ(*f.ws().root().axis()->flexes, (std::vector<float>{1, 1, 1}));
    f.dispatch<pa::LayoutColumns1>();
    EXPECT_EQ(f.panes().size(), 1u);
    // All four tabs have survived the whole series of layouts.
    EXPECT_EQ(f.titles().size(), 4u);
}

TEST(Workspace, MovingTheOnlyTabMakesANewPaneAndDropsTheEmptyOne) {
    WorkspaceFixture f;
    f.add("A");
    auto first = f.active_pane();
    // There is no next pane, so one is made for the tab. The pane it left is then empty and goes
    // away, which is why the count is still 1 but the id differs.
    f.dispatch<pa::MoveTabToNextPane>();
    ASSERT_EQ(f.panes().size(), 1u);
    EXPECT_NE(f.panes()[0].id(), first.id());
    EXPECT_EQ(f.titles(), std::vector<std::string>{"A"});
}

TEST(Workspace, CyclingAndDirectionalMovesFollowTreeOrderAndGeometry) {
    WorkspaceFixture f;
    f.add("A");
    f.dispatch<pa::SplitDown>(); // top, bottom; the bottom is active
    auto panes = f.panes();
    // Nothing lies to the right in a stacked layout, so the bottom pane stays active.
    f.dispatch<pa::ActivatePaneRight>();
    EXPECT_EQ(f.ws().active_pane().id(), panes[1].id());
    f.dispatch<pa::ActivatePaneUp>();
    EXPECT_EQ(f.ws().active_pane().id(), panes[0].id());
    f.dispatch<pa::ActivatePaneDown>();
    EXPECT_EQ(f.ws().active_pane().id(), panes[1].id());
    // Next and previous follow the tree order and wrap around: from the last pane to the first
    // here, and back again below.
    f.dispatch<pa::ActivateNextPane>();
    EXPECT_EQ(f.ws().active_pane().id(), panes[0].id());
    f.dispatch<pa::ActivatePreviousPane>();
    EXPECT_EQ(f.ws().active_pane().id(), panes[1].id());
}

TEST(Workspace, ZoomPaneDrawsOnePaneAloneUntilToggledBack) {
    WorkspaceFixture f;
    f.add("left");
    f.dispatch<pa::SplitRight>();
    f.add("right");
    f.dispatch<pa::ZoomPane>();
    // The other pane is merely not drawn. It still exists, as the second toggle shows.
    EXPECT_TRUE(f.t.find_text(f.w, "left").empty());
    EXPECT_FALSE(f.t.find_text(f.w, "right").empty());
    f.dispatch<pa::ZoomPane>();
    EXPECT_FALSE(f.t.find_text(f.w, "left").empty());
}

TEST(Workspace, ClosePaneRefusesUnsavedTabsAndEmptiesTheLastPane) {
    WorkspaceFixture f;
    f.add("A");
    // One unsaved tab is enough to keep the whole pane, so the clean A stays open as well.
    f.add("B", {}, true);
    f.dispatch<pa::ClosePane>();
    EXPECT_EQ(f.toasts(), std::vector<std::string>{"Pane has unsaved changes"});
    EXPECT_EQ(f.titles().size(), 2u);
    // The last pane can't disappear: closing it removes its tabs and leaves it empty.
    WorkspaceFixture g;
    g.add("A");
    g.add("B");
    g.add("C");
    g.dispatch<pa::ClosePane>();
    EXPECT_EQ(g.panes().size(), 1u);
    EXPECT_TRUE(g.titles().empty());
}

TEST(Workspace, AToastShowsOneBoundedLineOfALongMessage) {
    WorkspaceFixture f;
    // Some 20,000 lines, far past the limit, with a recognizable beginning and end. The toast has
    // to keep both and drop the middle.
    std::string message = "Push failed: remote:";
    for (int i = 0; i < 20'000; ++i)
        message += " line " + std::to_string(i) + " of the server's answer\n";
    message += "the end";
    f.update([&](Workspace& w, Window&, Context<Workspace>& cx) { w.toast(message, true, cx); });
    ASSERT_EQ(f.toasts().size(), 1u);
    const std::string shown = f.toasts()[0];
    EXPECT_LE(shown.size(), TOAST_LIMIT);
    EXPECT_EQ(shown.find('\n'), std::string::npos);
    EXPECT_TRUE(shown.starts_with("Push failed: remote: line 0 of the server's answer line 1"))
        << shown;
    // The line break before "the end" has become a single space.
    EXPECT_TRUE(shown.ends_with("answer the end")) << shown;
    EXPECT_FALSE(f.t.find_text(f.w, "Push failed: remote: line 0").empty());
}

TEST(Workspace, ToastsLeaveAfterFourSecondsOnTheVirtualClock) {
    WorkspaceFixture f;
    auto show = [&](std::string text) {
        f.update([&](Workspace& w, Window&, Context<Workspace>& cx) { w.toast(text, false, cx); });
    };
    // Removal happens in passes. "one" starts at 0 ms and "two" at 50; both are there at 3950, and
    // the pass at 4000 takes both, although "two" is then only 3950 ms old.
    show("one");
    f.t.advance_time(Duration(50));
    show("two"); // 50 ms later: the first pass removes both
    f.t.advance_time(Duration(3900));
    EXPECT_EQ(f.toasts().size(), 2u);
    f.t.advance_time(Duration(50));
    EXPECT_TRUE(f.toasts().empty());

    // A gap of 200 ms is too wide to share a pass. "three" leaves at 4000 ms while "four", then
    // 3800 ms old, stays until 4200.
    show("three");
    f.t.advance_time(Duration(200));
    show("four");
    f.t.advance_time(Duration(3800));
    EXPECT_EQ(f.toasts(), std::vector<std::string>{"four"});
    EXPECT_TRUE(f.t.find_text(f.w, "three").empty());
    f.t.advance_time(Duration(200));
    EXPECT_TRUE(f.toasts().empty());
}

TEST(Workspace, StatusBarFollowsTheActiveEditorAndNeverKeepsAClosedOne) {
    WorkspaceFixture f;
    auto d = f.add("a.rs", "/p/a.rs");
    // The status is changed in the document itself. The notify is what makes the bar read it
    // again.
    d.update(f.app(), [](Doc& doc, Context<Doc>& cx) {
        doc.status.line = 3;
        doc.status.column = 6;
        doc.status.language = "Rust";
        cx.notify();
    });
    f.t.run_until_parked();
    EXPECT_FALSE(f.t.find_text(f.w, "Ln 3, Col 6").empty());
    EXPECT_FALSE(f.t.find_text(f.w, "Rust").empty());
    // This time the document emits an event and does not notify, and the bar has to follow that
    // too.
    d.update(f.app(), [](Doc& doc, Context<Doc>& cx) {
        doc.status.cursors = 3;
        cx.emit(DocNotice::Moved);
    });
    f.t.run_until_parked();
    EXPECT_FALSE(f.t.find_text(f.w, "Ln 3, Col 6 · 3 cursors").empty());

    // A tool tab is not an editor, so the bar lets go of the document although its tab is still
    // open.
    f.add_item(Item::of(
        f.app().make<Tool>([](Context<Tool>& cx) { return Tool{cx->new_focus_handle()}; })));
    EXPECT_FALSE(f.ws().status_bar().read(f.app()).editor.has_value());
    f.dispatch<pa::ActivateTab1>();
    ASSERT_TRUE(f.ws().status_bar().read(f.app()).editor.has_value());
    // The bar must drop its editor when the tab closes, or it would go on showing the position of
    // a document that is gone.
    f.dispatch<pa::CloseAllTabs>();
    EXPECT_FALSE(f.ws().status_bar().read(f.app()).editor.has_value());
    EXPECT_TRUE(f.t.find_text(f.w, "Ln 3").empty());
}

TEST(Workspace, StatusBarPositionText) {
    using status_bar::position_text;
    EditorStatus s;
    EXPECT_EQ(position_text(s), "Ln 1, Col 1");
    s.selected = 5;
    EXPECT_EQ(position_text(s), "Ln 1, Col 1 · 5 selected");
    // The selection of 5 is still set. With several cursors their number is shown in its place.
    s.cursors = 3;
    EXPECT_EQ(position_text(s), "Ln 1, Col 1 · 3 cursors");
}

TEST(Workspace, StatusBarShowsTheRepositorySummary) {
    WorkspaceFixture f;
    EXPECT_FALSE(f.t.find_text(f.w, "no repo").empty());
    // Without a repository the changes button is not laid out at all, rather than drawn empty.
    EXPECT_FALSE(f.t.bounds_of(f.w, {"status-bar", "git-changes"}).has_value());
    f.ws().status_bar().update(f.app(),
                               [](status_bar::StatusBar& sb, Context<status_bar::StatusBar>& cx) {
                                   sb.git.branch = "main";
                                   sb.git.worktree = "feature";
                                   sb.git.ahead = 2;
                                   cx.notify();
                               });
    f.t.run_until_parked();
    EXPECT_FALSE(f.t.find_text(f.w, "main · feature").empty());
    // Only the ahead count was set. The behind count is drawn as 0 beside it, not left out.
    EXPECT_FALSE(f.t.find_text(f.w, "↑2 ↓0").empty());
    EXPECT_TRUE(f.t.bounds_of(f.w, {"status-bar", "git-changes"}).has_value());
}

TEST(Workspace, SaveAllSavesADocumentShownInTwoTabsOnce) {
    WorkspaceFixture f;
    auto a = f.add("a.rs", "/p/a.rs", true);
    f.dispatch<pa::SplitRight>();
    // Two separate entities with the same path, both unsaved: the path is what makes them one
    // document.
    auto twin = f.doc("a.rs", "/p/a.rs", true); // a second editor of the same document
    f.add_item(Item::of(twin));
    auto b = f.add("b.rs", "/p/b.rs", true);
    f.dispatch<wa::SaveAll>();
    // The sum is checked because either of the two tabs may be the one that does the saving.
    EXPECT_EQ(a.read(f.app()).saves + twin.read(f.app()).saves, 1);
    EXPECT_EQ(b.read(f.app()).saves, 1);
}

TEST(Workspace, OpenPanelAnswersOpenOnTheNextFrameAndFailuresToast) {
    WorkspaceFixture f;
    // Tabs and the project root are compared with resolved paths below, so the scratch folder is
    // resolved first.
    const std::filesystem::path dir = normalize(f.scratch.path());
    std::filesystem::create_directory(dir / "p");
    kiv::testing::write_text(dir / "a.rs", "a\n");
    kiv::testing::write_text(dir / "b.rs", "b\n");
    // Lists the active pane's paths in tab order. A tab without a path would appear as an empty
    // one instead of being skipped.
    auto opened = [&] {
        std::vector<std::filesystem::path> out;
        for (auto& tab : f.pane(f.active_pane()).items)
            out.push_back(tab.item.path(f.app()).value_or(""));
        return out;
    };
    f.dispatch<wa::Open>();
    // The folder stands between the files, to show that it neither ends the opening nor becomes a
    // tab.
    f.t.answer_path_prompt(std::vector<std::string>{(dir / "a.rs").string(), (dir / "p").string(),
                                                    (dir / "b.rs").string()});
    f.t.run_until_parked();
    // In the answer's order: the files become tabs, the folder the window's root.
    EXPECT_EQ(opened(), (std::vector<std::filesystem::path>{dir / "a.rs", dir / "b.rs"}));
    EXPECT_EQ(f.ws().project_root(), dir / "p");
    f.dispatch<wa::OpenFolder>();
    // No value means that the panel was closed without a choice: nothing opens and nothing is
    // reported.
    f.t.answer_path_prompt(std::nullopt);
    f.t.run_until_parked();
    EXPECT_EQ(opened().size(), 2u);
    EXPECT_TRUE(f.toasts().empty());
    // The kind of the error decides, not its words: a cancellation is silent, any failure shows.
    for (gui::Error error : {gui::Error{"no portal"}, gui::Error{"gone", gui::ErrorKind::Canceled},
                             gui::Error{"canceled"}})
        f.update([&](Workspace& w, Window& win, Context<Workspace>& cx) {
            w.apply_open_answer(std::unexpected(error), win, cx);
        });
    EXPECT_EQ(f.toasts(), (std::vector<std::string>{"Could not show the open panel: no portal",
                                                    "Could not show the open panel: canceled"}));
}

TEST(Workspace, ZoomStepsClampAndReportTheEditorFontSize) {
    WorkspaceFixture f;
    // One step more than the limit of 12, so the last one must change nothing.
    for (int i = 0; i < 13; ++i)
        f.dispatch<aa::ZoomIn>();
    EXPECT_EQ(settings(f.app()).zoom_steps, 12);
    EXPECT_EQ(f.toasts().back(), "Editor font 44px");
    f.dispatch<aa::ZoomReset>();
    EXPECT_EQ(f.toasts().back(), "Editor font 14px");
    struct Case {
        float size;
        int level;
        float want;
    };
    // The expected values fit a factor of 1.1 per step, rounded, on a size raised to at least 6.
    // 14 at +2 is 16.94, so 17; 5 at +2 counts as 6 and gives 7.26, so 7.
    for (auto c : {Case{14, -6, 8}, Case{14, -1, 13}, Case{14, 2, 17}, Case{12, 12, 38},
                   Case{5, -6, 3}, Case{5, 2, 7}, Case{5, 12, 19}})
        EXPECT_EQ(kiv::settings::editor_text_size(c.size, c.level), c.want)
            << c.size << " " << c.level;
    EXPECT_EQ(kiv::settings::ui_text_size(13, 0), 13);
    EXPECT_EQ(kiv::settings::ui_text_size(4, 0), 6);
    // Interface text grows more slowly than editor text: two steps take 13 to 14 here, but take an
    // editor size of 14 to 17.
    EXPECT_EQ(kiv::settings::ui_text_size(13, 2), 14);
}

TEST(Workspace, ThemeToggleSwitchesBetweenTheBuiltIns) {
    WorkspaceFixture f;
    EXPECT_EQ(settings(f.app()).theme->appearance, kiv::theme::Appearance::Dark);
    // The revision has to grow with the change, so that its readers can tell that the settings are
    // different.
    auto rev = settings(f.app()).revision;
    f.dispatch<aa::ToggleTheme>();
    EXPECT_EQ(settings(f.app()).theme->appearance, kiv::theme::Appearance::Light);
    EXPECT_GT(settings(f.app()).revision, rev);
    f.dispatch<aa::ToggleTheme>();
    EXPECT_EQ(settings(f.app()).theme->appearance, kiv::theme::Appearance::Dark);
}

TEST(Workspace, CloseWindowKeepsUnsavedWorkOpen) {
    {
        WorkspaceFixture f;
        // Unsaved text whose recovery snapshot cannot be written: the store is a file.
        kiv::testing::write_text(f.scratch.path() / "recovery", "not a folder");
        // The new file has no path, so its text can be kept only by saving it or through the
        // recovery store.
        f.update([](Workspace& ws, Window& win, Context<Workspace>& cx) { ws.new_file(win, cx); });
        using kiv::editor::Editor;
        auto editor = *f.pane(f.active_pane()).active_item()->item.as<Editor>();
        editor.update(f.app(), [](Editor& e, Context<Editor>& cx) { e.insert("draft", cx); });
        f.t.run_until_parked();
        f.dispatch<wa::CloseWindow>();
        // A closed window would have no root entity; having one means that the window was kept.
        ASSERT_NE(f.t.window(f.w).root(), AnyEntity());
        ASSERT_EQ(f.toasts().size(), 1u);
        EXPECT_TRUE(f.toasts()[0].starts_with("Could not save recovery data: ")) << f.toasts()[0];
        EXPECT_TRUE(f.toasts()[0].ends_with(". Save your changes before closing."))
            << f.toasts()[0];
        // With hot exit off no snapshot is attempted, so the message is now about the unsaved
        // changes and not about the recovery data.
        modify_settings(f.app(), [](Settings& s) { s.config.hot_exit = false; });
        f.dispatch<wa::CloseWindow>();
        EXPECT_EQ(f.toasts().back(), "Unsaved changes; save or close them first");
    }
    // The opposite case, in a window of its own: with nothing unsaved it closes at once.
    WorkspaceFixture f;
    f.add("clean.rs");
    f.dispatch<wa::CloseWindow>();
    EXPECT_TRUE(f.app().windows().empty());
}

TEST(Workspace, DebugDumpOfAnEmptyWindow) {
    WorkspaceFixture f;
    std::string dir = temp_dir();
    std::string path = dir + "/dump.json";
    // The action takes its output path from this variable. It is unset right after the dispatch,
    // so that later tests in the same process don't write dumps.
    setenv("KIV_DEBUG_DUMP", path.c_str(), 1);
    f.dispatch<aa::DebugDump>();
    unsetenv("KIV_DEBUG_DUMP");
    std::string text = read_file(path);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    // The ordered type keeps the keys as they stand in the text. Plain nlohmann::json sorts them
    // by name, and the order check below would then say nothing about the dump.
    auto doc = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (auto& [k, v] : doc.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"reviews", "requests", "theme", "theme_background",
                                              "previews", "panes", "items", "active", "modal_query",
                                              "sidebar", "branch", "editor", "view", "toasts",
                                              "update", "file_tree", "windows", "key_contexts"}));
    EXPECT_EQ(doc["reviews"], nlohmann::json::array());
    EXPECT_EQ(doc["panes"], 1);
    EXPECT_EQ(doc["items"], nlohmann::json::array());
    // Things that are not there are null and empty lists are arrays, so a reader of the dump can
    // tell the two apart.
    EXPECT_TRUE(doc["active"].is_null());
    EXPECT_TRUE(doc["modal_query"].is_null());
    EXPECT_TRUE(doc["editor"].is_null());
    EXPECT_TRUE(doc["view"].is_null());
    EXPECT_EQ(doc["sidebar"], true);
    EXPECT_EQ(doc["file_tree"],
              nlohmann::json::parse(R"({"root": null, "rows": [], "selected": null})"));
    EXPECT_EQ(doc["theme"], "One Dark");
    // rfind with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(doc["theme_background"].get<std::string>().rfind("Hsla { h: ", 0), 0u);
    EXPECT_NE(text.find("\n  \"reviews\": []"), std::string::npos); // two-space indentation
    std::filesystem::remove_all(dir);
}

TEST(Workspace, DebugDumpDescribesTheActiveEditorAndToasts) {
    WorkspaceFixture f;
    // The quote in the name and the tab in the second toast both need escaping in JSON.
    f.add("a\"b.rs", "/p/a.rs");
    f.update([](Workspace& w, Window&, Context<Workspace>& cx) {
        w.toast("first", false, cx);
        w.toast("tab\there", true, cx);
    });
    std::string text = f.update([](Workspace& w, Window& win, Context<Workspace>& cx) {
                            return w.debug_dump(win, cx);
                        }).value();
    auto doc = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(doc["items"], nlohmann::json::array({"a\"b.rs"}));
    EXPECT_EQ(doc["active"], "a\"b.rs");
    std::vector<std::string> keys;
    for (auto& [k, v] : doc["editor"].items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"text", "selections", "scroll_line", "dirty",
                                              "search", "matches", "focused", "path"}));
    EXPECT_EQ(doc["editor"]["focused"], true);
    EXPECT_EQ(doc["editor"]["path"], "/p/a.rs");
    EXPECT_EQ(doc["toasts"], nlohmann::json::array({"first", "tab\there"}));
    // Looked up in the raw text, because parsing has already turned the escape back into a tab.
    EXPECT_NE(text.find("tab\\there"), std::string::npos);
    // A dump into a missing directory is silently skipped.
    f.update([](Workspace& w, Window& win, Context<Workspace>& cx) {
        w.debug_dump_to("/nonexistent-dir/x/dump.json", win, cx);
    });
}

// A file name that is not UTF-8 reaches the dump with replacement characters instead of
// aborting it, whether an item reports the raw bytes or the editor reports its path.
TEST(Workspace, DebugDumpReplacesPathBytesThatAreNotUtf8) {
    WorkspaceFixture f;
    // The fake document passes on a name and a path with a byte that can't occur in UTF-8. The
    // real editor below gets such a path through its buffer, so both ways into the dump are
    // covered.
    f.add("raw\xff.rs", "/p/raw\xff.rs");
    kiv::text::Buffer buffer("text\n");
    buffer.path = "/p/bad\xff\xfe.rs";
    auto editor = kiv::editor::Editor::create(
        f.app(), std::move(buffer), kiv::syntax::LanguageId::Rust, kiv::editor::EditorMode::full());
    f.add_item(Item::of(editor));
    auto doc = nlohmann::ordered_json::parse(
        f.update([](Workspace& w, Window& win, Context<Workspace>& cx) {
             return w.debug_dump(win, cx);
         }).value());
    // Each bad byte is replaced by itself: the two in the second name become two replacement
    // characters.
    EXPECT_EQ(doc["items"], nlohmann::json::array({"raw\uFFFD.rs", "bad\uFFFD\uFFFD.rs"}));
    EXPECT_EQ(doc["editor"]["path"], "/p/bad\uFFFD\uFFFD.rs");
    EXPECT_EQ(doc["editor"]["text"], "text\n");
    // Makes the fake document active, so that the dump's editor part now describes it.
    f.with_pane(f.active_pane(),
                [](Pane& p, Window& win, Context<Pane>& cx) { p.activate(0, true, win, cx); });
    doc = nlohmann::ordered_json::parse(
        f.update([](Workspace& w, Window& win, Context<Workspace>& cx) {
             return w.debug_dump(win, cx);
         }).value());
    EXPECT_EQ(doc["editor"]["path"], "/p/raw\uFFFD.rs");
}

TEST(Workspace, DebugFloatNotation) {
    // Whole numbers keep a ".0", small ones use an exponent without padding, and fractions have no
    // more digits than were given.
    EXPECT_EQ(debug_float(1), "1.0");
    EXPECT_EQ(debug_float(0), "0.0");
    EXPECT_EQ(debug_float(0.5f), "0.5");
    EXPECT_EQ(debug_float(1e-5f), "1e-5");
    EXPECT_EQ(debug_float(0.6111111f), "0.6111111");
}

TEST(Workspace, ChromeGeometryFromTheLaidOutScene) {
    WorkspaceFixture f;
    f.add("main.rs", "/p/main.rs");
    f.add("lib.rs", "/p/lib.rs");
    f.dispatch<pa::SplitRight>();
    f.add("notes.md", "/p/notes.md");
    f.update([](Workspace& w, Window&, Context<Workspace>& cx) { w.toast("Saved", false, cx); });
    auto title = f.t.bounds_of(f.w, {"title-bar"});
    ASSERT_TRUE(title);
    // The window measures 1280 by 820, and the following numbers add up from it. The title bar
    // takes the top 34, the status bar starts at 820 - 26 = 794, and the sidebar fills the 760
    // between them.
    EXPECT_EQ(*title, (Rect{{0, 0}, {1280, 34}}));
    auto bar = f.t.bounds_of(f.w, {"status-bar"});
    ASSERT_TRUE(bar);
    EXPECT_EQ(*bar, (Rect{{0, 794}, {1280, 26}}));
    auto sidebar = f.t.bounds_of(f.w, {"sidebar"});
    ASSERT_TRUE(sidebar);
    EXPECT_EQ(*sidebar, (Rect{{0, 34}, {240, 760}}));
    // Two columns of the 1040 px centre, each pane inside its 1 px border.
    auto panes = f.panes();
    ASSERT_EQ(panes.size(), 2u);
    auto left = f.pane(panes[0]).bounds(), right = f.pane(panes[1]).bounds();
    ASSERT_TRUE(left && right);
    // Each column gets 1040 / 2 = 520, or 518 inside its borders. The left pane starts at 240 + 1
    // and the right one at 240 + 520 + 1; the height is 760 - 2.
    EXPECT_EQ(*left, (Rect{{241, 35}, {518, 758}}));
    EXPECT_EQ(*right, (Rect{{761, 35}, {518, 758}}));
    const auto& tabs = f.pane(panes[0]).tab_bounds();
    ASSERT_EQ(tabs.size(), 2u);
    for (auto& r : tabs) {
        EXPECT_EQ(r.origin.y, 35);
        EXPECT_EQ(r.size.height, 31); // the 32 px strip less its bottom border
        EXPECT_GE(r.size.width, 96);
        EXPECT_LE(r.size.width, 260);
    }
    EXPECT_EQ(tabs[0].origin.x, 241);
    // Tabs sit edge to edge, with no gap between them.
    EXPECT_EQ(tabs[1].origin.x, tabs[0].right());
    auto toast = f.t.find_text(f.w, "Saved");
    ASSERT_FALSE(toast.empty());
    EXPECT_LE(toast[0].bounds.right(), 1280 - 12);
    // The 38 is the status bar's 26 plus a margin of 12, the same margin as on the right.
    EXPECT_LE(toast[0].bounds.bottom(), 820 - 38);
}

TEST(Workspace, DraggingATabOntoAnotherPaneMovesItThere) {
    WorkspaceFixture f;
    f.add("A");
    f.add("B");
    f.dispatch<pa::SplitRight>();
    f.add("C");
    auto panes = f.panes();
    // Copied rather than referenced, since dropping the tab lays the strips out again.
    Rect a = f.pane(panes[0]).tab_bounds()[0];
    Rect c = f.pane(panes[1]).tab_bounds()[0];
    f.t.mouse_move(f.w, a.center());
    f.t.mouse_down(f.w, a.center());
    // A first move with the button held, still within the old pane, starts the drag. The next one
    // carries the tab over its target.
    f.t.mouse_move(f.w, {a.center().x + 40, a.center().y}, MouseButton::Left);
    f.t.mouse_move(f.w, c.center(), MouseButton::Left);
    f.t.mouse_up(f.w, c.center());
    f.t.run_until_parked();
    EXPECT_EQ(f.titles(panes[0]), std::vector<std::string>{"B"});
    // Dropped on C's tab, A takes its place and C moves behind it.
    EXPECT_EQ(f.titles(panes[1]), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(f.ws().active_pane().id(), panes[1].id());
}

TEST(Workspace, DraggingADividerResizesItsNeighbours) {
    WorkspaceFixture f;
    f.add("A");
    f.dispatch<pa::SplitRight>();
    auto axis_id = f.ws().root().axis()->id;
    // The divider's element id is derived from the id of its axis, so it is read from the tree and
    // not written out here.
    auto divider = f.t.bounds_of(f.w, {ElementId("divider", axis_id * 64)});
    ASSERT_TRUE(divider);
    Point from = divider->center();
    f.t.mouse_move(f.w, from);
    f.t.mouse_down(f.w, from);
    f.t.mouse_move(f.w, {from.x + 10, from.y}, MouseButton::Left);
    // The panes start right of the 240 px sidebar, so this puts the divider 300 px into their
    // 1040.
    f.t.mouse_move(f.w, {240 + 300, from.y}, MouseButton::Left);
    f.t.mouse_up(f.w, {240 + 300, from.y});
    f.t.run_until_parked();
    auto fl = *f.ws().root().axis()->flexes;
    // Flexes are weights, not pixels. The left share is its weight over the sum, about 0.288.
    EXPECT_NEAR(fl[0] / (fl[0] + fl[1]), 300.0 / 1040, 1e-3);
    // The sidebar edge clamps to 140..600.
    auto handle = f.t.bounds_of(f.w, {"sidebar", "sidebar-resize"});
    ASSERT_TRUE(handle);
    f.t.mouse_move(f.w, handle->center());
    f.t.mouse_down(f.w, handle->center());
    f.t.mouse_move(f.w, {handle->center().x + 10, 300}, MouseButton::Left);
    // An x of 50 lies below the smallest width, so the sidebar must stop at 140.
    f.t.mouse_move(f.w, {50, 300}, MouseButton::Left);
    f.t.mouse_up(f.w, {50, 300});
    f.t.run_until_parked();
    EXPECT_EQ(f.ws().sidebar_width(), 140);
}

TEST(Workspace, NormalizeResolvesThroughTheFileSystem) {
    std::string dir = temp_dir();
    // The temporary folder may itself be reached through a link, so results are compared with its
    // resolved path.
    std::string canon = std::filesystem::canonical(dir).string();
    std::filesystem::create_directories(dir + "/docs");
    std::ofstream(dir + "/docs/a.md") << "x";
    std::filesystem::create_symlink(dir + "/docs", dir + "/link");
    EXPECT_EQ(normalize("/"), "/");
    EXPECT_EQ(normalize("/.."), "/");
    EXPECT_EQ(normalize(dir + "/link/a.md"), canon + "/docs/a.md");
    EXPECT_EQ(normalize(dir + "/docs/"), canon + "/docs");
    // The part that exists is resolved and the missing rest is appended as it stands.
    EXPECT_EQ(normalize(dir + "/new/dir/file.txt"), canon + "/new/dir/file.txt");
    // Where ".." follows a missing folder there is nothing to resolve it against, and the path
    // comes back unchanged.
    EXPECT_EQ(normalize(dir + "/gone/../file"), dir + "/gone/../file");
    auto again = normalize(dir + "/new/dir/file.txt");
    // Normalizing twice must equal normalizing once, since stored paths are compared with new
    // ones.
    EXPECT_EQ(normalize(again), again);
    char cwd[4096];
    // Relative paths depend on the working directory. It belongs to the whole process, so it is
    // saved here and restored afterwards for the other tests.
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(normalize("docs/a.md"), canon + "/docs/a.md");
    // An empty path stands for the current folder.
    EXPECT_EQ(normalize(""), canon);
    ASSERT_EQ(chdir(cwd), 0);
    std::filesystem::remove_all(dir);
}

namespace {

// A modal view with a query input.
struct Prompt {
    FocusHandle query;
    // The text that the dump has to report as the modal's query.
    std::string text = "mai";
    ElementPtr render(Window&, Context<Prompt>&) {
        Div d;
        // The id lets a test find the view under the backdrop, and the tracked handle is what
        // receives the focus.
        d.id("prompt").track_focus(query).size(px(300)).child(SharedText(text));
        return d;
    }
};

Entity<Prompt> show_prompt(WorkspaceFixture& f) {
    auto p =
        f.app().make<Prompt>([](Context<Prompt>& cx) { return Prompt{cx->new_focus_handle()}; });
    f.update([&](Workspace& w, Window& win, Context<Workspace>& cx) {
        // The workspace gets the handle to focus and a callback for the query. The callback holds
        // the entity and reads its text when asked, so later typing would be seen too.
        w.show_modal(
            p, p.read(f.app()).query, [p](const App& a) { return p.read(a).text; }, win, cx);
    });
    return p;
}

} // namespace

TEST(Workspace, ModalTakesFocusAndHandsItBackWhenDone) {
    WorkspaceFixture f;
    auto d = f.add("a.rs");
    auto p = show_prompt(f);
    // Showing the modal has moved the focus away from the document, which the dump confirms with
    // its "focused" value of false.
    EXPECT_TRUE(p.read(f.app()).query.is_focused(f.t.window(f.w)));
    auto dump =
        nlohmann::json::parse(f.update([](Workspace& w, Window& win, Context<Workspace>& cx) {
                                   return w.debug_dump(win, cx);
                               }).value());
    EXPECT_EQ(dump["modal_query"], "mai");
    EXPECT_EQ(dump["editor"]["focused"], false);
    // A click inside the modal keeps it; one on the backdrop dismisses it.
    auto inside = f.t.bounds_of(f.w, {"modal-backdrop", "prompt"});
    ASSERT_TRUE(inside);
    f.t.click(f.w, inside->center());
    f.t.run_until_parked();
    EXPECT_TRUE(f.ws().modal().has_value());
    // A point outside the prompt, so the click reaches the backdrop.
    f.t.click(f.w, {20, 700});
    f.t.run_until_parked();
    EXPECT_FALSE(f.ws().modal().has_value());
    EXPECT_TRUE(d.read(f.app()).focus.is_focused(f.t.window(f.w)));

    // A modal that says it is done: the layer empties at once, focus returns on the next frame.
    auto q = show_prompt(f);
    q.update(f.app(), [](Prompt&, Context<Prompt>& cx) { cx.emit(ModalDismissed{}); });
    f.t.run_until_parked();
    EXPECT_FALSE(f.ws().modal().has_value());
    EXPECT_TRUE(d.read(f.app()).focus.is_focused(f.t.window(f.w)));

    // A replaced modal can no longer clear the layer.
    auto first = show_prompt(f);
    auto second = show_prompt(f);
    // The first prompt still exists as an entity and can emit. Its event must not close the second
    // one, which has taken its place.
    first.update(f.app(), [](Prompt&, Context<Prompt>& cx) { cx.emit(ModalDismissed{}); });
    f.t.run_until_parked();
    EXPECT_TRUE(f.ws().modal().has_value());
    EXPECT_TRUE(second.read(f.app()).query.is_focused(f.t.window(f.w)));
}

TEST(Workspace, LanguageRequestWithAModalOpenClosesTheModal) {
    WorkspaceFixture f;
    f.add("a.rs");
    show_prompt(f);
    // The status bar only asks for the picker. The workspace handles the event, and with a modal
    // open that means closing it.
    f.ws().status_bar().update(f.app(),
                               [](status_bar::StatusBar&, Context<status_bar::StatusBar>& cx) {
                                   cx.emit(status_bar::StatusBarEvent::OpenLanguagePicker);
                               });
    f.t.run_until_parked();
    EXPECT_FALSE(f.ws().modal().has_value());
    // The request was performed once: a modal shown afterwards stays.
    show_prompt(f);
    f.t.run_until_parked();
    EXPECT_TRUE(f.ws().modal().has_value());
}

TEST(Workspace, SidebarToggleActsAtOnceFromTheStatusBar) {
    WorkspaceFixture f;
    // Two elements are called "sidebar": this button inside the status bar, and the panel itself,
    // which is looked up below without a parent.
    auto button = f.t.bounds_of(f.w, {"status-bar", "sidebar"});
    ASSERT_TRUE(button);
    f.t.click(f.w, button->center());
    f.t.run_until_parked();
    EXPECT_FALSE(f.ws().sidebar_visible());
    // A hidden sidebar is left out of the layout, not drawn with no width.
    EXPECT_FALSE(f.t.bounds_of(f.w, {"sidebar"}).has_value());
    f.dispatch<wa::ToggleSidebar>();
    EXPECT_TRUE(f.ws().sidebar_visible());
}

TEST(Workspace, TitleBarNamesTheFolderAndTheActiveEditor) {
    WorkspaceFixture f;
    EXPECT_FALSE(f.t.find_text(f.w, "No Folder").empty());
    EXPECT_EQ(f.t.window(f.w).title(), "Kiv");
    f.add("x.rs", {}, true);
    EXPECT_FALSE(f.t.find_text(f.w, "x.rs •").empty());
    // The unsaved mark is drawn in the title bar but is not part of the desktop's title.
    EXPECT_EQ(f.t.window(f.w).title(), "x.rs — Kiv");
    f.add_item(Item::of(
        f.app().make<Tool>([](Context<Tool>& cx) { return Tool{cx->new_focus_handle()}; })));
    // The title bar names editors only, so its text goes when a tool tab becomes active.
    EXPECT_TRUE(f.t.find_text(f.w, "x.rs •").empty());
    // The desktop's title names any active tab, not only an editor.
    EXPECT_EQ(f.t.window(f.w).title(), f.titles().back() + " — Kiv");
    auto title = *f.t.bounds_of(f.w, {"title-bar"});
    // Two clicks on one spot make a double click, which maximizes the window.
    f.t.click(f.w, {600, title.center().y});
    f.t.click(f.w, {600, title.center().y});
    f.t.run_until_parked();
    EXPECT_TRUE(f.t.test_window(f.w).maximized_);
}

TEST(Workspace, TheWindowTitleNamesTheActiveTabAndTheProject) {
    kiv::testing::TempDir scratch;
    kiv::testing::ScopedEnv env;
    // Set before the app and the window exist, so that the recovery data goes to the scratch
    // folder from the start.
    env.set("KIV_RECOVERY_DIR", (scratch.path() / "recovery").string());
    std::filesystem::create_directories(scratch.path() / "proj");
    TestApp t;
    auto w = t.open_window<Workspace>({800, 600}, [&](Window& win, App& app) {
        return app.make<Workspace>([&](Context<Workspace>& cx) {
            return Workspace::create(scratch.path() / "proj", win, cx);
        });
    });
    // Without a tab the title starts with the project. Once a tab is active its name goes in
    // front.
    EXPECT_EQ(t.window(w).title(), "proj — Kiv");
    (void)w.update(t.app(), [&](Workspace& ws, Window& win, Context<Workspace>& cx) {
        auto doc = t.app().make<Doc>([](Context<Doc>& c) {
            Doc d;
            d.name = "notes.md";
            d.focus = c->new_focus_handle();
            return d;
        });
        ws.add_item(Item::of(doc), win, cx);
    });
    t.run_until_parked();
    EXPECT_EQ(t.window(w).title(), "notes.md — proj — Kiv");
}

TEST(Workspace, StartUpTrustScope) {
    TestApp t;
    std::string dir = temp_dir();
    auto w = t.open_window<Workspace>({800, 600}, [&](Window& win, App& app) {
        return app.make<Workspace>(
            [&](Context<Workspace>& cx) { return Workspace::with_recovery(dir, true, win, cx); });
    });
    const Workspace& ws = w.root(t.app())->read(t.app());
    // With the flag set, trust is required and the scope names no folder, although the project
    // root is already known.
    EXPECT_TRUE(ws.trust_scope().required);
    EXPECT_FALSE(ws.trust_scope().root.has_value());
    EXPECT_EQ(ws.project_root(), dir);
    auto w2 = t.open_window<Workspace>({800, 600}, [&](Window& win, App& app) {
        return app.make<Workspace>([&](Context<Workspace>& cx) {
            // The path is spelled with a needless "/./" to show that the trust scope holds the
            // resolved folder and not the text it was given.
            return Workspace::with_recovery(dir + "/./", false, win, cx);
        });
    });
    const Workspace& ws2 = w2.root(t.app())->read(t.app());
    EXPECT_FALSE(ws2.trust_scope().required);
    EXPECT_EQ(ws2.trust_scope().root, std::filesystem::canonical(dir));
    EXPECT_FALSE(t.find_text(w2, std::filesystem::path(dir).filename().string()).empty());
    std::filesystem::remove_all(dir);
}

TEST(Workspace, TabStripMarksUnsavedAndOutsideChanges) {
    WorkspaceFixture f;
    auto clean = f.add("clean.rs");
    auto dirty = f.add("dirty.rs", {}, true);
    auto outside = f.add("outside.rs");
    outside.update(f.app(), [](Doc& d, Context<Doc>& cx) {
        d.outside = true;
        cx.notify();
    });
    // Leaves outside.rs in the background, because its mark would not last while its tab is being
    // looked at.
    f.dispatch<pa::ActivateTab1>();
    const auto& t = *settings(f.app()).theme;
    // Counts the marks by what was drawn: quads of 8 by 8 in the given color. Other uses of the
    // same color have other sizes and don't count.
    auto dots = [&](Color c) {
        int n = 0;
        for (auto* q : f.t.scene(f.w).all<Quad>())
            if (q->background == c && q->bounds.size.width == 8 && q->bounds.size.height == 8)
                ++n;
        return n;
    };
    EXPECT_EQ(dots(color(t.modified)), 1);
    EXPECT_EQ(dots(color(t.accent)), 1);
    // Looking at the tab clears its outside-change mark.
    f.dispatch<pa::ActivateTab3>();
    EXPECT_FALSE(outside.read(f.app()).outside);
    EXPECT_EQ(dots(color(t.accent)), 0);
    (void)clean;
    (void)dirty;
}

TEST(Workspace, MarkdownEditorsGetPreviewAndReadButtons) {
    WorkspaceFixture f;
    auto md = f.add("notes.md", "/p/notes.md");
    md.update(f.app(), [](Doc& d, Context<Doc>& cx) {
        // The document's flag brings up the buttons, so the fake has to set it despite its file
        // name.
        d.markdown = true;
        cx.notify();
    });
    f.t.run_until_parked();
    EXPECT_FALSE(f.t.find_text(f.w, "Preview").empty());
    EXPECT_FALSE(f.t.find_text(f.w, "Read").empty());
    f.add("main.rs");
    // The buttons belong to the active tab, so they go when a plain source file is opened.
    EXPECT_TRUE(f.t.find_text(f.w, "Preview").empty());
}

TEST(Workspace, MarkdownButtonsKeepTheirWordsWholeInANarrowPane) {
    WorkspaceFixture f;
    // Several tabs compete for the width, so that the strip is crowded once the window shrinks.
    for (const char* name : {"a.rs", "b.rs", "c.rs", "d.rs"})
        f.add(name);
    auto md = f.add("notes.md", "/p/notes.md");
    md.update(f.app(), [](Doc& d, Context<Doc>& cx) {
        d.markdown = true;
        cx.notify();
    });
    // The tabs give way before the buttons do: "Previ" over "ew" read as two words.
    f.t.resize(f.w, {360, 400});
    f.t.run_until_parked();
    EXPECT_FALSE(f.t.find_text(f.w, "Preview").empty());
    EXPECT_FALSE(f.t.find_text(f.w, "Read").empty());
}

namespace {

// Stand-ins for the review, request-list and preview views in the dump.
template <ItemKind K> struct Listed {
    int n = 0;
    // False plays a view that has no state to report.
    bool reports = true;
    ElementPtr render(Window&, Context<Listed>&) { return div().child("listed"); }
};

} // namespace

// Tells the workspace how to treat these views as tabs. The kind is a template parameter, so one
// definition serves all three lists of the dump. It stands outside the unnamed namespace because a
// specialization has to be declared in a namespace that encloses its template.
template <ItemKind K> struct kiv::workspace::ItemTraits<Listed<K>> {
    static constexpr ItemKind kind = K;
    static std::string title(const Listed<K>& l, const App&) {
        return "view " + std::to_string(l.n);
    }
    static std::optional<nlohmann::json> debug_state(const Listed<K>& l, const App&) {
        if (!l.reports)
            return std::nullopt;
        // A preview has a different shape from the others, with an empty "tasks" object that must
        // reach the dump as an object and not as null.
        if (K == ItemKind::MarkdownPreview)
            return nlohmann::ordered_json{
                {"title", "Preview: x.md"}, {"blocks", l.n}, {"tasks", nlohmann::json::object()}};
        return nlohmann::json{{"n", l.n}};
    }
};

TEST(Workspace, DebugDumpListsReviewsRequestsAndPreviewsInPaneOrder) {
    WorkspaceFixture f;
    // The kind can't be deduced from the arguments, so the calls below name it through operator().
    auto add = [&]<ItemKind K>(int n, bool reports = true) {
        f.add_item(Item::of(f.app().make<Listed<K>>([&](Context<Listed<K>>&) {
            return Listed<K>{n, reports};
        })));
    };
    add.operator()<ItemKind::DiffView>(1);
    add.operator()<ItemKind::PullRequestList>(10);
    add.operator()<ItemKind::MarkdownPreview>(0);
    // The remaining views go into the second pane. Each list in the dump must name the first
    // pane's views before these.
    f.dispatch<pa::SplitRight>();
    add.operator()<ItemKind::DiffView>(2);
    add.operator()<ItemKind::DiffView>(3, false); // reports nothing: skipped
    add.operator()<ItemKind::PullRequestList>(20);
    auto doc = nlohmann::ordered_json::parse(
        f.update([](Workspace& w, Window& win, Context<Workspace>& cx) {
             return w.debug_dump(win, cx);
         }).value());
    // The third diff view is missing because it returned no state; the dump holds no empty entry
    // in its place.
    EXPECT_EQ(doc["reviews"], nlohmann::json::parse(R"([{"n":1},{"n":2}])"));
    EXPECT_EQ(doc["requests"], nlohmann::json::parse(R"([{"n":10},{"n":20}])"));
    ASSERT_EQ(doc["previews"].size(), 1u);
    EXPECT_EQ(doc["previews"][0]["blocks"], 0);
    EXPECT_EQ(doc["previews"][0]["tasks"], nlohmann::json::object());
    EXPECT_EQ(doc["panes"], 2);
    // None of these views is an editor. The active one is still named by its title, which is the
    // last added.
    EXPECT_TRUE(doc["editor"].is_null());
    EXPECT_EQ(doc["active"], "view 20");
}
