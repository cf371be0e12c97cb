/*
 * Turns the user's TOML configuration into a Config and edits the theme line in that same file.
 * Loading finds the directory, reads config.toml, checks its nesting depth, parses it and then
 * runs a table of per-key readers over the root; each reader either writes one setting or returns
 * positioned problems that are rendered with the source line and carets. Text that cannot be
 * parsed is refused whole, while a bad value loses only itself, and settle decides which
 * configuration a refused load leaves in effect. Saving a theme creates the file from the template
 * when needed, then changes single lines of the text, so comments and layout survive.
 */
#include "config/config.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "config/toml_depth.h"
#include "sys/environment.h"
#include "sys/files.h"
#include "sys/paths.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

namespace kiv {
namespace {

// config_template searches this text for the DejaVu font-family line and for the first {config},
// so both must stay here exactly as written. The [keys] header comes after the general settings
// because a key written below a header belongs to that table.
constexpr std::string_view kTemplate = R"toml(# Kiv configuration
# Every key is optional. Restart or run "Kiv: Reload Config" after editing.

# Theme: pick one with Ctrl+K Ctrl+T. Bundled: one-dark, one-light, catppuccin-mocha,
# catppuccin-latte, tokyo-night, tokyo-night-day, github-dark, github-light,
# dracula, nord, rose-pine, rose-pine-dawn, gruvbox-dark, gruvbox-light,
# solarized-dark, solarized-light, nightfox, vscode-dark-modern, darcula,
# macos-classic, everforest-dark, kanagawa, osaka-jade, ethereal, pitch-black.
# Or a name in {config}/themes/<name>.toml, or a path. light-theme /
# dark-theme follow the system appearance.
theme = "one-dark"
# light-theme = "one-light"
# dark-theme = "one-dark"

font-family = "DejaVu Sans Mono"
font-size = 14
ui-font-family = "system-ui"  # the desktop's interface font, or a family such as "Noto Sans"
ui-font-size = 13
line-height = 1.5

tab-size = 4
indent = "spaces"            # "spaces" or "tabs"
soft-wrap = false
line-numbers = true
relative-line-numbers = false
cursor-blink = true
scroll-beyond-last-line = false
show-whitespace = "selection"  # "none", "all", "selection"
indent-guides = true
trim-trailing-whitespace-on-save = true
ensure-final-newline-on-save = true

markdown-preview = "off"     # Markdown files open with: "split" (live preview beside), "reading" (rendered in place), "off"
hot-exit = true              # quit and close windows without asking; unsaved buffers come back next launch
auto-update = true           # check at launch and daily; restart only when asked
diff-layout = "split"        # "split" (side by side) or "unified"
diff-context = 3

sidebar-width = 240
show-sidebar = true
# plan-file = "docs/PLAN.md"   # opened beside your code with ctrl-alt-p

# GitHub CLI and GitLab CLI. Unset or empty uses PATH and common tool directories.
# gh-path = "/usr/local/bin/gh"  # absolute path or ~/path, without arguments
# glab-path = "/usr/local/bin/glab"  # absolute path or ~/path, without arguments
# code-host = "gitlab"  # "github" or "gitlab" when the origin host name says neither

# Keybindings. Keystroke syntax: [ctrl-][alt-][shift-]key, chords
# separated by spaces ("ctrl-k ctrl-w"). Value is an action name, or "none"
# to unbind. Run "Kiv: Show Keymap" to list every action and binding.
[keys]
# "ctrl-p" = "workspace::ToggleFileFinder"
# "ctrl-shift-p" = "workspace::ToggleCommandPalette"
# "ctrl-d" = "editor::SelectNext"
)toml";

constexpr std::string_view kNonNegative = "a non-negative integer";
constexpr std::string_view kFloat = "a number";

// A rejected value and where it sits in the file.
struct Problem {
    // Positions count lines and columns from 1. A default position, with zeros, means the place is
    // unknown, and located then prints the message alone.
    toml::source_position begin;
    toml::source_position end;
    std::string message;
};

// Code points of the offending line a message quotes on each side of the error column, and bytes
// of a string value it quotes: a line may be a whole file's worth, and the message is shown and
// logged.
constexpr size_t QUOTED_SIDE = 40;

// Tests the TOML value types one after another, so the final return is reached by a date-time
// alone. A string is cut at 2 * 40 = 80 bytes to keep a huge value out of the message.
std::string describe(const toml::node& node) {
    if (auto* text = node.as_string())
        return "string \"" + text::utf8::one_line(text->get(), 2 * QUOTED_SIDE) + "\"";
    if (auto* number = node.as_integer())
        return fmt::format("integer `{}`", number->get());
    if (auto* number = node.as_floating_point())
        return fmt::format("floating point `{}`", number->get());
    if (auto* flag = node.as_boolean())
        return fmt::format("boolean `{}`", flag->get());
    if (node.is_table())
        return "a table";
    if (node.is_array())
        return "an array";
    if (node.is_date())
        return "a date";
    if (node.is_time())
        return "a time";
    return "a date-time";
}

// Copies the node's span into the Problem, so it stays usable for sorting and rendering after the
// readers have finished.
Problem wrong_type(const toml::node& node, std::string_view expected) {
    return {node.source().begin, node.source().end,
            "invalid type: " + describe(node) + ", expected " + std::string(expected)};
}

using Reader = std::function<std::optional<Problem>(const toml::node&, Config&)>;

// The problems of one key: the scalar readers have one at most, the keys table one per entry.
using TableReader = std::function<std::vector<Problem>(const toml::node&, Config&)>;

// Adapts a reader with at most one problem to the list form that the readers table stores, so
// scalar keys and the keys table go through one loop in parse.
TableReader each(Reader read) {
    return [read = std::move(read)](const toml::node& node, Config& config) {
        std::vector<Problem> out;
        if (auto problem = read(node, config))
            out.push_back(std::move(*problem));
        return out;
    };
}

// Returns a closure bound to a member pointer, so one function serves every plain string setting.
// The field is written only after the type check, which leaves the default in place when the value
// is rejected.
Reader text(std::string Config::*field) {
    return [field](const toml::node& node, Config& config) -> std::optional<Problem> {
        auto* value = node.as_string();
        if (!value)
            return wrong_type(node, "a string");
        config.*field = value->get();
        return std::nullopt;
    };
}

// Differs from text in that the field stays disengaged when the key is absent. An empty string in
// the file is still stored as a present value, so users of the field can meet both cases.
Reader optional_text(std::optional<std::string> Config::*field) {
    return [field](const toml::node& node, Config& config) -> std::optional<Problem> {
        auto* value = node.as_string();
        if (!value)
            return wrong_type(node, "a string");
        config.*field = value->get();
        return std::nullopt;
    };
}

Reader flag(bool Config::*field) {
    return [field](const toml::node& node, Config& config) -> std::optional<Problem> {
        auto* value = node.as_boolean();
        if (!value)
            return wrong_type(node, "a boolean");
        config.*field = value->get();
        return std::nullopt;
    };
}

Reader count(uint64_t Config::*field) {
    return [field](const toml::node& node, Config& config) -> std::optional<Problem> {
        auto* value = node.as_integer();
        if (!value)
            return wrong_type(node, kNonNegative);
        // TOML integers are signed 64-bit. Without this test the cast below would turn -1 into
        // 18446744073709551615; zero passes.
        if (value->get() < 0)
            return Problem{node.source().begin, node.source().end,
                           "invalid value: " + describe(node) + ", expected " +
                               std::string(kNonNegative)};
        config.*field = static_cast<uint64_t>(value->get());
        return std::nullopt;
    };
}

// TOML keeps 14 and 14.0 as different types, so both are tried; otherwise a plain font-size = 14
// would be rejected as a wrong type.
Reader number(float Config::*field) {
    return [field](const toml::node& node, Config& config) -> std::optional<Problem> {
        if (auto* value = node.as_floating_point())
            config.*field = static_cast<float>(value->get());
        else if (auto* whole = node.as_integer())
            config.*field = static_cast<float>(whole->get());
        else
            return wrong_type(node, kFloat);
        return std::nullopt;
    };
}

// A bad entry is left out and reported; the other bindings stay.
std::vector<Problem> read_keys(const toml::node& node, Config& config) {
    auto* table = node.as_table();
    if (!table)
        return {wrong_type(node, "a map")};
    std::vector<Problem> problems;
    for (auto&& [key, value] : *table) {
        auto* binding = value.as_string();
        if (!binding) {
            problems.push_back(wrong_type(value, "a string"));
            continue;
        }
        // Assigns into the map, so an entry already stored under the same keystroke is overwritten
        // and the others are kept. The action name is not checked here.
        config.keys[std::string(key.str())] = binding->get();
    }
    return problems;
}

// Built once on the first call and shared by reference afterwards. A new setting needs a row here
// to be read from the file, since parse looks up only these names. The closures hold member
// pointers and no Config, so the table can serve any number of parses.
const std::vector<std::pair<std::string_view, TableReader>>& readers() {
    static const std::vector<std::pair<std::string_view, TableReader>> table = {
        {"theme", each(text(&Config::theme))},
        {"light-theme", each(optional_text(&Config::light_theme))},
        {"dark-theme", each(optional_text(&Config::dark_theme))},
        {"font-family", each(text(&Config::font_family))},
        {"font-size", each(number(&Config::font_size))},
        {"ui-font-family", each(text(&Config::ui_font_family))},
        {"ui-font-size", each(number(&Config::ui_font_size))},
        {"line-height", each(number(&Config::line_height))},
        {"tab-size", each(count(&Config::tab_size))},
        {"indent", each(text(&Config::indent))},
        {"soft-wrap", each(flag(&Config::soft_wrap))},
        {"line-numbers", each(flag(&Config::line_numbers))},
        {"relative-line-numbers", each(flag(&Config::relative_line_numbers))},
        {"cursor-blink", each(flag(&Config::cursor_blink))},
        {"scroll-beyond-last-line", each(flag(&Config::scroll_beyond_last_line))},
        {"show-whitespace", each(text(&Config::show_whitespace))},
        {"indent-guides", each(flag(&Config::indent_guides))},
        {"trim-trailing-whitespace-on-save", each(flag(&Config::trim_trailing_whitespace_on_save))},
        {"ensure-final-newline-on-save", each(flag(&Config::ensure_final_newline_on_save))},
        {"format-on-save", each(flag(&Config::format_on_save))},
        {"autosave-on-focus-change", each(flag(&Config::autosave_on_focus_change))},
        {"markdown-preview", each(text(&Config::markdown_preview))},
        {"hot-exit", each(flag(&Config::hot_exit))},
        {"auto-update", each(flag(&Config::auto_update))},
        {"diff-layout", each(text(&Config::diff_layout))},
        {"diff-context", each(count(&Config::diff_context))},
        {"sidebar-width", each(number(&Config::sidebar_width))},
        {"show-sidebar", each(flag(&Config::show_sidebar))},
        {"plan-file", each(optional_text(&Config::plan_file))},
        {"gh-path", each(optional_text(&Config::gh_path))},
        {"glab-path", each(optional_text(&Config::glab_path))},
        {"code-host", each(optional_text(&Config::code_host))},
        {"keys", read_keys},
    };
    return table;
}

// The byte offset of a 1-based column counted in code points, as the TOML reader counts.
size_t byte_offset(std::string_view line, size_t column) {
    // Each round steps over one lead byte and its continuation bytes. For "é = 1" and column 3,
    // the first round moves past both bytes of é to 2 and the second past the space to 3, the byte
    // of '='. A column past the end yields the line's length, so the result is valid for substr.
    size_t offset = 0;
    for (size_t seen = 1; seen < column && offset < line.size(); ++seen) {
        ++offset;
        while (offset < line.size() &&
               text::utf8::is_continuation(static_cast<unsigned char>(line[offset])))
            ++offset;
    }
    return offset;
}

// "TOML parse error at line L, column C", the source line (a window of it around the column,
// cuts marked with an ellipsis) with carets under the span, then the message.
std::string located(std::string_view text, toml::source_position begin, toml::source_position end,
                    std::string_view message) {
    // A toml++ position is true only when its line and column are both above zero.
    if (!begin)
        return std::string(message);
    auto lines = split_lines(text, LineEnds::drop_lf);
    std::string_view line;
    // A position beyond the last line, as can happen for an error at the end of the text, leaves
    // the quoted line empty instead of indexing out of range.
    if (begin.line >= 1 && begin.line <= lines.size())
        line = lines[begin.line - 1];
    // Lines were split at LF only, so a CRLF file leaves a carriage return here that would disturb
    // the printed output.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    std::string number = std::to_string(begin.line);
    std::string gutter(number.size(), ' ');
    const size_t at = begin.column > 0 ? begin.column - 1 : 0;
    // The end column is taken as exclusive: columns 9 to 14 give five carets. A span over several
    // lines, or one with no end, gets a single caret at its start.
    size_t carets = 1;
    if (end && end.line == begin.line && end.column > begin.column)
        carets = end.column - begin.column;
    // For column 100, at is 99 and first is 59, so the window covers columns 60 to 139: forty code
    // points before the error column, then that column and 39 after it. Window limits are worked
    // out in code points and turned into bytes just before slicing, so no character is split.
    const size_t first = at > QUOTED_SIDE ? at - QUOTED_SIDE : 0;
    const size_t from = byte_offset(line, first + 1);
    const size_t to = byte_offset(line, at + QUOTED_SIDE + 1);
    std::string quoted = first > 0 ? "\u2026" : "";
    quoted += line.substr(from, to - from);
    if (to < line.size())
        quoted += "\u2026";
    // Carets stop at the edge of the quoted window, so a very long value does not print a run
    // longer than its visible part. At least one remains even when the column lies past the end of
    // the line.
    const size_t at_byte = std::min(byte_offset(line, at + 1), to);
    carets = std::clamp<size_t>(
        carets, 1, std::max<size_t>(1, text::utf8::count(line.substr(at_byte, to - at_byte))));
    // The gutter is as wide as the line number, which keeps the bars aligned. The padding counts
    // the leading ellipsis: at column 100 it is 99 - 59 + 1 = 41 spaces. The heading still gives
    // the real column, not the one inside the window.
    return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}{}\n{}",
                       begin.line, begin.column, gutter, number, quoted, gutter,
                       std::string(at - first + (first > 0 ? 1 : 0), ' '), std::string(carets, '^'),
                       message);
}

