// Checks of invariants whose failure must not cost the user an edit.
#pragma once

#include "syntax/log.h"

#include <cassert>

namespace kiv::syntax {

// In a debug build a broken invariant stops at once; in a release build it is logged and the
// caller skips the operation. Returns whether the invariant holds.
inline bool check_invariant(bool holds, const char* target, const char* what) {
    if (!holds) {
        logger(target)->error("invariant broken: {}", what);
        assert(!"invariant broken");
    }
    return holds;
}

} // namespace kiv::syntax

#define KIV_INVARIANT(condition, target, what)                                                     \
    ::kiv::syntax::check_invariant((condition), target, what)
