// JSON from gh and glab: the strict reader (duplicate keys refused, nesting capped), every record
// reader over the value, GitLab's reader and node conversions, and the patch GitLab's diff
// entries are rebuilt into, whose file headers no path or mode may add to.
#include "check.h"
#include "requests/glab.h"
#include "requests/glab_diff.h"
#include "requests/glab_requests.h"
#include "requests/records/records.h"

#include <algorithm>

namespace {

std::size_t headers(std::string_view patch) {
    std::size_t n = patch.starts_with("diff --git ") ? 1 : 0;
    for (std::size_t at = patch.find("\ndiff --git "); at != std::string_view::npos;
         at = patch.find("\ndiff --git ", at + 1))
        ++n;
    return n;
}

// The deepest nesting of a parsed value, walked without recursion.
std::size_t depth_of(const kiv::requests::gh::Json& root) {
    std::vector<std::pair<const kiv::requests::gh::Json*, std::size_t>> open{{&root, 1}};
    std::size_t deepest = 0;
    while (!open.empty()) {
        auto [value, depth] = open.back();
        open.pop_back();
        if (!value->is_structured())
            continue;
        deepest = std::max(deepest, depth);
        for (const auto& child : *value)
            open.emplace_back(&child, depth + 1);
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv::requests;
    const std::string_view text = kiv::fuzz::text_of(data, size);
    if (auto lenient = glab::parse(text)) {
        kiv::fuzz::check(depth_of(*lenient) <= gh::JSON_DEPTH_LIMIT,
                         "glab's reader keeps no value nested past the cap");
        (void)glab::brief(*lenient);
        (void)glab::detail(*lenient);
    }
    auto json = gh::parse_json(text);
    if (!json)
        return 0;
    kiv::fuzz::check(depth_of(*json) <= gh::JSON_DEPTH_LIMIT,
                     "the strict reader keeps no value nested past the cap");
    (void)gh::read_pr_summaries(*json);
    if (auto listed = gh::read_pr_list(*json))
        kiv::fuzz::check(listed->rows.size() + listed->skipped == json->size(),
                         "every record of a listing is either read or counted as skipped");
    (void)gh::read_pr_detail(*json);
    (void)gh::read_refs(*json);
    (void)gh::read_review_comments(*json);
    (void)gh::read_review_comment_pages(*json);
    (void)gh::read_status_check(*json);
    if (json->is_array()) {
        auto patch = glab::unified_patch(*json, {});
        if (patch)
            kiv::fuzz::check(headers(*patch) <= json->size(),
                             "the rebuilt patch has at most one file header per entry");
    }
    return 0;
}
