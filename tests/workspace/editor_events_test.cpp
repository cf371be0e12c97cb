/*
 * Drives editors held in workspace tabs and checks how the workspace reacts to what they emit:
 * edits mirrored between tabs of one document, reloads and merges after a save, toasts, and the
 * choice of active pane. A test writes a file, opens tabs on it with f.tab, changes an editor
 * inside f.edit and then reads state back at once. Passing an existing editor to f.tab joins the
 * new tab to that editor's document, while passing another owner string gives a separate document
 * over the same path.
 */
#include "config/keymap.h"
#include "saving_fixture.h"

#include "ui/key_caption.h"

namespace {

using kiv::editor::Editor;
using kiv::editor::EditorEvent;
using kiv::test::SavingFixture;
using kiv::text::Selection;
namespace fs = std::filesystem;

void caret(Editor& e, std::size_t at) {
    e.selections.set_single(Selection::caret(at));
}

TEST(EditorEvents, TypingInOneTabOfADocumentShowsInTheOtherAtOnce) {
    SavingFixture f;
    fs::path p = f.file("a.txt", "one two\n");
    auto a = f.tab(p);
    f.split();
    auto b = f.tab(p, a);
    // The cursor has to be placed before the other tab types, so that the mirrored edits have
    // something to shift.
    f.edit(b, [](Editor& e, auto&) { caret(e, 4); }); // before "two"

    f.edit(a, [](Editor& e, auto& cx) {
        caret(e, 0);
        e.insert("x", cx);
        // Relies on the first insert having moved the cursor from 0 to 1, which gives "xy" and not
        // "yx".
        e.insert("y", cx);
    });
    EXPECT_EQ(f.read(b).text(), "xyone two\n");
    // The other tab's cursor stays before "two".
    EXPECT_EQ(f.read(b).selections.selections[0].head, 6u);
    EXPECT_TRUE(f.read(b).buffer().is_modified());

    // Typing there comes back into the first tab, with no echo of the mirrored edits.
    f.edit(b, [](Editor& e, auto& cx) { e.insert("!", cx); });
    // The "!" went in at offset 6, after "xyone ". An echo of the mirrored edits would show here
    // as repeated letters.
    EXPECT_EQ(f.read(a).text(), "xyone !two\n");
    EXPECT_EQ(f.read(b).text(), "xyone !two\n");

    // Undo in the other tab takes the mirrored edits back one at a time, though the first tab
    // typed them as one undo step.
    f.edit(b, [](Editor& e, auto& cx) { e.undo(cx); });
    EXPECT_EQ(f.read(b).text(), "xyone two\n");
    // The first undo took back "!", this one takes "y" and the third takes "x".
    f.edit(b, [](Editor& e, auto& cx) { e.undo(cx); });
    EXPECT_EQ(f.read(b).text(), "xone two\n");
    EXPECT_EQ(f.read(a).text(), "xone two\n");
    f.edit(b, [](Editor& e, auto& cx) { e.undo(cx); });
    EXPECT_EQ(f.read(a).text(), "one two\n");
}

TEST(EditorEvents, AMultiCursorEditReachesTheOtherTabAsTheSameChange) {
    SavingFixture f;
    fs::path p = f.file("a.txt", "ab\ncd\nef\n");
    auto a = f.tab(p);
    auto b = f.tab(p, a);
    f.edit(a, [](Editor& e, auto& cx) {
        // Each line is two letters and a newline, so 0, 3 and 6 are the line starts. They are
        // offsets before the insert: the later two inserts land 3 and 6 bytes further on.
        e.selections.selections = {Selection::caret(0), Selection::caret(3), Selection::caret(6)};
        e.selections.primary_index = 0;
        e.insert("-- ", cx);
    });
    EXPECT_EQ(f.read(a).text(), "-- ab\n-- cd\n-- ef\n");
    EXPECT_EQ(f.read(b).text(), f.read(a).text());
}

TEST(EditorEvents, AnotherDocumentOfTheFileIsNotMirroredAndFollowsItsSaves) {
    SavingFixture f;
    fs::path p = f.file("a.txt", "one\ntwo\nthree\n");
    auto a = f.tab(p);
    // With no editor to join and an owner of its own, this tab gets a separate document, so
    // unsaved typing in the first does not reach it.
    auto clean = f.tab(p, std::nullopt, "restored-owner");
    f.edit(a, [](Editor& e, auto& cx) {
        caret(e, 0);
        e.insert("1 ", cx);
    });
    EXPECT_EQ(f.read(clean).text(), "one\ntwo\nthree\n");

    // Saved: the clean one reloads the file.
    f.activate(a);
    // The save goes to the active tab, which is why the first tab is activated beforehand.
    f.save();
    EXPECT_EQ(kiv::test::read_file(p), "1 one\ntwo\nthree\n");
    EXPECT_EQ(f.read(clean).text(), "1 one\ntwo\nthree\n");
    EXPECT_FALSE(f.read(clean).buffer().is_modified());
    EXPECT_TRUE(f.toasts().empty());

    // A dirty one merges the saved change into its own and says so.
    f.edit(clean, [](Editor& e, auto& cx) {
        // Typing at the very end keeps this edit away from the first line, which the other
        // document changes next, so the two merge without a conflict.
        caret(e, e.buffer().len());
        e.insert("four\n", cx);
    });
    f.edit(a, [](Editor& e, auto& cx) {
        caret(e, 2);
        e.insert("uno ", cx);
    });
    // The first tab is still the active one, since f.edit does not activate the editor it changes.
    f.save();
    EXPECT_EQ(f.read(clean).text(), "1 uno one\ntwo\nthree\nfour\n");
    // "four" is in this buffer only, so it still differs from the file after the merge.
    EXPECT_TRUE(f.read(clean).buffer().is_modified());
    EXPECT_EQ(f.toasts().back(), "Merged 1 change from disk into a.txt");
}

TEST(EditorEvents, SavingADocumentWithTwoTabsLeavesBothCleanWithoutAToast) {
    SavingFixture f;
    fs::path p = f.file("a.txt", "text\n");
    auto a = f.tab(p);
    auto b = f.tab(p, a);
    f.edit(b, [](Editor& e, auto& cx) { e.insert("more ", cx); });
    // Without this the clean checks below would also pass if the edit had never been mirrored.
    ASSERT_TRUE(f.read(a).buffer().is_modified());
    f.save();
    EXPECT_EQ(kiv::test::read_file(p), "more text\n");
    EXPECT_FALSE(f.read(a).buffer().is_modified());
    EXPECT_FALSE(f.read(b).buffer().is_modified());
    // The tab that was not typed in must take the saved text as its baseline too, or it would be
    // compared with "text\n" from then on.
    EXPECT_EQ(f.read(a).buffer().saved_text.to_string(), "more text\n");
    // The streamed part runs only on failure, so the index is not evaluated while the list is
    // empty.
    EXPECT_TRUE(f.toasts().empty()) << f.toasts()[0];
    // The save is noted for the watcher under the saved path.
    EXPECT_TRUE(f.ws().documents().is_own_write(p));
}

TEST(EditorEvents, MergeReportsNameTheTabAndCountWithPlurals) {
    // The keys of this platform: taking the disk version is off Ctrl+Alt+T on Linux.
    auto caption = [](std::string_view action) {
        // A default Config gives the built-in bindings, and the expected text follows whatever
        // keys the platform has.
        return kiv::keymap::binding_caption(kiv::Config{}, action);
    };
    const std::string keys = caption("editor::NextConflict") + " jumps to the next; " +
                             caption("editor::AcceptOurs") + " keeps yours, " +
                             caption("editor::AcceptTheirs") + " takes the disk version.";
    struct Case {
        std::size_t conflicts, merged;
        std::optional<std::string> title;
        std::string text;
        bool error;
    };
    // A conflict turns the report into an error and hides the merged count: 3 conflicts with 5
    // merged mention only the 3. With no title override the tab is named after its file.
    const std::vector<Case> cases = {
        {0, 1, {}, "Merged 1 change from disk into a.txt", false},
        {0, 2, {}, "Merged 2 changes from disk into a.txt", false},
        {1, 0, {}, "1 conflict with changes on disk in a.txt. " + keys, true},
        {3, 5, {}, "3 conflicts with changes on disk in a.txt. " + keys, true},
        {0, 1, "a.txt (deleted)", "Merged 1 change from disk into a.txt (deleted)", false},
    };
    for (const auto& c : cases) {
        // A new fixture for each case keeps the toast of the case before out of toasts()[0].
        SavingFixture f;
        auto a = f.tab(f.file("a.txt", "x\n"));
        f.edit(a, [&](Editor& e, auto& cx) {
            e.override_title(c.title);
            // Emitted by hand, with no change on disk, so that only the handling of the event is
            // tested.
            cx.emit(EditorEvent{EditorEvent::Reconciled, nullptr, c.conflicts, c.merged, {}});
        });
        ASSERT_EQ(f.ws().toasts().size(), 1u) << c.text;
        EXPECT_EQ(f.ws().toasts()[0].text, c.text);
        EXPECT_EQ(f.ws().toasts()[0].error, c.error) << c.text;
    }
    // On this platform the key hints name Ctrl, not the Command key.
    EXPECT_EQ(keys.find("⌘"), std::string::npos) << keys;
}

TEST(EditorEvents, AnEditorMessageIsAnErrorToast) {
    SavingFixture f;
    auto a = f.tab(f.file("a.json", "{}"));
    f.edit(a, [](Editor&, auto& cx) {
        cx.emit(
            EditorEvent{EditorEvent::Message, nullptr, 0, 0, "JSON nesting exceeds 128 levels"});
    });
    ASSERT_EQ(f.ws().toasts().size(), 1u);
    EXPECT_EQ(f.ws().toasts()[0].text, "JSON nesting exceeds 128 levels");
    EXPECT_TRUE(f.ws().toasts()[0].error);
}

TEST(EditorEvents, FocusMakesTheEditorsPaneActive) {
    SavingFixture f;
    auto a = f.tab(f.file("a.txt", "a\n"));
    auto first = f.ws().active_pane();
    f.split();
    auto b = f.tab(f.file("b.txt", "b\n"));
    auto second = f.ws().active_pane();
    // If the split had not made its new pane active, both tabs would share a pane and the checks
    // below would prove nothing.
    ASSERT_NE(first.id(), second.id());
    // Sends the event alone. The second pane is active at the start, so the first call has to
    // change something.
    auto focus = [&](const gui::Entity<Editor>& e) {
        f.edit(e, [](Editor&, auto& cx) {
            cx.emit(EditorEvent{EditorEvent::Focused, nullptr, 0, 0, {}});
        });
    };
    focus(a);
    EXPECT_EQ(f.ws().active_pane().id(), first.id());
    focus(b);
    EXPECT_EQ(f.ws().active_pane().id(), second.id());

    // An editor the window watches but holds in no tab changes nothing.
    auto loose = f.with_ws([&](auto& ws, auto& win, auto& cx) {
        auto e = Editor::create(f.app(), kiv::text::Buffer("x"), kiv::syntax::LanguageId::PlainText,
                                kiv::editor::EditorMode::full(), &win);
        ws.watch_editor(e, cx);
        return e;
    });
    focus(loose);
    EXPECT_EQ(f.ws().active_pane().id(), second.id());
}

TEST(EditorEvents, SiblingsAreTheOtherEditorsOfThePath) {
    SavingFixture f;
    fs::path p = f.file("a.txt", "a\n");
    auto a = f.tab(p);
    auto b = f.tab(p, a);
    // Siblings go by path and not by document, so this separate document counts as one.
    auto other = f.tab(p, std::nullopt, "someone-else");
    f.tab(f.file("b.txt", "b\n"));
    auto untitled = f.with_ws([&](auto& ws, auto& win, auto& cx) {
        ws.new_file(win, cx);
        return *ws.active_pane().read(f.app()).active_item()->item.template as<Editor>();
    });
    auto ids = [&](const gui::Entity<Editor>& e) {
        std::vector<gui::EntityId> out;
        for (auto& s : f.ws().siblings_of(e, f.app()))
            out.push_back(s.id());
        return out;
    };
    // The comparison includes order: siblings come in the order their tabs were opened, without
    // the editor asked about.
    EXPECT_EQ(ids(a), (std::vector<gui::EntityId>{b.id(), other.id()}));
    EXPECT_EQ(ids(other), (std::vector<gui::EntityId>{a.id(), b.id()}));
    EXPECT_TRUE(ids(untitled).empty());
}

} // namespace
