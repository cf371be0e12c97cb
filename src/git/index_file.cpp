#include "git/index_file.h"

#include "base/hash.h"
#include "sys/files.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace kiv::git {

namespace {

namespace fs = std::filesystem;

std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

std::uint16_t be16(const unsigned char* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

constexpr std::uint16_t EXTENDED = 0x4000;
constexpr std::uint16_t NAME_MASK = 0x0FFF;
// Skip-worktree and intent-to-add: the only extended flags git writes; any other bit would be
// a format this reader does not know.
constexpr std::uint16_t KNOWN_EXTENDED_FLAGS = 0x6000;
constexpr std::uint32_t TYPE_MASK = 0170000;
constexpr std::uint32_t DIRECTORY_TYPE = 0040000;
// ctime, mtime, dev, ino, mode, uid, gid and size before the object name.
constexpr std::size_t STAT_BYTES = 40;

// Whether the trailing checksum holds; an all-zero one is how git marks an index written without
// it, which git then does not check either.
bool checksum_holds(std::string_view body, std::string_view trailer) {
    if (std::all_of(trailer.begin(), trailer.end(), [](char c) { return c == 0; }))
        return true;
    if (trailer.size() == SHA1_SIZE)
        return digest_bytes(sha1(body)) == trailer;
    if (trailer.size() == Sha256Digest().size())
        return digest_bytes(sha256(body)) == trailer;
    return false;
}

// The prefix length to drop from the previous name, in the offset encoding of index version 4.
std::optional<std::size_t> read_varint(const unsigned char*& p, const unsigned char* end) {
    if (p == end)
        return std::nullopt;
    unsigned char c = *p++;
    std::uint64_t value = c & 127;
    while (c & 128) {
        if (p == end || value >= (std::uint64_t(1) << 48))
            return std::nullopt;
        c = *p++;
        value = ((value + 1) << 7) + (c & 127);
    }
    return static_cast<std::size_t>(value);
}

} // namespace

std::optional<std::string> index_paths(std::string_view bytes, std::size_t hash_size) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < 12 + hash_size || bytes.substr(0, 4) != "DIRC")
        return std::nullopt;
    std::uint32_t version = be32(data + 4);
    if (version < 2 || version > 4)
        return std::nullopt;
    std::uint32_t count = be32(data + 8);
    const std::size_t end = bytes.size() - hash_size;
    if (!checksum_holds(bytes.substr(0, end), bytes.substr(end)))
        return std::nullopt;

    std::string out;
    std::string previous; // version 4 names are stored against the one before
    const std::size_t fixed = STAT_BYTES + hash_size + 2;
    std::size_t at = 12;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (end - at < fixed)
            return std::nullopt;
        const unsigned char* entry = data + at;
        // A sparse index stores whole directories as entries: only git can expand them.
        if ((be32(entry + 24) & TYPE_MASK) == DIRECTORY_TYPE)
            return std::nullopt;
        std::uint16_t flags = be16(entry + STAT_BYTES + hash_size);
        std::size_t header = fixed;
        if (flags & EXTENDED) {
            if (version < 3 || end - at < header + 2)
                return std::nullopt;
            if (be16(entry + header) & ~KNOWN_EXTENDED_FLAGS)
                return std::nullopt;
            header += 2;
        }
        const auto* name_start = entry + header;
        const auto* limit = data + end;
        std::string_view name;
        if (version == 4) {
            std::optional<std::size_t> strip = read_varint(name_start, limit);
            if (!strip || *strip > previous.size())
                return std::nullopt;
            const void* nul =
                std::memchr(name_start, 0, static_cast<std::size_t>(limit - name_start));
            if (!nul)
                return std::nullopt;
            previous.resize(previous.size() - *strip);
            previous.append(reinterpret_cast<const char*>(name_start),
                            static_cast<const unsigned char*>(nul) - name_start);
            name = previous;
            at = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - data) + 1;
        } else {
            if (name_start > limit)
                return std::nullopt;
            const void* nul =
                std::memchr(name_start, 0, static_cast<std::size_t>(limit - name_start));
            if (!nul)
                return std::nullopt;
            name = std::string_view(reinterpret_cast<const char*>(name_start),
                                    static_cast<const unsigned char*>(nul) - name_start);
            // Entries are padded with one to eight NULs to a multiple of eight bytes.
            std::size_t size = (header + name.size() + 8) & ~std::size_t(7);
            if (size > end - at)
                return std::nullopt;
            at += size;
        }
        std::size_t recorded = flags & NAME_MASK;
        if (name.empty() ||
            (recorded < NAME_MASK ? name.size() != recorded : name.size() < NAME_MASK))
            return std::nullopt;
        out += name;
        out += '\0';
    }
    // Extensions whose signature starts with a capital letter are optional: git reads the
    // entries the same without them. Any other one (a split index's link, a sparse index's
    // mark) changes what the entries mean.
    while (at < end) {
        if (end - at < 8 || !(bytes[at] >= 'A' && bytes[at] <= 'Z'))
            return std::nullopt;
        std::size_t size = be32(data + at + 4);
        if (size > end - at - 8)
            return std::nullopt;
        at += 8 + size;
    }
    return out;
}

std::optional<std::string> index_file_paths(const fs::path& path, std::size_t hash_size) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (ec && (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory))
        return std::string();
    if (ec || !fs::is_regular_file(status))
        return std::nullopt;
    Result<sys::FileRead> read = sys::read_file(path);
    if (!read || read->kind != sys::FileRead::Read)
        return std::nullopt;
    return index_paths(read->bytes, hash_size);
}

} // namespace kiv::git
