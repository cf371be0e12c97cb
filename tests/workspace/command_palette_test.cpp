// The command palette: which actions it lists and how, and running one where the focus was.
#include "palette_fixture.h"

#include "ui/key_caption.h"
#include "ui/views/icons.h"
#include "workspace/pickers/command_palette.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace kiv::workspace;
using kiv::test::PaletteFixture;
namespace wa = kiv::actions::workspace;

// The namespace becomes a prefix, with app shown as Kiv and filetree as Files, and the name is
// split before each capital. A digit starts no new word, hence "Columns2". Some commands have a
// fixed label instead, and InstallTerminalCommand even goes without the prefix.
TEST(CommandLabel, FollowsTheNamingRulesAndTheFixedLabels) {
    // The last pair breaks its literals after \x9C because the following "b" would otherwise be
    // read as one more hex digit.
    const std::pair<const char*, const char*> cases[] = {
        {"pane::SplitRight", "Pane: Split Right"},
        {"app::CheckForUpdates", "Kiv: Check For Updates"},
        {"filetree::RevealInFinder", "Files: Reveal in File Manager"},
        {"pane::LayoutColumns2", "Pane: Layout Columns2"},
        {"pane::ActivateLastTab", "Pane: Activate Last Tab"},
        {"workspace::ToggleCommandPalette", "Workspace: Toggle Command Palette"},
        {"editor::PrettifyJson", "Editor: Prettify JSON"},
        {"review::AcceptHunk", "Review: Toggle Hunk Reviewed"},
        {"workspace::InstallTerminalCommand", "Install kiv Terminal Command"},
        // Upper case by the Unicode property, the characters kept as they are.
        {"editor::\xC3\x9C"
         "berAll\xC3\x84nderung",
         "Editor: \xC3\x9C"
         "ber All \xC3\x84nderung"},
    };
    for (const auto& [name, label] : cases)
        EXPECT_EQ(command_label(name), label) << name;
}

// Twelve names go in and seven come out: picker, preview and about are not palette namespaces,
// app::DebugDump is a debugging aid, and ActivateTab3 is one of the numbered tabs. ActivateLastTab
// has no number and stays.
TEST(PaletteNames, KeepsTheSixNamespacesInByteOrderWithoutDebugDumpsAndTabNumbers) {
    auto names = palette_names({"workspace::Save", "picker::Confirm", "app::DebugDump",
                                "pane::ActivateTab3", "pane::ActivateLastTab", "editor::Undo",
                                "review::AcceptHunk", "filetree::NewFile", "app::Quit",
                                "preview::Close", "about::Close", "editor::GoToLine"});
    EXPECT_EQ(names, (std::vector<std::string>{"app::Quit", "editor::GoToLine", "editor::Undo",
                                               "filetree::NewFile", "pane::ActivateLastTab",
                                               "review::AcceptHunk", "workspace::Save"}));
}

TEST(CommandPalette, ListsEveryRegisteredCommandWithItsLinuxBinding) {
    PaletteFixture f;
    // The check at the end looks at icon paths, so the real icon source is set before anything is
    // drawn.
    f.app().set_asset_source(kiv::ui::asset_source());
    f.open("a.txt", "one\n");
    f.dispatch<wa::ToggleCommandPalette>();
    const Picker& p = f.shown();
    const auto& items = p.items();
    // The expected list comes from the live registry through the same filter, so a new command
    // needs no change here. The filter itself is checked by the PaletteNames test.
    auto expected = palette_names(gui::ActionRegistry::names());
    ASSERT_EQ(items.size(), expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        // detail holds the raw action name, which is how the rows are found below.
        EXPECT_EQ(items[i].detail, expected[i]);
        EXPECT_EQ(items[i].label, command_label(expected[i]));
    }
    // Returns a copy of the row. The name must be in the list, because the search result is
    // dereferenced directly.
    auto row = [&](std::string_view name) {
        return *std::find_if(items.begin(), items.end(),
                             [&](const PickerItem& r) { return r.detail == name; });
    };
    // cmd bindings are the Ctrl key here, and the captions say so.
    EXPECT_EQ(row("workspace::ToggleCommandPalette").keystrokes, "ctrl-shift-p");
    EXPECT_EQ(row("editor::GoToLine").keystrokes, "ctrl-g");
    // A binding of two strokes is written with a blank between them.
    EXPECT_EQ(row("workspace::ToggleThemePicker").keystrokes, "ctrl-k ctrl-t");
    f.type("command palette");
    // The row's hint writes the keys out the Linux way, with no macOS key-cap icons.
    EXPECT_EQ(f.t.find_text(f.w, "Ctrl+Shift+P").size(), 1u);
    for (const auto* sprite : f.t.scene(f.w).all<gui::MonoSprite>()) {
        EXPECT_NE(sprite->path, "icons/chevron-up.svg");
        EXPECT_NE(sprite->path, "icons/command.svg");
    }
}

