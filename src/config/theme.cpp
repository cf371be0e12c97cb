/*
 * Turns TOML theme text into a Theme of HSLA colours and syntax styles, and finds the text by
 * theme name among built-in palettes, a themes folder, embedded files and plain paths. Reading has
 * two stages: read_theme_file checks the structure and keeps colours as text, then from_toml lays
 * them over a built-in palette chosen by appearance. The listing of available themes stops after
 * the first stage, so it can show a theme whose colours would still be refused on loading. Loading
 * reports failures as a Result, which load_or_fallback turns into the dark palette plus the error.
 */
#include "config/theme.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "config/toml_depth.h"
#include "sys/environment.h"
#include "text/case.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <span>
#include <sstream>
#include <system_error>
#include <toml++/toml.h>
#include <utility>

namespace kiv::theme {

namespace {

// Bytes of a key or value an error quotes: a downloaded theme may hold a value of any length.
constexpr std::size_t QUOTED_LIMIT = 80;

// Converts 8-bit channels to HSL with every component in 0 to 1, hue included. For #a1c181 (161,
// 193, 129) green is the maximum, so hue is ((129 - 161) / 64 + 2) / 6 = 0.25, lightness is (193 +
// 129) / 2 / 255 = 0.631 and saturation is 64 / 188 = 0.340.
Hsla from_rgba(std::uint32_t r8, std::uint32_t g8, std::uint32_t b8, std::uint32_t a8) {
    const float r = static_cast<float>(r8) / 255.0f;
    const float g = static_cast<float>(g8) / 255.0f;
    const float b = static_cast<float>(b8) / 255.0f;
    const float max = std::max({r, g, b});
    const float min = std::min({r, g, b});
    const float l = (max + min) / 2.0f;
    const float delta = max - min;
    float s = 0.0f;
    // Black and white would make one of the two divisors zero, so they keep saturation 0.
    if (l != 0.0f && l != 1.0f)
        s = l < 0.5f ? delta / (2.0f * l) : delta / (2.0f - 2.0f * l);
    float h = 0.0f;
    // Greys have no spread between channels; they keep hue 0 and avoid a division by zero. The
    // exact float comparisons below work because max is a copy of one of the three channels.
    if (delta != 0.0f) {
        if (max == r) {
            // fmod keeps the sign of its first operand, so a red with more blue than green comes
            // out negative and is moved up one full turn of six sectors. #ff0080 gives -0.502,
            // then 5.498, and a hue of 0.916.
            float sector = std::fmod((g - b) / delta, 6.0f);
            if (sector < 0.0f)
                sector += 6.0f;
            h = sector / 6.0f;
        } else if (max == g) {
            h = ((b - r) / delta + 2.0f) / 6.0f;
        } else {
            h = ((r - g) / delta + 4.0f) / 6.0f;
        }
    }
    return {h, s, l, static_cast<float>(a8) / 255.0f};
}

Result<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(Error::os(errno));
    std::ostringstream buffer;
    // An empty file sets the fail bit on `buffer`, not on `in`, so it yields an empty string
    // rather than an error.
    buffer << in.rdbuf();
    if (in.bad())
        return fail(Error::os(errno));
    return std::move(buffer).str();
}

// The error_code overload makes a missing path or a failed lookup answer false instead of
// throwing, so callers can go on to the next place to look. Symbolic links are followed.
bool regular_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// The colour fields, by key, in field order.
struct ColorField {
    std::string_view key;
    // A pointer to member lets a text key select the field of whichever Theme it is applied to,
    // for reading and for writing.
    Hsla Theme::*field;
};

// The macro list supplies both the key text and the member from one name, so the two cannot drift
// apart. The array size must follow the list: more than 49 entries do not compile, and fewer would
// leave trailing entries with an empty key and a null member pointer.
const std::array<ColorField, 49>& color_fields() {
    static const std::array<ColorField, 49> fields = {{
#define KIV_THEME_ENTRY(key) {#key, &Theme::key},
        KIV_THEME_COLORS(KIV_THEME_ENTRY)
#undef KIV_THEME_ENTRY
    }};
    return fields;
}

// Compares keys exactly, by linear search, and answers a null member pointer for an unknown key.
// Dashes are not accepted here; from_toml replaces them before it asks.
Hsla Theme::*field_for(std::string_view key) {
    for (const auto& entry : color_fields())
        if (entry.key == key)
            return entry.field;
    return nullptr;
}

// ---- the theme file as read ----

struct SyntaxValue {
    // Text form: the colour text. Table form: the optional keys.
    std::optional<std::string> text;
    std::optional<std::string> color;
    // A weight name such as "bold", not a number: read_theme_file refuses a weight that is not a
    // string, and weight_for maps the name later.
    std::optional<std::string> weight;
    std::optional<bool> italic;
};

// The structure of a theme file before any colour is parsed. Unset name and appearance stay
// distinguishable from given ones, because from_toml and entry_for fill them in differently.
struct ThemeFile {
    std::optional<std::string> name;
    std::optional<Appearance> appearance;
    std::vector<std::pair<std::string, std::string>> colors;
    std::vector<std::pair<std::string, SyntaxValue>> syntax;
};

std::string position(const toml::node& node) {
    const auto& begin = node.source().begin;
    return fmt::format(" at line {} column {}", begin.line, begin.column);
}

// Checks the types of the known keys and stops at the first problem, with its position in the
// message. Unknown top-level keys are ignored, and so are unknown keys inside a syntax table;
// unknown names under `colors` are kept for from_toml to refuse.
Result<ThemeFile> read_theme_file(std::string_view text) {
    // This has to come before toml::parse, so that text with a depth problem never reaches the
    // parser.
    if (auto deep = toml_depth_problem(text))
        return fail(
            fmt::format("{} at line {} column {}", deep->message, deep->line, deep->column));
    toml::table doc;
    // The parser reports bad syntax by throwing; catching it here turns it into the same kind of
    // failed Result as the type checks below.
    try {
        doc = toml::parse(text);
    } catch (const toml::parse_error& error) {
        const auto& begin = error.source().begin;
        return fail(
            fmt::format("{} at line {} column {}", error.description(), begin.line, begin.column));
    }

    ThemeFile file;
    if (const toml::node* name = doc.get("name")) {
        if (!name->is_string())
            return fail("invalid type for `name`: expected a string" + position(*name));
        file.name = name->as_string()->get();
    }
    // A string other than the two known values and a value that is not a string get different
    // messages. The comparison is case-sensitive, so "Dark" is an unknown variant.
    if (const toml::node* appearance = doc.get("appearance")) {
        const auto* value = appearance->as_string();
        if (value && value->get() == "dark")
            file.appearance = Appearance::Dark;
        else if (value && value->get() == "light")
            file.appearance = Appearance::Light;
        else if (value)
            return fail(fmt::format("unknown variant `{}`, expected `dark` or `light`{}",
                                    value->get(), position(*appearance)));
        else
            return fail("invalid type for `appearance`: expected a string" + position(*appearance));
    }
    if (const toml::node* colors = doc.get("colors")) {
        const toml::table* table = colors->as_table();
        if (!table)
            return fail("invalid type for `colors`: expected a table" + position(*colors));
        // Just the type is checked here. Whether the key names a theme colour and the text is a
        // readable colour is decided in from_toml.
        for (const auto& [key, value] : *table) {
            if (!value.is_string())
                return fail(fmt::format("invalid type for `colors.{}`: expected a string{}",
                                        key.str(), position(value)));
            file.colors.emplace_back(std::string(key.str()), value.as_string()->get());
        }
    }
    if (const toml::node* syntax = doc.get("syntax")) {
        const toml::table* table = syntax->as_table();
        if (!table)
            return fail("invalid type for `syntax`: expected a table" + position(*syntax));
        for (const auto& [key, value] : *table) {
            SyntaxValue entry;
            // Stays true while each recognised key has the right type. An empty table therefore
            // matches with nothing set, while `{ italic = "yes" }` fails the whole file, as does
            // an entry that is neither a string nor a table.
            bool matched = true;
            if (const auto* text_form = value.as_string()) {
                entry.text = text_form->get();
            } else if (const auto* table_form = value.as_table()) {
                if (const toml::node* color = table_form->get("color")) {
                    matched = matched && color->is_string();
                    if (color->is_string())
                        entry.color = color->as_string()->get();
                }
                if (const toml::node* weight = table_form->get("weight")) {
                    matched = matched && weight->is_string();
                    if (weight->is_string())
                        entry.weight = weight->as_string()->get();
                }
                if (const toml::node* italic = table_form->get("italic")) {
                    matched = matched && italic->is_boolean();
                    if (italic->is_boolean())
                        entry.italic = italic->as_boolean()->get();
                }
            } else {
                matched = false;
            }
            if (!matched)
                return fail(fmt::format(
                    "data did not match any variant of untagged enum SyntaxValue for `syntax.{}`{}",
                    key.str(), position(value)));
            file.syntax.emplace_back(std::string(key.str()), std::move(entry));
        }
    }
    return file;
}

// Maps a weight name to its numeric font weight. A missing name and an unrecognised one, including
// "Bold" with a capital, both give the normal 400 without an error.
std::uint16_t weight_for(const std::optional<std::string>& name) {
    if (!name)
        return 400;
    if (*name == "light")
        return 300;
    if (*name == "medium")
        return 500;
    if (*name == "semibold")
        return 600;
    if (*name == "bold")
        return 700;
    return 400;
}

// ---- the built-in palettes ----

struct Literal {
    std::string_view key;
    std::string_view hex;
    float alpha; // < 0: the literal's own alpha
};

// One syntax row of a built-in palette. It has no alpha column, so the style's opacity comes from
// the hex text itself, which is opaque for six digits.
struct StyleLiteral {
    std::string_view capture;
    std::string_view hex;
    std::uint16_t weight;
    FontStyle style;
};

constexpr FontStyle N = FontStyle::Normal;
constexpr FontStyle I = FontStyle::Italic;

// Assembles a built-in palette from its tables. Each literal key has to be a theme colour key,
// since the field pointer is used directly, and each hex text has to be valid, since hex() ends
// the program otherwise.
Theme build(std::string_view name, Appearance appearance, std::span<const Literal> colors,
            Hsla thumb, Hsla thumb_hover, std::span<const StyleLiteral> styles) {
    Theme theme;
    theme.name = std::string(name);
    theme.appearance = appearance;
    for (const auto& literal : colors) {
        Hsla color = hex(literal.hex);
        // Zero counts as a real alpha, meaning fully transparent, which is why the "keep" marker
        // is negative. A row with 0.24 replaces the opaque alpha of its six-digit colour; a row
        // with -1 leaves it at 1.
        if (literal.alpha >= 0)
            color.a = literal.alpha;
        theme.*field_for(literal.key) = color;
    }
    // The thumb colours come in as ready HSLA values, so they bypass the hex tables and must be
    // set separately.
    theme.scrollbar_thumb = thumb;
    theme.scrollbar_thumb_hover = thumb_hover;
    for (const auto& style : styles)
        theme.syntax.emplace(std::string(style.capture),
                             SyntaxStyle{hex(style.hex), style.weight, style.style});
    return theme;
}

} // namespace

