// The theme picker: live preview, the starting theme back on dismiss, and the record written to
// config.toml on confirm.
#include "palette_fixture.h"

#include "ui/views/theme_colors.h"
#include "workspace/panes/settings_link.h"
#include "workspace/pickers/theme_picker.h"

#include <gtest/gtest.h>

namespace {

using namespace kiv::workspace;
using kiv::test::PaletteFixture;
using kiv::test::read_file;
using kiv::test::write_file;
namespace wa = kiv::actions::workspace;

// theme() reads the name from the app's settings, so it shows a preview just as it shows a
// confirmed choice; only config_file() tells the two apart.
struct ThemeFixture : PaletteFixture {
    std::filesystem::path config_file() { return scratch.path() / "config" / "config.toml"; }
    std::string theme() { return settings(app()).theme->name; }
    // A failed ASSERT_TRUE returns from this helper only, and the calling test carries on.
    void open_picker() {
        dispatch<wa::ToggleThemePicker>();
        ASSERT_TRUE(picker());
    }
};

TEST(ThemeRows, MarkTheThemeInForceAndGroupByAppearance) {
    // The third entry has its own id but the display name of the first, which shows that rows are
    // matched to the current theme by name.
    std::vector<kiv::theme::ThemeEntry> themes = {
        {"one-dark", "One Dark", kiv::theme::Appearance::Dark},
        {"one-light", "One Light", kiv::theme::Appearance::Light},
        {"mine", "One Dark", kiv::theme::Appearance::Dark},
    };
    auto current = kiv::theme::one_dark();
    auto rows = theme_rows(themes, current);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].label, "One Light");
    EXPECT_EQ(rows[1].detail, "one-light");
    EXPECT_EQ(rows[1].icon, "sun");
    EXPECT_EQ(rows[1].section, "Light");
    // Its name differs from the theme in force, so the row carries no accent.
    EXPECT_FALSE(rows[1].icon_color);
    EXPECT_EQ(rows[0].icon, "moon");
    EXPECT_EQ(rows[0].section, "Dark");
    // Both rows named like the theme in force carry its accent.
    EXPECT_EQ(rows[0].icon_color, kiv::ui::to_color(current.text_accent));
    EXPECT_EQ(rows[2].icon_color, kiv::ui::to_color(current.text_accent));
}

TEST(ThemePicker, PreviewsTheSelectionAndBringsTheStartingThemeBackOnEscape) {
    ThemeFixture f;
    f.open("a.txt", "one\n");
    const std::string start = f.theme();
    f.open_picker();
    EXPECT_EQ(f.shown().query_editor().read(f.app()).document().placeholder(), "Theme");
    std::vector<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        f.keys("down");
        seen.push_back(f.theme());
    }
    // The first row is selected on opening, so the first "down" lands on row 1. The rows are
    // compared before any text is typed, because a query changes the list.
    EXPECT_EQ(seen[0], f.rows()[1]);
    EXPECT_EQ(seen[1], f.rows()[2]);
    EXPECT_EQ(seen[2], f.rows()[3]);
    // Typing previews the first theme that matches, by its display name only.
    f.type("One Light");
    EXPECT_EQ(f.theme(), "One Light");
    f.keys("escape");
    EXPECT_FALSE(f.ws().modal());
    // The theme restored is the one from before the picker opened, not the previous preview, after
    // four previews in a row.
    EXPECT_EQ(f.theme(), start);
    EXPECT_FALSE(std::filesystem::exists(f.config_file())) << "a preview writes nothing";
}

// Each case compares the whole file, so other lines and line endings must survive. A lone theme
// key is rewritten in place. With both light-theme and dark-theme present, a light choice goes to
// light-theme and the theme line stays as it was. With no theme key at all, one is appended at the
// end.
TEST(ThemePicker, ConfirmRecordsTheThemeUnderTheKeyTheFileUses) {
    struct Case {
        const char* before;
        const char* after;
    };
    // One Light is the second row: down once from the first.
    const Case cases[] = {
        {"theme = \"one-dark\"\nfont-size = 15\n", "theme = \"one-light\"\nfont-size = 15\n"},
        {"light-theme = \"x\"\r\ndark-theme = \"one-dark\"\r\ntheme = \"one-dark\"\r\n",
         "light-theme = \"one-light\"\r\ndark-theme = \"one-dark\"\r\ntheme = \"one-dark\"\r\n"},
        {"font-size = 15\n", "font-size = 15\ntheme = \"one-light\"\n"},
    };
    for (const auto& c : cases) {
        ThemeFixture f;
        // The fixture is already running when the file is written, so the config is reloaded
        // before the picker opens.
        write_file(f.config_file(), c.before);
        f.with_ws([](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
            ws.reload_config(cx);
            return 0;
        });
        f.open("a.txt", "one\n");
        f.open_picker();
        f.keys("down");
        f.keys("enter");
        EXPECT_FALSE(f.ws().modal());
        EXPECT_EQ(f.theme(), "One Light") << c.before;
        EXPECT_EQ(read_file(f.config_file()), c.after);
        // The settings in memory must have changed under the same key as the file: light_theme
        // when both appearance keys are set, otherwise theme.
        const auto& config = settings(f.app()).config;
        if (config.light_theme && config.dark_theme)
            EXPECT_EQ(config.light_theme, "one-light");
        else
            EXPECT_EQ(config.theme, "one-light");
        EXPECT_EQ(f.toasts().back(), "Theme: One Light");
        EXPECT_FALSE(f.ws().toasts().back().error);
    }
}

TEST(ThemePicker, AThemeThatCannotBeSavedStaysAppliedWithAnErrorToast) {
    ThemeFixture f;
    f.open("a.txt", "one\n");
    std::filesystem::create_directories(f.config_file()); // not a file: reading it fails
    f.open_picker();
    f.keys("down");
    f.keys("enter");
    // A failed save does not roll the theme back; the toast is what reports that the choice was
    // not recorded.
    EXPECT_EQ(f.theme(), "One Light");
    ASSERT_FALSE(f.ws().toasts().empty());
    EXPECT_TRUE(f.toasts().back().starts_with("Theme applied, but saving it failed: "))
        << f.toasts().back();
    EXPECT_TRUE(f.ws().toasts().back().error);
}

TEST(ThemePicker, AUserThemeGoneWhileOpenChangesNothingAndTheStartIsBack) {
    ThemeFixture f;
    auto user_theme = f.scratch.path() / "config" / "themes" / "mine.toml";
    // The theme file has to exist before the picker opens, or it would not be listed.
    write_file(user_theme, "name = \"Zz Mine\"\nappearance = \"light\"\n[colors]\n"
                           "background = \"#123456\"\n");
    f.open("a.txt", "one\n");
    const std::string start = f.theme();
    f.open_picker();
    ASSERT_EQ(f.rows().back(), "Zz Mine");
    std::filesystem::remove(user_theme);
    f.type("Zz Mine");
    // The row is still offered after its file was deleted, so the open picker works from the list
    // it already had.
    ASSERT_EQ(f.rows().front(), "Zz Mine");
    f.keys("enter");
    EXPECT_FALSE(f.ws().modal());
    // Enter on a theme that can no longer be loaded closes the picker with the starting theme in
    // force, and with neither a toast nor a config file.
    EXPECT_EQ(f.theme(), start);
    EXPECT_TRUE(f.toasts().empty());
    EXPECT_FALSE(std::filesystem::exists(f.config_file()));
}

} // namespace
