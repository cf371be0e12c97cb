// Whether a work tree's tracked files use a filter attribute (then its isolated status could
// differ from the user's git), with the stamps of the files the answer depends on and a cache of
// answers per repository.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace kiv::git {

namespace fs = std::filesystem;

// What stat reports of a path, to notice that it changed.
struct MetadataStamp {
    std::uint64_t length = 0;
    std::int64_t device = 0;
    std::uint64_t inode = 0;
    std::optional<std::int64_t> modified_ns;
    friend bool operator==(const MetadataStamp&, const MetadataStamp&) = default;
};

// A ".gitattributes" (or other watched) file and its stamp when the answer was computed.
struct WatchedFile {
    fs::path path;
    std::optional<MetadataStamp> stamp;
};

// The stamp of `path` following symbolic links; none when it cannot be examined.
std::optional<MetadataStamp> metadata_stamp(const fs::path& path);
// Each of `paths` with its stamp now.
std::vector<WatchedFile> stamped(const std::set<fs::path>& paths);
// Whether every watched file still has the stamp it was watched with.
bool stamps_hold(const std::vector<WatchedFile>& watched);
// Whether a tracked file has a filter attribute, with the stamped ".gitattributes" candidates.
Result<std::pair<bool, std::vector<WatchedFile>>> scan_filtered_files(const fs::path& work_tree);
// `scan_filtered_files`'s answer, cached per repository while nothing it depends on changed.
Result<bool> has_filtered_files(const fs::path& work_tree);
// Drops cached answers of repositories at, below or above `path`.
void invalidate_status_cache(const fs::path& path);
// How many repositories the filter cache holds (for tests and diagnostics).
std::size_t filter_cache_size();

} // namespace kiv::git
