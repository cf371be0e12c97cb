// Key captions: keystroke texts ("cmd-shift-p") drawn the way the desktop writes keys: modifier
// glyphs on macOS ("⌘⇧P"), key names joined by "+" on Linux ("Ctrl+Shift+P").
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::ui {

// Which keys a binding's modifiers stand for, and how captions are written. On Linux `cmd` and
// `secondary` are the Ctrl key; on macOS they are the Command key.
enum class KeyPlatform { Mac, Linux };

#if defined(__APPLE__)
inline constexpr KeyPlatform native_key_platform = KeyPlatform::Mac;
#else
inline constexpr KeyPlatform native_key_platform = KeyPlatform::Linux;
#endif

// One keystroke split into its modifiers (aliases merged, each once) and its key.
struct SplitStroke {
    std::vector<std::string_view> modifiers;
    std::string key;
    friend bool operator==(const SplitStroke&, const SplitStroke&) = default;
};

// Splits "secondary-shift-p" into ({"cmd", "shift"}, "p"); "cmd--" has the key "-".
// With KeyPlatform::Linux the modifiers are the keys really pressed: "cmd" and "secondary"
// become "ctrl", "super" and "win" stay "super".
SplitStroke split_stroke(std::string_view keystroke, KeyPlatform platform = KeyPlatform::Mac);

// The caption of one modifier. Mac: "⌘" for cmd, "⌥" alt, "⌃" ctrl, "⇧" shift, "❖" super.
// Linux: "Ctrl", "Alt", "Shift", "Super", "Fn". Others unchanged.
std::string_view modifier_label(std::string_view modifier, KeyPlatform platform = KeyPlatform::Mac);

// The caption of one key. Mac: "P" for p, "↩" for enter, "F5" for f5, "PgUp" for pageup...
// Linux: "P", "Enter", "Esc", "Up", "F5", "PgUp"... Unknown names unchanged.
std::string key_label(std::string_view key, KeyPlatform platform = KeyPlatform::Mac);

// The keystrokes of a sequence: the pieces between runs of white space.
std::vector<std::string_view> split_keystrokes(std::string_view keystrokes);

// The caption of one keystroke. Mac: its modifier glyphs then its key, with no separator
// ("⌘⇧P"). Linux: modifiers in the desktop's order (Ctrl, Alt, Shift, Super), then the key,
// joined by "+" ("Ctrl+Shift+P").
std::string stroke_caption(std::string_view keystroke, KeyPlatform platform = native_key_platform);

// The caption of a keystroke sequence, strokes joined by one space ("Ctrl+K Ctrl+T").
std::string pretty_keys(std::string_view keystrokes, KeyPlatform platform = native_key_platform);

// The captions of keys that do the same kind of thing, for hints: side by side on macOS
// ("↑↓"), joined by "/" on Linux ("Up/Down").
std::string pretty_alternatives(std::initializer_list<std::string_view> keystrokes,
                                KeyPlatform platform = native_key_platform);

} // namespace kiv::ui
