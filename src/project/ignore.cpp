/*
 * Decides whether a path is ignored, following the rules of gitignore text. The constructor splits
 * the text into lines, and add_line strips the markers from each and files it as a literal, a
 * suffix or a glob, so that simple patterns avoid the recursive matcher. Matching walks the
 * patterns from last to first and lets the first hit decide, so later lines override earlier ones.
 * Globs go through wildmatch to dowild, which works on zero-terminated bytes and whose failure
 * codes tell the calling star whether trying further positions can help.
 */
#include "project/ignore.h"

#include <cstring>

namespace kiv::workspace::project {
namespace {

// NoMatch lets the calling star try its next position. AbortAll ends the whole search, as when the
// text ran out. AbortToStarStar means a star confined to one folder met a slash, so only an
// enclosing star that crosses slashes may go on.
enum WildResult { NoMatch, Matched, AbortAll, AbortToStarStar };

using uchar = unsigned char;

// The flag separates an unknown class name from a character outside a known class; the caller
// gives up the pattern for the former. Bytes from 128 up belong to no class.
bool in_class(std::string_view name, uchar c, bool& known) {
    known = true;
    auto ascii = [](uchar ch) { return ch < 128; };
    if (name == "alnum")
        return ascii(c) && (std::isalnum(c) != 0);
    if (name == "alpha")
        return ascii(c) && (std::isalpha(c) != 0);
    if (name == "blank")
        return c == ' ' || c == '\t';
    if (name == "cntrl")
        return ascii(c) && (std::iscntrl(c) != 0);
    if (name == "digit")
        return c >= '0' && c <= '9';
    if (name == "graph")
        return ascii(c) && (std::isgraph(c) != 0);
    if (name == "lower")
        return c >= 'a' && c <= 'z';
    if (name == "print")
        return ascii(c) && (std::isprint(c) != 0);
    if (name == "punct")
        return ascii(c) && (std::ispunct(c) != 0);
    if (name == "space")
        return ascii(c) && (std::isspace(c) != 0);
    if (name == "upper")
        return c >= 'A' && c <= 'Z';
    if (name == "xdigit")
        return ascii(c) && (std::isxdigit(c) != 0);
    known = false;
    return false;
}

// The classic recursive glob matcher with git's "**" rules; AbortAll and AbortToStarStar cut
// the backtracking short once no later start position can succeed.
WildResult dowild(const uchar* p, const uchar* text, bool pathname) {
    uchar p_ch;
    const uchar* pattern = p;
    for (; (p_ch = *p) != 0; text++, p++) {
        uchar t_ch = *text;
        // The text has ended while the pattern still wants a character; only a star can match
        // nothing.
        if (t_ch == 0 && p_ch != '*')
            return AbortAll;
        switch (p_ch) {
        case '\\':
            // A trailing backslash is left as is and fails against any character.
            p_ch = *++p;
            // The text character is not zero here, so the terminator read after a trailing
            // backslash returns before the loop could step past it.
            if (t_ch != p_ch)
                return NoMatch;
            continue;
        case '?':
            if (pathname && t_ch == '/')
                return NoMatch;
            continue;
        case '*': {
            bool match_slash;
            if (*++p == '*') {
                // The character before the first star. It lies ahead of the pattern when the stars
                // open it, which counts as a folder boundary just like a slash.
                const uchar* prev_p = p - 2;
                while (*++p == '*') {
                }
                if (!pathname) {
                    match_slash = true;
                } else if ((prev_p < pattern || *prev_p == '/') &&
                           (*p == 0 || *p == '/' || (p[0] == '\\' && p[1] == '/'))) {
                    // "**/" also matches no folder at all.
                    if (p[0] == '/' && dowild(p + 1, text, pathname) == Matched)
                        return Matched;
                    match_slash = true;
                } else {
                    match_slash = false; // "**" inside a name is a plain '*'
                }
            } else {
                match_slash = !pathname;
            }
            if (*p == 0) {
                // A trailing star takes the rest, unless that rest crosses a folder.
                if (!match_slash && std::strchr(reinterpret_cast<const char*>(text), '/'))
                    return AbortToStarStar;
                return Matched;
            }
            if (!match_slash && *p == '/') {
                // "*/": the star ends at the next slash of the text, which the loop consumes.
                const char* slash = std::strchr(reinterpret_cast<const char*>(text), '/');
                if (!slash)
                    return NoMatch;
                text = reinterpret_cast<const uchar*>(slash);
                break;
            }
            // Tries the rest of the pattern at each text position in turn, beginning with a star
            // that takes nothing.
            for (;;) {
                if (t_ch == 0)
                    break;
                if (*p != '*' && *p != '?' && *p != '[' && *p != '\\') {
                    // A literal follows: skip to its next occurrence (within the folder).
                    p_ch = *p;
                    // A confined star must not look past a slash: "*.c" on "dir/x.c" with pathname
                    // stops at the slash and fails.
                    while ((t_ch = *text) != 0 && (match_slash || t_ch != '/')) {
                        if (t_ch == p_ch)
                            break;
                        text++;
                    }
                    if (t_ch != p_ch)
                        return NoMatch;
                }
                WildResult matched = dowild(p, text, pathname);
                if (matched != NoMatch) {
                    // A confined star hands up both a match and an abort. One that crosses slashes
                    // keeps AbortToStarStar to itself and tries the next position.
                    if (!match_slash || matched != AbortToStarStar)
                        return matched;
                } else if (!match_slash && t_ch == '/') {
                    // Going on would make this star take the slash.
                    return AbortToStarStar;
                }
                t_ch = *++text;
            }
            return AbortAll;
        }
        case '[': {
            p_ch = *++p;
            bool negated = false;
            if (p_ch == '^')
                p_ch = '!';
            if (p_ch == '!') {
                negated = true;
                p_ch = *++p;
            }
            uchar prev_ch = 0;
            bool matched = false;
            // The closing bracket is tested only after the first member, so "[]a]" holds ']' and
            // 'a'.
            do {
                if (p_ch == 0)
                    return AbortAll;
                if (p_ch == '\\') {
                    p_ch = *++p;
                    if (p_ch == 0)
                        return AbortAll;
                    if (t_ch == p_ch)
                        matched = true;
                } else if (p_ch == '-' && prev_ch != 0 && p[1] != 0 && p[1] != ']') {
                    // The lower bound is the member before the dash, already tested by itself. A
                    // dash that comes first or last has no such pair and is an ordinary member.
                    p_ch = *++p;
                    if (p_ch == '\\') {
                        p_ch = *++p;
                        if (p_ch == 0)
                            return AbortAll;
                    }
                    if (t_ch <= p_ch && t_ch >= prev_ch)
                        matched = true;
                    p_ch = 0; // a range ends the run: "a-c-e" is a-c, '-', 'e'
                } else if (p_ch == '[' && p[1] == ':') {
                    const uchar* s = p += 2;
                    while ((p_ch = *p) != 0 && p_ch != ']')
                        p++;
                    if (p_ch == 0)
                        return AbortAll;
                    // Leaves out the closing colon: for "[:digit:]" p stands 6 bytes after s,
                    // which gives a length of 5. For "[:]" it is -1, caught below.
                    long length = p - s - 1;
                    if (length < 0 || p[-1] != ':') {
                        // No ":]": the '[' is an ordinary member.
                        p = s - 2;
                        p_ch = '[';
                        if (t_ch == p_ch)
                            matched = true;
                        // Goes to the loop's condition, which records '[' as the previous member
                        // and steps to the colon.
                        continue;
                    }
                    bool known = false;
                    std::string_view name(reinterpret_cast<const char*>(s),
                                          static_cast<std::size_t>(length));
                    if (in_class(name, t_ch, known))
                        matched = true;
                    if (!known)
                        return AbortAll;
                    // Clears the previous member, so a class cannot start a range.
                    p_ch = 0;
                } else if (t_ch == p_ch) {
                    matched = true;
                }
            } while (prev_ch = p_ch, (p_ch = *++p) != ']');
            // With pathname even a negated set refuses a slash, so "[!a]" does not cross into a
            // folder.
            if (matched == negated || (pathname && t_ch == '/'))
                return NoMatch;
            continue;
        }
        default:
            if (t_ch != p_ch)
                return NoMatch;
            continue;
        }
    }
    return *text == 0 ? Matched : NoMatch;
}

// The backslash counts too, because the plain comparisons used for literals and suffixes do not
// remove escapes.
bool has_glob_characters(std::string_view text) {
    return text.find_first_of("*?[\\") != std::string_view::npos;
}

// Drops trailing blanks that no backslash protects.
std::string_view trim_trailing_spaces(std::string_view line) {
    std::size_t keep = line.size();
    std::size_t last_space = std::string_view::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ' ') {
            // Remembers where the current run of blanks starts; any other character forgets it
            // again.
            if (last_space == std::string_view::npos)
                last_space = i;
            continue;
        }
        if (line[i] == '\\') {
            // Steps over the escaped character as well, so "a\" followed by two blanks loses only
            // the second.
            ++i;
            if (i == line.size())
                return line;
        }
        last_space = std::string_view::npos;
    }
    if (last_space != std::string_view::npos)
        keep = last_space;
    return line.substr(0, keep);
}

} // namespace

