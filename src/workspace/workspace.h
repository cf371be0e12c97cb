// The workspace: the root view of one window, with its pane tree, sidebar slot, status bar,
// modal layer and toasts, the window's actions and its debug dump.
#pragma once

#include "editor/editor.h"
#include "git/repository.h"
#include "git/remote.h"
#include "project/index.h"
#include "recovery/recovery.h"
#include "requests/records/forge.h"
#include "sys/save_file.h"
#include "workspace/pickers/branch_picker.h"
#include "workspace/documents_state/documents_state.h"
#include "workspace/file_operations.h"
#include "workspace/file_tree/file_tree.h"
#include "workspace/services/gutters.h"
#include "workspace/services/loading.h"
#include "workspace/menu_bar.h"
#include "workspace/modal_layer/modal_layer.h"
#include "workspace/panes/pane.h"
#include "workspace/pane_tree/pane_tree.h"
#include "workspace/services/normalize.h"
#include "workspace/services/recovery_schedule.h"
#include "workspace/repository_service/repository_service.h"
#include "workspace/sidebar/sidebar.h"
#include "workspace/panes/split.h"
#include "workspace/panes/status_bar.h"
#include "workspace/tool_views/tool_views.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kiv::requests::panel {
class PullRequestList;
struct PrListEvent;
} // namespace kiv::requests::panel
namespace kiv::review::diff_view {
class DiffView;
}
namespace kiv::markdown::preview {
class MarkdownPreview;
struct PreviewEvent;
struct TrustScope;
} // namespace kiv::markdown::preview

namespace kiv::workspace {

class Picker;
struct RefreshResult;

// The fixed layouts.
enum class LayoutKind : std::uint8_t { Columns = 0, Rows = 1, Grid = 2 };

struct DiskRead;

class Workspace;

namespace remote {
// Which way a remote operation goes.
enum class Direction : std::uint8_t { Pull, Push };
} // namespace remote

// A toast shows at most this many bytes, on one line; the whole message goes to the log.
inline constexpr std::size_t TOAST_LIMIT = 300;

// Workspace is the root view of one window.
class Workspace {
public:
    // The window without a folder, or for `project_root`, with the scope of the normalised root.
    static Workspace create(std::optional<std::filesystem::path> project_root, gui::Window& window,
                            gui::Context<Workspace>& cx);
    // The start-up window: with `trust_required` the window asks before git runs and trusts no
    // root yet; otherwise the normalised root is trusted.
    static Workspace with_recovery(std::optional<std::filesystem::path> project_root,
                                   bool trust_required, gui::Window& window,
                                   gui::Context<Workspace>& cx);
    // The constructor proper, with a trust scope.
    static Workspace with_recovery_scope(std::optional<std::filesystem::path> project_root,
                                         GitTrustScope scope, gui::Window& window,
                                         gui::Context<Workspace>& cx);

    // ---- The pane tree (pane_tree/).
    const split::Member& root() const { return pane_tree_.root(); }
    const gui::Entity<Pane>& active_pane() const { return pane_tree_.active(); }
    const std::optional<gui::Entity<Pane>>& zoomed_pane() const { return pane_tree_.zoomed(); }
    // How many panes the window listens to.
    std::size_t pane_subscriptions() const { return pane_tree_.subscribed(); }

    // ---- The modal layer and toasts (modal_layer/).
    const std::optional<Modal>& modal() const { return overlays_.modal(); }
    const std::vector<Toast>& toasts() const { return overlays_.toasts(); }
    void clear_toasts(gui::Context<Workspace>& cx);
    // The focus was placed on purpose: a modal closed before the next render leaves it there.
    void cancel_refocus() { overlays_.cancel_refocus(); }

    // The project folder; none for a window without one.
    const std::optional<std::filesystem::path>& project_root() const { return project_root_; }
    void set_project_root(std::optional<std::filesystem::path> value) {
        project_root_ = std::move(value);
    }
    // The window's own focus, held when no pane, modal or sidebar has it.
    const gui::FocusHandle& focus_handle() const { return focus_handle_; }
    // The project's files, replaced by each rebuild; a walk is stored only while its request is
    // still the latest (index_generation).
    const project::ProjectIndex& project_index() const { return project_index_; }
    void set_project_index(project::ProjectIndex value) { project_index_ = std::move(value); }
    std::uint64_t index_generation() const { return index_generation_; }
    const gui::Entity<status_bar::StatusBar>& status_bar() const { return status_bar_; }
    // ---- The document state (documents_state/): opens, recovery snapshots waiting for tabs
    // (emptied by restore_pending), Markdown modes of editors just opened, the file watcher and
    // outside changes, own writes, reconciling reads and the recovery snapshot timers.
    DocumentsState& documents() { return documents_; }
    const DocumentsState& documents() const { return documents_; }

