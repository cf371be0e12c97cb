// What the trace view tests set up and inspect that no program code needs.
#pragma once

#include "workspace/trace_view/trace_view.h"

#include <cstdint>
#include <optional>

namespace kiv::workspace::trace_view {

class TraceViewDriver {
public:
    // Resolutions that ran to the end of the debounce.
    static std::uint64_t resolutions(const TraceView& v) { return v.resolutions_; }
    // Selects a row without opening it; none drops the selection.
    static void select(TraceView& v, std::optional<std::size_t> row) { v.selected_ = row; }
};

} // namespace kiv::workspace::trace_view
