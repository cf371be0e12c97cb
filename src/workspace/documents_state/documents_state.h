// The window's document queues: the paths waiting to be opened (in the active pane or in a new
// split), the recovery snapshots waiting to be put into tabs, and the Markdown modes of editors
// just opened. The render drains them; the window's code reaches them only through this
// interface.
#pragma once

#include "recovery/recovery.h"

#include <gui/app.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kiv::workspace {

class DocumentsState {
public:
    // ---- Opens the next render performs.
    void queue_open(std::filesystem::path path) { opens_.push_back(std::move(path)); }
    void queue_split_open(std::filesystem::path path) { split_opens_.push_back(std::move(path)); }
    // Replaces the queued opens (not the split ones), as a launch or the open panel does.
    void replace_opens(std::vector<std::filesystem::path> paths) { opens_ = std::move(paths); }
    const std::vector<std::filesystem::path>& queued_opens() const { return opens_; }
    std::vector<std::filesystem::path> take_opens() { return std::exchange(opens_, {}); }
    std::vector<std::filesystem::path> take_split_opens() {
        return std::exchange(split_opens_, {});
    }
    // Rewrites both queues through `moved` after a rename or move; a path it maps to none
    // (moved to the Trash) is dropped. Order kept.
    void rewrite_opens(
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

private:
    std::vector<std::filesystem::path> opens_;
    std::vector<std::filesystem::path> split_opens_;
    std::vector<recovery::Snapshot> recovery_;
    std::map<gui::EntityId, std::string> markdown_modes_;
};

} // namespace kiv::workspace
