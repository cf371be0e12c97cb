/*
 * Works out paths by their components alone, without touching the disk, and wraps the trash and
 * rename calls of sys with this interface's own error texts and checks.
 */
#include "sys/file_primitives.h"

#include "sys/files.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kiv::sys::file_primitives {

namespace fs = std::filesystem;

namespace {

// Normalizing makes equal spellings compare equal: "/a/./b/" and "/a/b" both give "/", "a", "b".
// The empty last component left by a trailing slash is dropped.
std::vector<fs::path> components(const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& c : p.lexically_normal())
        if (!c.empty() && c != ".")
            out.push_back(c);
    return out;
}

bool has_nul(const fs::path& p) {
    return p.native().find('\0') != std::string::npos;
}

} // namespace

bool at_or_below(const fs::path& path, const fs::path& base) {
    auto a = components(path);
    auto b = components(base);
    return b.size() <= a.size() && std::equal(b.begin(), b.end(), a.begin());
}

std::optional<fs::path> moved_path(const fs::path& path, const fs::path& from,
                                   const std::optional<fs::path>& to) {
    auto a = components(path);
    auto b = components(from);
    // The size test comes first, so that std::equal never runs past the end of the shorter `a`.
    if (b.size() > a.size() || !std::equal(b.begin(), b.end(), a.begin()))
        return path;
    if (!to)
        return std::nullopt;
    fs::path out = *to;
    // Appends what lay below `from`: /a/b/c with /a/b moved to /x becomes /x/c.
    for (std::size_t i = b.size(); i < a.size(); ++i)
        out /= a[i];
    return out;
}

Status move_to_trash(const fs::path& path) {
    if (Status moved = sys::move_to_trash({path}); !moved)
        return fail("Error during a `trash` operation: " + moved.error().alternate());
    return ok();
}

Status rename_without_replacing(const fs::path& source, const fs::path& target) {
    if (has_nul(source) || has_nul(target))
        return fail("data provided contains a nul byte");
    return sys::rename_without_replacing(source, target);
}

} // namespace kiv::sys::file_primitives
