// What the project search tests set up and inspect that no program code needs.
#pragma once

#include "workspace/project_search/view.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kiv::workspace::project_search {

class ProjectSearchDriver {
public:
    // How many searches ran to the end of their debounce.
    static std::uint64_t searches_started(const ProjectSearch& v) { return v.searches_started_; }
    // The cancel flag of the running search, none while none runs.
    static std::shared_ptr<const std::atomic<bool>> running(const ProjectSearch& v) {
        return v.running_.current();
    }
    // Shows `results` as if a search had found them (the rows are left as they are).
    static void show(ProjectSearch& v, std::shared_ptr<const Results> results) {
        v.results_ = std::move(results);
    }
    // Selects a row without opening it.
    static void select(ProjectSearch& v, std::optional<std::size_t> row) { v.selected_ = row; }
    // Folds the file `path` and lists the rows again.
    static void fold(ProjectSearch& v, std::string path, gui::Context<ProjectSearch>& cx) {
        v.collapsed_.insert(std::move(path));
        v.rebuild_rows();
        cx.notify();
    }
};

} // namespace kiv::workspace::project_search
