// Hashing: FNV-1a for in-memory keys and stable names, SHA-256 (and the SHA-1 git still uses)
// for content digests.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kiv {

inline constexpr std::uint64_t FNV1A_OFFSET = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t FNV1A_PRIME = 0x100000001b3ULL;

// One FNV-1a step over a whole word instead of a byte, for keys built from several values.
constexpr std::uint64_t fnv1a_mix(std::uint64_t hash, std::uint64_t value) {
    return (hash ^ value) * FNV1A_PRIME;
}

// The 64-bit FNV-1a hash of `bytes`, continuing from `hash`.
constexpr std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = FNV1A_OFFSET) {
    for (char c : bytes)
        hash = fnv1a_mix(hash, static_cast<unsigned char>(c));
    return hash;
}

using Sha256Digest = std::array<unsigned char, 32>;
using Sha1Digest = std::array<unsigned char, 20>;

// SHA-256 fed piece by piece, for input that never sits in one buffer.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(std::string_view bytes);
    // The eight bytes of `value`, least significant first.
    void add_u64(std::uint64_t value);
    // The digest of all that was added; the hasher is spent afterwards.
    Sha256Digest finish();
    // finish() as lower-case hexadecimal.
    std::string finish_hex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

Sha256Digest sha256(std::string_view bytes);
// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
Sha1Digest sha1(std::string_view bytes);

// A digest's bytes as a string view, to compare or encode.
template <std::size_t N> std::string_view digest_bytes(const std::array<unsigned char, N>& digest) {
    return {reinterpret_cast<const char*>(digest.data()), N};
}

} // namespace kiv