bool wildmatch(const char* pattern, const char* text, bool pathname) {
    return dowild(reinterpret_cast<const uchar*>(pattern), reinterpret_cast<const uchar*>(text),
                  pathname) == Matched;
}

IgnoreRules::IgnoreRules(std::string_view content, std::uint32_t base_length)
    : base_length_(base_length) {
    // A UTF-8 byte order mark would otherwise become part of the first pattern.
    if (content.starts_with("\xEF\xBB\xBF"))
        content.remove_prefix(3);
    while (!content.empty()) {
        std::size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        add_line(line);
    }
}

void IgnoreRules::add_line(std::string_view line) {
    if (line.empty() || line[0] == '#')
        return;
    // Blanks go before the slash is looked for, so "build/" with a blank after it still means
    // directories only.
    line = trim_trailing_spaces(line);
    Pattern pattern;
    if (line.starts_with('!')) {
        pattern.negated = true;
        line.remove_prefix(1);
    }
    if (line.ends_with('/')) {
        pattern.directory_only = true;
        line.remove_suffix(1);
    }
    // Tested after the trailing slash is gone but before the leading one goes: "build/" matches by
    // name, while "/build" and "a/b" match from the base.
    pattern.anchored = line.find('/') != std::string_view::npos;
    if (line.starts_with('/'))
        line.remove_prefix(1);
    // Lines such as "/" or "!" leave nothing to match and add no pattern.
    if (line.empty())
        return;
    if (!has_glob_characters(line)) {
        pattern.kind = Kind::Literal;
    } else if (!pattern.anchored && line[0] == '*' && !has_glob_characters(line.substr(1))) {
        // "*.o" is kept as ".o" and compared with the end of the name; a lone "*" leaves an empty
        // suffix, which fits every name.
        pattern.kind = Kind::Suffix;
        line.remove_prefix(1);
    }
    pattern.text = line;
    patterns_.push_back(std::move(pattern));
}

