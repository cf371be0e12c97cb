// What the request list tests set up or inspect inside a panel and no program code needs: what
// the last listing told of the repository, the listing's bookkeeping, and states a forge would
// otherwise have to produce.
#pragma once

#include "requests/request_list.h"

namespace kiv::test {

class RequestListDriver {
public:
    using List = requests::panel::PullRequestList;

    static const std::optional<std::string>& repo(const List& l) { return l.repo_; }
    static const std::optional<std::string>& remote_url(const List& l) { return l.remote_url_; }
    static const std::optional<std::string>& host(const List& l) { return l.host_; }
    static const std::optional<std::string>& project(const List& l) { return l.project_; }
    static std::size_t skipped(const List& l) { return l.skipped_; }
    static bool gitlab(const List& l) { return l.gitlab_; }
    // The generation of the newest listing, and how many listings were started.
    static std::uint64_t generation(const List& l) { return l.generation_; }
    static std::uint64_t listings_started(const List& l) { return l.listings_started_; }

    // Setup.
    static std::vector<requests::gh::PrSummary>& rows(List& l) { return l.rows_; }
    static std::optional<std::string>& error(List& l) { return l.error_; }
    static std::optional<std::filesystem::path>& root(List& l) { return l.root_; }
    static void set_loading(List& l, bool loading) { l.loading_ = loading; }
    static void set_gitlab(List& l, bool gitlab) { l.gitlab_ = gitlab; }
    static void set_state(List& l, std::string state) { l.state_ = std::move(state); }
};

} // namespace kiv::test
