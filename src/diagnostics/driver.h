// The diagnostics driver: runs one workload in the real window, measures each input to its
// paint and its settled paint, verifies the editor against an independent model, writes the
// report and the trace file, and ends the process.
#pragma once

#include "base/result.h"
#include "instrument/diagnostics_probe.h"
#include "instrument/workload.h"
#include "syntax/highlighter.h"
#include "text/buffer.h"

#include <gui/app.h>
#include <gui/window.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::workspace {
class Workspace;
}

namespace kiv::diagnostics::driver {

// The final state of one measured editor, checked away from the window.
struct Snapshot {
    text::Buffer buffer;
    syntax::highlighter::TreePtr tree;
    std::vector<
        std::pair<syntax::highlighter::Range, std::vector<syntax::highlighter::HighlightSpan>>>
        highlights;
    std::string text;
    syntax::LanguageId language = syntax::LanguageId::PlainText;
};

// The text, a fresh parse's tree and fresh highlights must equal the snapshot's.
Status verify(Snapshot snapshot);

// The offset of the first "pub fn " at or after `from`, else of the last one before it.
Result<std::size_t> function_target(std::string_view text, std::size_t from);

// The process's peak resident set size in bytes.
Result<std::uint64_t> peak_rss();

// The workload written back into the report: the six keys, paths as given.
nlohmann::ordered_json workload_json(const instrument::diagnostics::Workload& workload);

// Starts the run as a foreground task, last in start-up.
void run(instrument::diagnostics::Config config, instrument::diagnostics::Instant process_start,
         gui::WindowRef<workspace::Workspace> window,
         gui::OneshotReceiver<instrument::diagnostics::Instant> workspace_painted, gui::App& app);

} // namespace kiv::diagnostics::driver