// The nesting the TOML library cannot take, refused before it reads the text.
std::optional<std::string> too_deep(std::string_view text) {
    auto problem = toml_depth_problem(text);
    if (!problem)
        return std::nullopt;
    // The depth check gives a start position only, so the message gets one caret.
    toml::source_position at{static_cast<toml::source_index>(problem->line),
                             static_cast<toml::source_index>(problem->column)};
    return located(text, at, {}, problem->message);
}

// Collects the lines where a table or array-of-tables header may sit: the positions of
// every table written with a header and of the keys that name them, at any depth.
void header_candidates(const toml::table& table, std::vector<size_t>& lines) {
    // Inline tables are passed over because they sit in a value and have no header. The list may
    // hold repeats, zeros and lines of dotted keys; first_header_line filters those out.
    for (auto&& [key, value] : table) {
        if (auto* child = value.as_table(); child && !child->is_inline()) {
            lines.push_back(key.source().begin.line);
            lines.push_back(child->source().begin.line);
            // Recursion is needed because a header such as [a.b] may be the only line that
            // mentions a, and the tables below it can have headers of their own.
            header_candidates(*child, lines);
        } else if (auto* list = value.as_array(); list && list->is_array_of_tables()) {
            lines.push_back(key.source().begin.line);
            for (auto&& element : *list) {
                auto* item = element.as_table();
                // An array written as x = [{a = 1}] also counts as an array of tables, but its
                // elements are inline and have no header line.
                if (!item || item->is_inline())
                    continue;
                lines.push_back(item->source().begin.line);
                header_candidates(*item, lines);
            }
        }
    }
}

