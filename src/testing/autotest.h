// The scripted autotest: steps from KIV_AUTOTEST, separated by ";", that drive one window of
// the real program (activate, wait, until, resize, type, keys, paste, click, wheel, dump,
// layout, shot, window, quit).
#pragma once

#include <gui/app.h>
#include <gui/input.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::autotest {

// One step of a script.
struct Step {
    enum class Kind {
        Activate,
        Wait,
        Until,
        Resize,
        Type,
        Keys,
        Paste,
        Click,
        Wheel,
        Dump,
        Layout,
        Shot,
        Window,
        Quit,
        Unknown
    };
    Kind kind = Kind::Unknown;
    // Wait: milliseconds.
    std::uint64_t wait_ms = 0;
    // Resize: the content size; none when the size was not usable (the step does nothing).
    std::optional<gui::Size> size;
    // Type: the text; Paste: the path of a file whose text goes to the clipboard; Click: the
    // text drawn where the left button is pressed and released; Wheel: the text drawn where the
    // pointer rests; Dump, Layout and Shot: the path; Until: the debug dump's key; Unknown: the
    // step as written.
    std::string text;
    // Wheel ("wheel:[shift ]DX,DY TEXT"): the pixel delta, none when it was not two numbers (the
    // step does nothing), and the modifiers held.
    std::optional<gui::Point> delta;
    gui::Modifiers mods;
    // Window: "newest" (the window opened last) or "first" (the one the script started in):
    // the window the steps after it act on.
    // Until: the text the key's value must have ("until:branch=main"); none waits for any
    // value that is not null.
    std::optional<std::string> value;
    // Keys: the keystroke tokens.
    std::vector<std::string> keys;
};

// How long an "until:" waits at most, and how often it looks.
inline constexpr std::uint64_t UNTIL_LIMIT_MS = 30000;
inline constexpr std::uint64_t UNTIL_POLL_MS = 25;
// How long a "wait:" without a usable number waits.
inline constexpr std::uint64_t DEFAULT_WAIT_MS = 500;
// The pause after each typed character and after each pressed keystroke.
inline constexpr std::uint64_t TYPE_PAUSE_MS = 15;
inline constexpr std::uint64_t KEYS_PAUSE_MS = 30;

// The steps of a script, in order; blank parts are skipped.
std::vector<Step> parse_script(std::string_view script);

// Whether a debug dump (JSON text) meets an "until:" step: its key holds a value other than
// null, and the text `value` when one is given (a string's own text, else the JSON text; an
// object or array `value` is met by a value holding at least its fields).
bool until_met(std::string_view dump, const Step& step);

// The keystrokes that type `text`, one per character ("space" for a blank).
std::vector<gui::Keystroke> keystrokes_for_text(std::string_view text);

// Starts the driver as a detached foreground task acting on the window with that id.
void run_autotest(std::string script, std::uint64_t window_id, gui::App& app);

} // namespace kiv::autotest
