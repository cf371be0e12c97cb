// Following the configuration folder on disk: the watcher of the folder and the decision of
// what a batch of changed paths asks of the windows. Reloading the settings is the windows' job.
#pragma once

#include "result.h"
#include "sys/watcher.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace kiv {

// How often the queued changes are taken and acted on.
inline constexpr std::chrono::milliseconds CONFIG_WATCH_PERIOD{400};

// Whether the file name has the extension "toml"; a name such as ".toml" has none.
bool has_toml_extension(const std::filesystem::path& path);

// Whether the path names a file directly inside a folder called "themes".
bool is_in_themes_folder(const std::filesystem::path& path);

// What one batch of changes asks of every workspace window: a settings reload, and whether a
// theme file was among the changes (then the window names the theme in effect).
struct SettingsChange {
    bool themes_changed = false;
    friend bool operator==(const SettingsChange&, const SettingsChange&) = default;
};

// The change a batch of paths makes: none when no TOML file is among them.
std::optional<SettingsChange> settings_change(const std::vector<std::filesystem::path>& paths);

// The watcher of the configuration folder and everything below it, kept for the whole run.
class ConfigWatcher {
public:
    // Starts watching `config_dir`. None when it is not an existing folder (a folder created
    // later is watched from the next launch on); an error when it exists but cannot be watched.
    static Result<std::optional<ConfigWatcher>> start(const std::filesystem::path& config_dir);

    // Takes every change queued since the last call and tells what it asks of the windows.
    std::optional<SettingsChange> drain();

private:
    explicit ConfigWatcher(std::unique_ptr<sys::DirectoryWatcher> watcher)
        : watcher_(std::move(watcher)) {}

    std::unique_ptr<sys::DirectoryWatcher> watcher_;
};

} // namespace kiv
