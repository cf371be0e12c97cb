/*
 * Turns file URLs into local paths and sorts requested paths into folders and files. URLs pass
 * from take_desktop_urls through the channel of register_urls to paths_from_urls, which works on
 * the text alone and does not look at the disk. sort_paths and anchor_root do ask the file system,
 * and resolve paths so that two spellings of one place compare equal. The helpers parent_of,
 * contains and depth work on the components of the path as given, so callers resolve paths before
 * comparing them.
 */
#include "app/open_paths.h"

#include "base/hex.h"
#include "base/path.h"
#include "base/strings.h"
#include "sys/files.h"
#include "sys/log.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace kiv::open_paths {
namespace {

bool is_scheme_start(char c) {
    // The cast matters: isalpha is undefined for negative values, which a plain char can hold for
    // bytes above 0x7F.
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

bool is_scheme_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// The scheme of a URL string, lower-cased, and where the rest begins; none when the
// string does not begin with one.
std::optional<std::pair<std::string, size_t>> scheme_of(std::string_view text) {
    if (text.empty() || !is_scheme_start(text.front()))
        return std::nullopt;
    size_t i = 1;
    while (i < text.size() && is_scheme_char(text[i]))
        ++i;
    if (i >= text.size() || text[i] != ':')
        return std::nullopt;
    std::string scheme(text.substr(0, i));
    for (auto& c : scheme)
        c = ascii_lower(c);
    return std::pair{scheme, i + 1};
}

bool is_single_dot(std::string_view segment) {
    return segment == "." || segment == "%2e" || segment == "%2E";
}

// Dot segments count in their percent-encoded spellings too, so they are matched on the raw
// segment, before path_from_url decodes it.
bool is_double_dot(std::string_view segment) {
    std::string lower(segment);
    for (auto& c : lower)
        c = ascii_lower(c);
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// The local path of one URL string, or none.
std::optional<std::filesystem::path> path_from_url(std::string_view raw) {
    // The URL standard trims C0 controls and spaces around the string and ignores tabs
    // and newlines anywhere in it.
    size_t begin = 0, end = raw.size();
    while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20)
        --end;
    std::string text;
    for (char c : raw.substr(begin, end - begin))
        if (c != '\t' && c != '\n' && c != '\r')
            text += c;

    auto scheme = scheme_of(text);
    // Only local files are opened: a web or other address never becomes a path.
    if (!scheme || scheme->first != "file")
        return std::nullopt;
    std::string_view rest = std::string_view(text).substr(scheme->second);
    auto slash = [](char c) { return c == '/' || c == '\\'; };
    if (rest.size() >= 2 && slash(rest[0]) && slash(rest[1])) {
        rest.remove_prefix(2);
        size_t host_end = 0;
        while (host_end < rest.size() && !slash(rest[host_end]) && rest[host_end] != '?' &&
               rest[host_end] != '#')
            ++host_end;
        std::string host = percent_decode(rest.substr(0, host_end));
        for (auto& c : host)
            c = ascii_lower(c);
        if (!host.empty() && host != "localhost")
            return std::nullopt;
        rest.remove_prefix(host_end);
    }
    size_t path_end = 0;
    // The query and fragment are cut off before decoding, so an encoded %3F or %23 stays part of
    // the file name.
    while (path_end < rest.size() && rest[path_end] != '?' && rest[path_end] != '#')
        ++path_end;
    rest = rest.substr(0, path_end);

    std::vector<std::string> segments;
    if (!rest.empty() && slash(rest.front()))
        rest.remove_prefix(1);
    size_t i = 0;
    while (true) {
        size_t stop = i;
        while (stop < rest.size() && !slash(rest[stop]))
            ++stop;
        std::string_view segment = rest.substr(i, stop - i);
        bool last = stop >= rest.size();
        if (is_double_dot(segment)) {
            // At the root there is nothing to remove, so surplus double dots cannot climb above
            // it.
            if (!segments.empty())
                segments.pop_back();
            // A closing dot segment names a folder, and the empty segment keeps its trailing
            // slash: /a/b/.. becomes /a/.
            if (last)
                segments.emplace_back();
        } else if (is_single_dot(segment)) {
            if (last)
                segments.emplace_back();
        } else {
            std::string decoded = percent_decode(segment);
            // A decoded separator or NUL would make the path name something else.
            if (decoded.find('/') != std::string::npos || decoded.find('\0') != std::string::npos)
                return std::nullopt;
            segments.push_back(std::move(decoded));
        }
        if (last)
            break;
        i = stop + 1;
    }
    std::string path;
    for (const auto& segment : segments) {
        path += '/';
        path += segment;
    }
    if (path.empty())
        path.push_back('/');
    return std::filesystem::path(path);
}

void add_unique(std::vector<std::filesystem::path>& list, const std::filesystem::path& path) {
    if (std::none_of(list.begin(), list.end(),
                     [&](const std::filesystem::path& there) { return same_path(there, path); }))
        list.push_back(path);
}

} // namespace

std::vector<std::filesystem::path> paths_from_urls(const std::vector<std::string>& urls) {
    std::vector<std::filesystem::path> paths;
    for (const auto& url : urls)
        if (auto path = path_from_url(url))
            paths.push_back(std::move(*path));
    return paths;
}

std::vector<std::string> take_desktop_urls(std::vector<std::string>& args) {
    std::vector<std::string> urls;
    // An argument leaves args exactly when it is copied to urls. Which scheme it has does not
    // matter here: an https address is taken out too, and dropped later by paths_from_urls.
    std::erase_if(args, [&](const std::string& arg) {
        if (arg.starts_with("-") || !scheme_of(arg))
            return false;
        urls.push_back(arg);
        return true;
    });
    return urls;
}

UrlReceiver register_urls(std::vector<std::string> launch_urls) {
    // The sender ends with this function, which closes the channel, so the URLs must be sent
    // before the return. A structured binding is not moved from implicitly, hence the std::move on
    // the receiver.
    auto [sender, receiver] = UrlChannel::make();
    if (!launch_urls.empty())
        (void)sender.send(std::move(launch_urls));
    return std::move(receiver);
}

std::filesystem::path canonical_or_same(const std::filesystem::path& path) {
    if (auto resolved = sys::real_path(path))
        return *resolved;
    return path;
}

// Works on the text without the file system: /a/b has the parts /, a and b, and gives /a. A bare
// name such as a.txt gives an empty path, not none, so callers test for both.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
    auto parts = path_components(path.native());
    if (parts.empty() || (parts.size() == 1 && parts.front() == "/"))
        return std::nullopt;
    parts.pop_back();
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty() && out.back() != '/')
            out += '/';
        out += part;
    }
    return std::filesystem::path(out);
}

