// A file's git history: its log (following renames) and its text at a commit.
#pragma once

#include "base/result.h"
#include "git/history.h"
#include "git/run.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::workspace::history {

// The git arguments of the history of `path`. NUL separates the fields, the records and the
// names, so no subject or file name can split a record or lose its blanks.
std::vector<std::string> log_args(const std::string& path);

// The entries of `log_args` output, newest first; `requested` stands in for a missing name.
std::vector<git::HistoryEntry> parse_log(std::string_view output, const std::string& requested);

// The history of `path` in the repository at `root`, or git's error.
Result<std::vector<git::HistoryEntry>> load(const std::filesystem::path& root,
                                            const std::filesystem::path& path);

// The file's text at `hash` with line ends made LF; none when git says it does not exist
// there, an error for any other failure.
Result<std::optional<std::string>> text_at(const std::filesystem::path& root,
                                           const std::string& hash, const std::string& path);

} // namespace kiv::workspace::history
