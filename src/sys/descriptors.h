// Opening files as descriptors, reading them whole, pipes, and waiting for descriptors to be
// readable.
#pragma once

#include "base/result.h"
#include "sys/fd.h"

#include <cstddef>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace kiv::sys {

// Opens an existing file for reading; a symbolic link at `path` is refused. The error is the
// system's text.
Result<Fd> open_read_only_nofollow(const std::filesystem::path& path);

// Opens an existing file for writing, without truncating it; a symbolic link at `path` is
// refused. The error is the system's text.
Result<Fd> open_write_only_nofollow(const std::filesystem::path& path);

// Reads to the end of the file, stopping early once more than `limit` bytes are held (so the
// caller tells a file too large by the size). Interrupted reads are retried. The error is the
// system's text.
Result<std::string> read_all(int fd, std::size_t limit = std::numeric_limits<std::size_t>::max());

// Sets close-on-exec on a descriptor; fails when the descriptor is not open.
Status set_close_on_exec(int fd);

// The two ends of a pipe, both close-on-exec.
struct Pipe {
    Fd read;
    Fd write;
};
Result<Pipe> make_pipe();

// Waits, without a time limit, until at least one of `fds` is readable, hung up or in error,
// and answers which, one flag per descriptor. Interrupted waits are retried.
Result<std::vector<bool>> wait_readable(std::span<const int> fds);

} // namespace kiv::sys
