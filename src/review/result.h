// Both texts of one file of a diff (the old one from git, the new one rebuilt from its hunks),
// gutter markers for either text, and carrying line indices between texts and sides.
#pragma once

#include "git/diff.h"
#include "review/source.h"
#include "text/diff.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::review::diff_view::result {

// A file's text before and after the change; absent where the file does not exist.
using TextPair = std::pair<std::optional<std::string>, std::optional<std::string>>;

enum class MarkerKind : std::uint8_t { Added = 0, Modified = 1, Removed = 2 };

// Lines [start, end) of a text, or a point where start == end.
struct Marker {
    std::size_t start = 0;
    std::size_t end = 0;
    MarkerKind kind = MarkerKind::Added;
    friend bool operator==(const Marker&, const Marker&) = default;
};

// Both texts of `file`: the old one read at `revision` in `dir`, the new one its hunks applied
// to it; none when any of that fails. Blocking; runs git.
std::optional<TextPair> file_texts(const std::filesystem::path& dir, const DiffSource& source,
                                   const git::diff::FileDiff& file, std::string_view revision);
// `file_texts` of each of `files`, their old texts read by one git process.
std::vector<std::optional<TextPair>> files_texts(const std::filesystem::path& dir,
                                                 const DiffSource& source,
                                                 std::span<const git::diff::FileDiff> files,
                                                 std::string_view revision);
// The new text made of `old_text` and the hunks of `file`; none when they do not apply.
std::optional<std::string> apply_hunks(std::string_view old_text, const git::diff::FileDiff& file);
// The changed runs of `file` as markers of the result text, or of the old one (`before`).
std::vector<Marker> markers(const git::diff::FileDiff& file, bool before);
// Line `line` of an old text carried to the new text of `diff`, which has `new_count` lines.
std::size_t relocate_line(const text::Diff& diff, std::size_t new_count, std::size_t line);
// Lines of a text; a final line end starts no further line.
std::size_t line_count(std::string_view text);
// Line index `line` on one side of `file` carried to the other side through its hunks.
std::size_t map_line(const git::diff::FileDiff& file, std::size_t line, bool old_to_new);

} // namespace kiv::review::diff_view::result
