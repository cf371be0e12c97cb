// The project index's value type and the walk that fills it.
#include "project/index.h"

#include "base/utf8.h"
#include "project/walk.h"

#include <algorithm>
#include <thread>

namespace kiv::workspace::project {
namespace {

// Names never listed nor entered, at any depth.
bool is_filtered_name(std::string_view name) {
    return name == ".git" || name == "target" || name == "node_modules";
}

} // namespace

ProjectIndex ProjectIndex::empty() {
    return {std::make_shared<const std::vector<std::string>>(), std::chrono::steady_clock::now(),
            false};
}

// Threads that list folders: reading folders is mostly time in the kernel, which a few threads
// share out well; more gain little on a loaded machine.
std::size_t walk_threads() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

IndexWalk build_index(const std::filesystem::path& root, std::size_t limit) {
    IndexWalk result;
    bool replaced = false;
    // Up to the limit the folders are read on several threads; past it the single-threaded walk
    // below keeps the files that come first.
    if (auto files = list_files(root, is_filtered_name, limit, walk_threads())) {
        result.files = std::move(*files);
        for (std::string& file : result.files) {
            if (!text::utf8::is_valid(file)) {
                file = text::utf8::sanitize(file);
                replaced = true;
            }
        }
        if (replaced || !std::is_sorted(result.files.begin(), result.files.end()))
            std::sort(result.files.begin(), result.files.end());
        return result;
    }
    walk_relative(root, WalkOptions{.path_order = true}, [&](const WalkItem& item) {
        if (is_filtered_name(item.name))
            return WalkStep::Skip;
        if (item.type != EntryType::File)
            return WalkStep::Continue;
        if (result.files.size() == limit) {
            // One more file than the cap exists: stop here and say the list is cut.
            result.truncated = true;
            return WalkStep::Stop;
        }
        if (text::utf8::is_valid(item.relative)) {
            result.files.emplace_back(item.relative);
        } else {
            result.files.push_back(text::utf8::sanitize(item.relative));
            replaced = true;
        }
        return WalkStep::Continue;
    });
    // The walk came in the byte order of the paths, unless U+FFFD took the place of bytes; the
    // check costs a fraction of the sort it saves.
    if (replaced || !std::is_sorted(result.files.begin(), result.files.end()))
        std::sort(result.files.begin(), result.files.end());
    return result;
}

} // namespace kiv::workspace::project
