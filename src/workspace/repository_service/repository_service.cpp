/*
 * Holds what the window knows of its repository and decides how a refresh, a held action or a
 * branch listing changes it. Applying a refresh adapts the trust scope, swaps in the new facts and
 * reports whether the top level changed; the forge choice and the gutters then work from those
 * facts. Branch listings carry a number, so the answer to a cancelled or replaced one is refused.
 */
#include "workspace/repository_service/repository_service.h"

#include "base/path.h"
#include "workspace/services/trust.h"

#include <utility>

namespace kiv::workspace {

void RepositoryService::adapt_trust(const std::optional<git::RepoInfo>& found) {
    // A scope that requires trust is left alone, so a refresh cannot lift the requirement; that
    // takes set_trust_scope.
    if (!found || found->root.empty() || trust_.required)
        return;
    trust_ = reconcile_trust(trust_, found->root);
}

void RepositoryService::note_trusted(bool trusted) {
    // The first call counts as a change, as nothing was recorded yet: the epoch goes from 0 to 1,
    // and repeating the same value leaves it at 1.
    if (!trusted_state_ || *trusted_state_ != trusted) {
        trusted_state_ = trusted;
        ++trust_epoch_;
    }
}

bool RepositoryService::shows(const std::filesystem::path& root) const {
    return repo_ && same_normal_path(repo_->root, root);
}

RepositoryService::Applied RepositoryService::apply(std::optional<git::RepoInfo> repo,
                                                    std::optional<std::string> branch,
                                                    std::optional<requests::forge::Kind> forge) {
    // Compared before repo_ is replaced below. The first test settles the cases where one side is
    // empty, so both are dereferenced only when both hold facts.
    const bool root_changed = repo_.has_value() != repo.has_value() ||
                              (repo_ && !same_normal_path(repo_->root, repo->root));
    adapt_trust(repo);
    // A refresh that found no forge keeps the one known from earlier.
    if (forge)
        forge_ = forge;
    branch_ = std::move(branch);
    read_ = true;
    return {std::exchange(repo_, std::move(repo)), root_changed};
}

requests::forge::Kind RepositoryService::forge_kind(const requests::forge::Clis& clis) const {
    if (clis.kind)
        return *clis.kind;
    if (forge_)
        return *forge_;
    return clis.guess(repo_ ? repo_->origin : std::nullopt);
}

void RepositoryService::schedule_gutter(const gui::Entity<editor::Editor>& editor, gui::App& app) {
    gutters_.schedule(editor, repo_ ? std::optional(repo_->root) : std::nullopt, app);
}

void RepositoryService::refresh_gutters(const std::vector<gui::Entity<editor::Editor>>& editors,
                                        gui::App& app) {
    if (repo_)
        gutters_.refresh_all(editors, repo_->root, repo_->head, app);
}

bool RepositoryService::hold(PendingGitAction action) {
    const bool first = !held_;
    held_ = action;
    return first;
}

std::optional<PendingGitAction> RepositoryService::take_held() {
    if (!read_)
        return std::nullopt;
    return std::exchange(held_, std::nullopt);
}

std::uint64_t RepositoryService::start_branch_listing() {
    listing_pending_ = true;
    return ++listing_generation_;
}

bool RepositoryService::cancel_branch_listing() {
    if (!std::exchange(listing_pending_, false))
        return false;
    // Moves the number on as well: if listing 3 is cancelled the counter becomes 4 and the next
    // listing is 5, so a late answer to 3 matches nothing.
    ++listing_generation_;
    return true;
}

bool RepositoryService::finish_branch_listing(std::uint64_t generation) {
    if (listing_generation_ != generation || !listing_pending_)
        return false;
    listing_pending_ = false;
    return true;
}

} // namespace kiv::workspace
