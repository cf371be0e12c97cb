// Small pieces of durable, private file writing shared by the stores of the program.
#pragma once

#include "base/result.h"
#include "sys/fd.h"

#include <filesystem>
#include <string_view>

namespace kiv::sys {

// Creates `dir` and its missing parents with mode 0700; an existing folder is left as it is.
Status create_private_dirs(const std::filesystem::path& dir);
// As create_private_dirs, and `dir` itself is made 0700 when it already existed wider; a `dir`
// that is not a directory of this user is refused.
Status ensure_private_dir(const std::filesystem::path& dir);

// Writes every byte to `fd`, retrying short and interrupted writes.
Status write_all(int fd, std::string_view bytes);

// Flushes a folder's entries to disk, so that a rename or creation inside it survives a crash.
Status sync_dir(const std::filesystem::path& dir);

// A new private file (mode 0600) open for writing, named `prefix` + six random characters +
// `suffix`; a name already in use is never taken.
struct UniqueFile {
    std::filesystem::path path;
    Fd fd;
};
Result<UniqueFile> create_unique_file(std::string_view prefix, std::string_view suffix);

// Writes every byte to `fd`, flushes them to disk and closes it. A failed close is an error
// too: it can be the first report of a write that was lost.
Status write_sync_close(Fd fd, std::string_view bytes);

// Creates the one folder `dir` with `mode` (less the umask); anything already there is no
// error. The error names the folder.
Status create_dir_if_missing(const std::filesystem::path& dir, unsigned mode);

} // namespace kiv::sys