TEST(CommandPalette, OnLinuxListsNoMacosFacilityAndDrawsNoActionName) {
    if (kiv::ui::native_key_platform != kiv::ui::KeyPlatform::Linux)
        GTEST_SKIP() << "the macOS facilities are listed there";
    // The four macOS names go although their namespaces are kept, and app::Quit stays.
    EXPECT_EQ(palette_names({"app::Hide", "app::HideOthers", "app::ShowAll",
                             "editor::ShowCharacterPalette", "app::Quit"}),
              std::vector<std::string>{"app::Quit"});
    PaletteFixture f;
    f.open("a.txt", "one\n");
    f.keys("ctrl-shift-p");
    // The query leaves out the "in" of the label: its words need not be adjacent to match.
    f.type("reveal file manager");
    ASSERT_FALSE(f.rows().empty());
    EXPECT_EQ(f.rows().front(), "Files: Reveal in File Manager");
    // No row draws an action name.
    EXPECT_TRUE(f.t.find_text(f.w, "::").empty());
    // The action name still finds its row.
    f.keys("ctrl-a backspace");
    // A query may match the action name even though the row does not draw it.
    f.type("filetree::RevealIn");
    ASSERT_FALSE(f.rows().empty());
    EXPECT_EQ(f.rows().front(), "Files: Reveal in File Manager");
}

TEST(CommandPalette, RunsTheChosenCommandInTheEditorThatHadTheFocus) {
    PaletteFixture f;
    auto editor = f.open("a.txt", "one\ntwo\nthree\n");
    f.keys("ctrl-shift-p");
    EXPECT_EQ(f.shown().query_editor().read(f.app()).document().placeholder(), "Run a command");
    // Found through its action name, although the label has blanks between the words.
    f.type("GoToLine");
    ASSERT_FALSE(f.rows().empty());
    EXPECT_EQ(f.rows().front(), "Editor: Go To Line");
    // The palette has the focus now, so the command must run in the editor that had it before.
    f.keys("enter");
    // The go-to-line prompt of that editor replaced the palette.
    ASSERT_TRUE(f.picker());
    EXPECT_EQ(f.shown().title(), "Line 1, column 1");
    // The prompt counts lines from one and caret_line from zero, so 3 ends up as 2.
    f.type("3");
    f.keys("enter");
    EXPECT_FALSE(f.ws().modal());
    EXPECT_EQ(f.caret_line(editor), 2u);
}

TEST(CommandPalette, ItsBindingClosesAnOpenModalAndOpensNothing) {
    PaletteFixture f;
    f.open("a.txt", "one\n");
    f.keys("ctrl-shift-p");
    ASSERT_TRUE(f.picker());
    f.keys("ctrl-shift-p");
    EXPECT_FALSE(f.ws().modal());
    // The palette's action closes a modal of another kind as well, and does not put the palette in
    // its place.
    f.dispatch<wa::ToggleThemePicker>();
    ASSERT_TRUE(f.picker());
    f.dispatch<wa::ToggleCommandPalette>();
    EXPECT_FALSE(f.ws().modal());
}

} // namespace
