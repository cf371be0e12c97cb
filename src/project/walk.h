// The gitignore-aware directory walker shared by the project index and the file tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::workspace::project {

// An entry's own type; symbolic links are never followed.
enum class EntryType : std::uint8_t { File, Directory, Symlink, Other };

struct WalkEntry {
    std::filesystem::path path; // the walked directory joined with the entry's names
    EntryType type = EntryType::Other;
};

enum class WalkStep : std::uint8_t {
    Continue, // go on; a directory is entered
    Skip,     // go on, but do not enter this directory
    Stop,     // end the walk
};

struct WalkOptions {
    // 1 visits the directory's own entries only; none walks the whole tree.
    std::optional<std::size_t> max_depth;
    // Entries in the byte order of their paths instead of their names: a folder sorts as its
    // name followed by '/', so a whole walk meets its files in the byte order of their
    // relative paths ("a-b/x" before "a/x").
    bool path_order = false;
};

// Visits every entry below `root` that the ignore rules keep, depth-first, each directory's
// entries in byte order of their names (or paths, see WalkOptions; a directory's entries follow
// it directly). The rules
// are those git applies: .gitignore files of `root`, its subfolders and the folders above it
// (up to the repository's top, or up to the file-system root outside a repository), the
// repository's info/exclude, the user's global excludes file, and .ignore files; they apply
// whether or not `root` is inside a repository. Hidden names are visited; ".git" itself is
// visited and never entered. Unreadable folders and ignore files are skipped.
void walk(const std::filesystem::path& root, const WalkOptions& options,
          const std::function<WalkStep(const WalkEntry&)>& visit);

// One entry as `walk_relative` reports it; the views last for the call only.
struct WalkItem {
    std::string_view relative; // below the root, '/'-separated
    std::string_view name;     // the last component of `relative`
    EntryType type = EntryType::Other;
};

// `walk` without building a path per entry: for walks that visit every file of a project.
void walk_relative(const std::filesystem::path& root, const WalkOptions& options,
                   const std::function<WalkStep(const WalkItem&)>& visit);

// The regular files `walk_relative` visits below `root` in path order, as relative paths in that
// order, leaving out every entry whose name `skipped` holds (a folder is then not entered).
// Folders are listed by up to `threads` threads at once, which call `skipped` too. None when
// there are more than `limit` files, or memory ran out.
std::optional<std::vector<std::string>>
list_files(const std::filesystem::path& root, const std::function<bool(std::string_view)>& skipped,
           std::size_t limit, std::size_t threads);

} // namespace kiv::workspace::project
