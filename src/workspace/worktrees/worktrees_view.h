// The worktree view: a tab listing the repository's worktrees with their state, refreshed on
// demand and every 10 seconds, from which the window switches to one or opens it in a new window.
#pragma once

#include "config/theme.h"
#include "ui/views/list_panel.h"
#include "workspace/worktrees/worktrees_gather.h"

#include <gui/app.h>
#include <gui/element.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kiv::workspace::worktrees {

// The period of the view's own refresh.
inline constexpr gui::Duration REFRESH_PERIOD{10000};

// What the view asks of its window.
struct SwitchWindow {
    std::filesystem::path path;
};
struct OpenWindow {
    std::filesystem::path path;
};
struct NewWorktree {};
using WorktreeEvent = std::variant<SwitchWindow, OpenWindow, NewWorktree>;

// Opens a focused workspace window on a worktree; `trusted` trusts git there exactly, else the
// window asks first. Installed at start-up; without it the request is dropped.
extern std::function<void(const std::filesystem::path& root, bool trusted, gui::App& app)>
    open_window;

// The summary text of the header: "Loading…", the row count, or the error.
std::string summary_text(std::size_t rows, bool loading, const std::optional<std::string>& error);
// One pill of a row: its text and the theme colour it is drawn in.
struct Badge {
    std::string text;
    theme::Hsla theme::Theme::*color = nullptr;
    friend bool operator==(const Badge&, const Badge&) = default;
};
// The badges of a row, in their order.
std::vector<Badge> badges(const WorktreeInfo& row);
// The second line of a row.
std::string detail_line(const WorktreeInfo& row);

class WorktreeView {
public:
    // A view on `repo_root` for a window on `source`; refreshes at once and then periodically.
    static WorktreeView create(std::filesystem::path repo_root, std::filesystem::path source,
                               bool trusted, gui::Context<WorktreeView>& cx);

    // The repository whose worktrees are listed, and the folder of the window it is in.
    const std::filesystem::path& repo_root() const { return repo_root_; }
    const std::filesystem::path& source() const { return source_; }
    const std::vector<WorktreeInfo>& worktrees() const { return worktrees_; }
    // The latest gather's failure, until one succeeds.
    const std::optional<std::string>& error() const { return error_; }
    const gui::FocusHandle& focus_handle() const { return focus_handle_; }
    std::size_t selected() const { return selected_; }
    bool loading() const { return loading_; }

    void refresh(gui::Context<WorktreeView>& cx);
    void set_trusted(bool value, gui::Context<WorktreeView>& cx);
    // The window now shows `root`: the current flag follows it (a refresh when it moved).
    void set_source(std::filesystem::path root, gui::Context<WorktreeView>& cx);
    void relocate_source(const std::filesystem::path& from,
                         const std::optional<std::filesystem::path>& to,
                         gui::Context<WorktreeView>& cx);
    // Applies a gather of `for_generation`; older ones are dropped.
    void apply(std::uint64_t for_generation, Result<std::vector<WorktreeInfo>> result,
               gui::Context<WorktreeView>& cx);

    void select_next(gui::Context<WorktreeView>& cx);
    void select_previous(gui::Context<WorktreeView>& cx);
    void confirm(bool split, gui::Context<WorktreeView>& cx);
    // A click on row `row`: selects it and focuses the list; with the primary modifier the
    // worktree opens in a new window, a double click switches this window to it.
    void click_row(std::size_t row, const gui::MouseDown& event, gui::Window& window,
                   gui::Context<WorktreeView>& cx);

    gui::ElementPtr render(gui::Window& window, gui::Context<WorktreeView>& cx);

private:
    friend class WorktreeViewDriver; // tests

    // The selection stops on the first and the last worktree.
    void step(ui::list_panel::Direction dir, gui::Context<WorktreeView>& cx);

    std::filesystem::path repo_root_;
    std::filesystem::path source_;
    std::vector<WorktreeInfo> worktrees_;
    std::optional<std::string> error_;
    gui::FocusHandle focus_handle_;
    gui::ScrollControl scroll_handle_;
    std::size_t selected_ = 0;
    std::uint64_t generation_ = 0;
    bool loading_ = false;
    bool poller_started_ = false;
    bool trusted_ = false;
    // Gathers started and not yet finished, superseded ones included: the periodic refresh
    // skips its tick while one runs, so a slow repository does not pile gathers up.
    std::size_t gathers_running_ = 0;
};

} // namespace kiv::workspace::worktrees
