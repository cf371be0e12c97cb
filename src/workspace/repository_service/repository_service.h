// The window's repository service: the git trust scope, the facts of the newest applied status
// refresh (and which refresh is the newest), the git action that waited for the first refresh,
// the forge found, the remote operation and the branch listing in flight, and the diff gutters.
// The work over that state alone lives here (adapting trust to a refresh, telling whether the
// window still shows a repository, which forge serves it, which top level the gutters read);
// starting jobs, prompts and telling the views stay with the window, which reaches this state
// only through this interface.
#pragma once

#include "git/directories.h"
#include "git/filters.h"
#include "git/locks.h"
#include "git/repository.h"
#include "git/run.h"
#include "requests/records/forge.h"
#include "workspace/services/gutters.h"
#include "workspace/services/trust.h"

#include <gui/app.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kiv::workspace {

class RepositoryService {
public:
    // ---- Trust.
    const GitTrustScope& trust_scope() const { return trust_; }
    void set_trust_scope(GitTrustScope scope) { trust_ = std::move(scope); }
    // Adapts the scope to the top level a refresh found, as reconcile_trust does: a top level the
    // scope covers pins it there; any other, one above the trusted folder included, makes trust
    // required. A required scope stays as it is.
    void adapt_trust(const std::optional<git::RepoInfo>& found);
    // Records the trusted state pushed to the views; a change starts a new trust epoch.
    void note_trusted(bool trusted);
    // Bumped whenever the trusted state changes; work started in an older epoch is dropped.
    std::uint64_t trust_epoch() const { return trust_epoch_; }

    // ---- Status refresh.
    // The facts of the last applied refresh; none before the first and after a re-root.
    const std::optional<git::RepoInfo>& repo() const { return repo_; }
    const std::optional<std::string>& branch() const { return branch_; }
    // Whether a refresh has been applied since the window opened or was re-rooted.
    bool read() const { return read_; }
    // Whether the window's repository is still unknown: no refresh applied since the window
    // opened or was re-rooted, and no facts.
    bool unread() const { return !read_ && !repo_; }
    // Whether the facts name the repository of top level `root` (an action's answer that comes
    // back to another repository is not this window's any more).
    bool shows(const std::filesystem::path& root) const;
    // A new refresh starts: only its result will count. Its generation.
    std::uint64_t start_refresh() { return ++generation_; }
    bool is_latest(std::uint64_t generation) const { return generation == generation_; }
    // What applying a refresh changed.
    struct Applied {
        std::optional<git::RepoInfo> before;
        // Another top level than before, or a repository found or lost.
        bool root_changed = false;
    };
    // Whether a refresh that found `repo` and `forge` would change nothing: the facts shown are
    // the very same and the forge found (when one was) is the one known.
    bool unchanged_by(const std::optional<git::RepoInfo>& repo,
                      std::optional<requests::forge::Kind> forge) const {
        return read_ && repo_ && repo && *repo_ == *repo && (!forge || forge == forge_);
    }
    // Takes the facts of the newest refresh, the trust scope adapted to its top level first.
    Applied apply(std::optional<git::RepoInfo> repo, std::optional<std::string> branch,
                  std::optional<requests::forge::Kind> forge);
    // The window moved: the facts no longer hold (the next refresh brings new ones).
    void drop_facts() { repo_.reset(); }
    // The window was re-rooted: no facts, and nothing read yet.
    void reset() {
        repo_.reset();
        read_ = false;
    }
    // The forge that serves the repository: the configured one, else the one a refresh found,
    // else a guess from the origin's address.
    requests::forge::Kind forge_kind(const requests::forge::Clis& clis) const;

    // ---- The git action waiting for the first refresh.
    // Holds `action` (the newest wins); true when none waited before.
    bool hold(PendingGitAction action);
    // The action held, once the repository was read; clears it.
    std::optional<PendingGitAction> take_held();

    // ---- The remote operation in flight.
    bool remote_busy() const { return remote_busy_; }
    void set_remote_busy(bool busy) { remote_busy_ = busy; }

    // ---- The branch listing in flight; only the latest one opens a picker.
    bool branch_listing_pending() const { return listing_pending_; }
    // A new listing starts; its generation.
    std::uint64_t start_branch_listing();
    // Cancels the listing in flight; true when there was one.
    bool cancel_branch_listing();
    // Whether the listing of `generation` is still the one awaited; it is no longer afterwards.
    bool finish_branch_listing(std::uint64_t generation);

    // ---- The diff gutters of the window's editors, read from the repository's top level
    // through the hardened reads that need no trust; nothing outside a repository.
    const GutterService& gutters() const { return gutters_; }
    // Refreshes the editor's gutter after a pause in its changes.
    void schedule_gutter(const gui::Entity<editor::Editor>& editor, gui::App& app);
    // Refreshes the gutters of `editors` that changed since their last diff.
    void refresh_gutters(const std::vector<gui::Entity<editor::Editor>>& editors, gui::App& app);

private:
    GitTrustScope trust_;
    std::optional<bool> trusted_state_;
    std::uint64_t trust_epoch_ = 0;
    std::optional<git::RepoInfo> repo_;
    std::optional<std::string> branch_;
    bool read_ = false;
    std::uint64_t generation_ = 0;
    std::optional<requests::forge::Kind> forge_;
    std::optional<PendingGitAction> held_;
    bool remote_busy_ = false;
    std::uint64_t listing_generation_ = 0;
    bool listing_pending_ = false;
    GutterService gutters_;
};

} // namespace kiv::workspace
