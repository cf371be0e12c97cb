// Ignore files as git reads them: the pattern syntax of .gitignore (and of .ignore, info/exclude
// and the global excludes file) and the matching of one path against one file's patterns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::workspace::project {

// What a file's patterns say of a path: nothing, ignore it, or keep it (a "!" pattern).
enum class IgnoreMatch : std::uint8_t { None, Ignore, Keep };

// Whether `text` matches the glob `pattern` the way git's pattern matcher does: `*`, `?`, `[...]`
// (ranges, "!"/"^" negation, "[:class:]"), backslash escapes; with `pathname` set `*`, `?` and
// brackets never match '/', and `**` between slashes spans folders. Both are NUL-terminated.
bool wildmatch(const char* pattern, const char* text, bool pathname);

// The patterns of one ignore file, for the folder whose path (relative to the walk's frame,
// '/'-terminated, empty for the frame itself) is the first `base_length` bytes of every path
// matched against it.
class IgnoreRules {
public:
    IgnoreRules(std::string_view content, std::uint32_t base_length);

    // The last pattern matching `path` (NUL-terminated, relative to the frame) decides;
    // `name` points at the last component inside `path`.
    IgnoreMatch match(const char* path, const char* name, bool is_directory) const;
    bool empty() const { return patterns_.empty(); }

private:
    enum class Kind : std::uint8_t { Literal, Suffix, Glob };
    struct Pattern {
        std::string text; // the glob, escapes kept; the literal for Literal and Suffix
        Kind kind = Kind::Glob;
        bool negated = false;
        bool directory_only = false;
        bool anchored = false; // matched against the path below the base, not the name
    };
    void add_line(std::string_view line);

    std::vector<Pattern> patterns_;
    std::uint32_t base_length_ = 0;
};

} // namespace kiv::workspace::project
