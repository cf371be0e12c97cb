// Where keys go in a window: a list keeps the focus while it opens locations, the command palette
// runs a command where the user was (the file tree included), the finder's keys reach the
// picker over its query field, and a git action asked before the repository is read waits.
#include "window_fixture.h"

#include "support/git_repo.h"

#include "config/actions.h"
#include "workspace/pickers/picker.h"
#include "workspace/services/repository.h"
#include "workspace/trace_view/trace_view.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace kiv::workspace;
using kiv::test::write_file;

constexpr std::string_view MAIN_PY = "import sys\n\ndef main():\n    return 1\n";

struct KeysWindow : kiv::test::WorkspaceWindow {
    kiv::test::Scratch s;
    fs::path root = fs::canonical(s.path());

    KeysWindow() {
        write_file(root / "src" / "main.py", MAIN_PY);
        write_file(root / "src" / "util.py", "a\nb\nc\n");
        write_file(root / "docs" / "guide.md", "# Guide\n");
        write_file(root / "top.txt", "top\n");
    }
    void keys(std::string_view strokes) {
        t.keystrokes(w, strokes);
        t.run_until_parked();
    }
    void type(std::string_view text) {
        t.type(w, text);
        t.run_until_parked();
    }
    // The key context of the focused element (the innermost one on the focus path).
    std::string focused_context() {
        auto stack = t.window(w).context_stack();
        return stack.empty() || stack.back().ids().empty() ? "" : stack.back().ids().front();
    }
    std::optional<gui::Entity<Picker>> picker() {
        const auto& modal = ws().modal();
        if (!modal || modal->view.entity.type() != typeid(Picker))
            return std::nullopt;
        return static_cast<const gui::Entity<Picker>&>(modal->view.entity);
    }
    // The titles of the active tab of every pane, in layout order.
    std::vector<std::string> active_tabs() {
        std::vector<std::string> out;
        for (const auto& pane : ws().root().panes())
            if (const auto* tab = pane.read(app()).active_item())
                out.push_back(tab->item.title(app()));
        return out;
    }
    std::optional<gui::Entity<kiv::editor::Editor>> editor_of(const fs::path& path) {
        for (const auto& pane : ws().root().panes())
            for (const auto& tab : pane.read(app()).items)
                if (auto e = tab.item.as<kiv::editor::Editor>())
                    if (e->read(app()).buffer().path == path)
                        return e;
        return std::nullopt;
    }
    void open_trace(std::string text) {
        app().write_clipboard(gui::ClipboardContent{{gui::ClipboardText{std::move(text), {}}}});
        dispatch<kiv::actions::workspace::ToggleTraceView>();
        t.advance_time(trace_view::RESOLVE_DEBOUNCE);
        t.run_until_parked();
    }
    const trace_view::TraceView* trace() {
        for (const auto& pane : ws().root().panes())
            for (const auto& tab : pane.read(app()).items)
                if (auto v = tab.item.as<trace_view::TraceView>())
                    return &v->read(app());
        return nullptr;
    }
};

TEST(TraceViewFocus, LocationsOpenBesideTheListWhichKeepsTheKeysUntilEscape) {
    KeysWindow f;
    f.open(f.root);
    f.open_trace("Traceback:\n  src/main.py:3\n  src/util.py:2\n");
    ASSERT_TRUE(f.trace());
    ASSERT_EQ(f.trace()->rows().size(), 4u);

    // Ctrl+Enter in the input jumps to the first hit: it opens beside the list, which keeps
    // the focus.
    f.keys("ctrl-enter");
    EXPECT_EQ(f.active_tabs(), (std::vector<std::string>{"Locations", "main.py"}));
    EXPECT_EQ(f.focused_context(), "TraceView");
    auto main_py = f.editor_of(f.root / "src" / "main.py");
    ASSERT_TRUE(main_py);
    const auto& opened = main_py->read(f.app());
    EXPECT_EQ(opened.buffer().offset_to_point(opened.selections.primary().head).line, 2u);

    // What the hint promises: typing does not reach the source, and the list walks on.
    f.type("zzz");
    f.keys("down enter");
    EXPECT_EQ(main_py->read(f.app()).buffer().text.to_string(), MAIN_PY);
    EXPECT_EQ(f.active_tabs(), (std::vector<std::string>{"Locations", "util.py"}));
    EXPECT_EQ(f.ws().root().panes().size(), 2u);
    EXPECT_EQ(f.focused_context(), "TraceView");

    // Escape goes back to the editor the locations opened in.
    f.keys("escape");
    EXPECT_EQ(f.focused_context(), "Editor");
    auto util_py = f.editor_of(f.root / "src" / "util.py");
    ASSERT_TRUE(util_py);
    EXPECT_TRUE(util_py->read(f.app()).focus_handle.is_focused(f.t.window(f.w)));
}

