// A half-open byte range of a text, the one range type that text, syntax, diff and regex
// results share.
#pragma once

#include <cstddef>

namespace kiv {

// The bytes start..end of a text, start inclusive, end exclusive.
struct ByteRange {
    std::size_t start = 0;
    std::size_t end = 0;
    // Whether it holds no byte (a reversed range holds none either).
    constexpr bool empty() const { return start >= end; }
    constexpr std::size_t size() const { return empty() ? 0 : end - start; }
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

} // namespace kiv