bool contains(const std::filesystem::path& root, const std::filesystem::path& path) {
    auto outer = path_components(root.native());
    auto inner = path_components(path.native());
    // The size test comes first because std::equal reads as many inner parts as there are outer
    // ones. /a/b contains /a/b and /a/b/c but not /a/bc.
    return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

size_t depth(const std::filesystem::path& path) {
    return path_components(path.native()).size();
}

// Given /a/new.txt, which does not exist in the folder /a, and then the folder /b, the directories
// come out as /b, /a, since parents wait until the named folders are in.
SortedPaths sort_paths(const std::vector<std::filesystem::path>& paths) {
    SortedPaths sorted;
    std::vector<std::filesystem::path> parents;
    for (const auto& path : paths) {
        if (auto resolved = sys::real_path(path)) {
            if (sys::is_directory(*resolved))
                add_unique(sorted.directories, *resolved);
            else if (sys::is_regular_file(*resolved))
                add_unique(sorted.files, *resolved);
            continue;
        }
        auto parent = parent_of(path);
        if (!parent || parent->empty()) {
            sys::logger("kiv::open_paths")->warn("Could not open path: {}", path.string());
            continue;
        }
        auto resolved_parent = canonical_or_same(*parent);
        if (sys::is_regular_file(resolved_parent)) {
            sys::logger("kiv::open_paths")->warn("Could not open path: {}", path.string());
            continue;
        }
        add_unique(parents, resolved_parent);
    }
    for (const auto& parent : parents)
        add_unique(sorted.directories, parent);
    return sorted;
}

std::optional<std::filesystem::path> anchor_root(const std::vector<std::filesystem::path>& paths) {
    if (paths.empty())
        return std::nullopt;
    auto anchor = paths.front();
    for (const auto& path : paths)
        if (sys::is_directory(path)) {
            anchor = path;
            break;
        }
    auto resolved = canonical_or_same(anchor);
    if (sys::is_directory(resolved))
        return resolved;
    // Taken from the path as written, so for a link to a file this is the folder that holds the
    // link.
    auto parent = parent_of(anchor);
    if (!parent || parent->empty())
        return std::nullopt;
    return canonical_or_same(*parent);
}

} // namespace kiv::open_paths