    // Whether a walk was stored yet; and for a finder opened before then, what gives it the
    // first stored walk's rows, so that it does not show the empty list as if nothing matched.
    bool index_listed = false;
    std::function<void(const project::FileList&, gui::Context<Workspace>&)> fill_waiting_finder;

    // ---- File tree (file_tree_link.cpp).
    // The sidebar's tree of the project folder; its Open and OpenInSplit events queue opens.
    const gui::Entity<file_tree::FileTree>& file_tree() const { return sidebar_.tree(); }
    // What the file operations ask of the tree goes through the sidebar.
    Sidebar& sidebar() { return sidebar_; }
    bool sidebar_visible() const { return sidebar_.visible(); }
    float sidebar_width() const { return sidebar_.width(); }
    // Creates the window's tree for the project root and subscribes to its opens.
    void create_file_tree(gui::Window& window, gui::Context<Workspace>& cx);
    // Shows the active editor's file in the tree, opened down to it, with the focus on the tree.
    void reveal_in_file_tree(gui::Window& window, gui::Context<Workspace>& cx);
    // Hands the tree the git status of the last repository refresh.
    void update_file_tree_status(gui::Context<Workspace>& cx);
    // Reads every shown folder of the tree again.
    void refresh_file_tree(gui::Context<Workspace>& cx);

    // ---- Project views (project_views.cpp).
    // Hands the project root and the stored index to the window's project views, through the
    // tool registry (tool_views/registry.cpp).
    void update_project_views(gui::Context<Workspace>& cx);
    // Opens the project search tab, or brings back the first one, seeded from the active
    // editor's one-line selection ("workspace::ToggleProjectSearch").
    void toggle_project_search(gui::Window& window, gui::Context<Workspace>& cx);
    // Opens the result the project search asked for and moves the focus after its dismissal;
    // run at the start of each render.
    void serve_project_search(gui::Window& window, gui::Context<Workspace>& cx);
    // A result the project search asked to open (path and byte range), until served.
    const std::optional<ToolViews::PathRange>& search_open_request() const {
        return tools_.search_open();
    }
    void request_search_open(ToolViews::PathRange request) {
        tools_.request_search_open(std::move(request));
    }

    // ---- Repository views (repository_views.cpp, remote.cpp).
    // Adds a new keymap tab to the active pane ("app::ShowKeymap").
    void show_keymap(gui::Window& window, gui::Context<Workspace>& cx);
    // Opens the worktree tab, or activates and refreshes the window's one.
    void toggle_worktrees(gui::Window& window, gui::Context<Workspace>& cx);
    // Opens or activates the "Locations" tab, seeding an empty input from the clipboard.
    void toggle_trace_view(gui::Window& window, gui::Context<Workspace>& cx);
    // Opens or activates the history tab of the active editor's file.
    void toggle_file_history(gui::Window& window, gui::Context<Workspace>& cx);
    // Pulls or pushes the current branch ("workspace::Pull", "workspace::Push").
    void remote_action(remote::Direction direction, gui::Window& window,
                       gui::Context<Workspace>& cx);
    // Runs the pull or push with the chosen remote, if the window still shows `root`.
    void run_remote(std::filesystem::path root, git::remote::Request request,
                    remote::Direction direction, std::string remote_name, gui::Window& window,
                    gui::Context<Workspace>& cx);
    // Whether git trust of this window carries over to `worktree`: the window's repository is
    // trusted and the worktree shares its common git directory.
    bool trusts_worktree(const std::filesystem::path& worktree) const;
    // Hands the project root (and file list) to the worktree and trace views.
    void update_repository_views(gui::Context<Workspace>& cx);
    // Hands the window's trust to its worktree views.
    void sync_repository_views_trust(gui::Context<Workspace>& cx);
    // The worktree and history views follow a rename, a move or a move to the Trash.
    void relocate_repository_views(const std::filesystem::path& from,
                                   const std::optional<std::filesystem::path>& to,
                                   gui::Context<Workspace>& cx);
    // Opens a trace location in the pane beside the trace view; the list keeps the focus.
    void open_trace_location(std::filesystem::path path, OpenTarget::Line line, gui::Window& window,
                             gui::Context<Workspace>& cx);
    // Focuses the editor the trace view's locations open in, else the active one.
    void leave_trace_view(gui::Window& window, gui::Context<Workspace>& cx);
    // A load of the remote context or a pull or push runs in this window.
    bool remote_busy() const { return repository_.remote_busy(); }

