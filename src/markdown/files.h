// Local files that Markdown may show (linked code, image embeds): only regular files inside the
// search roots, never reached through "..", and never by absolute path from a host's text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::markdown::render {

// Who wrote the Markdown: the user's own files, or a forge host (comments, request descriptions)
// whose text must not pick arbitrary local paths.
enum class TextOrigin : std::uint8_t { Local, Host };

// Largest linked file that is read.
inline constexpr std::uint64_t LINKED_FILE_LIMIT = 8ull << 20;

// The regular file `candidate` names when it lies inside `root` (both resolved through links).
std::optional<std::filesystem::path> file_inside(const std::filesystem::path& root,
                                                 const std::filesystem::path& candidate);
// Whether a written reference may be looked up at all: not empty, no ".." component, and not
// absolute when the text comes from a host.
bool acceptable_reference(std::string_view reference, TextOrigin origin);
// The first of `candidates` (relative names) that is a regular file inside a root, trying each
// root in order and each candidate in order within it.
std::optional<std::filesystem::path>
find_in_roots(const std::vector<std::string>& roots,
              const std::vector<std::filesystem::path>& candidates);
// The text of a file of at most LINKED_FILE_LIMIT bytes; none when it cannot be read.
std::optional<std::string> read_limited(const std::filesystem::path& path);

} // namespace kiv::markdown::render