// The first line of the document that holds a table or array-of-tables header, or none.
// A dotted key (a.b = 1) makes a table too, but on a key line, which never starts with '['.
std::optional<size_t> first_header_line(const toml::table& root,
                                        const std::vector<std::string_view>& lines) {
    std::vector<size_t> candidates;
    header_candidates(root, candidates);
    std::optional<size_t> first;
    for (size_t line : candidates) {
        // Drops unknown and out-of-range positions before indexing, then tests the text itself.
        // Blanks before the bracket are trimmed because TOML allows indented headers.
        if (line == 0 || line > lines.size() ||
            !trim_start(lines[line - 1], kBlank).starts_with("["))
            continue;
        if (!first || line < *first)
            first = line;
    }
    return first;
}

} // namespace

// Tries KIV_CONFIG_DIR, then XDG_CONFIG_HOME, then the home directory. The first is used exactly
// as given, while "kiv" is appended to the other two. An empty KIV_CONFIG_DIR is an error and does
// not fall through to the next choice.
Result<std::filesystem::path> Config::dir() {
    if (auto dir = sys::env_text("KIV_CONFIG_DIR")) {
        // An empty value would put the file in whatever the working directory is.
        if (dir->empty())
            return fail("KIV_CONFIG_DIR is empty; set it to a directory");
        return std::filesystem::path(*dir);
    }
    if (auto base = sys::xdg_dir("XDG_CONFIG_HOME"))
        return *base / "kiv";
    if (auto home = sys::home_dir())
        return *home / ".config" / "kiv";
    return fail("Could not find the home directory for the configuration; set KIV_CONFIG_DIR "
                "or XDG_CONFIG_HOME");
}