    // ---- Command palette, theme picker, go to line and language picker (command_palette.cpp,
    // theme_picker.cpp, go_to_line.cpp, language_picker.cpp). Each closes any modal instead.
    // Lists the commands; the chosen one runs where the focus was.
    void toggle_command_palette(gui::Window& window, gui::Context<Workspace>& cx);
    // Lists the themes, previewing the selected one; confirming keeps and records it.
    void toggle_theme_picker(gui::Window& window, gui::Context<Workspace>& cx);
    // Moves the active editor's caret to a typed line (and column).
    void go_to_line(gui::Window& window, gui::Context<Workspace>& cx);
    // Lists the languages for highlighting the active editor.
    void language_picker(gui::Window& window, gui::Context<Workspace>& cx);
    // The picker of the tabs of `pane` (its strip scrolls some of them away); the chosen one
    // becomes active and focused.
    void tab_list(const gui::Entity<Pane>& pane, gui::Window& window, gui::Context<Workspace>& cx);
    // The editor in the active tab of the active pane, if that tab is one.
    std::optional<gui::Entity<editor::Editor>> active_tab_editor(const gui::App& app) const;
    // ---- File finder and branch picker (finder.cpp, branch_picker.cpp).
    // Walks the project root in the background; the list is stored only while no later rebuild
    // was requested, then handed to the project views.
    void rebuild_index(gui::Context<Workspace>& cx);
    // Closes any modal, or opens the file finder over the stored index.
    void toggle_file_finder(gui::Window& window, gui::Context<Workspace>& cx);
    // Closes any modal (or a listing still on its way), or lists the branches in the background
    // and opens the branch and worktree picker when they arrive.
    void toggle_branch_picker_action(gui::Window& window, gui::Context<Workspace>& cx,
                                     BranchPickerMode mode = BranchPickerMode::Switch);
    // The picker without the toggle: also what runs once the user trusted the repository.
    void open_branch_picker(gui::Window& window, gui::Context<Workspace>& cx,
                            BranchPickerMode mode = BranchPickerMode::Switch);
    // A branch listing for the picker is on its way.
    bool branch_listing_pending() const { return repository_.branch_listing_pending(); }

    // ---- Opening and loading files (documents.cpp).
    // Opens a path as a launch, a desktop request or the open panel asks: a directory re-roots
    // the window; a file shown in any pane gets that tab activated (a failed read is retried
    // in place); any other file opens in the active pane.
    void open_path(const std::filesystem::path& path, gui::Window& window,
                   gui::Context<Workspace>& cx);
    // Opens `path` in the active pane; the editor showing it when the call returns, if any.
    std::optional<gui::Entity<editor::Editor>>
    open_file_with(std::filesystem::path path, OpenTarget target,
                   std::optional<recovery::Snapshot> snapshot, gui::Window& window,
                   gui::Context<Workspace>& cx);
    // Every editor of the window that shows `path`, in tree order, each once.
    std::vector<gui::Entity<editor::Editor>> editors_for_path(const std::filesystem::path& path,
                                                              const gui::App& app) const;
    // The editor over a read or forked buffer, watched by this window.
    gui::Entity<editor::Editor> file_editor(text::Buffer buffer, std::optional<std::string> owner,
                                            std::uint64_t stream, gui::Window& window,
                                            gui::Context<Workspace>& cx);
    // Marks the loading placeholders at or below the changed paths stale.
    void note_loading_changes(const std::vector<std::filesystem::path>& paths,
                              gui::Context<Workspace>& cx);
    // The owners of the recovery snapshots waiting in placeholders of `path`.
    std::vector<std::string> pending_recovery_owners(const std::filesystem::path& path,
                                                     const gui::App& app) const;
    // Starts, or restarts, the background read of the placeholder's current path.
    void start_file_load(const gui::Entity<LoadingFile>& placeholder, gui::Window& window,
                         gui::Context<Workspace>& cx);
    // Turns a finished read into an editor in the placeholder's tab (or restarts a stale read,
    // or shows the error). `left_copy` is what an interrupted save left beside the file.
    void complete_file_load(const gui::Entity<LoadingFile>& placeholder,
                            Result<LoadOutcome> outcome, std::uint64_t stream, gui::Window& window,
                            gui::Context<Workspace>& cx,
                            std::optional<sys::LeftCopy> left_copy = std::nullopt);
    // The last step of every open that yields a new editor: snapshot, target, status bar,
    // gutters, watches and the Markdown mode.
    void finish_file_open(const gui::Entity<editor::Editor>& editor, OpenTarget target,
                          std::optional<recovery::Snapshot> snapshot, gui::Context<Workspace>& cx);
    // Activates a tab of any pane that shows `path` (already normalised); false when none does.
    bool activate_open_path(const std::filesystem::path& path, gui::Window& window,
                            gui::Context<Workspace>& cx);
    // Puts the pending recovery snapshots into tabs, or into windows of their own.
    void restore_pending(gui::Window& window, gui::Context<Workspace>& cx);
    // Points the loading placeholders at or below `from` at `to` after a rename or move; after a
    // move to the Trash (no `to`) a placeholder with unsaved work becomes a dirty editor.
    void relocate_loading(const std::filesystem::path& from,
                          const std::optional<std::filesystem::path>& to,
                          const std::vector<RelocatedSnapshot>& relocated, gui::Window& window,
                          gui::Context<Workspace>& cx);

