// The files compiled into the program (icons, application icons, theme files), served by
// relative path. The table is immutable: any thread may read it without locking.
#pragma once

#include "config/theme.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kiv {

// Assets is the program's asset source; every instance serves the same table. It is also the
// theme module's source of embedded theme files.
struct Assets final : theme::EmbeddedFiles {
    // The bytes of the file at `path` ('\' read as '/'), or none. The bytes are static.
    static std::optional<std::span<const std::uint8_t>> get(std::string_view path);

    // The asset source operation of the UI framework: `get`, never an error.
    std::optional<std::span<const std::uint8_t>> load(std::string_view path) const;

    // The paths that begin with `prefix` byte for byte, in table (byte) order.
    std::vector<std::string_view> list(std::string_view prefix) const;

    // Every entry's path, in table order.
    static std::vector<std::string_view> paths();

    // The embedded-files view of the same table, for the theme module.
    std::vector<std::string> names() const override;
    std::optional<std::string> read(std::string_view path) const override;
};

namespace detail {

// One generated table entry: the path and the bounds of its bytes.
struct AssetEntry {
    std::string_view path;
    const unsigned char* begin;
    const unsigned char* end;
};

extern const AssetEntry asset_entries[];
extern const std::size_t asset_count;

} // namespace detail
} // namespace kiv
