// The review baseline: a commit of the working tree under a ref of its own, and the diff since.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::git {

namespace fs = std::filesystem;

inline constexpr std::string_view BASELINE_REF = "refs/kiv/baseline";
inline constexpr std::string_view BASELINE_MESSAGE = "kiv review baseline";
// The identity of baseline commits: a fixed address that is no real mailbox.
inline constexpr std::string_view BASELINE_EMAIL = "baseline@kiv.invalid";

// The baseline's commit id; none when there is no baseline.
std::optional<std::string> baseline(const fs::path& repo);
// The baseline commit's relative date; none when there is no baseline.
std::optional<std::string> baseline_age(const fs::path& repo);
// The tree id of a snapshot of the working tree (tracked and untracked, not ignored files).
Result<std::string> worktree_tree(const fs::path& repo);
// The diff from the baseline to the working tree.
Result<std::string> diff_since_baseline(const fs::path& repo, unsigned context);
// Records the working tree as the new baseline; a failure leaves the previous one in place.
Result<std::string> mark_baseline(const fs::path& repo);
// Removes the baseline ref.
Status clear_baseline(const fs::path& repo);

} // namespace kiv::git
