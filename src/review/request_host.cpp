#include "review/request_host.h"

#include "requests/glab_diff.h"
#include "requests/glab_requests.h"
#include "requests/provider.h"

namespace kiv::requests::provider {

namespace {

bool gitlab(const forge::Provider& provider) {
    return provider.kind == forge::Kind::GitLab;
}

} // namespace

std::optional<std::string> ProviderHost::host() const {
    return provider_.host;
}

std::optional<std::string> ProviderHost::repository() const {
    return provider_.pinned_project ? provider_.pinned_project : provider_.project;
}

Result<std::string> ProviderHost::project_path(const fs::path& root) const {
    return provider::project_path(provider_, root);
}

Result<gh::PrDetail> ProviderHost::pr_detail(const fs::path& root, std::uint64_t number) const {
    if (gitlab(provider_)) {
        glab::Project project = TRY(gitlab_project(provider_, root));
        return glab::pr_detail(provider_.glab, root, project, number);
    }
    return gh::pr_detail(provider_.gh, root, repo_argument(provider_), number);
}

Result<review::diff_view::HostDiff> ProviderHost::pr_diff(const fs::path& root,
                                                          std::uint64_t number,
                                                          const gh::PrDetail& detail) const {
    if (gitlab(provider_)) {
        glab::Project project = TRY(gitlab_project(provider_, root));
        std::optional<std::string> text = TRY(
            glab::pr_diff(provider_.glab, root, project, number,
                          glab::DiffRefs{detail.baseRefOid, detail.start_sha, detail.headRefOid}));
        if (!text)
            return review::diff_view::HostDiff(review::diff_view::HostChanged{});
        return review::diff_view::HostDiff(std::move(*text));
    }
    std::string text = TRY(gh::pr_diff(provider_.gh, root, repo_argument(provider_), number));
    return review::diff_view::HostDiff(std::move(text));
}

Result<std::pair<std::string, std::string>> ProviderHost::pr_refs(const fs::path& root,
                                                                  std::uint64_t number) const {
    if (gitlab(provider_))
        return fail("GitLab requests have no separate commit id read");
    return gh::pr_refs(provider_.gh, root, repo_argument(provider_), number);
}

Result<std::string> ProviderHost::repo_name(const fs::path& root) const {
    if (gitlab(provider_))
        return glab::repo_name(provider_.glab, root);
    return gh::repo_name(provider_.gh, root);
}

Result<std::vector<gh::ReviewComment>> ProviderHost::review_comments(const fs::path& root,
                                                                     const std::string& repo,
                                                                     std::uint64_t number) const {
    if (gitlab(provider_)) {
        glab::Project project = TRY(gitlab_project(provider_, root));
        return glab::review_comments(provider_.glab, root, project, number);
    }
    return gh::review_comments(provider_.gh, root, provider_.host, repo, number);
}

review::diff_view::RequestHosts request_hosts(forge::Clis clis, forge::Trust trust) {
    return [clis = std::move(clis),
            trust](const review::diff_view::RequestSource& source,
                   const fs::path& root) -> std::shared_ptr<const review::diff_view::RequestHost> {
        forge::Request request{source.remote, source.host, source.project, source.number,
                               source.gitlab};
        return std::make_shared<ProviderHost>(clis.pinned(request, root, trust));
    };
}

} // namespace kiv::requests::provider
