// What the syntax targets share: parsing a document to the end and the promise of the spans.
#pragma once

#include "check.h"
#include "syntax/highlighter.h"

namespace kiv::fuzz {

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
