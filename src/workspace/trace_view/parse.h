// File references in pasted text: traceback frames, file addresses and path:line[:column]
// mentions, in order of first appearance.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::workspace::trace_view {

// One reference as written in the text, before resolution.
struct RawRef {
    std::string path;
    std::uint64_t line = 1;
    std::optional<std::uint64_t> column;
    friend bool operator==(const RawRef&, const RawRef&) = default;
};

// The most references one text gives.
inline constexpr std::size_t MAX_REFERENCES = 500;
// The longest path of a plain reference ("src/a.rs:3") found inside a longer run of path
// characters; longer runs are searched in windows of this size, so that the work stays linear.
inline constexpr std::size_t MAX_PATH_BYTES = 1024;

// The references of `text` in order of first appearance, without duplicates, at most
// MAX_REFERENCES. Never fails; text that is not UTF-8 is searched where it is. The text is
// searched line by line; when `cancelled` becomes true the search stops before its next line
// and answers nothing.
std::vector<RawRef> parse_references(std::string_view text,
                                     const std::atomic<bool>* cancelled = nullptr);

} // namespace kiv::workspace::trace_view
