// A scratch project folder for the project search tests: files written below a temporary
// folder and listed in the order they were added.
#pragma once

#include "support/temp_env.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kiv::workspace::project_search::testing {

struct ScratchProject {
    kiv::testing::TempDir dir;
    std::vector<std::string> files;

    void add(const std::string& relative, const std::string& text) {
        std::filesystem::create_directories((dir.path() / relative).parent_path());
        kiv::testing::write_text(dir.path() / relative, text);
        files.push_back(relative);
    }
    // The list sorted as the project index hands it over.
    std::shared_ptr<const std::vector<std::string>> sorted() const {
        auto list = files;
        std::sort(list.begin(), list.end());
        return std::make_shared<const std::vector<std::string>>(std::move(list));
    }
};

} // namespace kiv::workspace::project_search::testing
