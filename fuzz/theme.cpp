// Theme files: the colours, the syntax table and its look-ups of a user's theme.
#include "config/theme.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv::theme;
    std::string_view text = kiv::fuzz::text_of(data, size);
    auto theme = Theme::from_toml(text);
    if (!theme)
        return 0;
    for (std::string_view capture : {"keyword", "string.escape", "function.method.builtin", ""})
        (void)theme->syntax_style(capture);
    for (std::string_view key : Theme::color_keys())
        (void)theme->color(key);
    // The colour literal reader on its own, as the theme file holds them.
    (void)parse_hex(text);
    return 0;
}
