// A program started on a new pseudo-terminal as the leader of its own session, with that
// terminal as its controlling terminal and standard streams: for reading what a shell does
// when it starts in a terminal window.
#pragma once

#include "base/result.h"
#include "sys/fd.h"
#include "sys/subprocess.h"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kiv::sys {

struct PtyChild {
    // The primary end, non-blocking and close-on-exec.
    Fd primary;
    pid_t pid = -1;
};

// Starts `program` with `args` (after its name) and exactly `env` ("NAME=value") in `cwd`.
Result<PtyChild> spawn_in_pty(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& env,
                              const std::filesystem::path& cwd);

// What a read of the primary end gave: bytes, nothing yet, or the end of the output.
struct PtyRead {
    enum class Kind { Data, Empty, Ended } kind = Kind::Empty;
    std::size_t length = 0;
};
Result<PtyRead> read_pty(int fd, char* buffer, std::size_t size);

// Kills the child's process group and reaps the child unless `reaped`.
void kill_group_and_reap(pid_t pid, bool reaped);

// The child's status once it has ended, without waiting; an error when waiting fails.
Result<std::optional<ExitStatus>> poll_exit(pid_t pid);

} // namespace kiv::sys
