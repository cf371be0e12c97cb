// Saving a document's new content so that a crash at any moment leaves the old content or the
// new one on disk, never a mix of both.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::sys {

// Writes `bytes` as the content of the file at `path`, creating it (mode 0666 less the umask)
// when missing. A symbolic link is written through to its target, which a dangling link
// creates.
//
// The new content goes to an unnamed (or, where the file system has none, a hidden) file in the
// same folder, is flushed and then renamed over the file in one step, carrying over its
// permission bits, owner and group, and extended attributes (ACLs included). A file that must
// keep its inode (it has several hard links) or whose owner or attributes cannot be carried
// over is written in place instead; a complete, flushed copy of the new content is kept beside
// it while that happens (".name.kiv-copy-XXXXXX", removed after), so that an interrupted write
// leaves the new content whole somewhere. Errors are the system's reason alone.
Status save_file(const std::filesystem::path& path, std::string_view bytes);

// The file a save of `path` writes: symbolic links in its last component followed, also when
// the last one dangles.
Result<std::filesystem::path> save_target(const std::filesystem::path& path);

// A copy of new content that an interrupted in-place save left beside its file.
struct LeftCopy {
    std::filesystem::path path;
    std::string bytes;
    std::vector<std::filesystem::path> older; // copies of earlier saves, superseded by this one
};

// The newest copy left beside the file a save of `path` writes, if any. Only a regular file of
// this user's with a single link is taken: anything else in the folder is not ours to restore.
std::optional<LeftCopy> find_left_copy(const std::filesystem::path& path);

} // namespace kiv::sys
