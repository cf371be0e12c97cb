// The settings global: theme resolution, reloads, zoom, derived fonts and sizes.
#include "settings/settings.h"

#include "support/temp_env.h"
#include "sys/log.h"

#include <gui/test_app.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <cmath>
#include <fstream>

using kiv::Config;
using kiv::settings::Settings;

namespace {

// An isolated configuration directory and a record of what the settings module logs.
struct Scope {
    // Members are destroyed in reverse order, so env goes before the directory that its
    // KIV_CONFIG_DIR value points to.
    kiv::testing::TempDir dir;
    kiv::testing::ScopedEnv env;
    // The sink keeps only the last 16 messages, so a test that counts warnings has to stay below
    // that number.
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> log =
        std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);

    // Declare a Scope before the first Settings in a test: theme files are looked up under
    // KIV_CONFIG_DIR, which is set here. The level drops anything below a warning, so the entries
    // in the sink can be counted directly.
    Scope() {
        env.set("KIV_CONFIG_DIR", dir.path().string());
        auto logger = kiv::sys::logger("kiv::settings");
        logger->sinks().push_back(log);
        logger->set_level(spdlog::level::warn);
    }
    // The named logger outlives the test, so the sink has to be taken out again. Comparing shared
    // pointers removes just this scope's sink and leaves the others attached.
    ~Scope() {
        auto& sinks = kiv::sys::logger("kiv::settings")->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), log), sinks.end());
    }
    // The ofstream is a temporary, closed at the end of its statement, so the text is on disk
    // before a Settings reads it. An existing themes folder is no error, so a test may write
    // several themes.
    void write_theme(const std::string& id, const std::string& text) {
        std::filesystem::create_directories(dir.path() / "themes");
        std::ofstream(dir.path() / "themes" / (id + ".toml")) << text;
    }
    // Each entry is a formatted line that can carry more than the message itself, so tests search
    // within it instead of comparing the whole. Reading does not empty the sink.
    std::vector<std::string> warnings() { return log->last_formatted(); }
};

// Fields other than the three theme names keep their defaults. A nullopt leaves that appearance
// without a theme of its own.
Config with_themes(std::string theme, std::optional<std::string> light,
                   std::optional<std::string> dark) {
    Config config;
    config.theme = std::move(theme);
    config.light_theme = std::move(light);
    config.dark_theme = std::move(dark);
    return config;
}

} // namespace

// With only one of the two appearance themes set, the plain theme name wins, even when the set one
// matches the appearance asked for.
TEST(Settings, theme_follows_the_appearance_only_when_both_themes_are_set) {
    Scope scope;
    struct Case {
        Config config;
        bool dark;
        std::string name;
    };
    const Case cases[] = {
        {with_themes("nord", "one-light", std::nullopt), true, "Nord"},
        {with_themes("nord", "one-light", std::nullopt), false, "Nord"},
        {with_themes("nord", std::nullopt, "dracula"), false, "Nord"},
        {with_themes("nord", "one-light", "dracula"), true, "Dracula"},
        {with_themes("nord", "one-light", "dracula"), false, "One Light"},
        {Config{}, false, "One Dark"},
    };
    // A new Settings is built for each row, so no row depends on a reload. With both themes set,
    // dark=true gives Dracula and dark=false gives One Light, and "nord" is not used.
    for (const auto& c : cases) {
        Settings settings(c.config, std::nullopt, c.dark);
        EXPECT_EQ(settings.theme->name, c.name) << c.config.theme << " dark=" << c.dark;
        EXPECT_FALSE(settings.theme_error);
    }
    // The log gathers over the whole loop, so this one check covers each row.
    EXPECT_TRUE(scope.warnings().empty());
}

// The embedded file for this id is named "Nord", so "My Nord" can only have come from the
// temporary directory. A name alone makes a valid theme, since the colours come from the base
// palette.
TEST(Settings, a_user_theme_file_wins_over_the_embedded_one) {
    Scope scope;
    scope.write_theme("nord", "name = \"My Nord\"\n");
    Settings settings(with_themes("nord", std::nullopt, std::nullopt), std::nullopt, true);
    EXPECT_EQ(settings.theme->name, "My Nord");
}

