// SipHash with a 128-bit key, fed incrementally: 1-3 rounds for cache keys, 2-4 for checking
// the implementation against the published test vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kiv::markdown {

class SipHasher {
public:
    SipHasher(std::uint64_t k0, std::uint64_t k1, int compression_rounds = 1,
              int finalization_rounds = 3);
    void write(std::string_view bytes);
    void write_u64_le(std::uint64_t value);
    std::uint64_t finish() const;

private:
    void compress(std::uint64_t block, std::uint64_t (&v)[4]) const;
    std::uint64_t v_[4];
    std::uint64_t tail_ = 0;   // pending bytes, little-endian
    std::size_t tail_len_ = 0; // how many of them
    std::uint64_t length_ = 0; // total bytes written
    int c_, d_;
};

} // namespace kiv::markdown
