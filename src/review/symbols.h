// Symbols of changed code: the definitions that enclose each hunk's first change, computed in the
// background from the full texts of the changed files, and moving between them in the rows.
#pragma once

#include "git/diff.h"
#include "review/load.h"
#include "review/result.h"
#include "review/rows.h"
#include "review/source.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kiv::review::diff_view {

// What the symbol job delivers: the symbol path of each hunk and the texts it read per file.
struct SymbolResult {
    std::map<HunkIndex, std::string> symbols;
    std::map<std::size_t, result::TextPair> texts;
};

enum class Direction : std::uint8_t { Forward, Backward };

// The symbols and texts of `files` of `source` in `root`; `head` is a request's head commit id
// and `revision` the text the load compared against. Blocking; runs git and the parsers.
SymbolResult compute_symbols(const fs::path& root, const DiffSource& source,
                             std::span<const git::diff::FileDiff> files,
                             const std::optional<std::string>& head, std::string_view revision);

// The symbol of the hunk that holds row `row`: none on a file header, before any hunk or for a
// hunk without one.
std::optional<std::string> symbol_at(std::span<const Row> rows, const Loaded* loaded,
                                     std::size_t row);
// The next (or previous) hunk header after `active` whose symbol differs from the active one's;
// a rendered Markdown file counts with the symbols of its hunks.
std::optional<std::size_t> symbol_row(std::span<const Row> rows, const Loaded* loaded,
                                      std::size_t active, Direction direction);

} // namespace kiv::review::diff_view
