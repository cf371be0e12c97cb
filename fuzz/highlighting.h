// What the syntax targets share: parsing a document to the end and the promise of the spans.
#pragma once

#include "check.h"
#include "syntax/highlighter.h"

namespace kiv::fuzz {

// Makes the host parses stop and resume at every fourth progress check (every few hundred parse
// steps) instead of when a time slice runs out: the same input then takes the same path on every
// run, however slow the sanitizers and the machine's load make it, so a finding replays as it was
// found, and every parse past a few hundred steps is still resumed as an editor's slices resume it.
inline void parse_deterministically(syntax::highlighter::Highlighter& highlighter) {
    highlighter.set_interrupt([checks = 0u]() mutable { return ++checks % 4 == 0; });
}

// Parses until the host tree and every injection are current.
inline void settle(syntax::highlighter::Highlighter& highlighter, syntax::Document& document) {
    while (!highlighter.update(document)) {
    }
    while (highlighter.continue_injections()) {
    }
}

// The spans of the whole document are sorted, disjoint, non-empty and inside it.
inline void check_spans(const syntax::highlighter::Highlighter& highlighter,
                        const syntax::Document& document) {
    std::size_t length = document.length();
    std::size_t previous_end = 0;
    for (const auto& span : highlighter.highlights({0, length}, document)) {
        check(span.range.start < span.range.end && span.range.end <= length,
              "a span outside the document");
        check(span.range.start >= previous_end, "spans overlap or are out of order");
        previous_end = span.range.end;
    }
}

} // namespace kiv::fuzz
