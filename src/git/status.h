// The isolated status of a work tree: git's porcelain status read through a private git
// directory, and its entries.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::git {

namespace fs = std::filesystem;

// One porcelain status entry: the change code and the path as git printed it.
struct StatusEntry {
    char code = ' ';
    std::string path;
    friend bool operator==(const StatusEntry&, const StatusEntry&) = default;
};

// The raw "-z" porcelain status of `work_tree` read through a private git directory; none when
// tracked files use a filter attribute (the isolated answer could differ from the user's git).
Result<std::optional<std::string>> run_status(const fs::path& work_tree);
// The entries of porcelain "-z" output, in git's order.
Result<std::vector<StatusEntry>> parse_status(std::string_view bytes);
// How many entries the status of `work_tree` has; none when status failed or is withheld.
std::optional<std::size_t> changed_count(const fs::path& work_tree);

} // namespace kiv::git