    // ---- File operations (file_operations/).
    // Shows the prompt of a file command as the window's modal: the name field, pre-filled and
    // selected (after a failure with the name typed and the error as its detail), or the Trash
    // confirmation.
    void show_file_operation(const file_tree::FileOperation& request,
                             std::optional<file_operations::Retry> retry, gui::Window& window,
                             gui::Context<Workspace>& cx);
    // Takes up the file tree's operation requests: each opens its prompt once the current
    // update is over, in this window while it lives.
    void subscribe_file_operations(gui::Window& window, gui::Context<Workspace>& cx);

    // ---- Markdown previews, reading view and plan file (markdown_views.cpp).
    // Opens the plan file beside the current work, or returns to where the user was
    // ("workspace::TogglePlan").
    void toggle_plan(gui::Window& window, gui::Context<Workspace>& cx);
    // Opens or closes the side preview of the active editor ("workspace::ToggleMarkdownPreview").
    void toggle_markdown_preview(gui::Window& window, gui::Context<Workspace>& cx);
    // Shows the editor's side preview in the pane to the right, the focus staying in the editor.
    void open_preview_for(const gui::Entity<editor::Editor>& editor, gui::Window& window,
                          gui::Context<Workspace>& cx);
    // Swaps the active Markdown editor's tab for its rendering and back
    // ("workspace::ToggleReadingView").
    void toggle_reading_view(gui::Window& window, gui::Context<Workspace>& cx);
    void enter_reading_view(const gui::Entity<editor::Editor>& editor, gui::Window& window,
                            gui::Context<Workspace>& cx);
    // Applies the Markdown modes of editors just opened once their tab holds the focus; run by
    // each render.
    void serve_markdown_requests(gui::Window& window, gui::Context<Workspace>& cx);
    // What a preview asks of the window: files to open, requests, refusals to show.
    void on_preview_event(const markdown::preview::PreviewEvent& e, gui::Window& window,
                          gui::Context<Workspace>& cx);
    // Hands the window's trust scope to every preview.
    void push_trust_to_previews(gui::Context<Workspace>& cx);
    // Tells the previews of a repository refresh: another repository is found again, a moved
    // HEAD re-checks their references.
    void refresh_previews(const std::optional<git::RepoInfo>& before, gui::Context<Workspace>& cx);
    // Parses every preview's source again.
    void reparse_previews(gui::Context<Workspace>& cx);
    // Points the previews' folders at or below `from` at `to` (none: gone).
    void relocate_previews(const std::filesystem::path& from,
                           const std::optional<std::filesystem::path>& to,
                           gui::Context<Workspace>& cx);
    // Shows the release notes of the version now running in a read-only rendering, after the
    // files waiting for this window are reopened. The text came from outside: the rendering
    // reads no local file and follows only web links.
    void open_release_notes(std::string_view version, std::string_view markdown,
                            gui::Window& window, gui::Context<Workspace>& cx);
    markdown::preview::TrustScope preview_trust() const;
    gui::Entity<markdown::preview::MarkdownPreview>
    make_preview(const gui::Entity<editor::Editor>& editor, bool reading, gui::Window& window,
                 gui::Context<Workspace>& cx);
    // The pane after the active one in tree order, or a new one split to its right.
    std::optional<gui::Entity<Pane>> pane_right_of_active(gui::Window& window,
                                                          gui::Context<Workspace>& cx);

