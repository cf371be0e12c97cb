// The release benchmark run: types a fixed workload into the fixture's editor, scrolls, checks
// the buffer against the workload, writes the report and quits.
#pragma once

#include "base/result.h"
#include "instrument/benchmark.h"
#include "instrument/benchmark_probe.h"

#include <gui/app.h>
#include <gui/window.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::workspace {
class Workspace;
}

namespace kiv::benchmark {

inline constexpr std::uint64_t POST_PAINT_DELAY_MS = 50;
inline constexpr std::uint64_t WARMUP_KEYSTROKES = 10;
inline constexpr int SCROLL_PAGES = 6;
inline constexpr std::string_view WORKLOAD_TEXT = "the quick brown fox 0123456789 ";

// What a finished run reports, in the order of its JSON keys.
struct Report {
    std::uint32_t schema_version = 1;
    std::string version = "0.12";
    bool release_build = false;
    std::uint64_t idle_ms = 0;
    std::uint64_t post_paint_delay_ms = POST_PAINT_DELAY_MS;
    std::uint64_t warmup_keystrokes = WARMUP_KEYSTROKES;
    std::uint64_t file_bytes = 0;
    std::uint64_t file_lines = 0;
    std::string requested_font_family;
    std::string font_family;
    float font_size = 0;
    float window_width = 0, window_height = 0, scale_factor = 0;
    double main_to_editor_paint_ms = 0;
    double file_open_to_editor_paint_ms = 0;
    double first_input_to_paint_ms = 0;
    double after_idle_input_to_paint_ms = 0;
    std::vector<double> steady_input_to_paint_ms;
    std::vector<double> scroll_input_to_paint_ms;
    bool verified = true;
};

// The report as JSON; a non-finite number is null.
nlohmann::ordered_json to_json(const Report& report);

// Lines of a text split at line feeds: a last line without one counts, nothing after a final one.
std::uint64_t line_count(std::string_view text);

// What the run types after "B" and "E": `keystrokes` characters of the workload text, repeated.
std::string steady_text(std::uint64_t keystrokes);

// Starts the run on the main thread: `startup` receives the start-up sample armed at launch.
void run(gui::WindowRef<workspace::Workspace> window, instrument::benchmark::Settings settings,
         gui::OneshotReceiver<instrument::benchmark::Observation> startup, gui::App& app);

} // namespace kiv::benchmark
