// The review diff view entity: one diff at a time, loaded in the background into rows and drawn
// as a virtual list under its header, with side panels, comments and the review actions.
#pragma once

#include "editor/editor.h"
#include "requests/records/forge.h"
#include "review/preview.h"
#include "review/row_render.h"
#include "review/view_state.h"

#include <gui/app.h>
#include <gui/element.h>
#include <gui/task.h>

#include <memory>
#include <optional>

namespace kiv::settings {
class Settings;
}

namespace kiv::review::diff_view {

// Empties an embedded message editor as one undoable edit, with one caret at the start.
void clear_message(gui::Entity<editor::Editor>& editor, gui::App& app);

// The text of one row in the plain list.
std::string row_text(const Loaded& loaded, const Row& row);

// The entity around a DiffViewState: it holds the state and adds the focus, the editors, the
// background tasks and drawing.
class DiffView {
public:
    // A view of `source` in `root` whose first load has started; the layout comes from the
    // settings when they are installed. Use inside `App::make`.
    static DiffView with_trust(fs::path root, DiffSource source, bool trusted,
                               gui::Context<DiffView>& cx, LoadContext context = {});
    // The window's trust moved: a trusted view reloads; an untrusted one drops the work in
    // flight (every completion carries its generation) and stops showing it as running.
    void set_trusted(bool next, gui::Context<DiffView>& cx);

    // The state without the window: the loader, rows, layout, drafts and staging (view_state.h).
    const DiffViewState& state() const { return state_; }
    DiffViewState& state() { return state_; }

    // The state's reads and operations that callers of the view use (view_state.h).
    const DiffSource& source() const { return state_.source(); }
    const std::optional<fs::path>& root() const { return state_.root(); }
    const std::shared_ptr<const Loaded>& loaded() const { return state_.loaded(); }
    const std::vector<Row>& rows() const { return state_.rows(); }
    std::size_t active() const { return state_.active(); }
    bool loading() const { return state_.loading(); }
    std::optional<std::string> error() const { return state_.error(); }
    std::uint64_t generation() const { return state_.generation(); }
    bool trusted() const { return state_.trusted(); }
    bool index_busy() const { return state_.index_busy(); }
    const std::vector<requests::gh::DraftComment>& drafts() const { return state_.drafts(); }
    const std::vector<DiffViewEvent>& events() const { return state_.events(); }
    void push_event(DiffViewEvent event) { state_.push_event(std::move(event)); }
    std::string title() const { return state_.title(); }
    std::optional<RequestSource> request() const { return state_.request(); }
    std::optional<std::string> active_file_path() const { return state_.active_file_path(); }
    position::Position position() const { return state_.position(); }
    std::optional<position::Location> location(std::size_t row) const {
        return state_.location(row);
    }
    std::optional<std::size_t> locate(const position::Location& target) const {
        return state_.locate(target);
    }
    void restore_position(const position::Position& place) { state_.restore_position(place); }
    std::optional<std::string> symbol_at(std::size_t row) const { return state_.symbol_at(row); }
    void rebuild_rows() { state_.rebuild_rows(); }
    void settle_drafts() { state_.settle_drafts(); }
    void save_progress() { state_.save_progress(); }
    void record_undo(git::undo::Undo record) { state_.record_undo(std::move(record)); }
    void open_file_at(std::string_view path, std::uint64_t line) {
        state_.open_file_at(path, line);
    }

    void refresh(gui::Context<DiffView>& cx);
    void set_source(DiffSource next, gui::Context<DiffView>& cx);
    void set_repository(std::optional<fs::path> next, gui::Context<DiffView>& cx);
    void toggle_file_reviewed(std::string_view path, gui::Context<DiffView>& cx);
    void expand_all(gui::Context<DiffView>& cx);
    void collapse_all(gui::Context<DiffView>& cx);
    void toggle_layout(gui::Context<DiffView>& cx);
    // Sends the queued events to the owner and starts writing the progress saves queued.
    void flush_events(gui::Context<DiffView>& cx);

    gui::ElementPtr render(gui::Window& window, gui::Context<DiffView>& cx);

