// Themes: the colours of the interface and the text styles of syntax highlighting.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kiv::theme {

// A colour as hue (fraction of a turn), saturation, lightness and alpha, each in 0..1.
struct Hsla {
    float h = 0, s = 0, l = 0, a = 1;

    // The same colour with another alpha.
    Hsla with_alpha(float alpha) const { return {h, s, l, alpha}; }
    friend bool operator==(const Hsla&, const Hsla&) = default;
};

// Parses "#rgb", "#rrggbb" or "#rrggbbaa" (any number of leading '#', surrounding
// whitespace allowed); none for anything else.
std::optional<Hsla> parse_hex(std::string_view text);

// A colour parsed from a literal that is known to be valid; stops the program otherwise.
Hsla hex(std::string_view literal);

// Whether a theme is meant for a dark or a light surrounding.
enum class Appearance { Dark, Light };

enum class FontStyle { Normal, Italic };

// The look of one highlight capture.
struct SyntaxStyle {
    Hsla color;
    std::uint16_t weight = 400;
    FontStyle style = FontStyle::Normal;
    friend bool operator==(const SyntaxStyle&, const SyntaxStyle&) = default;
};

// The 49 interface colours, in field order.
#define KIV_THEME_COLORS(X)                                                                        \
    X(background)                                                                                  \
    X(surface)                                                                                     \
    X(elevated)                                                                                    \
    X(title_bar)                                                                                   \
    X(status_bar)                                                                                  \
    X(border)                                                                                      \
    X(border_variant)                                                                              \
    X(border_focused)                                                                              \
    X(text)                                                                                        \
    X(text_muted)                                                                                  \
    X(text_placeholder)                                                                            \
    X(text_accent)                                                                                 \
    X(accent)                                                                                      \
    X(element_hover)                                                                               \
    X(element_active)                                                                              \
    X(element_selected)                                                                            \
    X(ghost_element_hover)                                                                         \
    X(scrollbar_thumb)                                                                             \
    X(scrollbar_thumb_hover)                                                                       \
    X(tab_bar)                                                                                     \
    X(tab_active)                                                                                  \
    X(tab_inactive)                                                                                \
    X(editor_background)                                                                           \
    X(editor_gutter)                                                                               \
    X(editor_line_number)                                                                          \
    X(editor_active_line_number)                                                                   \
    X(editor_active_line)                                                                          \
    X(editor_selection)                                                                            \
    X(editor_cursor)                                                                               \
    X(editor_match)                                                                                \
    X(editor_active_match)                                                                         \
    X(editor_indent_guide)                                                                         \
    X(editor_whitespace)                                                                           \
    X(editor_bracket_match)                                                                        \
    X(created)                                                                                     \
    X(modified)                                                                                    \
    X(deleted)                                                                                     \
    X(conflict)                                                                                    \
    X(ignored)                                                                                     \
    X(error)                                                                                       \
    X(warning)                                                                                     \
    X(info)                                                                                        \
    X(success)                                                                                     \
    X(hint)                                                                                        \
    X(diff_added)                                                                                  \
    X(diff_removed)                                                                                \
    X(diff_added_strong)                                                                           \
    X(diff_removed_strong)                                                                         \
    X(diff_modified)

// Hashes std::string and std::string_view alike, so look-ups need no copy.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};

using SyntaxTable = std::unordered_map<std::string, SyntaxStyle, TextHash, std::equal_to<>>;

// The read-only source of embedded files (the program's asset table): names in table order.
class EmbeddedFiles {
public:
    virtual ~EmbeddedFiles() = default;
    // Every asset path, in the order of the table.
    virtual std::vector<std::string> names() const = 0;
    // The bytes of one asset, or none when there is no such path.
    virtual std::optional<std::string> read(std::string_view path) const = 0;
};

// Embedded files served from a folder on disk, "<root>/<path>"; for tests and development.
class DirectoryFiles final : public EmbeddedFiles {
public:
    // `root` holds the asset paths; `prefix` is put in front of each name ("themes/").
    DirectoryFiles(std::filesystem::path root, std::string prefix);
    std::vector<std::string> names() const override;
    std::optional<std::string> read(std::string_view path) const override;

private:
    std::filesystem::path root_;
    std::string prefix_;
};

// One entry of the theme picker.
struct ThemeEntry {
    std::string id;
    std::string name;
    Appearance appearance = Appearance::Dark;
    friend bool operator==(const ThemeEntry&, const ThemeEntry&) = default;
};

// A resolved theme: built once, then shared read-only between windows.
struct Theme {
    std::string name;
#define KIV_THEME_FIELD(key) Hsla key;
    KIV_THEME_COLORS(KIV_THEME_FIELD)
#undef KIV_THEME_FIELD
    SyntaxTable syntax;
    Appearance appearance = Appearance::Dark;

    // Resolves a name: built-in, then "<dir>/<name>.toml", then the embedded
    // "themes/<name>.toml", then the name as a path.
    static Result<Theme> load(std::string_view name,
                              const std::optional<std::filesystem::path>& themes_dir,
                              const EmbeddedFiles& embedded);
    // The built-in palette for "one-dark"/"one_dark"/"onedark" or the light ones.
    static std::optional<Theme> builtin(std::string_view name);
    // The themes to offer, in display order: built-ins, embedded, then the user's.
    static std::vector<ThemeEntry> available(const std::optional<std::filesystem::path>& themes_dir,
                                             const EmbeddedFiles& embedded);
    // Builds a theme from the text of a theme file.
    static Result<Theme> from_toml(std::string_view text);

    // The style of a capture, falling back to shorter names at each '.'.
    std::optional<SyntaxStyle> syntax_style(std::string_view capture) const;

    // The interface colour of a key ("text_muted"), or none.
    std::optional<Hsla> color(std::string_view key) const;
    // The interface colour keys, in field order.
    static const std::vector<std::string_view>& color_keys();
};

// The built-in dark palette, "One Dark".
Theme one_dark();
// The built-in light palette, "One Light".
Theme one_light();

// A loaded theme, or the dark built-in with the reason the named one failed.
struct ThemeResolution {
    std::shared_ptr<const Theme> theme;
    std::optional<Error> error;
};

// Loads a theme and never fails: on an error it falls back to one_dark() and keeps the
// error, so the caller can report it instead of pretending all went well.
ThemeResolution load_or_fallback(std::string_view name,
                                 const std::optional<std::filesystem::path>& themes_dir,
                                 const EmbeddedFiles& embedded);

} // namespace kiv::theme