// Has three outcomes: clean text gives a Config with no error; bad values give a usable Config
// with an error and refused false; text that is too deep or does not parse gives the defaults with
// an error and refused true. settle relies on an error being present whenever refused is true.
LoadedConfig Config::parse(std::string_view text, const std::string& path) {
    if (auto deep = too_deep(text))
        return {Config::defaults(), path + ": " + *deep, true};
    toml::table root;
    try {
        root = toml::parse(text, std::string_view(path));
    } catch (const toml::parse_error& error) {
        return {Config::defaults(),
                path + ": " +
                    located(text, error.source().begin, error.source().end, error.description()),
                true};
    }
    // A bad value costs its own key only: the theme and every other good setting stay.
    Config config;
    std::vector<Problem> problems;
    // The loop goes over the known names and not over the file's keys, so an unknown key is
    // ignored without a message. An absent key keeps the default that Config starts with.
    for (const auto& [name, read] : readers()) {
        const toml::node* node = root.get(name);
        if (!node)
            continue;
        // A reader writes only what it accepts.
        for (auto& problem : read(*node, config))
            problems.push_back(std::move(problem));
    }
    if (problems.empty())
        return {std::move(config), std::nullopt, false};
    // Problems arrive in the order of the readers table. Sorting by position lists them as the
    // user meets them in the file, and a stable sort keeps the arrival order where positions are
    // equal.
    std::stable_sort(problems.begin(), problems.end(),
                     [](const Problem& a, const Problem& b) { return a.begin < b.begin; });
    std::string error = path + ": ";
    for (std::size_t i = 0; i < problems.size(); ++i) {
        if (i > 0)
            error += "\n";
        error += located(text, problems[i].begin, problems[i].end, problems[i].message);
    }
    // Not refused: the accepted values are in config, and the error text only reports what was
    // left out.
    return {std::move(config), std::move(error), false};
}

