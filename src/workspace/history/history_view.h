// The file history view: one file's commits (following renames) newest first, a timeline to
// move through them, and the change of the selected commit in a review diff view.
#pragma once

#include "git/history.h"
#include "review/diff_view.h"

#include <gui/app.h>
#include <gui/element.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kiv::workspace::history {

// The drag payload of the timeline's thumb.
struct ThumbDrag {};

// The timeline index under pointer x: the left edge is the oldest commit, the right the newest.
// None while the track was never laid out.
std::optional<std::size_t> timeline_target(float x, std::optional<gui::Rect> track,
                                           std::size_t count, std::size_t selected);

// The label of a commit in the diff view: short hash, date and subject.
std::string commit_label(const git::HistoryEntry& entry);

class HistoryView {
public:
    // The history of `file` (relative to `root`); the first load starts at once.
    static HistoryView create(std::filesystem::path root, std::filesystem::path file,
                              gui::Context<HistoryView>& cx);

    // The file, relative to the repository, and its commits, newest first.
    const std::filesystem::path& file() const { return file_; }
    const std::vector<git::HistoryEntry>& entries() const { return entries_; }
    // None once the repository went to the Trash.
    const std::optional<std::filesystem::path>& repository() const { return repository_; }
    const std::optional<std::string>& error() const { return error_; }
    const gui::FocusHandle& focus_handle() const { return focus_handle_; }
    // The change of the selected commit.
    const gui::Entity<review::diff_view::DiffView>& diff_view() const { return diff_view_; }
    std::size_t selected() const { return selected_; }
    bool loading() const { return loading_; }

    void set_repository(std::optional<std::filesystem::path> root, gui::Context<HistoryView>& cx);
    void load_history(gui::Context<HistoryView>& cx);
    void show_index(gui::Context<HistoryView>& cx);
    // Selects `target` (capped at the last entry) and shows it when it differs.
    void select(std::size_t target, gui::Context<HistoryView>& cx);
    void newest(gui::Context<HistoryView>& cx);
    void newer(gui::Context<HistoryView>& cx);
    void older(gui::Context<HistoryView>& cx);
    void oldest(gui::Context<HistoryView>& cx);
    void jump_to(float x, gui::Context<HistoryView>& cx);
    // The status line: the error, "Loading history…", or the selected commit.
    std::string status_text() const;

    gui::ElementPtr render(gui::Window& window, gui::Context<HistoryView>& cx);

private:
    friend class HistoryViewDriver; // tests

    std::filesystem::path file_;
    std::vector<git::HistoryEntry> entries_;
    std::optional<std::filesystem::path> repository_;
    std::optional<std::string> error_;
    gui::FocusHandle focus_handle_;
    gui::Entity<review::diff_view::DiffView> diff_view_;
    std::shared_ptr<std::optional<gui::Rect>> timeline_bounds_ =
        std::make_shared<std::optional<gui::Rect>>();
    std::size_t selected_ = 0;
    std::uint64_t generation_ = 0;
    bool loading_ = true;
    // Whether the diff view holds a commit of the current list: until then it is not drawn, so
    // that a load, an error or a file without history shows no empty change below the status.
    bool showing_ = false;
    // Shows started (tests and diagnostics).
    std::uint64_t shows_started_ = 0;
};

} // namespace kiv::workspace::history
