/*
 * Asks the provider for one request's brief under capped tool timeouts and keeps the number,
 * title, state, review decision and draft flag.
 */
#include "markdown/preview/chips.h"

#include "requests/provider.h"

#include <algorithm>

namespace kiv::markdown::preview {

Result<tasks::RequestBrief> provider_brief(const requests::forge::Provider& provider,
                                           const std::filesystem::path& dir, std::uint64_t number,
                                           bool) {
    // The caps go on a copy, because the caller's provider is const and keeps its own timeouts.
    requests::forge::Provider bounded = provider;
    constexpr auto limit =
        std::chrono::duration_cast<std::chrono::milliseconds>(tasks::FORGE_TIMEOUT);
    // The smaller value wins, so a timeout already under the limit stays.
    bounded.gh.timeout = std::min(bounded.gh.timeout, limit);
    bounded.glab.timeout = std::min(bounded.glab.timeout, limit);
    requests::gh::PrBrief brief = TRY(requests::provider::pr_brief(bounded, dir, number));
    tasks::RequestBrief out;
    out.number = number;
    out.title = requests::tool::first_line(brief.title, CHIP_TITLE_LIMIT);
    out.state = std::move(brief.state);
    out.review_decision = std::move(brief.reviewDecision);
    out.draft = brief.isDraft;
    return out;
}

} // namespace kiv::markdown::preview
