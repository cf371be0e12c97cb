// The crash-recovery snapshot store: where the snapshots live.
#pragma once

#include "result.h"

#include <filesystem>

namespace kiv::recovery {

// The recovery directory, computed afresh on every call: KIV_RECOVERY_DIR as given, else
// $XDG_STATE_HOME/kiv/recovery, else ~/.local/state/kiv/recovery. Fails when no home
// directory is known, rather than writing below the working directory.
Result<std::filesystem::path> dir();

} // namespace kiv::recovery
