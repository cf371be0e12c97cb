// The window's document state: the paths waiting to be opened (in the active pane or in a new
// split), the recovery snapshots waiting to be put into tabs, the Markdown modes of editors just
// opened, the file watcher and the outside changes it found, the window's own writes, the
// background reads that reconcile editors with their files, and the recovery snapshot timers.
// The work over that state alone lives here (starting the watcher, marking and forgetting
// outside changes, telling own writes apart, holding reads back for the next batch); what needs
// the panes, the editors or the toasts stays with the window, which reaches this state only
// through this interface.
#pragma once

#include "base/result.h"
#include "recovery/recovery.h"
#include "workspace/services/recovery_schedule.h"
#include "workspace/services/watch.h"

#include <gui/app.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kiv::workspace {

class WatchService;

class DocumentsState {
public:
    // ---- Opens the next render performs.
    void queue_open(std::filesystem::path path) { opens_.push_back(std::move(path)); }
    // Replaces the queued opens, as a launch or the open panel does.
    void replace_opens(std::vector<std::filesystem::path> paths) { opens_ = std::move(paths); }
    const std::vector<std::filesystem::path>& queued_opens() const { return opens_; }
    std::vector<std::filesystem::path> take_opens() { return std::exchange(opens_, {}); }
    // Rewrites the queued opens, the changed paths and the own writes through `moved` after a
    // rename or move; a path it maps to none (moved to the Trash) is dropped. Order kept.
    void relocate_paths(
        const std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>&
            moved);

    // ---- Recovery snapshots waiting to be put into tabs.
    const std::vector<recovery::Snapshot>& pending_recovery() const { return recovery_; }
    void add_recovery(recovery::Snapshot snapshot) { recovery_.push_back(std::move(snapshot)); }
    void add_recovery(std::vector<recovery::Snapshot> snapshots);
    void replace_recovery(std::vector<recovery::Snapshot> snapshots) {
        recovery_ = std::move(snapshots);
    }
    std::vector<recovery::Snapshot> take_recovery() { return std::exchange(recovery_, {}); }
    // Lets `change` update each waiting snapshot in place (a relocation rewrites their paths).
    void update_recovery(const std::function<void(recovery::Snapshot&)>& change);

    // ---- Markdown modes ("split", "reading") for editors just opened.
    void set_markdown_mode(gui::EntityId editor, std::string mode) {
        markdown_modes_[editor] = std::move(mode);
    }
    bool markdown_modes_empty() const { return markdown_modes_.empty(); }
    // Forgets the modes of editors no longer shown.
    void keep_markdown_modes(const std::set<gui::EntityId>& alive);
    // Whether a mode waits for `editor`.
    bool has_markdown_mode(gui::EntityId editor) const { return markdown_modes_.contains(editor); }
    // The mode waiting for `editor`, removed; none when no mode waits.
    std::optional<std::string> take_markdown_mode(gui::EntityId editor);

    // ---- The file watcher; absent before the first start.
    const std::shared_ptr<WatchService>& watcher() const { return watcher_; }
    void set_watcher(std::shared_ptr<WatchService> watcher) { watcher_ = std::move(watcher); }
    // The project root the watcher was last started for, whether that start succeeded or not;
    // the render restarts the watcher when the window was re-rooted since.
    const std::optional<std::filesystem::path>& watcher_root() const { return watcher_root_; }
    // Starts the watcher (set_watcher first) for the project `root`, watching `watched` (the
    // root normalised, so that event paths compare with normalised ones) within watch_limit.
    // On failure the running watcher keeps its folder and the error is returned.
    Status start_watcher(std::optional<std::filesystem::path> root,
                         const std::optional<std::filesystem::path>& watched, gui::App& app);
    // Brings the watched folders of `open_files` outside `root` in line with them.
    void reconcile_watches(const std::optional<std::filesystem::path>& root,
                           const std::vector<std::filesystem::path>& open_files);
    // Most folder watches the watcher takes (0: the kernel's limit); lowered by tests.
    std::size_t watch_limit() const { return watch_limit_; }
    void set_watch_limit(std::size_t limit) { watch_limit_ = limit; }
    // Changes recorded by the running watcher, shared with its event thread.
    const std::shared_ptr<FileChanges>& file_changes() const { return file_changes_; }
    // The changed paths the loading placeholders have not been offered yet, marked offered.
    std::vector<std::filesystem::path> unseen_loading_changes();

