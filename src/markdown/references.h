// Pull-request, merge-request and commit references in text, code spans, link texts and link
// targets. Pure text processing.
#pragma once

#include "markdown/model.h"
#include "markdown/regex.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace kiv::markdown::render {

// "#12" or ".../pull/12".
const Regex& PR_RE();
// "!7" or ".../-/merge_requests/7".
const Regex& MR_RE();
// 7 to 40 lower-case hexadecimal digits.
const Regex& SHA_RE();

// A byte range of a scanned text and the reference found there.
struct RefSpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    TaskRef task;
    friend bool operator==(const RefSpan&, const RefSpan&) = default;
};

// Every reference in `text`, request forms first, unsorted and possibly overlapping.
std::vector<RefSpan> refs_in_text(std::string_view text, bool in_code);
// The references sorted by start, overlaps dropped (the earlier-found one wins at a position).
std::vector<RefSpan> ref_spans(std::string_view text, bool in_code);
// Appends `text` in `style`, with each reference split out into a run that carries it.
void push_refs(std::string_view text, const InlineRun& style, Runs& out);
// The distinct references of the runs (their texts and link targets), in text order.
std::vector<TaskRef> task_refs_in(const Runs& runs);
// Attaches the reference a link target names to the runs of the link's text.
void link_ref(std::string_view target, Runs& runs, std::size_t first_run);
// The word that ends at `end`: back to the nearest white space, quote, "(", "<" or "[".
std::string_view run_before(std::string_view text, std::size_t end);

} // namespace kiv::markdown::render
