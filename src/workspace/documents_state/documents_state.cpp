#include "workspace/documents_state/documents_state.h"

#include <iterator>

namespace kiv::workspace {
namespace fs = std::filesystem;

namespace {
void rewrite(std::vector<fs::path>& paths,
             const std::function<std::optional<fs::path>(const fs::path&)>& moved) {
    std::vector<fs::path> out;
    for (const fs::path& path : paths)
        if (auto to = moved(path))
            out.push_back(std::move(*to));
    paths = std::move(out);
}
} // namespace

void DocumentsState::relocate_paths(
    const std::function<std::optional<fs::path>(const fs::path&)>& moved) {
    std::set<fs::path> changed;
    for (const fs::path& path : changed_)
        if (auto to = moved(path))
            changed.insert(std::move(*to));
    changed_ = std::move(changed);
    std::map<fs::path, gui::Instant> writes;
    for (const auto& [path, at] : own_writes_)
        if (auto to = moved(path))
            writes.emplace(std::move(*to), at);
    own_writes_ = std::move(writes);
    rewrite(opens_, moved);
    rewrite(split_opens_, moved);
}

std::vector<fs::path> DocumentsState::recent_own_writes(gui::Instant now, gui::Duration window) {
    std::erase_if(own_writes_, [&](const auto& entry) { return entry.second + window <= now; });
    std::vector<fs::path> out;
    for (const auto& entry : own_writes_)
        out.push_back(entry.first);
    return out;
}

std::uint64_t DocumentsState::start_disk_read(gui::EntityId editor) {
    const std::uint64_t ticket = ++read_counter_;
    read_tickets_[editor] = ticket;
    return ticket;
}

bool DocumentsState::finish_disk_read(gui::EntityId editor, std::uint64_t ticket) {
    auto it = read_tickets_.find(editor);
    if (it == read_tickets_.end() || it->second != ticket)
        return false;
    read_tickets_.erase(it);
    return true;
}

std::uint64_t DocumentsState::reconcile_reads(const fs::path& file) const {
    auto it = reconcile_reads_.find(file);
    return it == reconcile_reads_.end() ? 0 : it->second;
}

void DocumentsState::add_recovery(std::vector<recovery::Snapshot> snapshots) {
    recovery_.insert(recovery_.end(), std::make_move_iterator(snapshots.begin()),
                     std::make_move_iterator(snapshots.end()));
}

void DocumentsState::update_recovery(const std::function<void(recovery::Snapshot&)>& change) {
    for (recovery::Snapshot& snapshot : recovery_)
        change(snapshot);
}

void DocumentsState::keep_markdown_modes(const std::set<gui::EntityId>& alive) {
    std::erase_if(markdown_modes_, [&](const auto& e) { return !alive.contains(e.first); });
}

std::optional<std::string> DocumentsState::take_markdown_mode(gui::EntityId editor) {
    auto it = markdown_modes_.find(editor);
    if (it == markdown_modes_.end())
        return std::nullopt;
    std::string mode = std::move(it->second);
    markdown_modes_.erase(it);
    return mode;
}

} // namespace kiv::workspace
