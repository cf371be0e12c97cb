// What the fuzz targets share: the input as text and a property check that stops the run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kiv::fuzz {

// The most bytes of text a fuzzing run gives the target (and what deep.h expands an input to),
// so that an execution stays short and the run covers ground: the fuzzing build sets it per
// target (fuzz/CMakeLists.txt). The replay build takes every input whole, so the long and deep
// shapes that make test replays are still checked in full.
#ifdef KIV_FUZZ_INPUT_CAP
inline constexpr std::size_t INPUT_CAP = KIV_FUZZ_INPUT_CAP;
#else
inline constexpr std::size_t INPUT_CAP = SIZE_MAX;
#endif

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), std::min(size, INPUT_CAP)};
}

// A broken property is a finding like a crash: report it and abort so the fuzzer keeps the input.
inline void check(bool holds, const char* what) {
    if (holds)
        return;
    std::fprintf(stderr, "fuzz property failed: %s\n", what);
    std::abort();
}

} // namespace kiv::fuzz
