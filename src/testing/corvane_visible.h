// The visible Corvane tests: every Corvane case shown in a real editor of a real window, checked
// once the editor has painted it parsed, then a summary, a JSON result file, a toast and, on
// request, the quit.
#pragma once

#include "app/launch.h"
#include "base/result.h"

#include <gui/app.h>
#include <gui/task.h>
#include <gui/window.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kiv::workspace {
class Workspace;
}
namespace kiv::editor {
class Editor;
}

namespace kiv::corvane_visible {

// How long a case may wait for its paint.
inline constexpr gui::Duration PAINT_TIMEOUT{10'000};
// Every how many generated cases one is shown.
inline constexpr std::size_t GENERATED_STRIDE = 32;

// What a passing run did.
struct Summary {
    std::size_t highlights = 0;
    std::size_t token_checks = 0;
    std::size_t newlines = 0;
    std::chrono::milliseconds elapsed{0};
};

// The result record of a passing run, as written to the result file.
std::string passed_record(const Summary& summary);
// The result record of a failed run; the error in its alternate form.
std::string failed_record(const Error& error);

// Where the record is written before it is renamed onto the result path.
std::filesystem::path temporary_path(const std::filesystem::path& result);
// Removes an earlier run's result and leftover temporary, so that no stale record survives.
Status remove_previous(const std::filesystem::path& result);
// Writes `record` to a freshly created temporary beside `result`, then renames it into place.
Status write_result(const std::filesystem::path& result, std::string_view record);

// Waits for the armed paint, at most PAINT_TIMEOUT of app time.
gui::Task<Status> wait_for_paint(gui::OneshotReceiver<std::monostate> receiver);

// The editor's syntax tree must exist and be free of errors.
Status verify_tree(const editor::Editor& editor, std::string_view name);

// The start step: opens the test editor in the window, installs the paint probe and starts the
// driver on the main thread. Without a window the run fails at once and says so.
void start(launch::VisibleTests options,
           const std::optional<gui::WindowRef<workspace::Workspace>>& window, gui::App& app);

// The process's exit status once the run loop has ended: 0 when the mode did not run, or when
// it passed and its result was written; 1 otherwise (failed, unwritten or unfinished).
int exit_status();

} // namespace kiv::corvane_visible
