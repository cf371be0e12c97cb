// Deep and long inputs, which a fuzzer does not grow by mutation: an input that starts with
// DEEP_MARK stands for a prefix, a unit repeated up to MAX_REPEAT times and a tail, so a few
// bytes reach the nesting depths and lengths where a scanner or a walk meets its limits.
//
//   DEEP_MARK, count (2 bytes, little-endian, taken modulo MAX_REPEAT + 1),
//   prefix length (1 byte), prefix, unit length (1 byte), unit, tail (the rest)
//
// In the unit and the tail a byte 0x01 stands for as many spaces as the repetition's number (the
// count in the tail), for indentation that grows with the depth. Any other input is itself.
#pragma once

#include "check.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace kiv::fuzz {

inline constexpr char DEEP_MARK = '\xfe';
inline constexpr std::size_t MAX_REPEAT = 2000;
// The expansion stops growing past this, so indentation at every level stays affordable; a
// fuzzing run stops it at the target's cap.
inline constexpr std::size_t MAX_DEEP_BYTES = std::min<std::size_t>(4 * 1024 * 1024, INPUT_CAP);

inline std::string deep_text(std::string_view input) {
    if (input.size() < 4 || input[0] != DEEP_MARK)
        return std::string(input);
    const std::size_t count =
        (std::uint8_t(input[1]) | std::size_t(std::uint8_t(input[2])) << 8) % (MAX_REPEAT + 1);
    std::string_view rest = input.substr(3);
    auto piece = [&rest] {
        if (rest.empty())
            return std::string_view();
        const std::size_t n = std::min<std::size_t>(std::uint8_t(rest[0]), rest.size() - 1);
        std::string_view p = rest.substr(1, n);
        rest.remove_prefix(n + 1);
        return p;
    };
    const std::string_view prefix = piece();
    const std::string_view unit = piece();
    std::string out(prefix);
    auto add = [&out](std::string_view part, std::size_t level) {
        for (char c : part) {
            if (c == '\x01')
                out.append(std::min(level, MAX_DEEP_BYTES - std::min(out.size(), MAX_DEEP_BYTES)),
                           ' ');
            else
                out += c;
        }
    };
    for (std::size_t i = 0; i < count && out.size() < MAX_DEEP_BYTES; ++i)
        add(unit, i);
    add(rest, count);
    if (out.size() > INPUT_CAP)
        out.resize(INPUT_CAP);
    return out;
}

} // namespace kiv::fuzz
