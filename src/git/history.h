// A file's history: the git listing and its entries.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::git {

namespace fs = std::filesystem;

// One commit of a file's history.
struct HistoryEntry {
    std::string hash;
    std::string short_hash;
    std::string date;
    std::string author;
    std::string subject;
    std::string path;
};

// The git arguments of a file's history listing, for `parse_history`.
std::vector<std::string> history_args(const std::string& path);
// The entries of a history listing; `requested` is the path asked for.
std::vector<HistoryEntry> parse_history(std::string_view output, const std::string& requested);

} // namespace kiv::git
