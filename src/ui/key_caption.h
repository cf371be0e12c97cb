// Key captions: keystroke texts ("cmd-shift-p") drawn as modifier glyphs and key names ("⌃⇧P").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kiv::ui {

// Which keys a binding's modifiers stand for. On Linux `cmd` and `secondary` are the Ctrl
// key, so they are drawn as Ctrl; on macOS they are the Command key.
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

// The glyph of one modifier: "⌘" for cmd, "⌥" alt, "⌃" ctrl, "⇧" shift, "❖" super;
// others unchanged.
std::string_view modifier_label(std::string_view modifier);

// The caption of one key: "P" for p, "↩" for enter, "F5" for f5, "PgUp" for pageup...
std::string key_label(std::string_view key);

// The keystrokes of a sequence: the pieces between runs of white space.
std::vector<std::string_view> split_keystrokes(std::string_view keystrokes);

// The caption of one keystroke: its modifier glyphs then its key, with no separator.
std::string stroke_caption(std::string_view keystroke, KeyPlatform platform = native_key_platform);

// The caption of a keystroke sequence, strokes joined by one space ("⌃K ⌃T").
std::string pretty_keys(std::string_view keystrokes, KeyPlatform platform = native_key_platform);

} // namespace kiv::ui
