// Following the configuration folder on disk: the watcher of the folder and the decision of
// what a batch of changed paths asks of the windows. Reloading the settings is the windows' job.
#pragma once

#include "base/result.h"
#include "config/config.h"
#include "sys/watching.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// The settings error a reload keeps: the load error when there is one, else the key-binding
// problems joined with "; ", else none.
std::optional<std::string> reload_error(const std::optional<std::string>& load_error,
                                        const std::vector<std::string>& keymap_problems);

// Whether a change of the system appearance reloads the settings: only when both a light and a
// dark theme are configured.
bool reloads_on_appearance_change(const Config& config);

// A transient message over a window; an error one is also logged.
struct Toast {
    std::string text;
    bool is_error = false;
    friend bool operator==(const Toast&, const Toast&) = default;
};

// What a window shows after the watcher reloaded its settings: "Config error: " with the error,
// else "Theme reloaded: " with the theme in effect when a theme file changed, else nothing.
std::optional<Toast> reload_toast(const std::optional<std::string>& settings_error,
                                  bool themes_changed, std::string_view theme_name);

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
