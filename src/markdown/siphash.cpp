/*
 * Computes a 64-bit keyed hash over bytes that may arrive in pieces; how they are split between
 * writes does not change the result. Bytes are packed into little-endian words, full words are
 * mixed into the four state words, and a remainder waits in the tail for the next write or for
 * finish. Finishing works on a copy of the state, so writing may go on afterwards.
 */
#include "markdown/siphash.h"

#include <bit>

namespace kiv::markdown {

namespace {

void round(std::uint64_t (&v)[4]) {
    v[0] += v[1];
    v[1] = std::rotl(v[1], 13);
    v[1] ^= v[0];
    v[0] = std::rotl(v[0], 32);
    v[2] += v[3];
    v[3] = std::rotl(v[3], 16);
    v[3] ^= v[2];
    v[0] += v[3];
    v[3] = std::rotl(v[3], 21);
    v[3] ^= v[0];
    v[2] += v[1];
    v[1] = std::rotl(v[1], 17);
    v[1] ^= v[2];
    v[2] = std::rotl(v[2], 32);
}

} // namespace

SipHasher::SipHasher(std::uint64_t k0, std::uint64_t k1, int compression_rounds,
                     int finalization_rounds)
    : v_{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
         k1 ^ 0x7465646279746573ULL},
      c_(compression_rounds), d_(finalization_rounds) {}

void SipHasher::compress(std::uint64_t block, std::uint64_t (&v)[4]) const {
    v[3] ^= block;
    for (int i = 0; i < c_; ++i)
        round(v);
    v[0] ^= block;
}

void SipHasher::write(std::string_view bytes) {
    length_ += bytes.size();
    std::size_t i = 0;
    // Tops up the word an earlier write left partial: with 3 bytes pending, the next one goes in
    // at bit 24.
    while (tail_len_ > 0 && tail_len_ < 8 && i < bytes.size()) {
        tail_ |= std::uint64_t(static_cast<unsigned char>(bytes[i++])) << (8 * tail_len_++);
    }
    if (tail_len_ == 8) {
        compress(tail_, v_);
        tail_ = 0;
        tail_len_ = 0;
    }
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t block = 0;
        for (int b = 0; b < 8; ++b)
            block |= std::uint64_t(static_cast<unsigned char>(bytes[i + b])) << (8 * b);
        compress(block, v_);
    }
    // If bytes remain here the tail is empty and they number at most 7, so tail_len_ is below 8
    // between calls.
    for (; i < bytes.size(); ++i)
        tail_ |= std::uint64_t(static_cast<unsigned char>(bytes[i])) << (8 * tail_len_++);
}

void SipHasher::write_u64_le(std::uint64_t value) {
    char bytes[8];
    for (int b = 0; b < 8; ++b)
        bytes[b] = static_cast<char>((value >> (8 * b)) & 0xff);
    write(std::string_view(bytes, 8));
}

std::uint64_t SipHasher::finish() const {
    std::uint64_t v[4] = {v_[0], v_[1], v_[2], v_[3]};
    // Only the low 8 bits of the length survive the shift; they fill the top byte, which a tail of
    // at most 7 bytes leaves free.
    compress(tail_ | (length_ << 56), v);
    v[2] ^= 0xff;
    for (int i = 0; i < d_; ++i)
        round(v);
    return v[0] ^ v[1] ^ v[2] ^ v[3];
}

} // namespace kiv::markdown
