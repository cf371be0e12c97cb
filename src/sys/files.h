// Whole-file reads and the two safe ways the program writes files of its own.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kiv::sys {

// The whole content of a file; the error names the path.
Result<std::string> read_file(const std::filesystem::path& path);

// Creates `path` only if nothing exists there (O_EXCL) and fills it with `bytes`. Answers
// false without touching anything when the path exists already. A failed write removes
// the half-written file, so a later call can try again.
Result<bool> create_new_file(const std::filesystem::path& path, std::string_view bytes,
                             unsigned mode = 0666);

// Replaces the content of `path` in one step: the bytes go to a temporary file in the same
// directory, are flushed to disk and renamed over the file, so a crash or a full disk
// leaves the old content whole. A symbolic link is followed and stays a link; the file
// keeps its permission bits.
Status replace_file(const std::filesystem::path& path, std::string_view bytes);

// Removes the file or link at `path`, never a folder; nothing there is no error. The error
// names the path.
Status remove_file_if_present(const std::filesystem::path& path);

// The whole content of the file at `path`, refused when `path` is a symbolic link; reading
// stops once more than `limit` bytes are held. The error names the path.
Result<std::string> read_file_nofollow(const std::filesystem::path& path,
                                       std::size_t limit = static_cast<std::size_t>(-1));

// Replaces `path` in one step with a file of `bytes` that only its owner may read, whatever the
// umask: a temporary file beside it, created where nothing exists and never through a link, is
// renamed over it. Nothing is flushed to disk: for files that matter while the program runs.
// The error names the temporary file or `path`.
Status replace_private_file(const std::filesystem::path& path, std::string_view bytes);

// Removes the file at `path`; a symbolic link is removed itself, never its target.
Status remove_file(const std::filesystem::path& path);

// Creates an empty file at `path` where nothing exists (O_EXCL, close-on-exec), `mode` before
// the umask. The error is the system's alone (EEXIST, ENOENT...), its code kept.
Status create_empty_file(const std::filesystem::path& path, unsigned mode = 0666);

// Creates one folder at `path`, not its parents, `mode` before the umask; an existing item or a
// missing parent fails with the system's error alone, its code kept.
Status create_directory(const std::filesystem::path& path, unsigned mode = 0777);

} // namespace kiv::sys
