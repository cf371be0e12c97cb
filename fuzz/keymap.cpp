// Key bindings: the [keys] table of config.toml checked by the UI framework's own action registry,
// keystroke and context parsers, the keymap listing, and the captions of what is bound.
#include "config/keymap.h"
#include "check.h"
#include "config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv;
    auto [config, problem, refused] = Config::parse(fuzz::text_of(data, size), "config.toml");
    (void)problem;
    (void)refused;
    static const keymap::BindingChecks checks = keymap::gui_checks();
    (void)keymap::bindings(config.keys, checks);
    (void)keymap::listing(config.keys);
    for (const auto& [key, action] : config.keys) {
        keymap::ParsedUserKey parsed = keymap::parse_user_key(key);
        (void)keymap::spellings(parsed.keystrokes);
        (void)keymap::context_for_action(action);
    }
    // Each look-up checks the whole table again: one is enough to reach its code.
    if (!config.keys.empty()) {
        const std::string& action = config.keys.begin()->second;
        (void)keymap::binding_for(config.keys, action, checks);
        (void)keymap::binding_caption(config, action);
    }
    return 0;
}
