/*
 * Serves embedded files from a generated table that pairs each path with the bounds of its bytes.
 * get() does the one lookup by binary search, and load() and read() go through it, read() copying
 * the bytes into a string. list() and names() walk the table in order instead.
 */
#include "assets/assets.h"

#include <algorithm>
#include <string>

namespace kiv {
namespace {

std::span<const detail::AssetEntry> table() {
    return {detail::asset_entries, detail::asset_count};
}

std::span<const std::uint8_t> bytes_of(const detail::AssetEntry& entry) {
    return {reinterpret_cast<const std::uint8_t*>(entry.begin),
            static_cast<size_t>(entry.end - entry.begin)};
}

} // namespace

std::optional<std::span<const std::uint8_t>> Assets::get(std::string_view path) {
    std::string wanted(path);
    std::replace(wanted.begin(), wanted.end(), '\\', '/');
    auto entries = table();
    // The search relies on the table being sorted by path in byte order; an entry out of place
    // could be missed here yet still be listed.
    auto found = std::lower_bound(
        entries.begin(), entries.end(), wanted,
        [](const detail::AssetEntry& entry, const std::string& key) { return entry.path < key; });
    // lower_bound stops at the first path not less than the wanted one: with only "a" and "c"
    // stored, "b" lands on "c", and this comparison turns that into none.
    if (found == entries.end() || found->path != wanted)
        return std::nullopt;
    return bytes_of(*found);
}

std::optional<std::span<const std::uint8_t>> Assets::load(std::string_view path) const {
    return get(path);
}

std::vector<std::string_view> Assets::list(std::string_view prefix) const {
    std::vector<std::string_view> found;
    for (const auto& entry : table())
        if (entry.path.starts_with(prefix))
            found.push_back(entry.path);
    return found;
}

std::vector<std::string_view> Assets::paths() {
    return Assets{}.list("");
}

std::vector<std::string> Assets::names() const {
    std::vector<std::string> names;
    for (const auto& entry : table())
        names.emplace_back(entry.path);
    return names;
}

std::optional<std::string> Assets::read(std::string_view path) const {
    auto bytes = get(path);
    if (!bytes)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

} // namespace kiv
