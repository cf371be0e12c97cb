// The request layer behind a review diff view: one provider pinned to the request's remote,
// host and project, answering the calls that loading makes.
#pragma once

#include "requests/records/forge.h"
#include "review/load.h"

#include <memory>

namespace kiv::review::diff_view {

namespace fs = std::filesystem;

// The request host of one provider.
class ProviderHost : public review::diff_view::RequestHost {
public:
    explicit ProviderHost(requests::forge::Provider provider) : provider_(std::move(provider)) {}

    std::optional<std::string> host() const override;
    std::optional<std::string> repository() const override;
    Result<std::string> project_path(const fs::path& root) const override;
    Result<requests::gh::PrDetail> pr_detail(const fs::path& root,
                                             std::uint64_t number) const override;
    Result<review::diff_view::HostDiff>
    pr_diff(const fs::path& root, std::uint64_t number,
            const requests::gh::PrDetail& detail) const override;
    Result<std::pair<std::string, std::string>> pr_refs(const fs::path& root,
                                                        std::uint64_t number) const override;
    Result<std::string> repo_name(const fs::path& root) const override;
    Result<std::vector<requests::gh::ReviewComment>>
    review_comments(const fs::path& root, const std::string& repo,
                    std::uint64_t number) const override;
    const requests::forge::Provider& provider() const { return provider_; }

private:
    requests::forge::Provider provider_;
};

// Makes the host of a request source with the configured tools.
review::diff_view::RequestHosts request_hosts(requests::forge::Clis clis,
                                              requests::forge::Trust trust);

} // namespace kiv::review::diff_view