// Reads RGB, RRGGBB or RRGGBBAA after trimming the text and dropping any number of leading `#`.
// Other lengths, including an empty text, and non-hex characters give no value, leaving the caller
// to choose between an error and a default.
std::optional<Hsla> parse_hex(std::string_view text) {
    text = trim(text);
    while (!text.empty() && text.front() == '#')
        text.remove_prefix(1);
    if (text.size() != 3 && text.size() != 6 && text.size() != 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        const int digit = hex_digit(c);
        if (digit < 0)
            return std::nullopt;
        // Each digit adds four bits. The length check above caps the text at eight digits, so they
        // fit the 32-bit value without losing the first ones.
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    switch (text.size()) {
    case 3:
        // Multiplying by 17 repeats the digit, which makes the short form equal to the doubled
        // long form: #f80 gives 15 * 17 = 255, 8 * 17 = 136 and 0, the same as #ff8800.
        return from_rgba(((value >> 8) & 0xf) * 17, ((value >> 4) & 0xf) * 17, (value & 0xf) * 17,
                         255);
    case 6:
        return from_rgba((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff, 255);
    default:
        // With eight digits the last pair is the alpha: #74ade880 has 128 / 255, about 0.50.
        return from_rgba(value >> 24, (value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
    }
}

// Meant for literals in the program: a bad one prints a message and aborts. Text from a theme file
// has to go through parse_hex, whose failure can be reported.
Hsla hex(std::string_view literal) {
    auto color = parse_hex(literal);
    if (!color) {
        std::fprintf(stderr, "valid built-in hex color: %.*s\n", static_cast<int>(literal.size()),
                     literal.data());
        std::abort();
    }
    return *color;
}

// Builds a new copy on every call, so the caller may change it. It serves as the palette itself,
// as the base for theme files that do not say "light", and as the fallback when loading fails; a
// changed colour here also shows in themes that leave that key out.
Theme one_dark() {
    static constexpr Literal colors[] = {
        {"background", "#282c33", -1},
        {"surface", "#2f343e", -1},
        {"elevated", "#2f343e", -1},
        {"title_bar", "#3b414d", -1},
        {"status_bar", "#3b414d", -1},
        {"border", "#464b57", -1},
        {"border_variant", "#363c46", -1},
        {"border_focused", "#47679e", -1},
        {"text", "#c8ccd4", -1},
        {"text_muted", "#838994", -1},
        {"text_placeholder", "#696d75", -1},
        {"text_accent", "#74ade8", -1},
        {"accent", "#74ade8", -1},
        {"element_hover", "#363c46", -1},
        {"element_active", "#454a56", -1},
        {"element_selected", "#454a56", -1},
        {"ghost_element_hover", "#363c46", -1},
        {"tab_bar", "#2f343e", -1},
        {"tab_active", "#282c33", -1},
        {"tab_inactive", "#2f343e", -1},
        {"editor_background", "#282c33", -1},
        {"editor_gutter", "#282c33", -1},
        {"editor_line_number", "#4e5666", -1},
        {"editor_active_line_number", "#c8ccd4", -1},
        {"editor_active_line", "#2e343e", -1},
        {"editor_selection", "#74ade8", 0.24f},
        {"editor_cursor", "#74ade8", -1},
        {"editor_match", "#dec184", 0.28f},
        {"editor_active_match", "#dec184", 0.50f},
        {"editor_indent_guide", "#3b414d", -1},
        {"editor_whitespace", "#3b414d", -1},
        {"editor_bracket_match", "#74ade8", 0.25f},
        {"created", "#a1c181", -1},
        {"modified", "#dec184", -1},
        {"deleted", "#d07277", -1},
        {"conflict", "#dec184", -1},
        {"ignored", "#5d636f", -1},
        {"error", "#d07277", -1},
        {"warning", "#dec184", -1},
        {"info", "#74ade8", -1},
        {"success", "#a1c181", -1},
        {"hint", "#788ca6", -1},
        {"diff_added", "#27a657", 0.20f},
        {"diff_removed", "#d07277", 0.16f},
        {"diff_added_strong", "#27a657", 0.40f},
        {"diff_removed_strong", "#d07277", 0.36f},
        {"diff_modified", "#dec184", 0.18f},
    };
    // Dotted names refine a broader one: "comment.doc" has its own colour, while a capture not
    // listed, such as "comment.block", reaches "comment" through syntax_style.
    static constexpr StyleLiteral styles[] = {
        {"attribute", "#74ade8", 400, N},
        {"boolean", "#bf956a", 400, N},
        {"character", "#a1c181", 400, N},
        {"comment", "#5d636f", 400, N},
        {"comment.doc", "#878e98", 400, N},
        {"constant", "#dfc184", 400, N},
        {"constructor", "#73ade9", 400, N},
        {"embedded", "#c8ccd4", 400, N},
        {"emphasis", "#74ade8", 400, I},
        {"emphasis.strong", "#bf956a", 700, N},
        {"enum", "#d07277", 400, N},
        {"field", "#d07277", 400, N},
        {"float", "#bf956a", 400, N},
        {"function", "#73ade9", 400, N},
        {"hint", "#788ca6", 400, I},
        {"keyword", "#b477cf", 400, N},
        {"label", "#74ade8", 400, N},
        {"link_text", "#73ade9", 400, I},
        {"link_uri", "#6eb4bf", 400, N},
        {"module", "#6eb4bf", 400, N},
        {"number", "#bf956a", 400, N},
        {"operator", "#c8ccd4", 400, N},
        {"parameter", "#c8ccd4", 400, N},
        {"predictive", "#5a6a87", 400, I},
        {"preproc", "#c8ccd4", 400, N},
        {"primary", "#c8ccd4", 400, N},
        {"property", "#d07277", 400, N},
        {"punctuation", "#acb2be", 400, N},
        {"punctuation.bracket", "#b2b9c6", 400, N},
        {"punctuation.delimiter", "#b2b9c6", 400, N},
        {"punctuation.list_marker", "#d07277", 400, N},
        {"punctuation.special", "#b1574b", 400, N},
        {"string", "#a1c181", 400, N},
        {"string.escape", "#878e98", 400, N},
        {"string.regex", "#bf956a", 400, N},
        {"string.special", "#bf956a", 400, N},
        {"string.special.symbol", "#bf956a", 400, N},
        {"tag", "#74ade8", 400, N},
        {"text.literal", "#a1c181", 400, N},
        {"title", "#d07277", 700, N},
        {"type", "#6eb4bf", 400, N},
        {"variable", "#c8ccd4", 400, N},
        {"variable.special", "#bf956a", 400, N},
        {"variant", "#73ade9", 400, N},
    };
    // The hover thumb is the same colour as the resting one, raised from 0.30 to 0.55 opacity.
    return build("One Dark", Appearance::Dark, colors, {0.61f, 0.09f, 0.62f, 0.30f},
                 {0.61f, 0.09f, 0.62f, 0.55f}, styles);
}

// The counterpart of one_dark, and the base for theme files whose appearance is "light". It lists
// the same colour keys; a key missing from either table would keep the Theme's default value
// there.
Theme one_light() {
    static constexpr Literal colors[] = {
        {"background", "#fafafa", -1},
        {"surface", "#ebebec", -1},
        {"elevated", "#fafafa", -1},
        {"title_bar", "#dcdcdd", -1},
        {"status_bar", "#dcdcdd", -1},
        {"border", "#c9c9ca", -1},
        {"border_variant", "#dfdfe0", -1},
        {"border_focused", "#c6cef6", -1},
        {"text", "#383a41", -1},
        {"text_muted", "#7f8188", -1},
        {"text_placeholder", "#a1a1a3", -1},
        {"text_accent", "#5c78e2", -1},
        {"accent", "#5c78e2", -1},
        {"element_hover", "#dcdcdd", -1},
        {"element_active", "#c9c9ca", -1},
        {"element_selected", "#c9c9ca", -1},
        {"ghost_element_hover", "#dcdcdd", -1},
        {"tab_bar", "#ebebec", -1},
        {"tab_active", "#fafafa", -1},
        {"tab_inactive", "#ebebec", -1},
        {"editor_background", "#fafafa", -1},
        {"editor_gutter", "#fafafa", -1},
        {"editor_line_number", "#b3b3b5", -1},
        {"editor_active_line_number", "#383a41", -1},
        {"editor_active_line", "#efeff0", -1},
        {"editor_selection", "#5c78e2", 0.20f},
        {"editor_cursor", "#5c78e2", -1},
        {"editor_match", "#c18401", 0.25f},
        {"editor_active_match", "#c18401", 0.45f},
        {"editor_indent_guide", "#dfdfe0", -1},
        {"editor_whitespace", "#dfdfe0", -1},
        {"editor_bracket_match", "#5c78e2", 0.20f},
        {"created", "#669f59", -1},
        {"modified", "#c18401", -1},
        {"deleted", "#d36050", -1},
        {"conflict", "#c18401", -1},
        {"ignored", "#a1a1a3", -1},
        {"error", "#d36050", -1},
        {"warning", "#c18401", -1},
        {"info", "#5c78e2", -1},
        {"success", "#669f59", -1},
        {"hint", "#7274a7", -1},
        {"diff_added", "#669f59", 0.16f},
        {"diff_removed", "#d36050", 0.16f},
        {"diff_added_strong", "#669f59", 0.36f},
        {"diff_removed_strong", "#d36050", 0.36f},
        {"diff_modified", "#c18401", 0.18f},
    };
    static constexpr StyleLiteral styles[] = {
        {"attribute", "#5c78e2", 400, N},
        {"boolean", "#ad6e26", 400, N},
        {"character", "#649f57", 400, N},
        {"comment", "#a2a3a7", 400, N},
        {"comment.doc", "#7c7e86", 400, N},
        {"constant", "#669f59", 400, N},
        {"constructor", "#5b79e3", 400, N},
        {"embedded", "#383a41", 400, N},
        {"emphasis", "#5c78e2", 400, I},
        {"emphasis.strong", "#ad6e26", 700, N},
        {"enum", "#d3604f", 400, N},
        {"field", "#d3604f", 400, N},
        {"float", "#ad6e26", 400, N},
        {"function", "#5b79e3", 400, N},
        {"hint", "#7274a7", 400, I},
        {"keyword", "#a449ab", 400, N},
        {"label", "#5c78e2", 400, N},
        {"link_text", "#5b79e3", 400, I},
        {"link_uri", "#3982b7", 400, N},
        {"module", "#3982b7", 400, N},
        {"number", "#ad6e26", 400, N},
        {"operator", "#383a41", 400, N},
        {"parameter", "#383a41", 400, N},
        {"predictive", "#9b9ec6", 400, I},
        {"preproc", "#383a41", 400, N},
        {"primary", "#383a41", 400, N},
        {"property", "#d3604f", 400, N},
        {"punctuation", "#383a41", 400, N},
        {"punctuation.bracket", "#4d4f52", 400, N},
        {"punctuation.delimiter", "#4d4f52", 400, N},
        {"punctuation.list_marker", "#d3604f", 400, N},
        {"punctuation.special", "#b92b46", 400, N},
        {"string", "#649f57", 400, N},
        {"string.escape", "#7c7e86", 400, N},
        {"string.regex", "#ad6e26", 400, N},
        {"string.special", "#ad6e26", 400, N},
        {"string.special.symbol", "#ad6e26", 400, N},
        {"tag", "#5c78e2", 400, N},
        {"text.literal", "#649f57", 400, N},
        {"title", "#d3604f", 700, N},
        {"type", "#3982b7", 400, N},
        {"variable", "#383a41", 400, N},
        {"variable.special", "#ad6e26", 400, N},
        {"variant", "#5b79e3", 400, N},
    };
    return build("One Light", Appearance::Light, colors, {0.0f, 0.0f, 0.30f, 0.25f},
                 {0.0f, 0.0f, 0.30f, 0.45f}, styles);
}

// ---- Theme ----

const std::vector<std::string_view>& Theme::color_keys() {
    // Built once, on first use, in the order of color_fields. The views point at string literals,
    // so they stay valid for the whole run.
    static const std::vector<std::string_view> keys = [] {
        std::vector<std::string_view> out;
        for (const auto& entry : color_fields())
            out.push_back(entry.key);
        return out;
    }();
    return keys;
}

// Takes the underscore spelling from color_keys; "tab-bar" gives no value here even though a theme
// file may use it.
std::optional<Hsla> Theme::color(std::string_view key) const {
    if (auto field = field_for(key))
        return this->*field;
    return std::nullopt;
}

// Accepts three spellings of each identifier, case-sensitively. The display names "One Dark" and
// "One Light" are not among them.
std::optional<Theme> Theme::builtin(std::string_view name) {
    if (name == "one-dark" || name == "one_dark" || name == "onedark")
        return one_dark();
    if (name == "one-light" || name == "one_light" || name == "onelight")
        return one_light();
    return std::nullopt;
}

// Lays a theme file over a complete built-in palette, so a file may set as little as one colour.
// The first unreadable or unknown entry under `colors` fails the whole theme. Colours must be
// applied before syntax styles, because a style without a usable colour takes theme.text.
Result<Theme> Theme::from_toml(std::string_view text) {
    ThemeFile file = TRY(read_theme_file(text));
    // A file without an appearance starts from the dark palette. If it has no name either, it also
    // keeps the palette's name.
    Theme theme = file.appearance == Appearance::Light ? one_light() : one_dark();
    if (file.name)
        theme.name = *file.name;
    if (file.appearance)
        theme.appearance = *file.appearance;

    for (const auto& [key, value] : file.colors) {
        // The value is checked before the key, so an entry with both wrong is reported as a bad
        // colour.
        auto color = parse_hex(value);
        if (!color)
            return fail(fmt::format("bad color for `{}`: {}",
                                    text::utf8::one_line(key, QUOTED_LIMIT),
                                    text::utf8::one_line(value, QUOTED_LIMIT)));
        // Lets files write `tab-bar` for `tab_bar`. When both spellings occur they set the same
        // field, and the one visited later wins.
        std::string field_key = key;
        std::replace(field_key.begin(), field_key.end(), '-', '_');
        auto field = field_for(field_key);
        if (!field)
            return fail(fmt::format("unknown theme color key `{}`",
                                    text::utf8::one_line(field_key, QUOTED_LIMIT)));
        theme.*field = *color;
    }

    for (const auto& [capture, value] : file.syntax) {
        SyntaxStyle style;
        // The plain text form sets the colour and leaves weight and slant at SyntaxStyle's
        // defaults. An unreadable colour is an error here, unlike in the table form.
        if (value.text) {
            auto color = parse_hex(*value.text);
            if (!color)
                return fail(
                    fmt::format("bad color {}", text::utf8::one_line(*value.text, QUOTED_LIMIT)));
            style.color = *color;
        } else {
            // A table form with a missing or unreadable colour draws in the text colour.
            std::optional<Hsla> color = value.color ? parse_hex(*value.color) : std::nullopt;
            // theme.text already includes the file's own `text` colour at this point.
            style.color = color.value_or(theme.text);
            style.weight = weight_for(value.weight);
            style.style = value.italic.value_or(false) ? FontStyle::Italic : FontStyle::Normal;
        }
        // Replaces the palette's style as a whole instead of merging into it: `comment = { italic
        // = true }` gives italic at weight 400 in the text colour, not in the palette's comment
        // colour.
        theme.syntax.insert_or_assign(capture, style);
    }
    return theme;
}

// Looks for the name in a fixed order: built-in palettes, the themes folder, the embedded files,
// then the name as a path. Once a regular file is found in the folder or by path, its outcome is
// final; a broken file returns its error and the search does not move on.
Result<Theme> Theme::load(std::string_view name,
                          const std::optional<std::filesystem::path>& themes_dir,
                          const EmbeddedFiles& embedded) {
    if (auto theme = builtin(name))
        return std::move(*theme);

    const std::string file_name = fmt::format("{}.toml", name);
    auto from_file = [](const std::filesystem::path& path) -> Result<Theme> {
        std::string text = TRY(read_file(path));
        // Checked before parsing so that wrongly encoded files get a message of their own rather
        // than a TOML syntax error.
        if (!text::utf8::is_valid(text))
            return fail("stream did not contain valid UTF-8");
        return from_toml(text);
    };

    if (themes_dir) {
        const auto path = *themes_dir / file_name;
        if (regular_file(path))
            return from_file(path);
    }
    // A missing or wrongly encoded embedded file lets the search continue, but one that is valid
    // UTF-8 and fails to parse ends it with that error.
    if (auto text = embedded.read("themes/" + file_name); text && text::utf8::is_valid(*text))
        return from_toml(*text);
    if (!name.empty()) {
        // Here the name is used as given, with no ".toml" added, so a path such as
        // "themes/dusk.toml" relative to the working directory works.
        const std::filesystem::path path(name);
        if (regular_file(path))
            return from_file(path);
    }
    return fail(fmt::format("unknown theme `{}`", name));
}

namespace {

ThemeEntry entry_for(std::string id, const ThemeFile& file) {
    // The name has to be taken before `id` is moved into the result, since a file without a name
    // shows its id instead. A missing appearance is listed as dark, matching the palette from_toml
    // would choose.
    std::string name = file.name.value_or(id);
    return {std::move(id), std::move(name), file.appearance.value_or(Appearance::Dark)};
}

// Sorts without regard to case, computing each lower-case key once instead of in every comparison.
// The stable sort leaves entries with equal keys in the order they came in.
void sort_by_display_name(std::vector<ThemeEntry>& entries) {
    std::vector<std::pair<std::string, ThemeEntry>> keyed;
    keyed.reserve(entries.size());
    // Moving `entry` in the same call is fine: the lower-case text is computed before the new pair
    // is constructed, and only that construction empties the entry.
    for (auto& entry : entries)
        keyed.emplace_back(text::lower_case(entry.name), std::move(entry));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    entries.clear();
    for (auto& [key, entry] : keyed)
        entries.push_back(std::move(entry));
}

} // namespace

// Lists the built-in themes, then bundled ones, then the user's, with the last two groups sorted
// separately by display name. Files that cannot be read, are not UTF-8 or have the wrong structure
// are skipped silently, so one broken file does not hide the others.
std::vector<ThemeEntry> Theme::available(const std::optional<std::filesystem::path>& themes_dir,
                                         const EmbeddedFiles& embedded) {
    std::vector<ThemeEntry> entries = {{"one-dark", "One Dark", Appearance::Dark},
                                       {"one-light", "One Light", Appearance::Light}};

    constexpr std::string_view prefix = "themes/";
    constexpr std::string_view suffix = ".toml";
    std::vector<ThemeEntry> bundled;
    for (const auto& path : embedded.names()) {
        if (path.size() < prefix.size() + suffix.size() || !path.starts_with(prefix) ||
            !path.ends_with(suffix))
            continue;
        auto text = embedded.read(path);
        if (!text || !text::utf8::is_valid(*text))
            continue;
        auto file = read_theme_file(*text);
        if (!file)
            continue;
        // Cuts the identifier out of the path: "themes/dusk.toml" has 16 characters, and 16 - 7 -
        // 5 leaves the 4 of "dusk". The checks above keep this subtraction from going below zero.
        std::string id = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
        bundled.push_back(entry_for(std::move(id), *file));
    }
    sort_by_display_name(bundled);
    entries.insert(entries.end(), bundled.begin(), bundled.end());

    if (!themes_dir)
        return entries;
    std::vector<ThemeEntry> user;
    std::error_code ec;
    std::filesystem::directory_iterator it(*themes_dir, ec);
    // A themes folder that is missing or cannot be opened is not an error; the list then holds
    // just the built-in and bundled themes.
    if (ec)
        return entries;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // A failure while advancing ends the scan but keeps the user themes gathered so far.
        if (ec)
            break;
        const auto& path = it->path();
        // The match is case-sensitive, and a file named just ".toml" is skipped too, because a
        // leading dot starts a file name and not an extension.
        if (path.extension() != ".toml")
            continue;
        auto text = read_file(path);
        if (!text || !text::utf8::is_valid(*text))
            continue;
        auto file = read_theme_file(*text);
        if (!file)
            continue;
        // File names may hold bytes that are not UTF-8, so the stem is sanitized before it becomes
        // an id and possibly the display name.
        user.push_back(entry_for(text::utf8::sanitize(path.stem().native()), *file));
    }
    if (user.empty())
        return entries;
    sort_by_display_name(user);
    // A user theme takes the place of a listed one with the same id, so no id from the earlier
    // groups is shown twice. For bundled themes this agrees with load, which looks in the folder
    // before the embedded files.
    std::erase_if(entries, [&](const ThemeEntry& entry) {
        return std::any_of(user.begin(), user.end(),
                           [&](const ThemeEntry& mine) { return mine.id == entry.id; });
    });
    entries.insert(entries.end(), user.begin(), user.end());
    return entries;
}

// Finds the most specific style by dropping the last dotted part until something matches:
// "string.special.url" tries itself, then "string.special", then "string". Every round shortens
// the name, so the loop ends, with no value once a name without a dot is not found.
std::optional<SyntaxStyle> Theme::syntax_style(std::string_view capture) const {
    while (true) {
        if (auto it = syntax.find(capture); it != syntax.end())
            return it->second;
        const auto dot = capture.rfind('.');
        if (dot == std::string_view::npos)
            return std::nullopt;
        capture = capture.substr(0, dot);
    }
}

// Gives the caller a usable theme in either case; the second member is set just when the dark
// palette stands in, and holds the reason. The theme is shared as const, so holders cannot change
// it under one another.
ThemeResolution load_or_fallback(std::string_view name,
                                 const std::optional<std::filesystem::path>& themes_dir,
                                 const EmbeddedFiles& embedded) {
    auto loaded = Theme::load(name, themes_dir, embedded);
    if (loaded)
        return {std::make_shared<const Theme>(std::move(*loaded)), std::nullopt};
    return {std::make_shared<const Theme>(one_dark()), std::move(loaded.error())};
}

// ---- DirectoryFiles ----

DirectoryFiles::DirectoryFiles(std::filesystem::path root, std::string prefix)
    : root_(std::move(root)), prefix_(std::move(prefix)) {}

// Lists the regular files directly in the folder, each with the prefix in front so that the result
// can be passed back to read. Directory order is unspecified, hence the sort. A folder that cannot
// be opened gives an empty list.
std::vector<std::string> DirectoryFiles::names() const {
    std::vector<std::string> names;
    std::error_code ec;
    // Advancing the iterator overwrites `ec`, so a failed type check skips one entry, while a
    // failed advance ends the loop with the names found so far.
    for (std::filesystem::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec))
            names.push_back(prefix_ + it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The reverse of names: strips the prefix and reads that file from the folder. A wrong prefix, a
// missing file and a failed open all give no value, without a reason.
std::optional<std::string> DirectoryFiles::read(std::string_view path) const {
    if (!path.starts_with(prefix_))
        return std::nullopt;
    const std::string_view rest = path.substr(prefix_.size());
    // Flat folder: a name that climbs out of it or into a subfolder is not an asset.
    if (rest.empty() || rest.find('/') != std::string_view::npos || rest == "." || rest == "..")
        return std::nullopt;
    const auto file = root_ / std::string(rest);
    if (!regular_file(file))
        return std::nullopt;
    auto text = read_file(file);
    if (!text)
        return std::nullopt;
    return std::move(*text);
}

} // namespace kiv::theme
