// The user's configuration file, config.toml: its record, location, template and the
// one rewrite the program makes to it.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace kiv {

// Light or dark, as a theme declares itself.
enum class Appearance { Light, Dark };

struct LoadedConfig;

// Config is the user's configuration: 33 optional keys, each with a built-in default.
struct Config {
    std::string theme = "one-dark";
    std::optional<std::string> light_theme;
    std::optional<std::string> dark_theme;
    std::string font_family = "DejaVu Sans Mono";
    float font_size = 14.0f;
    std::string ui_font_family = "system-ui";
    float ui_font_size = 13.0f;
    float line_height = 1.5f;
    uint64_t tab_size = 4;
    std::string indent = "spaces";
    bool soft_wrap = false;
    bool line_numbers = true;
    bool relative_line_numbers = false;
    bool cursor_blink = true;
    bool scroll_beyond_last_line = false;
    std::string show_whitespace = "selection";
    bool indent_guides = true;
    bool trim_trailing_whitespace_on_save = true;
    bool ensure_final_newline_on_save = true;
    bool format_on_save = false;
    bool autosave_on_focus_change = false;
    std::string markdown_preview = "off";
    bool hot_exit = true;
    bool auto_update = true;
    std::string diff_layout = "split";
    uint64_t diff_context = 3;
    float sidebar_width = 240.0f;
    bool show_sidebar = true;
    std::optional<std::string> plan_file;
    std::optional<std::string> gh_path;
    std::optional<std::string> glab_path;
    std::optional<std::string> code_host;
    std::map<std::string, std::string> keys;

    friend bool operator==(const Config&, const Config&) = default;

    // The record with every key at its default.
    static Config defaults() { return Config{}; }

    // The configuration directory: KIV_CONFIG_DIR, else XDG_CONFIG_HOME/kiv, else
    // ~/.config/kiv. Fails only when no home directory is known.
    static Result<std::filesystem::path> dir();

    // The configuration directory as a person writes it: "~/.config/kiv" when it is the default
    // (or none is known), else its path.
    static std::string dir_as_written();

    // Reads config.toml. Never fails: a file that is not TOML is refused whole (the defaults),
    // a value of the wrong kind leaves its key at the default and keeps every other setting.
    static LoadedConfig load();

    // Parses the text of a configuration file named `path`, as `load` does.
    static LoadedConfig parse(std::string_view text, const std::string& path);

    // The load to put in force: a refused file keeps `last_good` when there is one (a reload),
    // and the error says what is in force instead of the file.
    static LoadedConfig settle(LoadedConfig loaded, const Config* last_good);

    // Writes the documented template unless something exists at config.toml already;
    // answers the file's path.
    static Result<std::filesystem::path> ensure_exists();

    // Records a picked theme by rewriting (or adding) one top-level line of config.toml.
    static Status write_theme(std::string_view name, Appearance appearance);

    // The text of config.toml after recording `name`, or why that cannot be done safely.
    static Result<std::string> with_theme(std::string_view text, std::string_view name,
                                          Appearance appearance);

    // Whether new indentation uses tab characters ("tabs" in any ASCII case).
    bool indent_with_tabs() const;
};

// What reading config.toml gave.
struct LoadedConfig {
    Config config;
    // The path, then every problem once with its line and column; none for a clean file.
    std::optional<std::string> error;
    // The file is not TOML, so nothing in it applies and `config` is the defaults.
    bool refused = false;
};

// The documented template that ensure_exists writes.
std::string config_template();

// `text` as a TOML basic string, quoted and escaped.
std::string toml_basic_string(std::string_view text);

} // namespace kiv
