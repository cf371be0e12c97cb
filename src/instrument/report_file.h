// Writing the reports of the measurement modes: a report appears whole under its final name or
// not at all, and never replaces a file that is already there.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <string_view>

namespace kiv::instrument {

// Writes `bytes` to a fresh temporary file beside `path` (mode 0666 before the umask), flushes
// it and moves it to `path` only if nothing exists there. On any failure the temporary is
// removed and `path` is untouched; an existing `path` is an error ("... File exists").
Status write_new_file(const std::filesystem::path& path, std::string_view bytes);

// The trace file of a report: its extension replaced by "trace.json" (run.json gives
// run.trace.json, a name without extension gets ".trace.json").
std::filesystem::path trace_path(const std::filesystem::path& report);

} // namespace kiv::instrument
