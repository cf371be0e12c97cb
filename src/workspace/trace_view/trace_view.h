// The trace view: the "Locations" tab. Text pasted into its input (a traceback, a build or test
// log) is searched for file references, which are resolved against the project in the
// background and listed by file with a few highlighted lines around each target.
#pragma once

#include "editor/editor.h"
#include "ui/views/list_panel.h"
#include "workspace/trace_view/parse.h"

#include <gui/app.h>
#include <gui/element.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kiv::workspace::trace_view {

// The pause after the last edit before references are resolved.
inline constexpr gui::Duration RESOLVE_DEBOUNCE{50};
// Files this large or larger show no context lines.
inline constexpr std::uintmax_t CONTEXT_FILE_LIMIT = 8 * 1024 * 1024;

// The project's files relative to its root, shared and never changed.
using FileList = std::shared_ptr<const std::vector<std::string>>;

// One highlight of a context line: theme key and bytes relative to the line.
struct LineSpan {
    std::string key;
    std::size_t start = 0, end = 0;
    friend bool operator==(const LineSpan&, const LineSpan&) = default;
};
struct ContextLine {
    std::uint64_t number = 0;
    std::string text;
    std::vector<LineSpan> spans;
    friend bool operator==(const ContextLine&, const ContextLine&) = default;
};

// One reference after resolution; no path means it was not found.
struct Location {
    std::optional<std::uint64_t> column;
    std::string raw;
    std::uint64_t line = 1;
    std::string display;
    std::vector<ContextLine> lines;
    std::optional<std::filesystem::path> path;
    friend bool operator==(const Location&, const Location&) = default;
};

struct FileHeader {
    std::string display;
    bool found = false;
    friend bool operator==(const FileHeader&, const FileHeader&) = default;
};
// A location's row: its index in the locations.
using LocationRow = ui::list_panel::ItemRow;
using Row = ui::list_panel::GroupedRow<FileHeader>;

// What the view asks of its window.
struct OpenLocation {
    std::optional<std::uint64_t> column;
    std::filesystem::path path;
    std::uint64_t line = 1;
};
struct LeaveView {};
using TraceEvent = std::variant<OpenLocation, LeaveView>;

// One location per reference, in order: found through the home folder, an absolute path, the
// root or the file list, with context lines when the file is readable text.
std::vector<Location> resolve_all(const std::filesystem::path& root, const FileList& files,
                                  std::vector<RawRef> refs);

// The rows of `locations`: a header before every run of one display path.
std::vector<Row> rows_of(const std::vector<Location>& locations);

// The header status: "Resolving…", nothing, or the counts of found and missing locations.
std::string status_text(bool resolving, const std::vector<Location>& locations);

class TraceView {
public:
    static TraceView create(std::filesystem::path root, FileList files, gui::Window* window,
                            gui::Context<TraceView>& cx);

    // The pasted text's input.
    const gui::Entity<editor::Editor>& input() const { return input_; }
    const std::filesystem::path& project_root() const { return project_root_; }
    const FileList& files() const { return files_; }
    const std::vector<Location>& locations() const { return *locations_; }
    const std::vector<Row>& rows() const { return rows_; }
    // The selected row, a location's (headers are passed over); none before the first step.
    const std::optional<std::size_t>& selected() const { return selected_; }
    // Whether the references of the latest text are being resolved.
    bool resolving() const { return resolving_; }
    const gui::FocusHandle& focus_handle() const { return focus_handle_; }

    void set_project(std::filesystem::path root, FileList files, gui::Context<TraceView>& cx);
    void schedule_parse(gui::Context<TraceView>& cx);
    void open_selected(gui::Context<TraceView>& cx);
    void select_next(gui::Context<TraceView>& cx);
    void select_previous(gui::Context<TraceView>& cx);
    // Replaces the input's whole text (one edit, caret at the start); a parse follows.
    void set_input_text(std::string_view text, gui::Context<TraceView>& cx);
    void focus_input(gui::Window& window, gui::Context<TraceView>& cx) const;

    gui::ElementPtr render(gui::Window& window, gui::Context<TraceView>& cx);

private:
    friend class TraceViewDriver; // tests

    void rebuild_rows();
    // Shows `found`, the first of them selected, and ends the resolving.
    void show_locations(std::shared_ptr<const std::vector<Location>> found,
                        gui::Context<TraceView>& cx);

    gui::Entity<editor::Editor> input_;
    std::filesystem::path project_root_;
    FileList files_;
    std::shared_ptr<const std::vector<Location>> locations_;
    std::vector<Row> rows_;
    gui::VariableListState list_state_{0, gui::ListAlign::Top, 800};
    std::optional<std::size_t> selected_;
    std::uint64_t generation_ = 0;
    bool resolving_ = false;
    bool jump_pending_ = false;
    gui::FocusHandle focus_handle_;
    std::vector<gui::Subscription> subscriptions_;
    // Resolutions that ran to the end of the debounce (tests and diagnostics).
    std::uint64_t resolutions_ = 0;
    // Set when a newer text replaces the one being parsed, or the view goes.
    std::shared_ptr<std::atomic<bool>> parse_cancel_;
};

} // namespace kiv::workspace::trace_view
