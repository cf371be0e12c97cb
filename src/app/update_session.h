// The update restart around a staged update: the open windows saved to a session file, the swap
// on a background thread, the helper that starts the new executable once this process is gone,
// and, in the new process, the windows restored from the file.
#pragma once

#include "base/result.h"
#include "sys/files.h"
#include "update/session_file.h"
#include "workspace/workspace.h"

#include <gui/app.h>

#include <filesystem>
#include <functional>
#include <optional>

namespace kiv::update_session {

namespace fs = std::filesystem;

// The open session file; deleted when dropped unless kept for the restart.
class SessionFile {
public:
    SessionFile() = default;
    SessionFile(sys::Fd fd, fs::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
    SessionFile(SessionFile&& o) noexcept
        : fd_(std::move(o.fd_)), path_(std::exchange(o.path_, {})) {}
    SessionFile& operator=(SessionFile&& o) noexcept;
    ~SessionFile();
    int fd() const { return fd_.get(); }
    const fs::path& path() const { return path_; }
    // Closes the file and keeps it; answers its path.
    fs::path keep();

private:
    sys::Fd fd_;
    fs::path path_;
};

// One workspace window as the session keeps it.
updater::session::SavedWindow collect(const workspace::Workspace& ws, const gui::App& app);

// Creates the session file in the recovery directory and writes the windows into it.
Result<SessionFile> save(gui::App& app);
// Collects the windows again, writes their unsaved buffers to the recovery store and replaces
// the file's content.
Status rewrite(SessionFile& file, std::optional<updater::session::ReleaseNotes> notes,
               gui::App& app);
// Starts the helper that waits for this process and then runs `executable` with the session.
Result<fs::path> launch(const fs::path& executable, SessionFile file);

// Chooses a restored window's recovery snapshots from those its folder loaded.
using PendingChooser =
    std::function<std::vector<recovery::Snapshot>(std::vector<recovery::Snapshot> loaded)>;
// Opens a workspace window with its root, files and trust scope; the chooser, when given,
// replaces the snapshots the window loaded before it first draws.
using OpenWindow =
    std::function<Result<gui::AnyWindowRef>(std::optional<fs::path>, std::vector<fs::path>,
                                            workspace::GitTrustScope, PendingChooser, gui::App&)>;

// Restores the windows of a session file of the recovery directory and deletes the file;
// answers the first window.
Result<gui::AnyWindowRef> restore_path(const fs::path& path, bool running, gui::App& app,
                                       const OpenWindow& open);

// The install step: saves the session, swaps the staged update in and restarts into it.
void install_and_restart(gui::App& app);
} // namespace kiv::update_session
