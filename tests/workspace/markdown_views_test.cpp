// The window's Markdown commands on the test platform: the side preview beside its editor, the
// reading view in the editor's tab slot, the plan file, the preview setting of newly opened
// Markdown files and the window's answers to preview events.
#include "workspace/workspace.h"

#include "support/git_repo.h"
#include "window_fixture.h"

#include "config/actions.h"
#include "markdown/preview/preview.h"
#include "workspace/panes/editor_item.h"
#include "workspace/preview_item.h"
#include "workspace/panes/settings_link.h"

#include <gtest/gtest.h>

namespace {

using namespace kiv::workspace;
using kiv::markdown::preview::MarkdownPreview;
using kiv::markdown::preview::PreviewEvent;
namespace fs = std::filesystem;
namespace wa = kiv::actions::workspace;

// The files are written in the constructor, before a test calls open, so the window finds them
// when it opens the folder.
struct MarkdownWindow : kiv::test::WorkspaceWindow {
    kiv::test::Scratch scratch;
    // Must be declared after scratch, since members are initialised in order of declaration.
    // Normalizing lets the tests compare it directly with paths the workspace reports.
    fs::path root = normalize(scratch.path());

    MarkdownWindow() {
        kiv::test::write_file(root / "doc.md", "# Doc\n\ntext\n");
        kiv::test::write_file(root / "a.txt", "plain\n");
    }
    void open_file(const fs::path& p) {
        // The returned editor is ignored because a file that begins to load has none yet. Running
        // the queue finishes the load, after which active() shows the editor.
        update([&](Workspace& w, gui::Window& win, gui::Context<Workspace>& cx) {
            (void)w.open_file_with(p, OpenTarget{}, std::nullopt, win, cx);
        });
        t.run_until_parked();
    }
    std::vector<gui::Entity<Pane>> panes() { return ws().root().panes(); }
    // Points into the pane's own list of tabs, so the tests call it again after each command
    // instead of keeping the pointer.
    const ItemView* active() { return ws().active_pane().read(app()).active_item(); }
    std::vector<ItemKind> kinds(std::size_t pane) {
        std::vector<ItemKind> out;
        // A pane that does not exist gives an empty list, so a comparison fails cleanly instead of
        // reading past the end.
        if (pane >= panes().size())
            return out;
        for (const auto& t : panes()[pane].read(app()).items)
            out.push_back(t.item.kind());
        return out;
    }
};

TEST(MarkdownViews, ThePreviewOpensToTheRightWithTheFocusLeftInTheEditorAndClosesAgain) {
    MarkdownWindow f;
    f.open(f.root);
    f.open_file(f.root / "doc.md");
    auto editor = f.active()->item.as<kiv::editor::Editor>();
    ASSERT_TRUE(editor);
    f.dispatch<wa::ToggleMarkdownPreview>();
    ASSERT_EQ(f.panes().size(), 2u);
    EXPECT_EQ(f.kinds(1), std::vector<ItemKind>{ItemKind::MarkdownPreview});
    // The new pane is on the right, but the active pane and the focus both stay on the left, so
    // typing goes on in the editor.
    EXPECT_EQ(f.ws().active_pane().id(), f.panes()[0].id());
    EXPECT_TRUE(editor->read(f.app()).focus_handle.is_focused(f.t.window(f.w)));
    auto preview = f.panes()[1].read(f.app()).items[0].item.as<MarkdownPreview>();
    // The preview's document is read after the clock has moved on and the queue has run, so an
    // update on a delay is included. The heading and the paragraph make 2 blocks.
    f.t.advance_time(gui::Duration(50));
    f.t.run_until_parked();
    EXPECT_EQ(preview->read(f.app()).doc()->blocks.size(), 2u);
    EXPECT_EQ(f.panes()[1].read(f.app()).items[0].item.title(f.app()), "Preview: doc.md");
    f.dispatch<wa::ToggleMarkdownPreview>();
    EXPECT_TRUE(f.ws().previews(f.app()).empty());
    EXPECT_TRUE(editor->read(f.app()).focus_handle.is_focused(f.t.window(f.w)));
}

TEST(MarkdownViews, TheReadingViewTakesTheEditorsSlotAndGivesItBack) {
    MarkdownWindow f;
    f.open(f.root);
    f.open_file(f.root / "a.txt");
    f.open_file(f.root / "doc.md");
    f.open_file(f.root / "a.txt");
    // Back to doc.md, the second of three? a.txt is reused: two tabs here.
    f.update([&](Workspace& w, gui::Window& win, gui::Context<Workspace>& cx) {
        w.active_pane().update(
            cx.app(), [&](Pane& p, gui::Context<Pane>& c) { p.activate(1, true, win, c); });
    });
    auto editor = f.active()->item.as<kiv::editor::Editor>();
    ASSERT_TRUE(editor);
    // The id belongs to the tab and not to its content. If it stays the same while the item's kind
    // changes, the view was exchanged in place and no tab was closed or opened.
    const auto id = f.active()->id;
    f.dispatch<wa::ToggleReadingView>();
    ASSERT_EQ(f.active()->item.kind(), ItemKind::MarkdownPreview);
    EXPECT_EQ(f.active()->id, id);
    EXPECT_EQ(f.active()->item.title(f.app()), "Preview: doc.md");
    EXPECT_EQ(f.ws().active_pane().read(f.app()).active, 1u);
    f.dispatch<wa::ToggleReadingView>();
    ASSERT_EQ(f.active()->item.kind(), ItemKind::Editor);
    // The same editor entity must come back, not a new editor opened on the same file.
    EXPECT_EQ(f.active()->item.as<kiv::editor::Editor>()->id(), editor->id());
    EXPECT_EQ(f.active()->id, id);
    // A plain text editor has no reading view.
    f.update([&](Workspace& w, gui::Window& win, gui::Context<Workspace>& cx) {
        w.active_pane().update(
            cx.app(), [&](Pane& p, gui::Context<Pane>& c) { p.activate(0, true, win, c); });
    });
    f.dispatch<wa::ToggleReadingView>();
    EXPECT_EQ(f.active()->item.kind(), ItemKind::Editor);
}

TEST(MarkdownViews, TheTabStripButtonsOpenThePreviewAndTheReadingView) {
    MarkdownWindow f;
    f.open(f.root);
    f.open_file(f.root / "doc.md");
    // Clicks the first text that matches. An ASSERT inside the lambda leaves the lambda alone, so
    // the checks after each press decide the test.
    auto press = [&](std::string_view label) {
        auto hits = f.t.find_text(f.w, label);
        ASSERT_FALSE(hits.empty()) << label;
        f.t.click(f.w, hits.front().bounds.center());
        f.t.run_until_parked();
    };
    press("Preview");
    EXPECT_EQ(f.ws().previews(f.app()).size(), 1u);
    const auto left = f.panes()[0];
    // Makes the editor's pane active and focuses it explicitly, so the next button acts on the
    // editor whatever opening the preview did.
    f.update([&](Workspace& w, gui::Window& win, gui::Context<Workspace>& cx) {
        w.set_active_pane(left, cx);
        w.focus_editor(win, cx);
    });
    press("Read");
    ASSERT_TRUE(f.active());
    EXPECT_TRUE(f.active()->item.reading_view(f.app()));
}

TEST(MarkdownViews, ThePlanFileOpensToTheRightAndTogglesBack) {
    MarkdownWindow f;
    // Two files qualify as the plan. The one in the root is expected to win over the one in docs.
    kiv::test::write_file(f.root / "ROADMAP.md", "# Roadmap\n");
    kiv::test::write_file(f.root / "docs" / "PLAN.md", "# Plan\n");
    f.open(f.root);
    f.open_file(f.root / "a.txt");
    f.dispatch<wa::TogglePlan>();
    ASSERT_EQ(f.panes().size(), 2u);
    // Unlike the preview, the plan takes over the active pane.
    EXPECT_EQ(f.ws().active_pane().id(), f.panes()[1].id());
    ASSERT_TRUE(f.active());
    EXPECT_EQ(f.active()->item.path(f.app()), f.root / "ROADMAP.md");
    // With the plan active, the command goes back to the first pane and leaves the plan's tab
    // open. The third call returns to that tab, which is why the pane still holds one item at the
    // end.
    f.dispatch<wa::TogglePlan>();
    EXPECT_EQ(f.ws().active_pane().id(), f.panes()[0].id());
    f.dispatch<wa::TogglePlan>();
    EXPECT_EQ(f.ws().active_pane().id(), f.panes()[1].id());
    EXPECT_EQ(f.panes()[1].read(f.app()).items.size(), 1u);
}

TEST(MarkdownViews, NoPlanFileIsAnErrorToast) {
    MarkdownWindow f;
    f.open(f.root);
    f.dispatch<wa::TogglePlan>();
    EXPECT_EQ(f.toasts(),
              std::vector<std::string>{
                  "No plan file (docs/ROADMAP.md, PLAN.md, or set plan-file in the config)"});
}

TEST(MarkdownViews, TheSplitSettingOpensAPreviewForANewMarkdownFile) {
    MarkdownWindow f;
    f.open(f.root);
    // Changed while the window is already open, so the setting has to be read when a file is
    // opened.
    modify_settings(f.app(),
                    [](kiv::settings::Settings& s) { s.config.markdown_preview = "split"; });
    // A plain text file comes first to show that the setting leaves it alone.
    f.open_file(f.root / "a.txt");
    EXPECT_EQ(f.panes().size(), 1u);
    f.open_file(f.root / "doc.md");
    f.t.run_until_parked();
    ASSERT_EQ(f.panes().size(), 2u);
    EXPECT_EQ(f.kinds(1), std::vector<ItemKind>{ItemKind::MarkdownPreview});
    // The mode recorded for the new editor must be used up. If it stayed, a later render could
    // open the preview again.
    EXPECT_TRUE(f.ws().documents().markdown_modes_empty());
}

TEST(MarkdownViews, PreviewEventsQueueOpensAndRefuseOtherRepositories) {
    MarkdownWindow f;
    f.open(f.root);
    // All three events arrive in one update. The file opens once the queue runs, and the two
    // toasts keep the order of their events.
    f.update([&](Workspace& w, gui::Window& win, gui::Context<Workspace>& cx) {
        w.on_preview_event(
            PreviewEvent{.kind = PreviewEvent::Kind::OpenAt, .path = f.root / "a.txt", .line = 1},
            win, cx);
        // The request was resolved in a repository other than this window's, so its number could
        // mean something else here. It is refused, and no request is opened.
        w.on_preview_event(PreviewEvent{.kind = PreviewEvent::Kind::OpenRequest,
                                        .number = 4,
                                        .merge_request = true,
                                        .repo_root = fs::path("/elsewhere")},
                           win, cx);
        w.on_preview_event(PreviewEvent{.kind = PreviewEvent::Kind::Refused,
                                        .message = "Not opening x: it is outside the project"},
                           win, cx);
    });
    f.t.run_until_parked();
    ASSERT_TRUE(f.active());
    EXPECT_EQ(f.active()->item.path(f.app()), f.root / "a.txt");
    EXPECT_EQ(f.toasts(),
              (std::vector<std::string>{"!4 was resolved in another repository; open it from there",
                                        "Not opening x: it is outside the project"}));
    EXPECT_TRUE(f.opened_requests().empty());
}

TEST(MarkdownViews, ARequestOfTheOtherForgeKindIsRefused) {
    MarkdownWindow f;
    // A repository, so that the render opens the accepted request as a review tab.
    kiv::test::init_repo(f.root);
    f.open(f.root);
    // The setting fixes the forge kind, as the scratch repository is local. The merge request 12
    // is then refused, while 7, which does not set merge_request, is accepted.
    modify_settings(f.app(), [](kiv::settings::Settings& s) { s.config.code_host = "github"; });
    f.update([&](Workspace& w, gui::Window& win, gui::Context<Workspace>& cx) {
        w.on_preview_event(PreviewEvent{.kind = PreviewEvent::Kind::OpenRequest,
                                        .number = 12,
                                        .merge_request = true},
                           win, cx);
        w.on_preview_event(PreviewEvent{.kind = PreviewEvent::Kind::OpenRequest, .number = 7}, win,
                           cx);
    });
    EXPECT_EQ(f.toasts(), std::vector<std::string>{
                              "!12 names a GitLab merge request; this repository is on GitHub"});
    auto opened = f.opened_requests();
    // One entry shows that the refused request was not opened along with the accepted one.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].number, 7u);
    EXPECT_FALSE(opened[0].gitlab);
}

} // namespace
