// The project file index: the regular files of a window's project folder, as sorted relative
// paths, built by a gitignore-aware walk off the UI thread and replaced whole on every rebuild.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kiv::workspace::project {

// The most paths an index holds; a walk that finds more stops there and says so.
inline constexpr std::size_t MAX_INDEX_FILES = 200'000;

using FileList = std::shared_ptr<const std::vector<std::string>>;

// What one walk of the project folder found.
struct IndexWalk {
    std::vector<std::string> files; // relative, '/'-separated, byte-wise sorted
    bool truncated = false;         // the walk stopped at MAX_INDEX_FILES
};

struct ProjectIndex {
    FileList files;
    std::chrono::steady_clock::time_point built_at;
    bool truncated = false;

    // No files, built now.
    static ProjectIndex empty();
};

// The regular files below `root`: ignore rules honoured, hidden names kept, ".git", "target"
// and "node_modules" dropped at any depth, no links followed. Never fails; unreadable parts are
// skipped. At most `limit` paths are kept; a walk that finds more is marked truncated.
IndexWalk build_index(const std::filesystem::path& root, std::size_t limit = MAX_INDEX_FILES);

} // namespace kiv::workspace::project
