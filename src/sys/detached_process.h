// Copies of a program started in a session of their own, detached from this process's
// terminal, and how they end.
#pragma once

#include "base/result.h"
#include "sys/subprocess.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kiv::sys {

// Starts `executable` with `args` after its own path, in a new session, its standard streams
// on /dev/null and this process's environment without the `unset` variables. `inherit_fd`
// (or -1) stays open in the child at the same number; every other descriptor the program
// holds is close-on-exec. Answers the child's process id.
Result<pid_t> spawn_detached(const std::filesystem::path& executable,
                             const std::vector<std::string>& args, int inherit_fd = -1,
                             std::span<const std::string_view> unset = {});

// Kills the child with SIGKILL and waits for it to end.
Result<ExitStatus> kill_and_reap(pid_t pid);

// How the child ended, when it has; none while it runs. Does not wait.
std::optional<ExitStatus> reap_if_exited(pid_t pid);

} // namespace kiv::sys
