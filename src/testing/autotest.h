// The scripted autotest: steps from KIV_AUTOTEST, separated by ";", that drive one window of
// the real program (activate, wait, resize, type, keys, dump, layout, quit).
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
    enum class Kind { Activate, Wait, Resize, Type, Keys, Dump, Layout, Quit, Unknown };
    Kind kind = Kind::Unknown;
    // Wait: milliseconds.
    std::uint64_t wait_ms = 0;
    // Resize: the content size; none when the size was not usable (the step does nothing).
    std::optional<gui::Size> size;
    // Type: the text; Dump and Layout: the path; Unknown: the step as written.
    std::string text;
    // Keys: the keystroke tokens.
    std::vector<std::string> keys;
};

// How long a "wait:" without a usable number waits.
inline constexpr std::uint64_t DEFAULT_WAIT_MS = 500;
// The pause after each typed character and after each pressed keystroke.
inline constexpr std::uint64_t TYPE_PAUSE_MS = 15;
inline constexpr std::uint64_t KEYS_PAUSE_MS = 30;

// The steps of a script, in order; blank parts are skipped.
std::vector<Step> parse_script(std::string_view script);

// The keystrokes that type `text`, one per character ("space" for a blank).
std::vector<gui::Keystroke> keystrokes_for_text(std::string_view text);

// Starts the driver as a detached foreground task acting on the window with that id.
void run_autotest(std::string script, std::uint64_t window_id, gui::App& app);

} // namespace kiv::autotest