    // ---- Editor events (editor_events.cpp).
    // Subscribes the window to the editor's events for as long as both live.
    void watch_editor(const gui::Entity<editor::Editor>& editor, gui::Context<Workspace>& cx);
    // The other editors of the window that show the editor's path.
    std::vector<gui::Entity<editor::Editor>> siblings_of(const gui::Entity<editor::Editor>& editor,
                                                         const gui::App& app) const;
    // Reacts to one event of a watched editor.
    void on_editor_event(const gui::Entity<editor::Editor>& editor,
                         const editor::EditorEvent& event, gui::Context<Workspace>& cx);

    // ---- Saving, new files and recovery snapshots (saving.cpp).
    // Adds an untitled editor to the active pane.
    void new_file(gui::Window& window, gui::Context<Workspace>& cx);
    // Schedules the editor's recovery snapshot after a pause in its changes.
    void schedule_snapshot(const gui::Entity<editor::Editor>& editor, gui::Context<Workspace>& cx);
    // Asks for a new path for the active editor, then saves it there.
    void save_as(gui::Context<Workspace>& cx);
    // Saves `editor` under `path`, giving it the recovery identity of its new file.
    Status save_editor_as(const gui::Entity<editor::Editor>& editor, std::filesystem::path path,
                          gui::Context<Workspace>& cx);
    // What follows every successful save: the repository state, a saved configuration.
    void after_save(gui::Context<Workspace>& cx);
    // Where the Save As dialog starts for a file (none when untitled) in a window on `root`.
    static std::filesystem::path
    save_as_directory(const std::optional<std::filesystem::path>& file,
                      const std::optional<std::filesystem::path>& root);
    // Writes a recovery snapshot of every document with unsaved changes, once per document;
    // the error text of the first failure.
    std::optional<std::string> flush_snapshots(gui::Context<Workspace>& cx);

    // ---- File watching and outside changes (external_changes.cpp).
    // Brings the watched folders of files outside the project root in line with the open files.
    void reconcile_file_watches(gui::Context<Workspace>& cx);
    // Starts a new watcher of the project root with its batching; when that fails the running
    // watcher stays and the failure is shown.
    void start_fs_watcher(gui::Context<Workspace>& cx);
    // Applies one batch of outside changes: repository, loading placeholders, the editors of
    // the named files (read in the background), then the marks of unseen changes.
    void apply_file_batch(std::vector<std::filesystem::path> paths,
                          std::vector<std::filesystem::path> loading, gui::Context<Workspace>& cx);
    // Marks the files of a batch that changed while the user was not looking at them.
    void note_external_changes(std::vector<std::filesystem::path> paths, bool application_active,
                               gui::Context<Workspace>& cx);
    // The active tab of the active pane is looked at: its file and the folders left with no
    // marked file lose their marks, and its editor its unseen outside changes.
    void mark_active_looked_at(gui::Context<Workspace>& cx);
    // Reconciles every editor with its file (read in the background) and reports files that
    // vanished or are no longer files.
    void reload_open_files(gui::Context<Workspace>& cx);
    // As note_external_changes, given the batch's existing regular files already resolved
    // (changed_files_of).
    void mark_external_changes(const std::vector<std::filesystem::path>& files,
                               bool application_active, gui::Context<Workspace>& cx);
    // What runs once the reads of sync_editors_with_disk were applied: given the resolved
    // changed files of the paths it was asked to look at.
    using AfterDiskSync = std::function<void(Workspace&, std::vector<std::filesystem::path> files,
                                             gui::Context<Workspace>&)>;
    // Reads the files of `editors` in the background (and resolves `changed`), reconciles each
    // editor with what was read, then runs `then`; with `report_vanished` a file gone from disk
    // is shown in a toast.
    void sync_editors_with_disk(std::vector<gui::Entity<editor::Editor>> editors,
                                bool report_vanished, std::vector<std::filesystem::path> changed,
                                AfterDiskSync then, gui::Context<Workspace>& cx);
    // Every editor of the window: panes in tree order, tabs in order.
    std::vector<gui::Entity<editor::Editor>> window_editors(const gui::App& app) const;
    // One editor waiting for the read of its file, as it was when the read began.
    struct PendingDiskRead {
        gui::WeakEntity<editor::Editor> editor;
        gui::EntityId id;
        std::filesystem::path path;
        std::uint64_t ticket = 0;
        std::uint64_t revision = 0;
        std::uint64_t saved_revision = 0;
    };
    // Reconciles the editors of `jobs` with what was read, unless an edit or a save overtook
    // the read (then the file is read again with the next batch).
    void apply_disk_reads(std::vector<PendingDiskRead> jobs,
                          const std::map<std::filesystem::path, DiskRead>& reads,
                          bool report_vanished, gui::Context<Workspace>& cx);

