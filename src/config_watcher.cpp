/*
 * Reduces each drained batch of changed paths to at most one SettingsChange, so many edits between
 * two drains lead to a single request.
 */
#include "config_watcher.h"

namespace kiv {

namespace fs = std::filesystem;

bool has_toml_extension(const fs::path& path) {
    // The library's rule matches ours: a leading dot alone does not start an extension.
    return path.filename().extension() == ".toml";
}

bool is_in_themes_folder(const fs::path& path) {
    // Compares the immediate parent only: "themes/a.toml" matches, "themes/old/a.toml" does not.
    return path.parent_path().filename() == "themes";
}

std::optional<SettingsChange> settings_change(const std::vector<fs::path>& paths) {
    std::optional<SettingsChange> change;
    for (const fs::path& path : paths) {
        if (!has_toml_extension(path))
            continue;
        // The first TOML path creates the change; "a.toml" alone leaves themes_changed false.
        if (!change)
            change.emplace();
        if (is_in_themes_folder(path))
            change->themes_changed = true;
    }
    return change;
}

Result<std::optional<ConfigWatcher>> ConfigWatcher::start(const fs::path& config_dir) {
    std::error_code error;
    // With an error_code this overload does not throw on a failed status query but returns false,
    // so that case also ends as none, not as an error.
    if (!fs::is_directory(config_dir, error))
        return std::optional<ConfigWatcher>();
    auto watcher = TRY(sys::DirectoryWatcher::start(config_dir)
                           .context("Settings will not reload when the configuration changes"));
    return std::optional<ConfigWatcher>(ConfigWatcher(std::move(watcher)));
}

std::optional<SettingsChange> ConfigWatcher::drain() {
    return settings_change(watcher_->drain());
}

} // namespace kiv