    // Presentation (chrome.cpp).
    const gui::FocusHandle& focus_handle() const { return focus_; }
    const gui::FocusHandle& options_focus_handle() const { return options_focus_; }
    // Line counts of the shown load's files.
    const std::shared_ptr<const FileCounts>& file_counts() const { return file_counts_; }
    // How far the code is scrolled sideways, in px (0 unless the view is too narrow to wrap it).
    float scroll_x() const { return code_scroll_.offset().x; }
    // Scrolls the code a few characters sideways where it does not wrap; passes the key on
    // elsewhere.
    void scroll_sideways(bool right, gui::Context<DiffView>& cx);
    // Makes `row` the active row and redraws.
    void set_active(std::size_t row, gui::Context<DiffView>& cx);
    // Moves the active row to the next or previous row of a kind (file, hunk, thread).
    enum class Target { File, Hunk, Thread };
    void move_active(Target target, bool forward, gui::Context<DiffView>& cx);
    void toggle_options(gui::Window& window, gui::Context<DiffView>& cx);
    void toggle_file_list(gui::Context<DiffView>& cx);
    void toggle_symbols(gui::Context<DiffView>& cx);
    void open_in_browser(gui::Context<DiffView>& cx);
    void toggle_viewed(gui::Context<DiffView>& cx);
    // The staging strip's choices: all changes, or one side of the index.
    void show_all_changes(gui::Window& window, gui::Context<DiffView>& cx);
    void show_side(bool staged, gui::Window& window, gui::Context<DiffView>& cx);

    // Comments, drafts and the review panel (comment_view.cpp).
    const std::optional<gui::Entity<editor::Editor>>& composer() const { return composer_; }
    const std::optional<gui::Entity<editor::Editor>>& review_editor() const {
        return review_editor_;
    }
    void add_comment(gui::Window& window, gui::Context<DiffView>& cx);
    void submit_comment(gui::Window& window, gui::Context<DiffView>& cx);
    void cancel_comment(gui::Window& window, gui::Context<DiffView>& cx);
    void remove_draft(std::size_t index, gui::Context<DiffView>& cx);
    void toggle_review_panel(gui::Window& window, gui::Context<DiffView>& cx);
    // Review submission (submission.cpp): `event` is "APPROVE", "REQUEST_CHANGES" or "COMMENT".
    void submit_review(std::string event, gui::Context<DiffView>& cx);
    // The code-host tools a submission runs; the settings' by default.
    void set_forge_tools(std::function<requests::forge::Clis(gui::App&)> tools) {
        forge_tools_ = std::move(tools);
    }
    // Hears the outcome of a submission that finished after its view was closed.
    void set_orphan_notice(std::function<void(gui::App&, Notice)> hear) {
        orphan_notice_ = std::move(hear);
    }
    // Copies every draft as Markdown (notes.cpp).
    void export_notes(gui::Context<DiffView>& cx);

    // What follows a load's first frame: the deferred highlights, then the symbols.
    void enrich(std::shared_ptr<const Loaded> record, std::uint64_t load_generation,
                gui::Context<DiffView>& cx);
    // Symbols and checkout.
    void enrich_symbols(std::shared_ptr<const Loaded> record, std::uint64_t load_generation,
                        gui::Context<DiffView>& cx);
    void jump_symbol(Direction direction, gui::Context<DiffView>& cx);
    void checkout(gui::Context<DiffView>& cx);

    // The result preview (preview.cpp).
    const std::optional<result::ResultPreview>& result() const { return result_; }
    void ensure_result(gui::Window& window, gui::Context<DiffView>& cx);
    void toggle_result(gui::Window& window, gui::Context<DiffView>& cx);
    void preview_before(gui::Window& window, gui::Context<DiffView>& cx);
    void end_before(gui::Window& window, gui::Context<DiffView>& cx, bool restore_focus);
    // A key released over the view: ends a peek held by that key.
    void key_released(std::string_view key, gui::Window& window, gui::Context<DiffView>& cx);
    // The state's debug JSON with the preview's entry filled in.
    nlohmann::ordered_json debug_state(const gui::App& app) const;

