// GitLab merge requests as the shared request records: the node conversions and the queries that
// list, brief, detail and check out merge requests through glab.
#pragma once

#include "requests/glab.h"

#include <utility>

namespace kiv::requests::glab {

inline constexpr std::string_view SUMMARY_FIELDS =
    "iid title webUrl state draft updatedAt author { username } sourceBranch targetBranch "
    "approvalsRequired approvalsLeft approvedBy { nodes { username } } reviewers { nodes { "
    "username mergeRequestInteraction { reviewState } } } labels { nodes { title color } } "
    "diffStatsSummary { additions deletions fileCount } headPipeline { status path jobs(first: "
    "100) { nodes { name status webPath allowFailure } } } detailedMergeStatus conflicts";
inline constexpr std::string_view BRIEF_FIELDS =
    "iid title state draft approvalsRequired approvalsLeft approvedBy { nodes { username } } "
    "reviewers { nodes { username mergeRequestInteraction { reviewState } } } "
    "detailedMergeStatus sourceProject { fullPath }";
inline constexpr std::string_view NO_NUMBER = "GitLab returned a merge request without a number";

// "OPEN", "CLOSED" or "MERGED".
std::string state_name(std::string_view state);
// The review decision of a node, possibly empty.
std::string decision(const Json& node);
// (conclusion, status) of a pipeline or job status.
std::pair<std::string, std::string> job_status(std::string_view status, bool allow_failure);
Result<gh::PrSummary> summary(const Json& node);
Result<gh::PrBrief> brief(const Json& node);
Result<gh::PrDetail> detail(const Json& node);

// Merge requests of the project; nodes that cannot be converted are skipped and counted.
Result<gh::PrList> list_prs(const tool::Tool& glab, const fs::path& dir, const Project& project,
                            std::string_view state, std::uint64_t limit);
Result<gh::PrBrief> pr_brief(const tool::Tool& glab, const fs::path& dir, const Project& project,
                             std::uint64_t number);
Result<std::optional<gh::PrBrief>> pr_for_branch(const tool::Tool& glab, const fs::path& dir,
                                                 const Project& project, std::string_view branch);
Result<gh::PrDetail> pr_detail(const tool::Tool& glab, const fs::path& dir, const Project& project,
                               std::uint64_t number);
Status checkout_pr(const tool::Tool& glab, const fs::path& dir, const Project& project,
                   std::uint64_t number);
// (approved, changes requested) for the signed-in user.
Result<std::pair<bool, bool>> my_states(const tool::Tool& glab, const fs::path& dir,
                                        const Project& project, std::uint64_t number);

} // namespace kiv::requests::glab
