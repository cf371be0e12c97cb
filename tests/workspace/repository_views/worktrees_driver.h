// What the worktree view tests set up and inspect that no program code needs.
#pragma once

#include "workspace/worktrees/worktrees_view.h"

#include <cstddef>
#include <cstdint>

namespace kiv::workspace::worktrees {

class WorktreeViewDriver {
public:
    // The refresh generation, raised to stand for a newer refresh that started.
    static std::uint64_t& generation(WorktreeView& v) { return v.generation_; }
    static std::uint64_t generation(const WorktreeView& v) { return v.generation_; }
    static void set_loading(WorktreeView& v, bool loading) { v.loading_ = loading; }
    // Selects a row without opening it.
    static void select(WorktreeView& v, std::size_t row) { v.selected_ = row; }
    // Gathers started and not finished; raised to stand for one that is still running.
    static std::size_t gathers_running(const WorktreeView& v) { return v.gathers_running_; }
    static std::size_t& gathers_running(WorktreeView& v) { return v.gathers_running_; }
};

} // namespace kiv::workspace::worktrees
