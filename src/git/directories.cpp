/*
 * Follows the pointer text in `.git` and `commondir`, resolving a relative target against the
 * directory holding that file, and supplies the path helpers this shares with the filter cache.
 */
#include "git/directories.h"

#include "base/strings.h"
#include "git/internal.h"

#include <fstream>
#include <sstream>

namespace kiv::git {

fs::path canonical_or(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    return ec ? path : resolved;
}

std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    // An empty file sets failbit on `buffer`, not on `in`, so it gives an empty string, not
    // nullopt.
    if (in.bad())
        return std::nullopt;
    return buffer.str();
}

// True when either path contains the other or both are equal: "/a/b" matches "/a/b/c" but not
// "/a/bc", as whole components are compared.
bool nested(const fs::path& a, const fs::path& b) {
    auto ai = a.begin(), bi = b.begin();
    for (; ai != a.end() && bi != b.end(); ++ai, ++bi) {
        // A trailing slash yields an empty last component, which must not count as a difference.
        if (ai->empty() || bi->empty())
            break;
        if (*ai != *bi)
            return false;
    }
    return true;
}

std::optional<fs::path> repository_git_dir(const fs::path& work_tree) {
    fs::path dot_git = work_tree / ".git";
    std::error_code ec;
    fs::path candidate;
    if (fs::is_directory(dot_git, ec)) {
        candidate = dot_git;
    } else {
        std::optional<std::string> text = read_text(dot_git);
        if (!text || !text->starts_with("gitdir:"))
            return std::nullopt;
        std::string_view rest = trim(std::string_view(*text).substr(7));
        candidate = rest.starts_with('/') ? fs::path(rest) : work_tree / rest;
    }
    return canonical_or(candidate);
}

fs::path common_git_dir(const fs::path& git_dir) {
    std::optional<std::string> text = read_text(git_dir / "commondir");
    if (!text)
        return git_dir;
    std::string_view rest = trim(*text);
    // From ".git/worktrees/x", "../.." leads back to ".git".
    fs::path joined = rest.starts_with('/') ? fs::path(rest) : git_dir / rest;
    return canonical_or(joined);
}

} // namespace kiv::git
