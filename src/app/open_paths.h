// Turning what the desktop and later launches ask to open into paths: desktop file URLs,
// the desktop's open events, and the sorting of a request's paths into the folders and
// files that windows are made for.
#pragma once

#include "sys/channel.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kiv::open_paths {

// The desktop's open events: each one a list of URL strings.
using UrlChannel = sys::Channel<std::vector<std::string>>;
using UrlReceiver = UrlChannel::Receiver;

// The local paths named by `file:` URLs, in order. Any other scheme, a host other than
// empty or "localhost", and a string that is not a URL are dropped.
std::vector<std::filesystem::path> paths_from_urls(const std::vector<std::string>& urls);

// Takes the URL arguments (those that begin with a scheme and a colon) out of the
// arguments of a desktop launch: the desktop passes the documents to open as URLs.
std::vector<std::string> take_desktop_urls(std::vector<std::string>& args);

// The channel of the desktop's open events. The URLs the desktop passed to this launch
// are its one event; this platform delivers no others, so the channel is closed.
UrlReceiver register_urls(std::vector<std::string> launch_urls);

// A request's paths sorted for opening: canonical directories (with the parents that
// stand in for missing paths after them) and canonical regular files, each without
// duplicates, in the order given.
struct SortedPaths {
    std::vector<std::filesystem::path> directories;
    std::vector<std::filesystem::path> files;
};

// Sorts the paths; unusable ones are logged ("Could not open path: ") and skipped.
SortedPaths sort_paths(const std::vector<std::filesystem::path>& paths);

// The folder a request is anchored at: its first directory (else the parent of its first
// path), canonical; none for an empty list or a path without a parent.
std::optional<std::filesystem::path> anchor_root(const std::vector<std::filesystem::path>& paths);

// The path resolved by the file system, or as written when that fails.
std::filesystem::path canonical_or_same(const std::filesystem::path& path);

// The parent of a path: none when its last component is the root or there is none.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path);

// Whether `path` is `root` or lies below it, compared component by component.
bool contains(const std::filesystem::path& root, const std::filesystem::path& path);

// The number of components, the root directory counted as one.
size_t depth(const std::filesystem::path& path);

} // namespace kiv::open_paths
