/*
 * Resolves a path through the disk as far as the disk knows it. The whole path is tried first;
 * when that fails, names are taken off the end until an ancestor resolves, and are then appended
 * to it unchanged. When no ancestor can be used, the path comes back unresolved, so a caller sees
 * no error.
 */
#include "workspace/services/normalize.h"

#include "sys/files.h"

#include <system_error>

namespace kiv::workspace {

namespace {

std::optional<std::string> real(const std::string& p) {
    if (p.empty() || p.find('\0') != std::string::npos)
        return std::nullopt;
    auto resolved = sys::real_path(p);
    if (!resolved)
        return std::nullopt;
    return resolved->string();
}

// Trims trailing separators and "." components (keeping a lone root). The root is written with
// assign(1, '/'): assigning "/" makes GCC 12 at -O3 warn falsely (-Wrestrict).
std::string trim_tail(std::string s) {
    for (;;) {
        while (s.size() > 1 && s.back() == '/')
            s.pop_back();
        // Each cut can expose another: "/a/./" becomes "/a/." and then "/a". Cutting "/." leaves
        // nothing, so the root is put back.
        if (s.size() >= 2 && s.compare(s.size() - 2, 2, "/.") == 0) {
            s.resize(s.size() - 2);
            if (s.empty())
                s.assign(1, '/');
            continue;
        }
        return s;
    }
}

} // namespace

std::filesystem::path normalize(const std::filesystem::path& input) {
    std::string path = input.native();
    if (path.empty() || path[0] != '/') {
        std::error_code error;
        if (std::string dir = std::filesystem::current_path(error).native(); !error) {
            if (dir.empty() || dir.back() != '/')
                dir += '/';
            path = dir + path;
        }
    }
    if (auto r = real(path))
        return *r;
    std::vector<std::string> names;
    std::string current = path;
    for (;;) {
        std::string c = trim_tail(current);
        size_t slash = c.rfind('/');
        std::string last = slash == std::string::npos ? c : c.substr(slash + 1);
        // Only plain names can be set aside and appended later; "..", or a root with no name left,
        // ends the search.
        if (last.empty() || last == "." || last == "..")
            return path;
        names.push_back(last);
        std::string parent = slash == std::string::npos ? "" : c.substr(0, slash);
        if (slash == 0)
            parent.assign(1, '/');
        parent = trim_tail(parent);
        if (parent.empty() && slash != std::string::npos)
            parent.assign(1, '/');
        if (auto r = real(parent)) {
            std::string out = *r;
            // The names were collected last first, hence the reverse walk: if "/a" resolves to
            // "/b", "/a/new/x.txt" gives "/b/new/x.txt".
            for (auto it = names.rbegin(); it != names.rend(); ++it) {
                if (out.empty() || out.back() != '/')
                    out += '/';
                out += *it;
            }
            return out;
        }
        if (parent.empty() || parent == "/")
            return path;
        current = parent;
    }
}

} // namespace kiv::workspace