// A failed theme and a failed configuration are held apart, in theme_error and load_error.
// error_text() joins them with "; ", the load error first, and is empty when both are.
TEST(Settings, a_missing_theme_falls_back_to_one_dark_and_is_reported) {
    Scope scope;
    Settings settings(with_themes("no-such-theme", std::nullopt, std::nullopt), std::nullopt, true);
    EXPECT_EQ(settings.theme->name, "One Dark");
    EXPECT_FALSE(settings.load_error);
    ASSERT_TRUE(settings.theme_error);
    EXPECT_TRUE(settings.theme_error->ends_with("; falling back to one-dark"));
    EXPECT_NE(settings.theme_error->find("no-such-theme"), std::string::npos);
    // The reload reports it instead of "Config reloaded".
    EXPECT_EQ(settings.error_text(), settings.theme_error);
    // The flag in the toast is true for an error and false for a normal reload.
    EXPECT_EQ(settings.reload_toast(),
              (kiv::settings::ReloadToast{"Config error: " + *settings.theme_error, true}));

    const auto warnings = scope.warnings();
    // Resolving the theme in the constructor logs exactly once. The size is asserted because the
    // next line indexes the vector.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(*settings.theme_error), std::string::npos);

    // Both problems are reported together; a clean reload clears them.
    settings.set_config(with_themes("no-such-theme", std::nullopt, std::nullopt),
                        "config.toml: bad value", true);
    EXPECT_EQ(settings.load_error, "config.toml: bad value");
    EXPECT_EQ(settings.error_text(), "config.toml: bad value; " + *settings.theme_error);
    // The default configuration resolves without trouble and no load error is passed in, so both
    // earlier errors have to disappear rather than linger.
    settings.set_config(Config{}, std::nullopt, true);
    EXPECT_FALSE(settings.error_text());
    EXPECT_EQ(settings.reload_toast(), (kiv::settings::ReloadToast{"Config reloaded", false}));
}

// The file exists but its key has no value, which is not valid TOML. The outcome is the same
// fallback as for a missing file; the parser's wording is left unchecked.
TEST(Settings, a_theme_file_that_does_not_parse_is_reported_too) {
    Scope scope;
    scope.write_theme("broken", "name = \n");
    Settings settings(with_themes("broken", std::nullopt, std::nullopt), std::nullopt, true);
    EXPECT_EQ(settings.theme->name, "One Dark");
    ASSERT_TRUE(settings.error_text());
}

// The revision starts at 1 and rises by one per call: two zooms give 3, the reload 4,
// replace_theme 5 and reset_zoom 6. Here the second zoom takes 14 to 14 × 1.21 = 16.94, which
// rounds to 17.
TEST(Settings, reload_keeps_the_zoom_and_every_change_bumps_the_revision) {
    Scope scope;
    Config config;
    config.font_size = 14;
    Settings settings(config, std::nullopt, true);
    EXPECT_EQ(settings.revision, 1u);
    EXPECT_EQ(settings.zoom_steps, 0);
    // This pointer is taken before the reload, so it shows whether a reload swaps the pointer or
    // disturbs the theme others still hold.
    auto before = settings.theme;

    settings.zoom_by(1);
    settings.zoom_by(1);
    settings.set_config(config, std::nullopt, false);
    EXPECT_EQ(settings.zoom_steps, 2);
    EXPECT_EQ(settings.revision, 4u);
    EXPECT_EQ(settings.editor_text_size(), std::round(14 * 1.1f * 1.1f));
    // A holder of the previous theme keeps a valid one.
    EXPECT_EQ(before->name, "One Dark");

    settings.replace_theme(std::make_shared<const kiv::theme::Theme>(kiv::theme::one_light()));
    EXPECT_EQ(settings.revision, 5u);
    EXPECT_EQ(settings.theme->name, "One Light");
    // replace_theme changes only the theme in force; the configuration still names its own.
    EXPECT_EQ(settings.config, config);

    settings.reset_zoom();
    EXPECT_EQ(settings.zoom_steps, 0);
    EXPECT_EQ(settings.revision, 6u);
}

// Writing zoom_steps directly does not touch the revision, so each zoom_by accounts for one
// increment, from 1 to 2 and from 2 to 3. A call that is held at a bound counts too.
TEST(Settings, zoom_stays_within_its_bounds_and_still_bumps_the_revision) {
    Scope scope;
    Settings settings(Config{}, std::nullopt, true);
    settings.zoom_steps = Settings::min_zoom;
    settings.zoom_by(-1);
    EXPECT_EQ(settings.zoom_steps, -6);
    EXPECT_EQ(settings.revision, 2u);
    settings.zoom_steps = Settings::max_zoom;
    settings.zoom_by(1);
    EXPECT_EQ(settings.zoom_steps, 12);
    EXPECT_EQ(settings.revision, 3u);
}

