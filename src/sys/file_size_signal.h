// The file-size limit's signal, turned into an ordinary write error.
#pragma once

namespace kiv::sys {

// Ignores SIGXFSZ for the process, so that a write past the file-size limit (ulimit -f) fails
// with EFBIG and is reported like any failed write instead of ending the program. Commands
// run through sys::run start with every signal at its default.
void ignore_file_size_signal();

} // namespace kiv::sys
