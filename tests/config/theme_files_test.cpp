// The embedded theme files, read from the source tree as the asset table serves them.
#include "config/theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <toml++/toml.h>

namespace kiv::theme {
namespace {

// One row per file: the id is the file name without ".toml", and the other two fields must equal
// what the file itself declares.
struct Expected {
    const char* id;
    const char* name;
    Appearance appearance;
};

constexpr Appearance D = Appearance::Dark;
constexpr Appearance L = Appearance::Light;

// A new theme file needs a row here, and the total in the listing test below has to grow with it.
// The order is free, because the tests that compare lists sort them or look entries up.
const Expected kThemes[] = {
    {"catppuccin-latte", "Catppuccin Latte", L},
    {"catppuccin-mocha", "Catppuccin Mocha", D},
    {"darcula", "Darcula", D},
    {"dracula", "Dracula", D},
    {"ethereal", "Ethereal", D},
    {"everforest-dark", "Everforest Dark", D},
    {"github-dark", "GitHub Dark", D},
    {"github-light", "GitHub Light", L},
    {"gruvbox-dark", "Gruvbox Dark", D},
    {"gruvbox-light", "Gruvbox Light", L},
    {"kanagawa", "Kanagawa", D},
    {"macos-classic", "macOS Classic", L},
    {"nightfox", "Nightfox", D},
    {"nord", "Nord", D},
    {"osaka-jade", "Osaka Jade", D},
    {"pitch-black", "Pitch Black", D},
    {"rose-pine-dawn", "Rosé Pine Dawn", L},
    {"rose-pine", "Rosé Pine", D},
    {"solarized-dark", "Solarized Dark", D},
    {"solarized-light", "Solarized Light", L},
    {"tokyo-night-day", "Tokyo Night Day", L},
    {"tokyo-night", "Tokyo Night", D},
    {"vscode-dark-modern", "VS Code Dark Modern", D},
};

// The folder object is built on the first call and shared by the tests. The prefix is put before
// each file name, so nord.toml is read as "themes/nord.toml".
const DirectoryFiles& files() {
    static const DirectoryFiles files(KIV_SOURCE_DIR "/assets/themes", "themes/");
    return files;
}

// WCAG relative luminance of an opaque HSL colour.
double luminance(const Hsla& color) {
    // Gives one RGB channel from the hue shifted by a third of a turn, first wrapped back into 0
    // to 1. For pure green, p is 0 and q is 1: the green channel has t = 1/3, below 0.5, and gets
    // 1, while red and blue get 0.
    auto hue = [&](double p, double q, double t) {
        if (t < 0)
            t += 1;
        if (t > 1)
            t -= 1;
        if (t < 1.0 / 6)
            return p + (q - p) * 6 * t;
        if (t < 0.5)
            return q;
        if (t < 2.0 / 3)
            return p + (q - p) * (2.0 / 3 - t) * 6;
        return p;
    };
    const double l = color.l, s = color.s, h = color.h;
    double rgb[3] = {l, l, l};
    // Without saturation the three channels equal the lightness and the hue has no meaning, so the
    // conversion is skipped.
    if (s != 0) {
        // q is the largest channel value and p the smallest; the formula for q changes at half
        // lightness so that it stays at or below 1.
        const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
        const double p = 2 * l - q;
        rgb[0] = hue(p, q, h + 1.0 / 3);
        rgb[1] = hue(p, q, h);
        rgb[2] = hue(p, q, h - 1.0 / 3);
    }
    // Luminance is a weighted sum of linear light, so the sRGB curve is undone first, with its
    // straight segment for very dark values.
    for (double& c : rgb)
        c = c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
}

// The order of the arguments does not matter. The 0.05 keeps black from dividing by zero: black on
// white is 1.05 / 0.05 = 21.
double contrast(const Hsla& a, const Hsla& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Checks the measuring code itself, since the readability test below is only as good as these
// helpers.
TEST(ThemeFiles, contrast_measure_matches_known_pairs) {
    EXPECT_NEAR(contrast(*parse_hex("#000"), *parse_hex("#fff")), 21.0, 1e-3);
    EXPECT_NEAR(contrast(*parse_hex("#777"), *parse_hex("#fff")), 4.48, 0.01);
}

// Equality catches a file without a row as well as a row without a file. It also requires names()
// to be sorted by full path, where "rose-pine-dawn.toml" comes before "rose-pine.toml" because '-'
// precedes '.'.
TEST(ThemeFiles, the_set_is_complete) {
    std::vector<std::string> want;
    for (const auto& theme : kThemes)
        want.push_back(std::string("themes/") + theme.id + ".toml");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(files().names(), want);
}

TEST(ThemeFiles, every_file_sets_every_key_and_reads_cleanly) {
    const Theme base = one_dark();
    // The built-in dark palette defines which captures a file has to style.
    std::set<std::string> captures;
    for (const auto& [capture, style] : base.syntax)
        captures.insert(capture);
    // These captures carry a weight or a slant and so need a table; the others must be plain
    // colour strings.
    const std::set<std::string> table_form = {"title", "emphasis.strong", "emphasis", "link_text",
                                              "hint",  "predictive"};

    for (const auto& expected : kThemes) {
        SCOPED_TRACE(expected.id);
        const auto text = files().read(std::string("themes/") + expected.id + ".toml");
        ASSERT_TRUE(text);
        // The raw document is examined before the theme reader is used, because from_toml fills a
        // missing key from the base palette and would hide the gap.
        const toml::table doc = toml::parse(*text);

        std::set<std::string> keys;
        for (const auto& [key, value] : *doc["colors"].as_table()) {
            std::string name(key.str());
            // Files may spell keys with dashes, while color_keys() uses underscores.
            std::replace(name.begin(), name.end(), '-', '_');
            keys.insert(name);
        }
        EXPECT_EQ(keys,
                  std::set<std::string>(Theme::color_keys().begin(), Theme::color_keys().end()));

        std::set<std::string> styled;
        for (const auto& [key, value] : *doc["syntax"].as_table()) {
            styled.insert(std::string(key.str()));
            EXPECT_EQ(value.is_table(), table_form.contains(std::string(key.str()))) << key.str();
        }
        EXPECT_EQ(styled, captures);

        auto theme = Theme::from_toml(*text);
        ASSERT_TRUE(theme) << theme.error().alternate();
        EXPECT_EQ(theme->name, expected.name);
        EXPECT_EQ(theme->appearance, expected.appearance);
        EXPECT_EQ(theme->syntax.size(), 44u);
        EXPECT_EQ(theme->syntax.at("title").weight, 700);
        EXPECT_EQ(theme->syntax.at("emphasis.strong").weight, 700);
        for (const char* italic : {"emphasis", "link_text", "hint", "predictive"})
            EXPECT_EQ(theme->syntax.at(italic).style, FontStyle::Italic) << italic;
        // Comparing the whole style also rules out an accidental weight or slant on ordinary
        // captures.
        for (const char* plain : {"keyword", "string", "comment"})
            EXPECT_EQ(theme->syntax.at(plain), (SyntaxStyle{theme->syntax.at(plain).color, 400}));
    }
}

TEST(ThemeFiles, text_is_readable_on_both_backgrounds) {
    for (const auto& expected : kThemes) {
        SCOPED_TRACE(expected.id);
        auto theme = Theme::load(expected.id, std::nullopt, files());
        ASSERT_TRUE(theme) << theme.error().alternate();
        // luminance() ignores alpha, so the contrast figures hold only for opaque colours.
        for (const Hsla* color : {&theme->text, &theme->background, &theme->editor_background})
            EXPECT_EQ(color->a, 1.0f);
        // 4.5 is the WCAG AA minimum for text of normal size.
        EXPECT_GE(contrast(theme->text, theme->background), 4.5);
        EXPECT_GE(contrast(theme->text, theme->editor_background), 4.5);
        // Dark themes are dark and light themes light, so the appearance tells the truth.
        const bool dark = luminance(theme->editor_background) < 0.18;
        EXPECT_EQ(dark, expected.appearance == Appearance::Dark);
    }
}

TEST(ThemeFiles, available_lists_builtins_then_embedded_by_name) {
    const auto entries = Theme::available(std::nullopt, files());
    // The 23 files plus the two built-in themes.
    ASSERT_EQ(entries.size(), 25u);
    EXPECT_EQ(entries[0].id, "one-dark");
    EXPECT_EQ(entries[1].id, "one-light");
    EXPECT_EQ(entries[2], (ThemeEntry{"catppuccin-latte", "Catppuccin Latte", L}));
    EXPECT_EQ(entries.back(), (ThemeEntry{"vscode-dark-modern", "VS Code Dark Modern", D}));
    // Lower-cased names decide, so "macOS Classic" sorts among the m's.
    const auto macos = std::find_if(entries.begin(), entries.end(),
                                    [](const auto& entry) { return entry.id == "macos-classic"; });
    // The neighbours are reached from this iterator, so it has to be valid. With case kept, a
    // lower-case "m" would sort after the capitals, behind "VS Code Dark Modern".
    ASSERT_NE(macos, entries.end());
    EXPECT_EQ((macos - 1)->id, "kanagawa");
    EXPECT_EQ((macos + 1)->id, "nightfox");
    // "Rosé Pine" sorts before "Rosé Pine Dawn".
    const auto rose = std::find_if(entries.begin(), entries.end(),
                                   [](const auto& entry) { return entry.id == "rose-pine"; });
    EXPECT_EQ((rose + 1)->id, "rose-pine-dawn");
}

} // namespace
} // namespace kiv::theme