// Editor text grows by a factor of 1.1 per step and is then rounded, with 6 as the smallest
// result.
TEST(Settings, text_sizes_follow_the_rounding_rule) {
    using namespace kiv::settings;
    // A NaN must end at the lower bound instead of spreading into layout: 6 for a text size and
    // the text size itself for a line height.
    const float nan = std::nanf("");
    EXPECT_EQ(editor_text_size(14, 1), 15); // 15.4
    EXPECT_EQ(editor_text_size(14, 0), 14);
    EXPECT_EQ(editor_text_size(3, 0), 6);
    EXPECT_EQ(editor_text_size(nan, 0), 6);
    EXPECT_EQ(editor_text_size(14, -1), 13); // 12.73
    // At the largest zoom 14 becomes about 43.94, so 44.
    EXPECT_EQ(editor_text_size(14, 12), std::round(14 * std::pow(1.1f, 12.0f)));
    // The factor would give 7, but a line is not allowed to be lower than its text.
    EXPECT_EQ(editor_line_height(0.5f, 14), 14);
    EXPECT_EQ(editor_line_height(nan, 14), 14);
    EXPECT_EQ(editor_line_height(1.5f, 15), 23); // 22.5, half away from zero
    EXPECT_EQ(ui_text_size(13, 0), 13);
    // Interface text grows more slowly than editor text, about 4% a step: 13 × 1.04 × 1.04 =
    // 14.06.
    EXPECT_EQ(ui_text_size(13, 2), 14); // 14.06
    EXPECT_EQ(ui_text_size(2, 0), 6);
}

// Neither an empty family nor surrounding spaces are altered. The fallbacks are a separate list,
// so they stay present when the family is empty.
TEST(Settings, fonts_take_the_configured_family_as_written) {
    Scope scope;
    Config config;
    config.font_family = "";
    config.ui_font_family = " Inter ";
    Settings settings(config, std::nullopt, true);
    const auto editor = settings.editor_font();
    EXPECT_EQ(editor.family, "");
    EXPECT_EQ(editor.fallbacks, (std::vector<std::string>{"DejaVu Sans Mono", "monospace"}));
    EXPECT_EQ(editor.weight, 400);
    EXPECT_FALSE(editor.italic);
    EXPECT_TRUE(editor.features.empty());
    const auto ui = settings.ui_font();
    EXPECT_EQ(ui.family, " Inter ");
    EXPECT_EQ(ui.fallbacks, (std::vector<std::string>{"Helvetica", "sans-serif"}));
    // "system-ui" is the default of an unset configuration, not a substitute for an empty family.
    EXPECT_EQ(Settings(Config{}, std::nullopt, true).ui_font().family, "system-ui");
}

// The host name is matched whole, ignoring case and surrounding spaces. Tool names and domains
// such as "gh" or "github.com" do not match and leave the kind unset.
TEST(Settings, forge_takes_the_tool_paths_and_a_preferred_host) {
    Scope scope;
    struct Case {
        std::optional<std::string> code_host;
        std::optional<kiv::requests::forge::Kind> kind;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"  GitHub ", kiv::requests::forge::Kind::GitHub},
        {"GITLAB", kiv::requests::forge::Kind::GitLab},
        {"gh", std::nullopt},
        {"glab", std::nullopt},
        {"github.com", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        Config config;
        config.code_host = c.code_host;
        config.gh_path = "/opt/gh";
        config.glab_path = "";
        const auto clis = Settings(config, std::nullopt, true).forge();
        EXPECT_EQ(clis.kind.has_value(), c.kind.has_value()) << c.code_host.value_or("<none>");
        // The mismatch was reported just above without stopping the test, so both sides are
        // checked before they are dereferenced.
        if (c.kind && clis.kind) {
            EXPECT_EQ(kiv::requests::forge::Kind::Value(*clis.kind),
                      kiv::requests::forge::Kind::Value(*c.kind));
        }
        EXPECT_EQ(clis.gh.path, "/opt/gh");
        EXPECT_EQ(clis.glab.path, "");
        // Addresses are compared, so each tool must refer to the shared description and not to a
        // copy of it.
        EXPECT_EQ(clis.gh.description, &kiv::requests::tool::GH);
        EXPECT_EQ(clis.glab.description, &kiv::requests::tool::GLAB);
    }
}

// Both appearance themes are set, so the unknown name "x" is not needed. Changing the appearance
// inside modify_global swaps the theme for new callers, while a pointer taken earlier still reads
// Dracula.
TEST(Settings, the_global_serves_the_theme_in_force) {
    Scope scope;
    gui::TestApp t;
    t.app().set_global(Settings(with_themes("x", "one-light", "dracula"), std::nullopt, true));
    EXPECT_EQ(Settings::get(t.app()).theme->name, "Dracula");
    auto held = Settings::current_theme(t.app());
    t.app().modify_global<Settings>([](Settings& s, gui::App&) {
        s.set_config(with_themes("x", "one-light", "dracula"), std::nullopt, false);
    });
    EXPECT_EQ(Settings::current_theme(t.app())->name, "One Light");
    EXPECT_EQ(held->name, "Dracula");
}
