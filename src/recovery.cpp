#include "recovery.h"

#include "sys/env.h"
#include "sys/paths.h"

namespace kiv::recovery {

Result<std::filesystem::path> dir() {
    if (auto dir = sys::env_text("KIV_RECOVERY_DIR")) {
        // An empty value would put the snapshots in whatever the working directory is.
        if (dir->empty())
            return fail("KIV_RECOVERY_DIR is empty; set it to a directory");
        return std::filesystem::path(*dir);
    }
    if (auto state = sys::xdg_dir("XDG_STATE_HOME"))
        return *state / "kiv" / "recovery";
    if (auto home = sys::home_dir())
        return *home / ".local" / "state" / "kiv" / "recovery";
    return fail("Could not find the home directory for the recovery snapshots; set "
                "KIV_RECOVERY_DIR or XDG_STATE_HOME");
}

} // namespace kiv::recovery
