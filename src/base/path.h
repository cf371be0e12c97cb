// Lexical path equality: what two paths spell, without asking the file system.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// The components that matter for identity: the root "/", then every name; empty and "."
// components dropped, ".." kept (behind a symbolic link it is not the lexical parent). A
// relative path of "." components only is "."; the empty path has none.
inline std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> out;
    if (path.starts_with('/'))
        out.push_back("/");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".")
            out.push_back(part);
        start = end + 1;
    }
    if (out.empty() && path.starts_with('.'))
        out.push_back(".");
    return out;
}

// Whether two paths name the same file lexically: equal bytes, or equal components (repeated
// separators, a trailing separator and "." components do not matter).
inline bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.native() == b.native() || path_components(a.native()) == path_components(b.native());
}

// same_path with ".." folded into its parent first, for paths that name no symbolic links or
// were resolved already.
inline bool same_normal_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return same_path(a.lexically_normal(), b.lexically_normal());
}

} // namespace kiv
