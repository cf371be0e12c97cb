// The sidebar tree of a window's project folder: one directory level listed at a time, only
// when shown and off the UI thread, ignored entries kept but marked, open directories kept by
// path, the visible part flattened into rows with one selected row.
#pragma once

#include "ui/views/list_panel.h"
#include "workspace/file_tree/file_tree_file_operation.h"

#include <gui/app.h>
#include <gui/element.h>
#include <gui/task.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kiv::workspace::file_tree {

// One entry of a directory listing.
struct DirEntry {
    std::string name;           // the file name as UTF-8, invalid bytes replaced
    std::filesystem::path path; // the listed directory joined with the file name
    bool is_dir = false;        // the entry's own type: a link to a directory is not one
    bool ignored = false;       // excluded by the ignore rules
    friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

// One visible line of the tree.
struct Row {
    std::string name;
    std::filesystem::path path;
    bool is_dir = false;
    std::size_t depth = 0; // 0 directly inside the root
    bool expanded = false;
    bool ignored = false; // excluded by the ignore rules, drawn dimmed
    friend bool operator==(const Row&, const Row&) = default;
};

// What the tree asks of the workspace.
struct FileTreeEvent {
    enum class Kind : std::uint8_t { Open, OpenInSplit, Operation };
    Kind kind = Kind::Open;
    // The file for Open and OpenInSplit; the operation's path for Operation.
    std::filesystem::path path;
    FileOperation operation;
};

// The listing of one directory, as the tree shows it: the entries the ignore rules keep (in
// byte order of their names) then those they exclude, ".git" left out, sorted directories
// first and then by lower-cased name, keeping that order among equals. An unreadable
// directory lists as empty. Blocks on the disk: call it off the UI thread.
std::vector<DirEntry> read_listing(const std::filesystem::path& dir);

// Sorts a listing as read_listing does (stable: directories first, then lower-cased names).
void sort_listing(std::vector<DirEntry>& entries);

// FileTree is the model of the sidebar tree; the workspace owns one per window.
class FileTree {
public:
    // Starts the read of one directory's listing; the default runs read_listing on the
    // background executor.
    using Reader =
        std::function<gui::BackgroundTask<std::vector<DirEntry>>(gui::App&, std::filesystem::path)>;

    // A tree for `root` (normalised), with the root open and nothing selected.
    static FileTree create(std::optional<std::filesystem::path> root, gui::Context<FileTree>& cx,
                           Reader reader = {});

    std::optional<std::filesystem::path> root;
    std::vector<Row> rows;
    // An index that names no row counts as no selection.
    std::optional<std::size_t> selected;
    std::set<std::filesystem::path> expanded;
    // The last listing of every directory read since the last refresh.
    std::map<std::filesystem::path, std::vector<DirEntry>> listings;
    // Status letter per absolute path, replaced whole by the workspace after each git refresh.
    std::map<std::filesystem::path, char> git_status;
    gui::FocusHandle focus_handle;
    gui::ScrollControl scroll_handle;

    // ---- Operations (each redraws when it changes what is shown).
    // Re-roots the tree: only the new root open, no listings, no selection.
    void set_root(std::filesystem::path new_root, gui::Context<FileTree>& cx);
    // Reads every shown directory again; open directories stay open.
    void refresh(gui::Context<FileTree>& cx);
    // Opens the ancestors of `path`, selects its row and scrolls it into view; nothing for a
    // path outside the root.
    void reveal(const std::filesystem::path& path, gui::Context<FileTree>& cx);
    // Keeps the open directories and the selection in step with a move of `from` to `to`, or a
    // move to the Trash (no `to`), then refreshes.
    void relocate(const std::filesystem::path& from, const std::optional<std::filesystem::path>& to,
                  gui::Context<FileTree>& cx);
    // Opens a closed directory row or closes an open one.
    void toggle(std::size_t index, gui::Context<FileTree>& cx);
    // Closes the selected open directory, else selects its parent's row.
    void collapse(gui::Context<FileTree>& cx);
    // Closes every directory.
    void collapse_all(gui::Context<FileTree>& cx);
    // Toggles the selected directory, or asks the workspace to open the selected file.
    void open_selected(gui::Context<FileTree>& cx);
    // Asks the workspace for a file operation on the selection (or the root).
    void request_operation(FileOperationKind kind, gui::Context<FileTree>& cx);
    // Puts the selected row's path, absolute or relative to the root, on the clipboard.
    void copy_path(gui::Context<FileTree>& cx);
    void copy_relative_path(gui::Context<FileTree>& cx);

    // ---- Selection moves of the view.
    void select_next(gui::Context<FileTree>& cx);
    void select_previous(gui::Context<FileTree>& cx);
    // Opens the selected closed directory; on an open one moves to the next row.
    void expand(gui::Context<FileTree>& cx);
    // Selects row `index` (which may name no row) without scrolling.
    void select(std::optional<std::size_t> index);
    // The selected row, if the selection names one.
    const Row* selected_row() const;
    // Whether some directory's listing is still being read.
    bool loading() const { return !reading.empty(); }

    gui::ElementPtr render(gui::Window& window, gui::Context<FileTree>& cx);

private:
    // Recomputes `rows` and finds the selection again by path.
    void rebuild(gui::Context<FileTree>& cx);
    void push_children(const std::filesystem::path& dir, std::size_t depth, std::vector<Row>& out,
                       gui::Context<FileTree>& cx);
    // The listing of `dir` as far as it is known; starts a read when it is missing or stale.
    const std::vector<DirEntry>* list_dir(const std::filesystem::path& dir,
                                          gui::Context<FileTree>& cx);
    void start_read(const std::filesystem::path& dir, gui::Context<FileTree>& cx);
    void listing_arrived(const std::filesystem::path& dir, std::uint64_t generation,
                         std::uint64_t epoch, std::vector<DirEntry> entries,
                         gui::Context<FileTree>& cx);
    void bring_into_view(std::size_t index);
    // Moves the selection one row, stopping at the ends.
    void step(ui::list_panel::Direction dir, gui::Context<FileTree>& cx);
    std::optional<std::size_t> row_of(const std::filesystem::path& path) const;

    Reader reader;
    // Bumped by refresh and set_root: a listing read in an older generation is stale.
    std::uint64_t generation = 0;
    // Bumped by set_root: a listing read under an earlier root is dropped.
    std::uint64_t root_epoch = 0;
    // The generation of the read behind each listing; an older read never replaces it.
    std::map<std::filesystem::path, std::uint64_t> listed_at;
    // Listings read before the last refresh: shown until their new read arrives.
    std::set<std::filesystem::path> stale;
    // The directories being read, each with the generation its read started in.
    std::map<std::filesystem::path, std::uint64_t> reading;
    // A selected path whose row waits for a listing still being read.
    std::optional<std::filesystem::path> pending_selection;
    // Scroll the pending selection into view once its row appears.
    bool pending_scroll = false;
};

} // namespace kiv::workspace::file_tree
