// The background part of a pull or push of the current branch.
#pragma once

#include "base/result.h"
#include "git/remote.h"
#include "workspace/workspace.h"

#include <filesystem>
#include <string>

namespace kiv::workspace::remote {

// Under the worktree's operation lock: checks the choice against the repository as it is now and
// runs git pull (fast-forward only) or git push; the remote's name on success.
Result<std::string> run_job(const std::filesystem::path& root, const git::remote::Request& captured,
                            const std::string& remote_name, Direction direction);

} // namespace kiv::workspace::remote