// When the directory cannot be determined, the file cannot be read or its bytes are not UTF-8, the
// result is the defaults with no error, so a first launch without a file stays quiet.
LoadedConfig Config::load() {
    auto dir = Config::dir();
    if (!dir)
        return {Config::defaults(), std::nullopt, false};
    auto path = *dir / "config.toml";
    auto read = sys::read_file(path, sys::ANY_FILE);
    if (!read || !text::utf8::is_valid(read->bytes))
        return {Config::defaults(), std::nullopt, false};
    return parse(read->bytes, path.string());
}

// Finishes a load by choosing what a refused file leaves in effect. Pass null for last_good when
// no configuration has been loaded before; loaded.config then keeps the defaults that parse put
// there. Results that were not refused pass through unchanged, including those with an error.
LoadedConfig Config::settle(LoadedConfig loaded, const Config* last_good) {
    if (!loaded.refused)
        return loaded;
    if (last_good)
        loaded.config = *last_good;
    *loaded.error += last_good ? "\nNothing in the file was applied; the last good configuration "
                                 "stays in effect."
                               : "\nNothing in the file was applied; the built-in settings are "
                                 "in effect.";
    return loaded;
}

// Produces a quoted TOML string, so a"b becomes "a\"b". Iterating as unsigned char matters: bytes
// of multi-byte UTF-8 characters are 0x80 or more and are copied as they are, where a signed char
// would be negative and look like a control character. Input that is not valid UTF-8 would give
// invalid TOML.
std::string toml_basic_string(std::string_view text) {
    std::string quoted = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        case '\b':
            quoted += "\\b";
            break;
        case '\t':
            quoted += "\\t";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\f':
            quoted += "\\f";
            break;
        case '\r':
            quoted += "\\r";
            break;
        default:
            if (c < 0x20 || c == 0x7F)
                quoted += fmt::format("\\u{:04X}", c);
            else
                quoted += static_cast<char>(c);
        }
    }
    return quoted + "\"";
}

