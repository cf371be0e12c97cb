// The Markdown conversion's built-in patterns: text::Regex with `$` only at the very end, and
// subjects that are valid UTF-8 (the document's text), so matching skips the check.
#pragma once

#include "base/range.h"
#include "text/regex.h"

#include <string_view>

namespace kiv::markdown {

// The bytes of one capture group of a match.
using Group = ByteRange;

// A successful match: group 0 is the whole match.
using Match = text::RegexMatch;

// A pattern shared read-only by every thread; matching state is per thread.
class Regex : public text::Regex {
public:
    // Compiles a pattern known to be valid; aborts on a programming error in the pattern.
    explicit Regex(std::string_view pattern, bool caseless = false)
        : text::Regex(builtin(pattern, {.caseless = caseless,
                                        .dollar_endonly = true,
                                        .subject = text::RegexSubject::Valid})) {}
};

} // namespace kiv::markdown