    // ---- Repository services (repository_services.cpp).
    // Re-roots the window under a new git trust scope.
    void set_project_root_with_trust_scope(std::filesystem::path root, bool required,
                                           std::optional<std::filesystem::path> trusted_root,
                                           bool exact, gui::Context<Workspace>& cx);
    // Refreshes the editor's diff gutter after a pause in its changes.
    void schedule_gutter_refresh(gui::Entity<editor::Editor> editor, gui::Context<Workspace>& cx);
    // Refreshes the diff gutters of every editor of the window that changed since its last diff.
    void refresh_diff_gutters(gui::Context<Workspace>& cx);
    // Starts one refresh of the repository state; returns at once.
    void refresh_git(gui::Context<Workspace>& cx);
    // The first refresh and the refresh every REPOSITORY_TICK while the window lives.
    void start_repository_refresh(gui::Context<Workspace>& cx);
    // Applies the result of the newest refresh.
    void apply_repository_refresh(RefreshResult result, gui::Context<Workspace>& cx);
    // The window's git trust scope.
    GitTrustScope trust_scope() const { return repository_.trust_scope(); }
    // Replaces the trust scope as it stands; the views learn of it through sync_trust.
    void set_trust_scope(GitTrustScope scope) { repository_.set_trust_scope(std::move(scope)); }
    // The window's folder moved: the facts of the last refresh no longer hold.
    void forget_repository() { repository_.drop_facts(); }
    // Pushes the window's trusted state to its views, through the tool registry
    // (tool_views/registry.cpp).
    void sync_trust(gui::Context<Workspace>& cx);
    // The tool views follow a rename, a move or a move to the Trash (no `to`) of `from`, through
    // the tool registry.
    void relocate_tool_views(const std::filesystem::path& from,
                             const std::optional<std::filesystem::path>& to,
                             gui::Context<Workspace>& cx);
    // Adapts the trust scope to the top level a refresh found (applying a refresh does it too).
    void reconcile_git_trust(const std::optional<git::RepoInfo>& found);
    // Shows the trust prompt for `repo_root`; confirming trusts it and runs `action`.
    void prompt_for_git_trust(std::filesystem::path repo_root, PendingGitAction action,
                              gui::Window& window, gui::Context<Workspace>& cx);
    // Runs a git feature that waited for the user's trust.
    void run_pending_git_action(PendingGitAction action, gui::Window& window,
                                gui::Context<Workspace>& cx);
    // Holds `action` back while the window's repository has not been read since the window
    // opened or moved (a folder could be a repository or not): shows "Loading…" and runs it
    // when the read lands. False when the facts are there and the action goes on now.
    bool wait_for_repository(PendingGitAction action, gui::Context<Workspace>& cx);
    // Runs the git action that waited for the repository once its facts are read.
    void run_waiting_git_action(gui::Window& window, gui::Context<Workspace>& cx);
    // The forge that serves the window's repository.
    requests::forge::Kind forge_kind(gui::App& app) const;
    // Records the working tree as the review baseline ("workspace::MarkBaseline").
    void mark_baseline(gui::Window& window, gui::Context<Workspace>& cx);
    // Removes the review baseline ("workspace::ClearBaseline").
    void clear_baseline(gui::Window& window, gui::Context<Workspace>& cx);