// Fills the two variable parts of the template: the default font of this build's Config and the
// themes folder. If either search text were missing, find would return npos and replace would
// throw.
std::string config_template() {
    std::string text(kTemplate);
    const std::string_view line = "font-family = \"DejaVu Sans Mono\"\n";
    auto at = text.find(line);
    // The newline is part of the search so that only the whole line matches, but the length is one
    // less, so the newline itself stays.
    text.replace(at, line.size() - 1, "font-family = " + toml_basic_string(Config{}.font_family));
    // The folder goes into a comment line: a control character would end the comment.
    std::string folder = Config::dir_as_written();
    // The cast keeps non-ASCII folder names intact; where char is signed, their bytes would
    // otherwise compare below 0x20 and turn into question marks.
    std::replace_if(
        folder.begin(), folder.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; },
        '?');
    constexpr std::string_view slot = "{config}";
    text.replace(text.find(slot), slot.size(), folder);
    return text;
}

// Gives the short home form when the directory is the usual one, and the full path otherwise.
// Comparing normalized paths makes /home/u/.config/x/../kiv equal to /home/u/.config/kiv without
// touching the disk. If dir fails, the short form serves as the text to show.
std::string Config::dir_as_written() {
    auto dir = Config::dir();
    auto home = sys::home_dir();
    if (dir && !(home && dir->lexically_normal() == (*home / ".config/kiv").lexically_normal()))
        return dir->string();
    return "~/.config/kiv";
}

Result<std::filesystem::path> Config::ensure_exists() {
    auto dir = TRY(Config::dir());
    auto path = dir / "config.toml";
    std::error_code ignored;
    // symlink_status does not follow links, so a link whose target is missing counts as an
    // existing file and is left alone. If the status cannot be read, control goes on to the
    // creation steps, and their result decides.
    if (std::filesystem::symlink_status(path, ignored).type() !=
            std::filesystem::file_type::not_found &&
        !ignored)
        return path;
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    // The error code is tested because create_directories also returns false when the directory
    // already exists.
    if (error)
        return fail(Error(dir.string() + ": " + error.message()));
    // Exclusive creation: a file that appeared meanwhile is kept as it is.
    TRY(sys::create_new_file(path, config_template()));
    return path;
}

