// The request list panel: a tab listing the pull requests of a GitHub repository or the merge
// requests of a GitLab one, with a state filter, a selected row and the state of the listing
// that runs in the background.
#pragma once

#include "base/result.h"
#include "config/theme.h"
#include "requests/records/forge.h"
#include "requests/records/records.h"

#include <gui/app.h>
#include <gui/element.h>
#include <gui/task.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kiv::test {
class RequestListDriver;
}

namespace kiv::requests::panel {

namespace fs = std::filesystem;

// At most this many requests are asked for per listing.
inline constexpr std::uint64_t LIST_LIMIT = 60;
inline constexpr float ROW_HEIGHT = 56;
// Below this width the header puts its count and filters on a line of their own, and a row puts
// its chips and line counts under the title, which may take two lines: rows are as tall as
// their lines, so that the panel stays readable in a narrow pane.
inline constexpr float NARROW_WIDTH = 400;
// Bytes of a one-line text (a title, a branch, an error) the panel keeps: a row or the status
// line shows far less, and a text of any length costs no more to lay out than this.
inline constexpr std::size_t LINE_LIMIT = 500;

// Emitted when a request of the list is opened.
struct PrListEvent {
    fs::path root;
    std::optional<std::string> remote_url;
    std::optional<std::string> host;
    std::optional<std::string> project;
    std::uint64_t number = 0;
    bool gitlab = false;
};

// What one background listing produced.
struct Listing {
    forge::Kind kind = forge::Kind::GitHub;
    std::optional<std::string> remote_url;
    std::optional<std::string> host;
    std::optional<std::string> project;
    std::optional<std::string> display_name;
    // Its one-line texts cut to LINE_LIMIT.
    Result<std::vector<gh::PrSummary>> rows;
    // Records of the answer that could not be read.
    std::size_t skipped = 0;
};

// The background listing: the repository's provider, its display name and project, then at
// most LIST_LIMIT requests of `state`. The forge tools stop when `stop` is requested.
Listing list_requests(const forge::Clis& clis, const fs::path& root, const std::string& state,
                      std::stop_token stop = {});

// Whether two roots name the same folder: the same bytes, or the same components where repeated
// separators, a trailing separator and inner "." components do not count.
bool same_root(const std::optional<fs::path>& a, const std::optional<fs::path>& b);

class PullRequestList {
public:
    // The panel of `root`; starts the first listing.
    static PullRequestList create(std::optional<fs::path> root, bool gitlab, bool trusted,
                                  gui::Context<PullRequestList>& cx);
    static gui::Entity<PullRequestList> make(gui::App& app, std::optional<fs::path> root,
                                             bool gitlab, bool trusted);

    // The requests of the last successful listing, and the selected one's index.
    const std::vector<gh::PrSummary>& rows() const { return rows_; }
    std::size_t selected() const { return selected_; }
    // The filter: "open", "closed", "merged" or "all".
    const std::string& state() const { return state_; }
    const std::optional<fs::path>& root() const { return root_; }
    bool trusted() const { return trusted_; }
    // Whether a listing runs, and why the last one failed.
    bool loading() const { return loading_; }
    const std::optional<std::string>& error() const { return error_; }
    gui::FocusHandle focus_handle() const { return focus_handle_; }

    // Moves the panel to another root after the project root moved.
    void set_repository(std::optional<fs::path> new_root, gui::Context<PullRequestList>& cx);
    // Moves the panel to another repository or trust.
    void rebind(std::optional<fs::path> new_root, bool now_trusted,
                gui::Context<PullRequestList>& cx);
    // Starts a listing of the current filter.
    void refresh(gui::Context<PullRequestList>& cx);
    // Applies the result of the listing of `for_generation`, unless a newer one started.
    void apply(Listing result, std::uint64_t for_generation, gui::Context<PullRequestList>& cx);
    // Follows the user's trust in the repository: once trusted it lists again; while it is not,
    // what it shows stays.
    void set_trusted(bool now_trusted, gui::Context<PullRequestList>& cx);
    // Selects the row at `index` (a click).
    void select(std::size_t index, gui::Context<PullRequestList>& cx);
    // Emits a PrListEvent for the selected row.
    void open_selected(gui::Context<PullRequestList>& cx);
    void select_previous(gui::Context<PullRequestList>& cx);
    void select_next(gui::Context<PullRequestList>& cx);
    // Switches the filter and lists again; the same filter changes nothing.
    void set_state(const std::string& new_state, gui::Context<PullRequestList>& cx);
    // "Pull Requests" or "Merge Requests".
    std::string title() const;
    nlohmann::ordered_json debug_state() const;

    gui::ElementPtr render(gui::Window& window, gui::Context<PullRequestList>& cx);

private:
    friend class kiv::test::RequestListDriver;
    friend std::optional<std::pair<std::string, bool>> status_line(const PullRequestList& list);
    friend std::optional<std::string> header_count(const PullRequestList& list);
    // Moves the selection one row on, or back when not `forward`, and shows it.
    void step(bool forward, gui::Context<PullRequestList>& cx);

    std::vector<gh::PrSummary> rows_;
    std::string state_ = "open";
    std::optional<fs::path> root_;
    std::optional<std::string> error_;
    std::optional<std::string> repo_;
    std::optional<std::string> remote_url_;
    std::optional<std::string> host_;
    std::optional<std::string> project_;
    gui::FocusHandle focus_handle_;
    gui::ScrollControl scroll_handle_;
    // The rows' heights where a narrow pane lets them differ.
    gui::VariableListState row_heights_{0, gui::ListAlign::Top, 0};
    std::size_t selected_ = 0;
    // Records the last successful listing could not read.
    std::size_t skipped_ = 0;
    std::uint64_t generation_ = 0;
    bool loading_ = false;
    bool gitlab_ = false;
    bool trusted_ = false;
    // The running listing. Replacing it drops the one before, whose tools are stopped, so one
    // listing at a time runs; closing the panel stops it too.
    gui::Task<void> listing_;
    // How many listings were started (tests).
    std::uint64_t listings_started_ = 0;
    // The panel's width at the last layout; 0 before the first.
    float content_width_ = 0;
};

// The line shown between the header and the rows, if any: (text, is error).
std::optional<std::pair<std::string, bool>> status_line(const PullRequestList& list);
// The header's count ("12 open", "3 total"), none while loading or in error.
std::optional<std::string> header_count(const PullRequestList& list);

// One row of the list; `narrow` puts its chips and line counts on a line of their own.
gui::ElementPtr render_row(const gh::PrSummary& request, bool gitlab, std::size_t index,
                           bool selected, bool focused, const theme::Theme& theme,
                           gui::WeakEntity<PullRequestList> panel, bool narrow = false);
// One label as a pill in its colour.
gui::ElementPtr label_pill(const gh::Label& label, const theme::Theme& theme);
// A label's colour from its hexadecimal text (leading '#' ignored); `text_muted` otherwise.
gui::Color label_color(std::string_view color, const theme::Theme& theme);

} // namespace kiv::requests::panel