TEST(CommandPaletteFocus, FileTreeCommandsRunInTheTreeThatHadTheFocus) {
    KeysWindow f;
    f.open(f.root);
    f.update([&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        ws.file_tree().update(cx.app(),
                              [&](file_tree::FileTree& tree, gui::Context<file_tree::FileTree>& c) {
                                  tree.reveal(f.root / "src" / "main.py", c);
                              });
        ws.focus_sidebar(win, cx);
    });
    ASSERT_TRUE(f.ws().file_tree().read(f.app()).expanded.contains(f.root / "src"));
    ASSERT_EQ(f.focused_context(), "FileTree");

    f.keys("ctrl-shift-p");
    f.type("Files: Collapse All");
    f.keys("enter");
    EXPECT_FALSE(f.picker());
    EXPECT_FALSE(f.ws().file_tree().read(f.app()).expanded.contains(f.root / "src"));
    EXPECT_EQ(f.focused_context(), "FileTree");

    // A command that opens a prompt: the tree's rename of its selected row.
    f.keys("down");
    const auto* row = f.ws().file_tree().read(f.app()).selected_row();
    ASSERT_TRUE(row);
    const std::string name = row->name;
    f.keys("ctrl-shift-p");
    f.type("filetree::Rename");
    f.keys("enter");
    auto prompt = f.picker();
    ASSERT_TRUE(prompt);
    ASSERT_TRUE(prompt->read(f.app()).title());
    EXPECT_TRUE(prompt->read(f.app()).title()->starts_with("Rename"))
        << *prompt->read(f.app()).title();
    EXPECT_EQ(prompt->read(f.app()).query(f.app()), name);
}

TEST(PickerKeys, TheFinderTakesItsListKeysOverTheQueryField) {
    KeysWindow f;
    f.open(f.root);
    f.keys("ctrl-p");
    ASSERT_TRUE(f.picker());
    auto finder = *f.picker();
    auto selected = [&] { return finder.read(f.app()).selected(); };
    const std::size_t rows = finder.read(f.app()).matches().size();
    ASSERT_EQ(rows, 4u);
    const struct {
        const char* keys;
        std::size_t want;
    } moves[] = {
        {"ctrl-n", 1},    {"ctrl-n", 2}, {"ctrl-p", 1}, {"ctrl-end", 3},
        {"ctrl-home", 0}, {"end", 0},    {"up", 3},     {"tab", 0},
    };
    for (const auto& m : moves) {
        f.keys(m.keys);
        ASSERT_TRUE(f.picker()) << m.keys << " closed the finder";
        EXPECT_EQ(selected(), m.want) << m.keys;
    }
    // Home and End stay the caret's in the query.
    f.type("ui");
    f.keys("home");
    EXPECT_EQ(finder.read(f.app()).query_editor().read(f.app()).selections.primary().head, 0u);

    // Ctrl+Enter opens the chosen file in a new pane to the right.
    f.keys("ctrl-a backspace");
    f.type("util");
    f.keys("ctrl-enter");
    EXPECT_FALSE(f.picker());
    EXPECT_EQ(f.ws().root().panes().size(), 2u);
    EXPECT_EQ(f.active_tabs().back(), "util.py");
    EXPECT_EQ(f.ws().active_pane().id(), f.ws().root().panes().back().id());
}

// Asks `action` right after the window moved to `root`, before it has read the repository there.
template <class F> void ask_after_reroot(KeysWindow& f, const fs::path& root, F action) {
    (void)f.w.update(f.app(), [&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        ws.set_project_root_with_trust_scope(root, false, root, false, cx);
        action(ws, win, cx);
    });
}

TEST(GitActionEntry, ABranchPickerAskedBeforeTheRepositoryIsReadWaitsForTheRead) {
    KeysWindow f;
    kiv::test::init_repo(f.root);
    kiv::test::commit_all(f.root, "first");
    f.open(f.root);
    ask_after_reroot(f, f.root, [](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        ws.toggle_branch_picker_action(win, cx);
    });
    EXPECT_EQ(f.toasts(), std::vector<std::string>{std::string(REPOSITORY_LOADING)});
    EXPECT_FALSE(f.picker());
    f.t.run_until_parked();
    ASSERT_TRUE(f.picker());
    EXPECT_EQ(f.picker()->read(f.app()).query_editor().read(f.app()).document().placeholder(),
              "Switch branch or worktree");
    EXPECT_EQ(f.toasts(), std::vector<std::string>{});
}

TEST(GitActionEntry, OutsideARepositoryTheWaitEndsInTheUsualMessage) {
    KeysWindow f;
    f.open(f.root);
    ask_after_reroot(f, f.root, [](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        ws.toggle_git_status(win, cx);
    });
    EXPECT_EQ(f.toasts(), std::vector<std::string>{std::string(REPOSITORY_LOADING)});
    f.t.run_until_parked();
    EXPECT_EQ(f.toasts(), std::vector<std::string>{"Not a git repository"});
    // Once read, the answer comes at once.
    (void)f.w.update(f.app(), [](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        ws.clear_toasts(cx);
        ws.toggle_worktrees(win, cx);
    });
    EXPECT_EQ(f.toasts(), std::vector<std::string>{"Not a git repository"});
}

} // namespace
