// What the file history tests set up and inspect that no program code needs.
#pragma once

#include "workspace/history/history_view.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kiv::workspace::history {

class HistoryViewDriver {
public:
    // Shows started.
    static std::uint64_t shows_started(const HistoryView& v) { return v.shows_started_; }
    // Where the timeline was last laid out, none before its first frame.
    static std::optional<gui::Rect> timeline_bounds(const HistoryView& v) {
        return *v.timeline_bounds_;
    }
    // The loaded commits, to be changed in place.
    static std::vector<git::HistoryEntry>& entries(HistoryView& v) { return v.entries_; }
    // Selects a commit without showing it.
    static void select(HistoryView& v, std::size_t index) { v.selected_ = index; }
};

} // namespace kiv::workspace::history
