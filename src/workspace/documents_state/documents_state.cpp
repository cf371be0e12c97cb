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

void DocumentsState::rewrite_opens(
    const std::function<std::optional<fs::path>(const fs::path&)>& moved) {
    rewrite(opens_, moved);
    rewrite(split_opens_, moved);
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
