// JSON from gh and glab: the strict reader (duplicate keys refused), every record reader over the
// value, and the patch GitLab's diff entries are rebuilt into, whose file headers no path or mode
// may add to.
#include "check.h"
#include "requests/glab_diff.h"
#include "requests/records.h"

#include <algorithm>

namespace {

std::size_t headers(std::string_view patch) {
    std::size_t n = patch.starts_with("diff --git ") ? 1 : 0;
    for (std::size_t at = patch.find("\ndiff --git "); at != std::string_view::npos;
         at = patch.find("\ndiff --git ", at + 1))
        ++n;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv::review;
    auto json = gh::parse_json(kiv::fuzz::text_of(data, size));
    if (!json)
        return 0;
    (void)gh::read_pr_summaries(*json);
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
