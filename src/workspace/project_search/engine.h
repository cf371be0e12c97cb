// The project search engine: one blocking call that searches a project's file list for a query
// on worker threads and returns a complete, ordered and capped result set.
#pragma once

#include "base/range.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::workspace::project_search {

// The largest file that is searched; one byte more and it is skipped.
inline constexpr std::uint64_t MAX_FILE_BYTES = 4'194'304;
// A NUL among this many first bytes marks a file as binary.
inline constexpr std::size_t NUL_PROBE_BYTES = 8192;
inline constexpr std::size_t MAX_MATCHES_PER_FILE = 250;
inline constexpr std::size_t MAX_MATCHES = 5000;
inline constexpr std::size_t MAX_WORKERS = 16;
// The longest a pattern is matched against one file; a scan that takes longer ends there with
// what it found, and the file counts as searched only in part.
inline constexpr std::chrono::milliseconds FILE_SCAN_LIMIT{2000};
// Display lines longer than this (after the leading white space is cut) are clipped, keeping
// this much context before and after the match.
inline constexpr std::size_t CLIP_THRESHOLD = 160;
inline constexpr std::size_t CLIP_BEFORE = 40;
inline constexpr std::size_t CLIP_AFTER = 80;
inline constexpr std::string_view ELLIPSIS = "\u2026";

// One occurrence of the query.
struct Match {
    std::filesystem::path path; // the root joined with relative_path
    std::string relative_path;  // the file-list entry as given: the sort and grouping key
    std::string line_text;      // the clipped display text of the line holding the match start
    std::uint64_t line = 0;     // zero-based line of the match start
    ByteRange text_range;       // the match inside line_text
    ByteRange range;            // the match in the searched text (U+FFFD for bad UTF-8, LF ends)
    friend bool operator==(const Match&, const Match&) = default;
};

// The outcome of one search; immutable once built and shared between the search and the view.
struct Results {
    std::vector<Match> matches;               // at most MAX_MATCHES, by path, line and start
    std::optional<std::string> error_message; // the query did not compile
    std::uint64_t file_count = 0;             // distinct files among the kept matches
    bool truncated = false;                   // more than MAX_MATCHES were found
    std::uint64_t partly_searched = 0;        // files whose scan hit a work limit
};

// A shared empty result set: what the view shows before any search.
std::shared_ptr<const Results> empty_results();

// A line's display text and the match inside it.
struct ClippedLine {
    std::string text;
    std::size_t start = 0, end = 0;
    friend bool operator==(const ClippedLine&, const ClippedLine&) = default;
};

// The display text of `line` (without its line feed) for a match from `start` to `end` (byte
// offsets from the line start; `end` may lie past the line for a match across a line feed):
// leading white space cut up to the match, long lines clipped around the match with "…".
ClippedLine clip_line(std::string_view line, std::size_t start, std::size_t end);

// How many worker threads a search uses: the online processors, at most MAX_WORKERS, 4 when the
// number is unknown.
std::size_t worker_count();

// Searches the files of `files` (relative to `root`) for `query`, used exactly as given. Blocks
// until done; call it off the UI thread. Files that cannot be read, are larger than
// MAX_FILE_BYTES, or hold a NUL among their first NUL_PROBE_BYTES are skipped. A pattern that hits
// the matcher's work limits in a file, or is still matching it after FILE_SCAN_LIMIT, ends that
// file's scan there. When `cancelled` becomes true the workers stop, inside a file too, and the
// (then incomplete) result is for discarding.
Results search(const std::filesystem::path& root, std::span<const std::string> files,
               std::string_view query, bool match_case, bool whole_word, bool regex,
               const std::atomic<bool>* cancelled = nullptr);

} // namespace kiv::workspace::project_search
