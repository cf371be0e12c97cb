/*
 * Turns changed paths under the configuration folder into what the windows should do.
 * ConfigWatcher::start opens the folder's watcher, and drain passes its queued paths to
 * settings_change. The remaining functions choose the error or toast that follows a reload; they
 * keep no state and depend on their arguments alone.
 */
#include "config/config_watcher.h"

namespace kiv {

namespace fs = std::filesystem;

bool has_toml_extension(const fs::path& path) {
    // The library's rule matches ours: a leading dot alone does not start an extension.
    return path.filename().extension() == ".toml";
}

bool is_in_themes_folder(const fs::path& path) {
    // Looks at the immediate parent alone: themes/a.toml matches, themes/old/a.toml does not.
    return path.parent_path().filename() == "themes";
}

std::optional<SettingsChange> settings_change(const std::vector<fs::path>& paths) {
    std::optional<SettingsChange> change;
    for (const fs::path& path : paths) {
        if (!has_toml_extension(path))
            continue;
        // Created once per batch, so a later config.toml cannot clear a themes_changed set by an
        // earlier path.
        if (!change)
            change.emplace();
        if (is_in_themes_folder(path))
            change->themes_changed = true;
    }
    return change;
}

std::optional<std::string> reload_error(const std::optional<std::string>& load_error,
                                        const std::vector<std::string>& keymap_problems) {
    if (load_error)
        return load_error;
    if (keymap_problems.empty())
        return std::nullopt;
    std::string joined;
    for (const std::string& problem : keymap_problems) {
        if (!joined.empty())
            joined += "; ";
        joined += problem;
    }
    return joined;
}

bool reloads_on_appearance_change(const Config& config) {
    // Tests presence, not content, so a theme set to an empty string still counts.
    return config.light_theme && config.dark_theme;
}

std::optional<Toast> reload_toast(const std::optional<std::string>& settings_error,
                                  bool themes_changed, std::string_view theme_name) {
    if (settings_error)
        return Toast{"Config error: " + *settings_error, true};
    if (themes_changed)
        return Toast{"Theme reloaded: " + std::string(theme_name), false};
    return std::nullopt;
}

Result<std::optional<ConfigWatcher>> ConfigWatcher::start(const fs::path& config_dir) {
    std::error_code error;
    // The error_code overload returns false instead of throwing, so a failed lookup also ends in
    // the empty result rather than an error.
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
