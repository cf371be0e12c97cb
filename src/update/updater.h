// The process-wide update record: when checks run, what they found, the prepared update waiting
// to be installed, and the sentence and button the About window and the status bars show.
#pragma once

#include "base/result.h"
#include "update/release.h"

#include <gui/app.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kiv::updater {

namespace install {
class Staged;

// How the running executable is installed.
struct Installation {
    enum class Kind { Bundle, PackageManager, Unsupported, Development };
    Kind kind = Kind::Unsupported;
    // Bundle: the installation folder.
    std::filesystem::path path;
    friend bool operator==(const Installation&, const Installation&) = default;
};
} // namespace install

using install::Installation;

enum class Intent { Check, Restart };

struct UpdateState {
    enum class Kind { Idle, Checking, UpToDate, Downloading, Ready, Available, Failed, Installing };
    Kind kind = Kind::Idle;
    // Downloading, Ready, Available: the version text; Failed: the message.
    std::string text;
    friend bool operator==(const UpdateState&, const UpdateState&) = default;
};

struct Updater {
    UpdateState state;
    std::optional<Installation> installation;
    std::optional<std::chrono::system_clock::time_point> last_check;
    std::optional<std::pair<std::uint64_t, Intent>> pending;
    std::shared_ptr<install::Staged> staged;
    std::uint64_t checks_started = 0;
};

struct Presentation {
    std::string detail;
    std::string_view label;
    bool prominent = false;
};

// What the program hands the updater at start-up: how to open the About window, and the
// install step (saving the session and restarting), which lives with the workspace windows.
struct Hooks {
    std::function<void(gui::App&)> open_about;
    std::function<void(gui::App&)> install;
    // The release check and the preparation of an accepted release; blocking, run off the
    // main thread. The program's own use the build's channel.
    std::function<Result<std::optional<release::Release>>(const release::Version&)> fetch_latest;
    std::function<Result<std::shared_ptr<install::Staged>>(release::Release, std::filesystem::path)>
        prepare;
    // The detection of the installation; blocking.
    std::function<Result<Installation>()> detect;
    // The period of the scheduling tick.
    std::chrono::milliseconds tick{60'000};
    // Whether the tick starts checks by itself (off in the program's test runs).
    bool automatic = true;
};

// The hooks of the program itself: the build's channel, the running executable.
Hooks default_hooks(std::function<void(gui::App&)> open_about,
                    std::function<void(gui::App&)> install);

// Installs the global, the two action handlers and the quit hook, and starts the updater task.
void start(gui::App& app, Hooks hooks);

void check_with_intent(gui::App& app, Intent intent);
// The handler of app::CheckForUpdates: opens the About window, then checks.
void check_for_updates(gui::App& app);
// Asks every window to redraw.
void refresh(gui::App& app);
// What the About window's update button does.
void activate(gui::App& app);
Presentation presentation(gui::App& app);
// The handler of app::RestartToUpdate.
void restart_to_update(gui::App& app);

// The installation kind of an executable path (symbolic links already resolved).
Installation classify(const std::filesystem::path& executable);
// The running executable, resolved; Development in a development build.
Result<Installation> detect_installation();

// Whether a scheduling tick at `now` starts a check.
bool check_due(const Updater& updater, bool auto_update, std::chrono::system_clock::time_point now);

} // namespace kiv::updater
