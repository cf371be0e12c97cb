// Compiled-once PCRE2 patterns with capture groups for the Markdown conversion: UTF with Unicode
// classes, JIT, and work limits so a pathological text ends a match instead of hanging.
#pragma once

#include "base/range.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace kiv::markdown {

// The bytes of one capture group of a match.
using Group = ByteRange;

// A successful match: group 0 is the whole match.
struct Match {
    std::vector<std::optional<Group>> groups;
    bool has(std::size_t i) const { return i < groups.size() && groups[i].has_value(); }
    std::size_t start(std::size_t i = 0) const { return groups[i]->start; }
    std::size_t end(std::size_t i = 0) const { return groups[i]->end; }
    std::string_view text(std::string_view subject, std::size_t i = 0) const {
        return has(i) ? subject.substr(start(i), end(i) - start(i)) : std::string_view();
    }
};

// A pattern shared read-only by every thread; matching state is per call.
class Regex {
public:
    // Compiles a pattern known to be valid; aborts on a programming error in the pattern.
    explicit Regex(std::string_view pattern, bool caseless = false);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // The leftmost match at or after `at`; none when there is none or a work limit was hit.
    // `subject` must be valid UTF-8.
    std::optional<Match> find(std::string_view subject, std::size_t at = 0) const;
    // The number of a named group.
    std::size_t group(const char* name) const;

private:
    struct Code;
    std::unique_ptr<Code> code_;
};

} // namespace kiv::markdown
