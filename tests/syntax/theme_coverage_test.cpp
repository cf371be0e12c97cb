// Every capture the bundled highlight queries draw has a colour in every theme, so no kind of
// token falls back to plain text.
#include "config/theme.h"
#include "syntax/grammar.h"
#include "syntax/language.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kiv::syntax {
namespace {

std::set<std::string> drawn_keys() {
    std::set<std::string> keys;
    for (int i = 0; i < LANGUAGE_ID_COUNT; ++i) {
        auto grammar = compile(static_cast<LanguageId>(i));
        if (!grammar)
            continue;
        for (const auto& key : grammar->theme_keys)
            if (key)
                keys.emplace(*key);
    }
    return keys;
}

TEST(ThemeCoverage, every_drawn_capture_is_styled_by_every_theme) {
    const std::set<std::string> keys = drawn_keys();
    ASSERT_FALSE(keys.empty());
    std::vector<theme::Theme> themes = {theme::one_dark(), theme::one_light()};
    const theme::DirectoryFiles files(KIV_SOURCE_DIR "/assets/themes", "themes/");
    for (const auto& name : files.names()) {
        auto parsed = theme::Theme::from_toml(*files.read(name));
        ASSERT_TRUE(parsed) << name;
        themes.push_back(std::move(*parsed));
    }
    for (const auto& t : themes)
        for (const auto& key : keys)
            EXPECT_TRUE(t.syntax_style(key)) << t.name << ": " << key;
}

} // namespace
} // namespace kiv::syntax