    // The facts of the last applied refresh; none before the first and after a re-root.
    const std::optional<git::RepoInfo>& repo() const { return repository_.repo(); }
    // The branch the last refresh found (from the repository refresh).
    const std::optional<std::string>& branch() const { return repository_.branch(); }
    // A pull or merge request the next render opens in a review tab.
    const std::optional<requests::forge::Request>& pending_request() const {
        return tools_.pull_request();
    }
    void queue_request(requests::forge::Request request, gui::Context<Workspace>& cx);
    void toggle_git_status(gui::Window& window, gui::Context<Workspace>& cx);
    // Opens, or brings back and refreshes, the review of `root`'s uncommitted changes: against
    // the baseline when there is one, else the unstaged side.
    void show_git_status(const std::filesystem::path& root, bool has_baseline, gui::Window& window,
                         gui::Context<Workspace>& cx);
    // The render's review requests: the pending request, the git status review, a file to open.
    void serve_reviews(gui::Window& window, gui::Context<Workspace>& cx);
    void watch_review(const gui::Entity<review::diff_view::DiffView>& view, gui::Window& window,
                      gui::Context<Workspace>& cx);
    void push_trust_to_reviews(gui::Context<Workspace>& cx);
    // Every review tab of the working tree, the index or the baseline: panes in tree order,
    // tabs in order.
    std::vector<gui::Entity<review::diff_view::DiffView>> local_reviews(const gui::App& app) const;
    // The diff gutters of the window's editors.
    const GutterService& gutters() const { return repository_.gutters(); }

    // ---- Request lists and opening requests (request_list.cpp).
    // Opens the request list tab, or brings back the first one ("workspace::ToggleReviewPanel").
    void toggle_review_panel(gui::Window& window, gui::Context<Workspace>& cx);
    // Reacts to a request list's event: opens the request of this repository, or moves a list
    // of another repository to this one.
    void on_request_list_event(const gui::Entity<requests::panel::PullRequestList>& list,
                               const requests::panel::PrListEvent& event,
                               gui::Context<Workspace>& cx);
    // Opens a request once the repository is trusted, finding its project first when the
    // request names no host.
    void open_pr_resolving(requests::forge::Request request, gui::Context<Workspace>& cx);
    // Asks for trust, then opens `request` through open_pr_resolving.
    void open_request_after_trust(requests::forge::Request request, gui::Window& window,
                                  gui::Context<Workspace>& cx);
    // Every request list tab: panes in tree order, tabs in order.
    std::vector<gui::Entity<requests::panel::PullRequestList>>
    request_lists(const gui::App& app) const;
    // Moves every request list to the window's repository and trust (after a new top level).
    void rebind_request_lists(gui::Context<Workspace>& cx);
    // Hands the trust of the scope to the request lists; a list that became trusted lists.
    void sync_request_list_trust(gui::Context<Workspace>& cx);

    // Panes.
    gui::Entity<Pane> new_pane(gui::Context<Workspace>& cx);
    void subscribe_pane(const gui::Entity<Pane>& pane, gui::Window& window,
                        gui::Context<Workspace>& cx);
    void set_active_pane(const gui::Entity<Pane>& pane, gui::Context<Workspace>& cx);
    void activate_pane_offset(int offset, gui::Window& window, gui::Context<Workspace>& cx);
    void activate_pane_in_direction(SplitDirection d, gui::Window& window,
                                    gui::Context<Workspace>& cx);
    void split(const gui::Entity<Pane>& target, SplitDirection d, gui::Window& window,
               gui::Context<Workspace>& cx);
    void set_layout(LayoutKind kind, std::size_t count, gui::Window& window,
                    gui::Context<Workspace>& cx);
    void move_tab_to_next_pane(gui::Window& window, gui::Context<Workspace>& cx);
    void zoom_pane(gui::Context<Workspace>& cx);
    void close_pane(gui::Window& window, gui::Context<Workspace>& cx);
    void remove_pane(const gui::Entity<Pane>& pane, gui::Context<Workspace>& cx);
    void update_status_editor(gui::Context<Workspace>& cx);
    // Adds a new tab of `item` to the active pane, focused.
    void add_item(Item item, gui::Window& window, gui::Context<Workspace>& cx);
    // The Markdown preview tabs of every pane, in tree order.
    std::vector<Item> previews(const gui::App& app) const;
    // Opens the newest closed path of the active pane.
    void reopen_closed(gui::Window& window, gui::Context<Workspace>& cx);

    // Toasts and the modal layer.
    void toast(std::string text, bool error, gui::Context<Workspace>& cx);
    // Whether a toast of `text`, as `toast` would show it, is on screen.
    bool shows_toast(std::string_view text) const;
    // Installs the terminal command in the background and reports it as a toast.
    void install_terminal_command(gui::Context<Workspace>& cx);
    template <class V>
    void show_modal(const gui::Entity<V>& view, gui::FocusHandle query_focus,
                    std::function<std::string(const gui::App&)> query, gui::Window& window,
                    gui::Context<Workspace>& cx);
    void dismiss_modal(gui::Window& window, gui::Context<Workspace>& cx);
    // Shows a picker in the modal layer; the modal closes when the picker is done.
    void show_picker(const gui::Entity<Picker>& picker, gui::Window& window,
                     gui::Context<Workspace>& cx);

