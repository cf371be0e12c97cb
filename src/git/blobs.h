// File contents at revisions, and objects read by name.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::git {

namespace fs = std::filesystem;

// The contents of each object named in `names` ("revision:path" or an object id), read by one
// "cat-file --batch" process; none for a name that is missing, not a blob, or holds a line break
// (the batch reads one name a line: such a name gets a process of its own). Nothing is
// converted: the bytes are the blob's own.
std::vector<std::optional<std::string>> read_blobs(const fs::path& repo,
                                                   std::span<const std::string> names);
// A file's contents at HEAD; none when it is not there.
std::optional<std::string> show_head(const fs::path& repo, const fs::path& path);
// A file's contents at a revision; none when it is not there or the revision is unusable.
std::optional<std::string> show_rev(const fs::path& repo, std::string_view revision,
                                    const fs::path& path);

} // namespace kiv::git
