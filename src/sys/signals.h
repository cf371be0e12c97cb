// Signals: forwarded to a pipe a thread reads, and the file-size limit's signal ignored.
#pragma once

#include "base/result.h"

#include <optional>

namespace kiv::sys {

// Signals turned into bytes on a pipe, so that a thread of the program takes them up outside
// the handler, where anything may be done.

// Makes the pipe the signal handlers write to and answers its read end. The pipe stays open
// for the life of the process: a handler writing to a pipe nobody reads would raise SIGPIPE.
// Call once.
Result<int> open_signal_pipe();

// From now on signal `number` writes its number as one byte to the signal pipe (a full pipe
// drops it rather than block the handler); interrupted system calls are restarted.
void forward_signal(int number);

// Waits for the next signal number on the pipe's read end; none once it cannot be read.
std::optional<int> next_signal(int read_end);

// The file-size limit's signal, turned into an ordinary write error.

// Ignores SIGXFSZ for the process, so that a write past the file-size limit (ulimit -f) fails
// with EFBIG and is reported like any failed write instead of ending the program. Commands
// run through sys::run start with every signal at its default.
void ignore_file_size_signal();

} // namespace kiv::sys
