// Saving a document's content so that a crash leaves the old content or the new one: the
// atomic replace, the in-place write and the safety copy kept while it writes. Kept apart from
// files.h for its size and because only document saving needs it.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::sys {

// Saving a document's new content so that a crash at any moment leaves the old content or the
// new one on disk, never a mix of both.

// Writes `bytes` as the content of the file at `path`, creating it (mode 0666 less the umask)
// when missing. A symbolic link is written through to its target, which a dangling link
// creates.
//
// The new content goes to an unnamed (or, where the file system has none, a hidden) file in the
// same folder, is flushed and then renamed over the file in one step, carrying over its
// permission bits, owner and group, and extended attributes (ACLs included). A file that must
// keep its inode (it has several hard links) or whose owner or attributes cannot be carried
// over is written in place instead. With `copy_records` (a private folder of the program's own
// state), a complete copy of the new content is kept there while that happens, away from any
// repository the file is in: written under a temporary name, flushed, renamed to the copy's
// name, and recorded with the file's device and inode and the copy's identity, length and
// SHA-256. A completed write removes both; an interrupted or failed one leaves them for
// find_left_copy. A save that completes also removes whatever earlier saves of the file left.
// Errors are the system's reason alone.
Status save_file(const std::filesystem::path& path, std::string_view bytes,
                 const std::optional<std::filesystem::path>& copy_records = std::nullopt);

// The file a save of `path` writes: symbolic links in its last component followed, also when
// the last one dangles.
Result<std::filesystem::path> save_target(const std::filesystem::path& path);

// A safety copy of a file's new content and its record.
struct SafetyCopy {
    std::filesystem::path path;
    std::filesystem::path record;
};

// The first step of an in-place save of `path`: the complete copy of `bytes` and its record in
// `copy_records`, superseding an earlier copy of the same file. The state a save
// interrupted right after it leaves.
Result<SafetyCopy> keep_safety_copy(const std::filesystem::path& path, std::string_view bytes,
                                    const std::filesystem::path& copy_records);

// Removes a safety copy and its record (the in-place write completed).
void drop_safety_copy(const SafetyCopy& copy);

// The complete copy of new content that an interrupted in-place save left, and
// the record of it.
struct LeftCopy {
    std::filesystem::path path;
    std::filesystem::path record;
    std::string bytes;
};

// The copy an interrupted save of `path` left, when `copy_records` holds this program's record of
// it, the file is still the one saved (device and inode) and the copy is exactly the one written
// (this user's, one link, its device, inode, length and SHA-256), and it is at most `max_bytes`
// long. A file beside it is never read for its name alone.
std::optional<LeftCopy> find_left_copy(const std::filesystem::path& path,
                                       const std::filesystem::path& copy_records,
                                       std::uint64_t max_bytes);

// Removes the copy and its record, and what saves of the same file cut short left.
void discard_left_copy(const LeftCopy& copy);

// Writing a file's new content over its old bytes, keeping the file itself (its inode, links,
// owner and permission bits).

// Writes `bytes` over the file at `path` in place, creating it (mode 0666 less the umask) when
// missing. The file is never cut short of content: room for the new content is reserved (without
// changing the file's size) before the old bytes are touched, the tail is cut only after
// everything was written, and the data is flushed before the close is checked. A crash part way
// leaves a mix of new and old bytes: documents are saved with save_file, which uses this only
// with a copy of the new content kept. Errors are the system's reason alone.
Status write_in_place(const std::filesystem::path& path, std::string_view bytes);

} // namespace kiv::sys
