// The tracked paths of a work tree read straight from git's index file, for the cases where that
// answer is certainly the one "ls-files -z" would give.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::git {

// Bytes of an object name in the index of a SHA-1 repository.
inline constexpr std::size_t SHA1_SIZE = 20;

// What "ls-files -z" prints for the index `bytes` (every entry in index order, an unmerged path
// once per stage, each followed by NUL); none when only git can say: a version other than 2, 3
// or 4, a split or sparse index, an extension git requires that is not read here, a checksum
// that does not match, or anything malformed.
std::optional<std::string> index_paths(std::string_view bytes, std::size_t hash_size = SHA1_SIZE);

// `index_paths` of the index file at `path`; a missing file lists nothing, as git does. None
// when the file cannot be read or only git can say.
std::optional<std::string> index_file_paths(const std::filesystem::path& path,
                                            std::size_t hash_size = SHA1_SIZE);

} // namespace kiv::git
