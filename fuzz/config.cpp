// config.toml: the reader with its key checks, and the one rewrite the program makes (recording
// a picked theme), which must leave a file that reads back with the theme it recorded.
#include "config/config.h"
#include "check.h"

#include <toml++/toml.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv;
    std::string_view text = fuzz::text_of(data, size);
    auto [config, problem, refused] = Config::parse(text, "/home/user/.config/kiv/config.toml");
    (void)config.indent_with_tabs();
    (void)problem;
    (void)refused;

    constexpr std::string_view name = "Fuzz \"Theme\" #1";
    auto rewritten = Config::with_theme(text, name, Appearance::Dark);
    if (!rewritten)
        return 0;
    toml::table root;
    try {
        root = toml::parse(*rewritten);
    } catch (const toml::parse_error&) {
        fuzz::check(false, "the theme rewrite left a file that is not TOML");
    }
    bool both = root.get("light-theme") && root.get("dark-theme");
    auto recorded = root[both ? "dark-theme" : "theme"].value<std::string_view>();
    fuzz::check(recorded && *recorded == name, "the theme rewrite did not record the theme");
    return 0;
}