    // Window commands.
    // One zoom step of every view's text up or down, or back to the configured sizes (nullopt).
    void change_font_size(std::optional<int> step, gui::Window& window,
                          gui::Context<Workspace>& cx);
    void toggle_theme(gui::Context<Workspace>& cx);
    void toggle_sidebar_visibility(gui::Context<Workspace>& cx);
    // Moves the sidebar's right edge to window x `x`, within the bounds a drag may reach.
    void drag_sidebar_edge(float x, gui::Context<Workspace>& cx);
    void focus_sidebar(gui::Window& window, gui::Context<Workspace>& cx);
    bool repository_sidebar_visible(const gui::App& app) const;
    void focus_editor(gui::Window& window, gui::Context<Workspace>& cx);
    void open_config(gui::Window& window, gui::Context<Workspace>& cx);
    void reload_config(gui::Context<Workspace>& cx);
    void open_dialog(gui::Context<Workspace>& cx);
    // Applies the open panel's answer: the chosen paths open in their order.
    void apply_open_answer(gui::Result<std::optional<std::vector<std::string>>> answer,
                           gui::Window& window, gui::Context<Workspace>& cx);
    void close_window(gui::Window& window, gui::Context<Workspace>& cx);
    // Saves every document with unsaved changes once, however many tabs show it.
    void save_all(gui::Context<Workspace>& cx);
    void save(gui::Context<Workspace>& cx);

    // The JSON description of the window (see debug_dump_to).
    std::string debug_dump(gui::Window& window, gui::Context<Workspace>& cx);
    // Writes debug_dump to `path`; a failed write is ignored.
    void debug_dump_to(const std::string& path, gui::Window& window, gui::Context<Workspace>& cx);

    gui::ElementPtr render(gui::Window& window, gui::Context<Workspace>& cx);

private:
    std::optional<std::filesystem::path> project_root_;
    gui::FocusHandle focus_handle_;
    // The window this workspace is the root of: background completions that must show a picker
    // or move the focus reach it through this id.
    std::uint64_t window_id_ = 0;
    project::ProjectIndex project_index_ = project::ProjectIndex::empty();
    std::uint64_t index_generation_ = 0;

    Workspace(gui::Entity<Pane> first, gui::Entity<status_bar::StatusBar> bar);
    void run_deferred(gui::Window& window, gui::Context<Workspace>& cx);
    void on_pane_event(const gui::Entity<Pane>& pane, const PaneEvent& e, gui::Window& window,
                       gui::Context<Workspace>& cx);
    std::vector<gui::Entity<Pane>> tree_panes() const { return pane_tree_.panes(); }
    // Closes the modal from its own subscription's callback, ending that subscription after it.
    void close_modal_from_view(gui::Context<Workspace>& cx);
    // The project root and index handed to the search, trace and worktree views.
    void update_search_views(gui::Context<Workspace>& cx);
    void update_trace_views(gui::Context<Workspace>& cx);
    void update_worktree_views(gui::Context<Workspace>& cx);

    gui::Entity<status_bar::StatusBar> status_bar_;
    MenuBar menu_bar;
    gui::Subscription menu_focus_listener;
    gui::Subscription autosave_listener;
    gui::Subscription status_bar_subscription;
    PaneTree pane_tree_;
    ModalLayer overlays_;
    Sidebar sidebar_;
    RepositoryService repository_;
    ToolViews tools_;
    DocumentsState documents_;

    friend std::span<const ToolKind> tool_registry();
};

// The text of a float in debug notation (shortest round trip, at least one decimal).
std::string debug_float(float v);

// ---- implementation ----

template <class V>
void Workspace::show_modal(const gui::Entity<V>& view, gui::FocusHandle query_focus,
                           std::function<std::string(const gui::App&)> query, gui::Window& window,
                           gui::Context<Workspace>& cx) {
    auto sub = cx.template subscribe<ModalDismissed>(
        view, [](Workspace& ws, const gui::Entity<V>&, const ModalDismissed&,
                 gui::Context<Workspace>& c) { ws.close_modal_from_view(c); });
    if (query_focus)
        query_focus.focus(window);
    overlays_.show(Modal{gui::AnyView::of(view), std::move(query_focus), std::move(query)},
                   std::move(sub));
    cx.notify();
}

} // namespace kiv::workspace
