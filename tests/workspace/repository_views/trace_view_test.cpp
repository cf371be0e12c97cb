// The trace view: resolving references against a project, the rows, and the tab in a window
// (clipboard seed, debounce, list keys, opening a location).
#include "workspace/trace_view/trace_view.h"

#include "../window_fixture.h"
#include "support/git_repo.h"
#include "trace_view_driver.h"

#include "config/actions.h"
#include "config/theme.h"
#include "settings/settings.h"
#include "ui/views/contrast.h"
#include "ui/views/theme_colors.h"
#include "workspace/repository_view_items.h"

#include <gtest/gtest.h>

namespace {

using namespace kiv::workspace;
using namespace kiv::workspace::trace_view;
using kiv::test::write_file;
namespace fs = std::filesystem;

std::string numbered(int lines) {
    std::string text;
    for (int i = 1; i <= lines; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

// Reduces a location to the line numbers of its context, so that a test can compare the whole
// window around a line at once.
std::vector<std::uint64_t> numbers(const Location& l) {
    std::vector<std::uint64_t> out;
    for (const auto& line : l.lines)
        out.push_back(line.number);
    return out;
}

TEST(TraceResolve, FindsFilesByRootListHomeAndAbsolutePathWithContext) {
    kiv::test::Scratch s;
    // The expected paths below are compared exactly, so the root they are built from is first
    // freed of symbolic links.
    fs::path root = fs::canonical(s.path()) / "proj";
    write_file(root / "src" / "a.txt", numbered(20));
    write_file(root / "deep" / "src" / "b.txt", numbered(3));
    write_file(s.path() / "outside.txt", numbered(2));
    // The project's list holds paths relative to the root. outside.txt is in neither the list nor
    // the root and can only be reached by its absolute path.
    auto files = std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{"src/a.txt", "deep/src/b.txt"});
    std::vector<RawRef> refs = {
        {"./src/a.txt", 1, std::nullopt},     {"src/a.txt", 20, 3},
        {"../../src/b.txt", 2, std::nullopt}, {(s.path() / "outside.txt").string(), 1, {}},
        {"src/a.txt", 500, std::nullopt},     {"nowhere.rs", 3, std::nullopt},
    };
    auto locs = resolve_all(root, files, refs);
    // One location comes back for each reference, in the same order, found or not; the indices
    // below rely on that.
    ASSERT_EQ(locs.size(), 6u);
    EXPECT_EQ(locs[0].path, std::optional<fs::path>(root / "src/a.txt"));
    EXPECT_EQ(locs[0].display, "src/a.txt");
    EXPECT_EQ(numbers(locs[0]), (std::vector<std::uint64_t>{1, 2, 3, 4}));
    // The final line break ends an empty last line, as in the editor.
    EXPECT_EQ(locs[0].lines[0].text, "line 1");
    EXPECT_EQ(numbers(locs[1]), (std::vector<std::uint64_t>{17, 18, 19, 20, 21}));
    EXPECT_EQ(locs[1].column, std::optional<std::uint64_t>(3));
    // The leading ../../ leads nowhere useful from the root; the rest, src/b.txt, matches the end
    // of the listed deep/src/b.txt.
    EXPECT_EQ(locs[2].path, std::optional<fs::path>(root / "deep/src/b.txt"));
    EXPECT_EQ(locs[3].display, (s.path() / "outside.txt").string());
    // A line past the end still resolves to its file and only loses its context, whereas the
    // unknown file below has no path and keeps the text of the reference as its display.
    EXPECT_TRUE(locs[4].path);
    EXPECT_TRUE(locs[4].lines.empty());
    EXPECT_FALSE(locs[5].path);
    EXPECT_EQ(locs[5].display, "nowhere.rs");
}

TEST(TraceResolve, BinaryAndOversizedFilesGiveNoContext) {
    kiv::test::Scratch s;
    // The two files differ by one byte in where their NUL stands: at offset 4095 it is the last of
    // the first 4096 bytes and marks the file as binary, at offset 4096 it comes too late to be
    // noticed.
    fs::path root = s.path();
    std::string early(4095, 'a');
    early += '\0';
    early += "\nx\n";
    std::string late(4096, 'a');
    late += '\0';
    late += "\nx\n";
    write_file(root / "early.bin", early);
    write_file(root / "late.bin", late);
    // A file of exactly the limit already counts as too large, so the bound is exclusive.
    write_file(root / "big.txt", std::string(CONTEXT_FILE_LIMIT, 'a'));
    // Without a project list the references are still found relative to the root.
    auto locs =
        resolve_all(root, nullptr, {{"early.bin", 1, {}}, {"late.bin", 1, {}}, {"big.txt", 1, {}}});
    EXPECT_TRUE(locs[0].lines.empty());
    // The long first line, x, and the empty line after the final break.
    EXPECT_EQ(locs[1].lines.size(), 3u);
    EXPECT_TRUE(locs[2].path);
    EXPECT_TRUE(locs[2].lines.empty());
}

TEST(TraceResolve, HighlightsTheContextOfAKnownLanguage) {
    kiv::test::Scratch s;
    write_file(s.path() / "m.rs", "fn main() {\n    let x = 1;\n}\n");
    auto locs = resolve_all(s.path(), nullptr, {{"m.rs", 2, {}}});
    ASSERT_EQ(locs[0].lines.size(), 4u);
    // Without this flag the bounds check in the loop would also pass when no span was produced at
    // all.
    bool any = false;
    for (const auto& line : locs[0].lines)
        for (const auto& span : line.spans) {
            any = true;
            // Span ends are offsets into the text of their own line, not into the file, and may
            // equal its length.
            EXPECT_LE(span.end, line.text.size());
        }
    EXPECT_TRUE(any);
}

TEST(TraceRows, OneHeaderPerRunOfTheSameFile) {
    // Only display is filled in, so the places where one run ends and the next begins follow from
    // it alone.
    auto loc = [](std::string d) {
        Location l;
        l.display = std::move(d);
        return l;
    };
    auto rows = rows_of({loc("a"), loc("a"), loc("a"), loc("b"), loc("a")});
    // Five locations in the runs a, b, a need three headers: header a at 0, its locations at 1 to
    // 3, header b at 4 with 5, and a second header a at 6 with 7. The later a is not merged into
    // the first run, which keeps the order of the text.
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_TRUE(std::holds_alternative<FileHeader>(rows[0]));
    EXPECT_TRUE(std::holds_alternative<FileHeader>(rows[4]));
    EXPECT_TRUE(std::holds_alternative<FileHeader>(rows[6]));
    EXPECT_EQ(status_text(false, {}), "");
    EXPECT_EQ(status_text(true, {}), "Resolving…");
}

// A window on a scratch project with two files of ten lines. The trace tab is not opened here, so
// that a test can fill the clipboard before the toggle reads it.
struct TraceWindow : kiv::test::WorkspaceWindow {
    kiv::test::Scratch s;
    fs::path root;
    TraceWindow() {
        root = fs::canonical(s.path());
        write_file(root / "src" / "a.txt", numbered(10));
        write_file(root / "src" / "b.txt", numbered(10));
        open(root);
    }
    // Looks through the tabs of each pane, since opening a location adds a pane; gives nullopt
    // until the toggle has created the view.
    std::optional<gui::Entity<TraceView>> view() {
        for (const auto& pane : ws().root().panes())
            for (const auto& tab : pane.read(app()).items)
                if (auto v = tab.item.as<TraceView>())
                    return v;
        return std::nullopt;
    }
    // Dereferences the result of view() unchecked, so the tab has to be open by then.
    const TraceView& read() { return view()->read(app()); }
    // The clock has to move first: the debounce timer becomes due by that, and the run afterwards
    // carries out the resolution it starts.
    void settle() {
        t.advance_time(RESOLVE_DEBOUNCE);
        t.run_until_parked();
    }
    void clipboard(std::string text) {
        app().write_clipboard(gui::ClipboardContent{{gui::ClipboardText{std::move(text), {}}}});
    }
};

TEST(TraceViewWindow, SeedsFromTheClipboardListsAndOpensTheSelectedLocation) {
    TraceWindow f;
    f.clipboard("error at src/a.txt:5:2\nand src/b.txt:3\n");
    f.dispatch<kiv::actions::workspace::ToggleTraceView>();
    ASSERT_TRUE(f.view());
    // The seed is in the input, but the debounce has not passed yet, so the view reports work in
    // progress with no rows resolved.
    EXPECT_TRUE(f.read().resolving());
    f.settle();
    EXPECT_FALSE(f.read().resolving());
    ASSERT_EQ(f.read().rows().size(), 4u);
    // Row 0 is the header of a.txt, so the first row that can be selected is 1. The four rows are
    // two headers with one location each.
    EXPECT_EQ(f.read().selected(), std::optional<std::size_t>(1));
    EXPECT_FALSE(f.t.find_text(f.w, "2 locations").empty());

    // ⌘↩ in the input opens the selected location beside the list and moves focus to the list.
    f.t.keystrokes(f.w, "cmd-enter");
    f.t.run_until_parked();
    ASSERT_EQ(f.ws().root().panes().size(), 2u);
    EXPECT_TRUE(f.read().focus_handle().is_focused(f.t.window(f.w)));
    const auto& beside = f.ws().root().panes().back().read(f.app());
    ASSERT_TRUE(beside.active_item());
    auto editor = beside.active_item()->item.as<kiv::editor::Editor>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->read(f.app()).buffer().path, std::optional<fs::path>(f.root / "src/a.txt"));
    auto status = beside.active_item()->item.editor_status(f.app());
    ASSERT_TRUE(status);
    // The position of src/a.txt:5:2 arrives in the editor unchanged, so both sides count from 1.
    EXPECT_EQ(status->line, 5u);
    EXPECT_EQ(status->column, 2u);
}

TEST(TraceViewWindow, ListKeysSkipHeadersAndStopAtTheEnds) {
    TraceWindow f;
    f.clipboard("src/a.txt:1 src/b.txt:2 src/b.txt:3");
    f.dispatch<kiv::actions::workspace::ToggleTraceView>();
    f.settle();
    auto v = *f.view();
    v.update(f.app(), [](TraceView& t, gui::Context<TraceView>& c) {
        // rows: header a, 1, header b, 3, 4
        t.select_previous(c);
        // Row 1 is the first location; above it is only a header, so the selection stays.
        EXPECT_EQ(t.selected(), std::optional<std::size_t>(1));
        t.select_next(c);
        EXPECT_EQ(t.selected(), std::optional<std::size_t>(3));
        // The first step goes from 3 to 4, the second has nowhere to go and must not wrap around.
        t.select_next(c);
        t.select_next(c);
        EXPECT_EQ(t.selected(), std::optional<std::size_t>(4));
        // With nothing selected, going back selects nothing, while going forward starts at the
        // first location.
        TraceViewDriver::select(t, std::nullopt);
        t.select_previous(c);
        EXPECT_FALSE(t.selected());
        t.select_next(c);
        EXPECT_EQ(t.selected(), std::optional<std::size_t>(1));
    });
}

TEST(TraceViewWindow, EditsWithinTheDebounceResolveOnceAndClearingEmptiesAtOnce) {
    TraceWindow f;
    f.dispatch<kiv::actions::workspace::ToggleTraceView>();
    auto v = *f.view();
    for (const char* text : {"src/a.txt:1", "src/a.txt:2", "src/a.txt:3"}) {
        v.update(f.app(),
                 [&](TraceView& t, gui::Context<TraceView>& c) { t.set_input_text(text, c); });
        // A short step of the clock between edits: each one has to restart the wait, or an earlier
        // text would be resolved as well and the count below would exceed 1.
        f.t.advance_time(gui::Duration{20});
        f.t.run_until_parked();
    }
    f.settle();
    EXPECT_EQ(TraceViewDriver::resolutions(f.read()), 1u);
    ASSERT_EQ(f.read().locations().size(), 1u);
    EXPECT_EQ(f.read().locations().front().line, 3u);
    v.update(f.app(), [&](TraceView& t, gui::Context<TraceView>& c) { t.set_input_text("", c); });
    // The clock is not advanced here, so an empty input has to clear the list without going
    // through the debounce.
    f.t.run_until_parked();
    EXPECT_TRUE(f.read().locations().empty());
    EXPECT_FALSE(f.read().resolving());
}

TEST(TraceViewWindow, ASecondToggleSeedsOnlyABlankInput) {
    TraceWindow f;
    f.dispatch<kiv::actions::workspace::ToggleTraceView>();
    auto v = *f.view();
    // Pressed inside the view the toggle only focuses the input; from outside it seeds.
    auto toggle_from_outside = [&] {
        f.t.window(f.w).blur();
        f.dispatch<kiv::actions::workspace::ToggleTraceView>();
    };
    // Two spaces still count as blank, so the next toggle may replace them.
    v.update(f.app(), [](TraceView& t, gui::Context<TraceView>& c) { t.set_input_text("  ", c); });
    f.clipboard("src/a.txt:4");
    toggle_from_outside();
    EXPECT_EQ(f.read().input().read(f.app()).text(), "src/a.txt:4");
    f.clipboard("src/b.txt:4");
    toggle_from_outside();
    EXPECT_EQ(f.read().input().read(f.app()).text(), "src/a.txt:4");
    // A huge clipboard text is not looked at.
    v.update(f.app(), [](TraceView& t, gui::Context<TraceView>& c) { t.set_input_text("", c); });
    std::string big = "src/b.txt:4 ";
    // The padding sets the exact size: 200,000 bytes are refused and 199,999 are taken.
    big.resize(200'000, ' ');
    f.clipboard(big);
    toggle_from_outside();
    EXPECT_EQ(f.read().input().read(f.app()).text(), "");
    big.resize(199'999);
    f.clipboard(big);
    toggle_from_outside();
    EXPECT_EQ(f.read().input().read(f.app()).text().size(), 199'999u);
    // None of the toggles above added a second tab.
    EXPECT_EQ(f.ws().active_pane().read(f.app()).items.size(), 1u);
}

TEST(TraceViewWindow, AProjectChangeResolvesAgainOnlyWhenTheListDiffers) {
    TraceWindow f;
    f.clipboard("lib/c.txt:1");
    f.dispatch<kiv::actions::workspace::ToggleTraceView>();
    f.settle();
    ASSERT_EQ(f.read().locations().size(), 1u);
    EXPECT_FALSE(f.read().locations().front().path);
    auto v = *f.view();
    // A fresh copy with equal contents but another address: the view has to compare the lists
    // themselves, not the pointers.
    const auto same = std::make_shared<const std::vector<std::string>>(*f.read().files());
    v.update(f.app(),
             [&](TraceView& t, gui::Context<TraceView>& c) { t.set_project(f.root, same, c); });
    f.settle();
    EXPECT_EQ(TraceViewDriver::resolutions(f.read()), 1u);
    // The file exists before the longer list is handed over, so the second resolution can find it.
    write_file(f.root / "lib" / "c.txt", "c\n");
    auto more = std::make_shared<std::vector<std::string>>(*same);
    more->push_back("lib/c.txt");
    v.update(f.app(),
             [&](TraceView& t, gui::Context<TraceView>& c) { t.set_project(f.root, more, c); });
    f.settle();
    EXPECT_EQ(TraceViewDriver::resolutions(f.read()), 2u);
    EXPECT_TRUE(f.read().locations().front().path);
}

TEST(TraceViewWindow, WithoutAFolderTheToggleOnlyToasts) {
    kiv::test::WorkspaceWindow f;
    f.open(std::nullopt);
    f.dispatch<kiv::actions::workspace::ToggleTraceView>();
    EXPECT_EQ(f.toasts(), std::vector<std::string>{"Open a folder to trace in"});
    EXPECT_TRUE(f.ws().active_pane().read(f.app()).items.empty());
}

// The selected location, in both bundled themes: its caption and the line numbers of its snippet
// stay readable on the selection's fill (in the light theme the gutter's grey almost vanished).
TEST(TraceViewWindow, TheSelectedLocationKeepsItsLineNumbersReadable) {
    for (const char* name : {"one-dark", "one-light"}) {
        SCOPED_TRACE(name);
        TraceWindow f;
        kiv::Config config;
        config.theme = name;
        // The theme has to be in place before the view is opened and drawn.
        f.app().set_global(kiv::settings::Settings(config, std::nullopt, true));
        f.clipboard("src/a.txt:5");
        f.dispatch<kiv::actions::workspace::ToggleTraceView>();
        f.settle();
        f.t.keystrokes(f.w, "cmd-enter");
        f.t.run_until_parked();
        ASSERT_TRUE(f.read().focus_handle().is_focused(f.t.window(f.w)));
        const auto theme = kiv::theme::Theme::builtin(name);
        ASSERT_TRUE(theme);
        // The selection colour is laid over the editor background first, because a contrast ratio
        // needs the colour that is finally seen.
        const gui::Color fill = kiv::ui::over(kiv::ui::to_color(theme->element_selected),
                                              kiv::ui::to_color(theme->editor_background));
        // The context of line 5: lines 2 to 8 around it, each number drawn in the gutter.
        int numbers = 0;
        for (const auto& p : f.t.scene(f.w).primitives())
            // The list's pane is the left one; the editor beside it has a gutter of its own.
            if (const auto* run = p.as<gui::GlyphRun>(); run && run->origin.x < 640) {
                const bool gutter = run->text.size() == 1 && run->text[0] >= '2' &&
                                    run->text[0] <= '8' && run->text[0] != '5';
                if (gutter || run->text == "line 5") {
                    numbers += gutter;
                    EXPECT_GE(kiv::ui::contrast_ratio(run->color, fill), gutter ? 3.0f : 4.5f)
                        << run->text;
                }
            }
        // Guards against passing on a scene in which no gutter number was recognised.
        EXPECT_GE(numbers, 4);
    }
}

} // namespace
