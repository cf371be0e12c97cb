// The unified diff model: parsing git's diff text, word emphasis, one-hunk patches and the
// editor's gutter records.
#pragma once

#include "base/range.h"
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::git::diff {

// What a diff line is.
enum class LineKind : std::uint8_t { Context = 0, Added = 1, Removed = 2 };

// A byte range [start, end) into a line's text.
using ByteRange = kiv::ByteRange;

// One line of a hunk.
struct DiffLine {
    std::optional<std::uint64_t> old_line;
    std::optional<std::uint64_t> new_line;
    std::string text;
    std::vector<ByteRange> emphasis;
    bool crlf = false;
    bool no_newline = false;
    LineKind kind = LineKind::Context;
    friend bool operator==(const DiffLine&, const DiffLine&) = default;
};

// One "@@" block.
struct Hunk {
    std::string header;
    std::vector<DiffLine> lines;
    std::uint64_t old_start = 0;
    std::uint64_t old_count = 1;
    std::uint64_t new_start = 0;
    std::uint64_t new_count = 1;
    friend bool operator==(const Hunk&, const Hunk&) = default;
};

// One file of a diff.
struct FileDiff {
    std::vector<Hunk> hunks;
    std::optional<std::string> old_path;
    std::optional<std::string> new_path;
    std::optional<std::string> old_mode;
    std::optional<std::string> new_mode;
    bool binary = false;
    bool added = false;
    bool deleted = false;
    bool rename = false;
    // A copy of the old path: the old file stays, the new one starts as its copy.
    bool copy = false;

    // A short note on a mode change for the file header row, when there is one.
    std::optional<std::string> mode_note() const;
    friend bool operator==(const FileDiff&, const FileDiff&) = default;
};

// The editor's gutter change record: rows [first_row, end_row) and a kind.
struct DiffHunk {
    enum Kind : std::uint8_t { Added = 0, Modified = 1, Deleted = 2 };
    std::uint32_t first_row = 0;
    std::uint32_t end_row = 0;
    Kind kind = Added;
    friend bool operator==(const DiffHunk&, const DiffHunk&) = default;
};

// Parses the text of git's diff command into files; never fails.
std::vector<FileDiff> parse_unified(std::string_view text);
// Decodes a C-quoted path at the start of `text`; returns the path and the rest after the quote.
std::pair<std::string, std::string_view> take_quoted(std::string_view text);
// The four numbers of a "@@" line: old start, old count, new start, new count.
struct HunkNumbers {
    std::uint64_t old_start = 0, old_count = 1, new_start = 0, new_count = 1;
    friend bool operator==(const HunkNumbers&, const HunkNumbers&) = default;
};
HunkNumbers parse_hunk_header(std::string_view line);
// Word, whitespace-run and single-character tokens covering `line`.
std::vector<std::string_view> tokenize(std::string_view line);
// Whether every hunk's line counts agree with its "@@" numbers.
bool counts_match(const std::vector<FileDiff>& files);
// The editor's gutter records, one per "@@" line of `text`.
std::vector<DiffHunk> gutter_hunks(std::string_view text);
// A patch for `hunk` of `file` alone, for git apply: the file's own mode, names quoted as git
// quotes them.
std::string hunk_patch(const FileDiff& file, const Hunk& hunk);
// One patch of every hunk of `file` under one header, as `hunk_patch` writes it.
std::string hunks_patch(const FileDiff& file);

// Runs git's diff of `first` against `second` (or the working tree) in `repo` with `context`
// lines; the text, or the git error. `on_files`, when given, hears the text while git writes it,
// in pieces that each end where a "diff --git " line starts (the last one at the end): together
// they are the text answered, but they count only once git succeeded.
Result<std::string> run(const std::filesystem::path& repo, std::string_view first,
                        const std::optional<std::string>& second, unsigned context,
                        const std::function<void(std::string_view)>& on_files = {});

} // namespace kiv::git::diff
