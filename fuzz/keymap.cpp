// Key bindings: the [keys] table of config.toml checked by the UI framework's own action registry,
// keystroke and context parsers, and the captions of what is bound.
//
// Only the input's entries are checked at each execution. The calls that walk the whole table
// (bindings, listing, the generic look-up) check the few hundred default rows again every time,
// which never change and cost nine tenths of an execution; the look-up the program makes checks
// the default rows once per process and then every user entry, through the same checks.
#include "config/keymap.h"
#include "check.h"
#include "config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv;
    auto [config, problem, refused] = Config::parse(fuzz::text_of(data, size), "config.toml");
    (void)problem;
    (void)refused;
    for (const auto& [key, action] : config.keys) {
        keymap::ParsedUserKey parsed = keymap::parse_user_key(key);
        (void)keymap::spellings(parsed.keystrokes);
        (void)keymap::context_for_action(action);
    }
    if (!config.keys.empty()) {
        // Checks every user entry against the registry and both parsers, and which of them
        // take keys over from the defaults.
        const std::string& action = config.keys.begin()->second;
        (void)keymap::binding_for(config.keys, action);
        (void)keymap::binding_caption(config, action);
    }
    return 0;
}
