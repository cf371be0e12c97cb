/*
 * Answers the calls that loading a review makes by passing each to the GitLab or the gh functions,
 * chosen by the kind of the provider held. Where a GitLab call needs a project, it is resolved
 * from the provider and the root first, and a failure there ends the call. The host itself keeps
 * no results between calls, so the project is asked for again each time. request_hosts supplies
 * such hosts: it returns a callable that pins the tools to one request source and wraps the
 * provider this gives.
 */
#include "review/request_host.h"

#include "requests/glab_diff.h"
#include "requests/glab_requests.h"
#include "requests/provider.h"

namespace kiv::review::diff_view {

using requests::provider::gitlab_project;
using requests::provider::repo_argument;

namespace {

// Every kind other than GitLab takes the gh path, so a kind added to the enum would go there too
// unless the methods below learn of it.
bool gitlab(const requests::forge::Provider& provider) {
    return provider.kind == requests::forge::Kind::GitLab;
}

} // namespace

std::optional<std::string> ProviderHost::host() const {
    return provider_.host;
}

std::optional<std::string> ProviderHost::repository() const {
    // A pinned project wins; the provider's own project answers only when none was pinned.
    return provider_.pinned_project ? provider_.pinned_project : provider_.project;
}

Result<std::string> ProviderHost::project_path(const fs::path& root) const {
    return requests::provider::project_path(provider_, root);
}

Result<requests::gh::PrDetail> ProviderHost::pr_detail(const fs::path& root,
                                                       std::uint64_t number) const {
    if (gitlab(provider_)) {
        requests::glab::Project project = TRY(gitlab_project(provider_, root));
        return requests::glab::pr_detail(provider_.glab, root, project, number);
    }
    return requests::gh::pr_detail(provider_.gh, root, repo_argument(provider_), number);
}

Result<review::diff_view::HostDiff>
ProviderHost::pr_diff(const fs::path& root, std::uint64_t number,
                      const requests::gh::PrDetail& detail) const {
    if (gitlab(provider_)) {
        requests::glab::Project project = TRY(gitlab_project(provider_, root));
        // The three commit ids come from `detail`, so it must be the detail of this same request.
        // The gh path does not look at it.
        std::optional<std::string> text = TRY(requests::glab::pr_diff(
            provider_.glab, root, project, number,
            requests::glab::DiffRefs{detail.baseRefOid, detail.start_sha, detail.headRefOid}));
        // No text is not a failure: it goes on as HostChanged, which the caller can tell apart
        // from an empty diff.
        if (!text)
            return review::diff_view::HostDiff(review::diff_view::HostChanged{});
        return review::diff_view::HostDiff(std::move(*text));
    }
    std::string text =
        TRY(requests::gh::pr_diff(provider_.gh, root, repo_argument(provider_), number));
    return review::diff_view::HostDiff(std::move(text));
}

Result<std::pair<std::string, std::string>> ProviderHost::pr_refs(const fs::path& root,
                                                                  std::uint64_t number) const {
    if (gitlab(provider_))
        return fail("GitLab requests have no separate commit id read");
    return requests::gh::pr_refs(provider_.gh, root, repo_argument(provider_), number);
}

Result<std::string> ProviderHost::repo_name(const fs::path& root) const {
    if (gitlab(provider_))
        return requests::glab::repo_name(provider_.glab, root);
    return requests::gh::repo_name(provider_.gh, root);
}

Result<std::vector<requests::gh::ReviewComment>>
ProviderHost::review_comments(const fs::path& root, const std::string& repo,
                              std::uint64_t number) const {
    if (gitlab(provider_)) {
        // `repo` serves only the gh path; here the project comes from the provider and the root.
        requests::glab::Project project = TRY(gitlab_project(provider_, root));
        return requests::glab::review_comments(provider_.glab, root, project, number);
    }
    return requests::gh::review_comments(provider_.gh, root, provider_.host, repo, number);
}

review::diff_view::RequestHosts request_hosts(requests::forge::Clis clis,
                                              requests::forge::Trust trust) {
    // The tools are moved into the callable because it outlives this function; each call makes a
    // new host from them.
    return [clis = std::move(clis),
            trust](const review::diff_view::RequestSource& source,
                   const fs::path& root) -> std::shared_ptr<const review::diff_view::RequestHost> {
        requests::forge::Request request{source.remote, source.host, source.project, source.number,
                                         source.gitlab};
        return std::make_shared<ProviderHost>(clis.pinned(request, root, trust));
    };
}

} // namespace kiv::review::diff_view
