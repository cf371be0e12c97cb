/*
 * Decides which local files a Markdown reference may reach, and reads them. acceptable_reference()
 * judges only the written text, while find_in_roots() joins names to roots and has file_inside()
 * check each result on disk. read_limited() checks size and not location, so its path should come
 * from such a look-up.
 */
#include "markdown/files.h"

#include "sys/files.h"

#include <system_error>

namespace kiv::markdown::render {

namespace fs = std::filesystem;

std::optional<fs::path> file_inside(const fs::path& root, const fs::path& candidate) {
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec))
        return std::nullopt;
    fs::path real = fs::canonical(candidate, ec);
    if (ec)
        return std::nullopt;
    fs::path base = fs::canonical(root, ec);
    if (ec)
        return std::nullopt;
    // Compares whole path components, so the root /a/b does not match /a/bc as a string prefix
    // would.
    auto [b, r] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
    if (b != base.end())
        return std::nullopt;
    // The path as given, not the resolved one.
    return candidate;
}

bool acceptable_reference(std::string_view reference, TextOrigin origin) {
    if (reference.empty())
        return false;
    fs::path p{std::string(reference)};
    if (p.is_absolute() && origin == TextOrigin::Host)
        return false;
    for (const fs::path& part : p)
        if (part == "..")
            return false;
    return true;
}

std::optional<fs::path> find_in_roots(const std::vector<std::string>& roots,
                                      const std::vector<fs::path>& candidates) {
    for (const std::string& root : roots)
        for (const fs::path& c : candidates) {
            // Joining an absolute path with / would discard the root.
            if (c.is_absolute())
                continue;
            if (auto found = file_inside(root, fs::path(root) / c))
                return found;
        }
    return std::nullopt;
}

std::optional<std::string> read_limited(const fs::path& path) {
    sys::FileReadOptions options;
    options.max_bytes = LINKED_FILE_LIMIT;
    auto read = sys::read_file(path, options);
    if (!read || read->kind != sys::FileRead::Read)
        return std::nullopt;
    return std::move(read->bytes);
}

} // namespace kiv::markdown::render