IgnoreMatch IgnoreRules::match(const char* path, const char* name, bool is_directory) const {
    // The base is skipped without a check, so the path must have at least base_length_ bytes.
    const char* below_base = path + base_length_;
    std::size_t name_length = 0;
    bool measured = false;
    for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
        const Pattern& pattern = *it;
        if (pattern.directory_only && !is_directory)
            continue;
        const char* subject = pattern.anchored ? below_base : name;
        bool hit = false;
        switch (pattern.kind) {
        case Kind::Literal:
            hit = std::strcmp(subject, pattern.text.c_str()) == 0;
            break;
        case Kind::Suffix: {
            // The name is measured once, and only when a suffix pattern is reached.
            if (!measured) {
                name_length = std::strlen(name);
                measured = true;
            }
            hit = name_length >= pattern.text.size() &&
                  std::memcmp(name + name_length - pattern.text.size(), pattern.text.data(),
                              pattern.text.size()) == 0;
            break;
        }
        case Kind::Glob:
            // Anchored patterns see a path, so their single stars stop at slashes.
            hit = wildmatch(pattern.text.c_str(), subject, pattern.anchored);
            break;
        }
        if (hit)
            return pattern.negated ? IgnoreMatch::Keep : IgnoreMatch::Ignore;
    }
    // No pattern applied, which is kept distinct from Keep, the verdict of a negated pattern.
    return IgnoreMatch::None;
}

} // namespace kiv::workspace::project
