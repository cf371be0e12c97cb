// FNV-1a, the framework's hash for cache keys, element ids and clipboard checks.
#pragma once

#include <cstdint>
#include <string_view>

namespace gui::detail {

inline constexpr uint64_t fnv1a_offset = 0xcbf29ce484222325ull;
inline constexpr uint64_t fnv1a_prime = 0x100000001b3ull;

// One FNV-1a step over a whole word instead of a byte, for keys built from several values.
constexpr uint64_t fnv1a_mix(uint64_t hash, uint64_t value) {
    return (hash ^ value) * fnv1a_prime;
}

// The 64-bit FNV-1a hash of `bytes`, continuing from `hash`.
constexpr uint64_t fnv1a(std::string_view bytes, uint64_t hash = fnv1a_offset) {
    for (char c : bytes)
        hash = fnv1a_mix(hash, static_cast<unsigned char>(c));
    return hash;
}

} // namespace gui::detail
