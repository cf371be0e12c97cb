// Git work of a request that reaches past the local repository: whether the origin is still the
// one a request came from, fetching a request's head from it, and checking a request out.
#pragma once

#include "base/result.h"
#include "review/load.h"
#include "review/source.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::review::diff_view {

namespace fs = std::filesystem;

// A fetch that has not finished by then is killed: a dead remote must not hold the job forever.
inline constexpr std::chrono::seconds FETCH_TIMEOUT{60};

inline constexpr std::string_view ORIGIN_CHANGED =
    "The repository's origin is no longer the one this request was listed from";
inline constexpr std::string_view NOT_TRUSTED_CHECKOUT =
    "The repository is not trusted yet; grant trust to work in it";

// Whether the origin of `dir` still is `remote`: with git failing, exactly when no remote is
// given; otherwise exactly when one is given and equals git's trimmed answer.
bool origin_still(const fs::path& dir, const std::optional<std::string>& remote);

// The ssh command a network git of ours runs: the user's own (environment, else the repository's
// core.sshCommand) or plain ssh, in batch mode so that it never waits for a password.
std::string batch_ssh_command(const fs::path& dir);

// Fetches "refs/pull/N/head" (GitLab: "refs/merge-requests/N/head") from origin, without
// prompts and killed after `timeout`.
Status fetch_request_head(const fs::path& dir, const RequestSource& request,
                          std::chrono::milliseconds timeout = FETCH_TIMEOUT);

// Checks the request out in the working tree of `root` through its host, holding the worktree's
// operation guard; refused when the origin changed since the request was listed. Blocking.
Status checkout_request(const fs::path& root, const RequestSource& request,
                        const LoadContext& context);

// The toast of a successful checkout: "Checked out PR #7" or "Checked out MR !7".
std::string checked_out_message(const RequestSource& request);

} // namespace kiv::review::diff_view