    // Staging, commit, revert and undo (diff_view_index.cpp). Each operation is an index
    // operation: it runs while `index_busy`, on a generation of its own, and its completion lands
    // only while that generation is current.
    const std::optional<gui::Entity<editor::Editor>>& commit_editor() const {
        return commit_editor_;
    }
    // Stages (unstaged side) or unstages (staged side) one file, one of its hunks, or all its
    // hunks (`EVERY_HUNK`).
    void apply_index(std::size_t file, std::optional<std::size_t> hunk, gui::Context<DiffView>& cx);
    // The staging actions: act on the active hunk or file when the shown side allows it; the hunk
    // actions take every hunk of a rendered Markdown file.
    void stage_hunk(gui::Context<DiffView>& cx);
    void unstage_hunk(gui::Context<DiffView>& cx);
    void stage_file(gui::Context<DiffView>& cx);
    void unstage_file(gui::Context<DiffView>& cx);
    // Opens the commit panel on the staged side and focuses the message.
    void toggle_commit(gui::Window& window, gui::Context<DiffView>& cx);
    void close_commit(gui::Window& window, gui::Context<DiffView>& cx);
    void commit_staged(gui::Context<DiffView>& cx);
    // Serves the commit editor's submit and cancel requests (at render).
    void serve_commit_requests(gui::Window& window, gui::Context<DiffView>& cx);
    // Throws the active hunk of the working tree away (local and baseline diffs); every hunk of a
    // rendered Markdown file.
    void revert_hunk(gui::Context<DiffView>& cx);
    // Takes back the newest stage, unstage or revert.
    void undo_change(gui::Context<DiffView>& cx);
    void accept_hunk(gui::Context<DiffView>& cx);

private:
    DiffView(fs::path root, DiffSource source, bool trusted, std::string_view layout,
             gui::App& app);
    // Writes the progress saves queued on the pool; their failures come back as notices.
    void write_saves(gui::Context<DiffView>& cx);
    // Lets the composer's editor go once its comment has ended, with the requests it made.
    void release_composer();
    DiffViewState state_;
    gui::FocusHandle focus_;
    gui::FocusHandle options_focus_;
    std::shared_ptr<RenderedCache> highlight_cache_ = std::make_shared<RenderedCache>();
    // Line counts of the shown load's files, and the load they were counted for.
    std::shared_ptr<const FileCounts> file_counts_;
    const Loaded* file_counts_of_ = nullptr;
    gui::VariableListState list_view_{0, gui::ListAlign::Top, 0};
    // Where every code line stands sideways in a view too narrow to wrap them, and the extent
    // of the load it was measured for.
    gui::ScrollControl code_scroll_;
    CodeExtent code_extent_;
    const Loaded* code_extent_of_ = nullptr;
    float code_cell_ = 8; // one character of the code font, as last measured
    // The comment composer and the review summary; the composer's requests, served at render,
    // live only as long as the composer.
    std::optional<gui::Entity<editor::Editor>> composer_;
    std::vector<gui::Subscription> comment_subscriptions_;
    bool comment_submit_requested_ = false;
    bool comment_cancel_requested_ = false;
    std::optional<gui::Entity<editor::Editor>> review_editor_;
    std::function<requests::forge::Clis(gui::App&)> forge_tools_;
    std::function<void(gui::App&, Notice)> orphan_notice_;
    std::optional<result::ResultPreview> result_;
    std::optional<gui::Entity<editor::Editor>> commit_editor_;
    std::optional<gui::Subscription> commit_subscription_;
    // What the plain list draws: a copy of the rows, taken when they changed.
    std::shared_ptr<const std::vector<Row>> shown_rows_;
    std::uint64_t shown_revision_ = ~std::uint64_t{0};
    gui::ElementPtr row_list(const std::shared_ptr<const theme::Theme>& theme,
                             const settings::Settings* settings, gui::WeakEntity<DiffView> handle,
                             gui::App& app);
    std::vector<gui::Subscription> preview_subscriptions_;
    // The row list's scroll as last given to or read from `list_view`.
    std::uint64_t list_view_revision_ = ~std::uint64_t{0};
    std::optional<position::ListScroll::Top> applied_top_;
    void sync_list_scroll();
    gui::Entity<editor::Editor> make_markdown_editor(gui::Window& window, gui::App& app,
                                                     unsigned lines, std::string placeholder);
    void create_result(gui::Window& window, gui::Context<DiffView>& cx, std::size_t file,
                       const result::TextPair& texts,
                       const std::optional<result::CarriedPosition>& carried);
    void remove_result(gui::Window& window);
    void follow_result_caret(gui::Context<DiffView>& cx);
};

} // namespace kiv::review::diff_view