    // ---- Outside changes.
    // Files changed from outside while the user was not looking, and their folders below the
    // project root.
    const std::set<std::filesystem::path>& changed_paths() const { return changed_; }
    // Marks `file` (resolved) changed with its folders up to the project `root`, stored under
    // `root` as the tree names them; `normal_root` is the root resolved. Nothing outside it.
    void mark_changed_below(const std::filesystem::path& file, const std::filesystem::path& root,
                            const std::filesystem::path& normal_root);
    // The user looked at `file`: it loses its mark, and so does every folder left with no
    // marked file below it. An entry whose file is gone no longer resolves and stays. Whether
    // any mark went.
    bool forget_looked_at(const std::filesystem::path& file);
    // Records a save of the window to `path` at `at`, so the watcher can tell it from an outside
    // change.
    void note_own_write(std::filesystem::path path, gui::Instant at) {
        own_writes_[std::move(path)] = at;
    }
    bool is_own_write(const std::filesystem::path& path) const {
        return own_writes_.contains(path);
    }
    // The paths the window wrote shortly before `now`, resolved through the file system (a
    // path that no longer resolves is left out); older records are dropped.
    std::set<std::filesystem::path> recent_own_writes(gui::Instant now);

    // ---- Background reads that reconcile editors with their files.
    // A read of `editor`'s file starts: its ticket; only the newest ticket of an editor counts.
    std::uint64_t start_disk_read(gui::EntityId editor);
    // Whether `ticket` is still the newest read of `editor`; it is no longer awaited afterwards.
    bool finish_disk_read(gui::EntityId editor, std::uint64_t ticket);
    // How often `file` was read for reconciliation (diagnostics and tests).
    void count_reconcile_read(const std::filesystem::path& file) { ++reconcile_reads_[file]; }
    std::uint64_t reconcile_reads(const std::filesystem::path& file) const;
    // Files whose read was overtaken by an edit or a save; read again with the next batch,
    // which the watcher is asked for now.
    void resync_later(std::filesystem::path path);
    const std::vector<std::filesystem::path>& resync_paths() const { return resync_; }
    std::vector<std::filesystem::path> take_resyncs() { return std::exchange(resync_, {}); }

    // ---- The recovery snapshot timers of the window's editors.
    const RecoverySchedule& snapshot_schedule() const { return snapshots_; }
    // Schedules `editor`'s snapshot after a pause in its changes (see RecoverySchedule), the
    // project root read by `root_of` when it is taken; `failed` learns of a failed write.
    void schedule_snapshot(const gui::Entity<editor::Editor>& editor,
                           RecoverySchedule::FailureHandler failed,
                           RecoverySchedule::RootOf root_of, gui::App& app);

private:
    std::vector<std::filesystem::path> opens_;
    std::vector<recovery::Snapshot> recovery_;
    std::map<gui::EntityId, std::string> markdown_modes_;
    std::shared_ptr<WatchService> watcher_;
    std::optional<std::filesystem::path> watcher_root_;
    std::size_t watch_limit_ = 0;
    std::shared_ptr<FileChanges> file_changes_ = std::make_shared<FileChanges>();
    std::set<std::filesystem::path> changed_;
    std::map<std::filesystem::path, gui::Instant> own_writes_;
    std::vector<std::filesystem::path> resync_;
    std::map<gui::EntityId, std::uint64_t> read_tickets_;
    std::uint64_t read_counter_ = 0;
    std::map<std::filesystem::path, std::uint64_t> reconcile_reads_;
    RecoverySchedule snapshots_;
};

} // namespace kiv::workspace
