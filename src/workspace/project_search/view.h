// The project search view: a tab that searches the whole project as the user types, showing the
// results grouped by file, and opens the chosen match.
#pragma once

#include "editor/editor.h"
#include "ui/views/list_panel.h"
#include "workspace/project_search/engine.h"

#include <gui/app.h>
#include <gui/element.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace kiv::workspace::project_search {

// The pause after the last change of the query before a search starts.
inline constexpr gui::Duration SEARCH_DEBOUNCE{60};

// The file list of the project index, shared and never copied.
using FileList = std::shared_ptr<const std::vector<std::string>>;

// One drawn row: a file's header, or one match (an index into the results).
struct FileRow {
    std::string path; // the relative path of its matches
    std::size_t count = 0;
    friend bool operator==(const FileRow&, const FileRow&) = default;
};
// A match's row: its index in the matches.
using LineRow = ui::list_panel::ItemRow;
using ResultRow = ui::list_panel::GroupedRow<FileRow>;

// What the view asks of the workspace.
struct ProjectSearchEvent {
    enum class Kind { Open, Dismiss };
    Kind kind = Kind::Open;
    std::filesystem::path path; // Open: absolute
    ByteRange range;            // Open: the bytes to select
};

// Sets the flag of a running search when a newer one takes its place or the view goes, so that
// its workers stop before their next file.
class SearchCancel {
public:
    SearchCancel() = default;
    SearchCancel(SearchCancel&& o) noexcept : flag_(std::move(o.flag_)) {}
    SearchCancel& operator=(SearchCancel&& o) noexcept {
        if (this != &o) {
            cancel();
            flag_ = std::move(o.flag_);
        }
        return *this;
    }
    ~SearchCancel() { cancel(); }
    // A new flag, the previous one set.
    std::shared_ptr<const std::atomic<bool>> renew();
    void cancel();
    // The flag of the latest search, if one is running.
    std::shared_ptr<const std::atomic<bool>> current() const { return flag_; }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

class ProjectSearch {
public:
    // The search options, each off in a new view.
    enum class Option { MatchCase, WholeWord, Regex };

    // A view over `files` below `root`: empty query, no results, options off; nothing searched.
    static ProjectSearch create(std::filesystem::path root, FileList files, gui::Window& window,
                                gui::Context<ProjectSearch>& cx);
    static gui::Entity<ProjectSearch> make(gui::App& app, std::filesystem::path root,
                                           FileList files, gui::Window& window);

    const std::filesystem::path& root() const { return root_; }
    const FileList& files() const { return files_; }
    // The query of the latest search, as read from the input when it was scheduled.
    const std::string& query() const { return query_; }
    const gui::Entity<editor::Editor>& query_editor() const { return query_editor_; }
    const gui::FocusHandle& focus_handle() const { return focus_handle_; }
    const std::shared_ptr<const Results>& results() const { return results_; }
    const std::vector<ResultRow>& rows() const { return rows_; }
    // The selected row, none while no match is listed.
    const std::optional<std::size_t>& selected() const { return selected_; }
    // The match last opened from here, until the next search.
    const std::optional<std::size_t>& opened() const { return opened_; }
    bool searching() const { return searching_; }
    bool option(Option which) const;

    // Hands the view a project root and file list; a change clears the results and searches
    // again.
    void set_project(std::filesystem::path new_root, FileList new_files,
                     gui::Context<ProjectSearch>& cx);
    // Reads the query input and starts the debounced search (or clears the results).
    void schedule_search(gui::Context<ProjectSearch>& cx);
    // Folds or unfolds the selected header, or opens the selected match.
    void open_selected(gui::Context<ProjectSearch>& cx);
    // Selects row `row` and folds, unfolds or opens it (a click); a row no longer listed does
    // nothing.
    void open_row(std::size_t row, gui::Context<ProjectSearch>& cx);
    // Whether an editor selection (path, range and text) is exactly the match last opened here.
    bool is_opened_match(const std::filesystem::path& path, ByteRange range,
                         std::string_view text) const;
    // Selection moves over the match lines.
    void select_next(gui::Context<ProjectSearch>& cx);
    void select_previous(gui::Context<ProjectSearch>& cx);
    // Flips one of the options and searches again.
    void toggle_option(Option which, gui::Context<ProjectSearch>& cx);
    // Puts `text` into the query input (one edit, only when it differs) and selects all of it.
    void set_query_text(std::string_view text, gui::Context<ProjectSearch>& cx);
    // Focuses the query input.
    void focus_query(gui::Window& window, gui::Context<ProjectSearch>& cx) const;
    // The status text ("Searching…", "No matches", ...), empty for none.
    std::string status_text() const;

    gui::ElementPtr render(gui::Window& window, gui::Context<ProjectSearch>& cx);

private:
    friend class ProjectSearchDriver; // tests

    bool& option_flag(Option which);
    void apply_results(std::shared_ptr<const Results> found, gui::Context<ProjectSearch>& cx);
    // Recomputes the rows from the results and the collapsed files, and repairs the selection.
    void rebuild_rows();

    std::optional<std::size_t> selected_;
    std::optional<std::size_t> opened_;
    std::filesystem::path root_;
    FileList files_;
    std::string query_;
    gui::Entity<editor::Editor> query_editor_;
    std::vector<gui::Subscription> subscriptions_;
    gui::FocusHandle focus_handle_;
    std::shared_ptr<const Results> results_ = empty_results();
    std::vector<ResultRow> rows_;
    std::set<std::string> collapsed_;
    gui::ScrollControl scroll_handle_;
    std::uint64_t generation_ = 0;
    bool match_case_ = false;
    bool whole_word_ = false;
    bool regex_ = false;
    bool searching_ = false;
    // How many searches ran to the end of the debounce (diagnostics and tests).
    std::uint64_t searches_started_ = 0;
    SearchCancel running_;
};

} // namespace kiv::workspace::project_search