// Returns the new text and writes nothing. The parse tree serves only to find the place to edit;
// the change is made on lines, since writing the tree back out would lose comments and formatting.
Result<std::string> Config::with_theme(std::string_view text, std::string_view name,
                                       Appearance appearance) {
    if (!text::utf8::is_valid(name))
        return fail("The theme name is not valid UTF-8");
    if (auto deep = too_deep(text))
        return fail(
            Error(*deep).context("config.toml has an error, so the theme was not saved in it"));
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& error) {
        // Editing a file that does not parse could put the line inside a table or a string.
        return fail(
            Error(located(text, error.source().begin, error.source().end, error.description()))
                .context("config.toml has an error, so the theme was not saved in it"));
    }
    std::string_view key = "theme";
    // The appearance matters only when both keys are set: with both present and Appearance::Dark,
    // the dark-theme line changes. With one or neither, theme is the key to write.
    if (root.get("light-theme") && root.get("dark-theme"))
        key = appearance == Appearance::Dark ? "dark-theme" : "light-theme";

    auto lines = split_lines(text, LineEnds::drop_lf);
    // Each line keeps its own ending; added lines follow the file's first one.
    bool crlf = !lines.empty() && lines.front().ends_with('\r');
    std::string newline = crlf ? "\r\n" : "\n";
    std::string setting = std::string(key) + " = " + toml_basic_string(name);

    std::vector<std::string> out(lines.begin(), lines.end());
    // Runs parallel to out: each insert or erase below must be made in both vectors, or lines
    // would be joined with the wrong endings. A last line without a newline gets one in the
    // result.
    std::vector<std::string> endings(out.size(), "\n");
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i].ends_with('\r')) {
            out[i].pop_back();
            endings[i] = "\r\n";
        }
    }

    if (const toml::node* current = root.get(key)) {
        if (!current->is_string())
            return fail("config.toml sets " + std::string(key) +
                        " to something other than a string, so the theme was not saved in it");
        // A multi-line string can span several lines, so the value's first and last line are both
        // needed. They count from 1, and the check below guards the index arithmetic that follows.
        size_t begin = current->source().begin.line;
        size_t end = current->source().end.line;
        if (begin == 0 || begin > out.size() || end < begin || end > out.size())
            return fail("Could not find the theme line in config.toml");
        // A comment after the value stays with the new value; a '#' inside the old string
        // is not one.
        std::string comment;
        const std::string& last = out[end - 1];
        // The search starts where the value ends, converted from a code point column to a byte
        // index. In theme = "a#b" # mine, the '#' inside the string is passed over and "# mine" is
        // kept, two spaces after the new value.
        size_t hash = last.find('#', byte_offset(last, current->source().end.column));
        if (hash != std::string::npos)
            comment = "  " + last.substr(hash);
        out[begin - 1] = setting + comment;
        // The joined line now ends where the old value's last line ended, so it takes that ending.
        // This must happen before the erase below removes it.
        endings[begin - 1] = endings[end - 1];
        // Removes the rest of a multi-line value. With begin 4 and end 6, index 3 was just
        // rewritten and indexes 4 and 5 go; for a value on one line the range is empty.
        out.erase(out.begin() + static_cast<long>(begin), out.begin() + static_cast<long>(end));
        endings.erase(endings.begin() + static_cast<long>(begin),
                      endings.begin() + static_cast<long>(end));
    } else if (auto header = first_header_line(root, lines)) {
        out.insert(out.begin() + static_cast<long>(*header - 1), setting);
        endings.insert(endings.begin() + static_cast<long>(*header - 1), newline);
    } else {
        // Without a header the whole text belongs to the root table, so the end is a valid place
        // for the key.
        out.push_back(setting);
        endings.push_back(newline);
    }

    std::string result;
    for (size_t i = 0; i < out.size(); ++i)
        result += out[i] + endings[i];
    return result;
}

// Creates the file first if there is none, so a theme can be saved before the user has ever edited
// the configuration. The file is replaced only after with_theme succeeds; a parse error or an
// unsuitable value leaves its text as it was.
Status Config::write_theme(std::string_view name, Appearance appearance) {
    auto path = TRY(Config::ensure_exists());
    std::string text = TRY(sys::read_file(path, sys::ANY_FILE)).bytes;
    if (!text::utf8::is_valid(text))
        return fail(path.string() + ": not valid UTF-8 text");
    auto rewritten = TRY(with_theme(text, name, appearance).context(path.string()));
    return sys::replace_file(path, rewritten);
}

// Ignores ASCII case, so "Tabs" counts too. The indent reader accepts any string, and whatever is
// not "tabs", including a misspelling, means spaces here.
bool Config::indent_with_tabs() const {
    return ascii_iequals(indent, "tabs");
}

} // namespace kiv
