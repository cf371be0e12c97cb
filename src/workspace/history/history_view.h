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
    std::filesystem::path file;
    std::vector<git::HistoryEntry> entries;
    std::optional<std::filesystem::path> repository;
    std::optional<std::string> error;
    gui::FocusHandle focus_handle;
    gui::Entity<review::diff_view::DiffView> diff_view;
    std::shared_ptr<std::optional<gui::Rect>> timeline_bounds =
        std::make_shared<std::optional<gui::Rect>>();
    std::size_t selected = 0;
    std::uint64_t generation = 0;
    bool loading = true;
    // Whether the diff view holds a commit of the current list: until then it is not drawn, so
    // that a load, an error or a file without history shows no empty change below the status.
    bool showing = false;
    // Shows started (tests and diagnostics).
    std::uint64_t shows_started = 0;

    // The history of `file` (relative to `root`); the first load starts at once.
    static HistoryView create(std::filesystem::path root, std::filesystem::path file,
                              gui::Context<HistoryView>& cx);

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
};

} // namespace kiv::workspace::history
