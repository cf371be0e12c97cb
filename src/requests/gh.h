// The GitHub side of the request layer: every call runs the gh tool in the repository's working
// directory and blocks until it exits (or its deadline passes).
#pragma once

#include "base/result.h"
#include "requests/records/records.h"
#include "requests/records/tool.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::requests::gh {

namespace fs = std::filesystem;
using Repo = std::optional<std::string>; // owner/name or host/owner/name for "-R"

// The field list of `gh pr list`.
inline constexpr std::string_view LIST_FIELDS =
    "number,title,author,headRefName,baseRefName,updatedAt,isDraft,reviewDecision,additions,"
    "deletions,changedFiles,url,state,labels,statusCheckRollup";
inline constexpr std::string_view BRIEF_FIELDS = "number,title,state,reviewDecision,isDraft";
inline constexpr std::string_view DETAIL_FIELDS =
    "number,title,body,author,headRefName,baseRefName,headRefOid,baseRefOid,url,state,isDraft,"
    "reviewDecision,files,reviews,comments,mergeable,statusCheckRollup,labels,additions,"
    "deletions,changedFiles,updatedAt";
inline constexpr std::string_view EMPTY_REVIEW = "Write a comment or leave a note on a line first";
inline constexpr std::string_view PUBLIC_HOST = "github.com";

// gh's answer when it is not the list asked for; the reader's words follow as its cause.
inline constexpr std::string_view NOT_A_LIST =
    "gh answered with something other than a list of pull requests";

// Requests of the repository, in gh's order; records that cannot be read are skipped and counted.
Result<PrList> list_prs(const tool::Tool& gh, const fs::path& dir, const Repo& repo,
                        std::string_view state, std::uint64_t limit);
// The short state of one request.
Result<PrBrief> pr_brief(const tool::Tool& gh, const fs::path& dir, const Repo& repo,
                         std::uint64_t number);
// The brief of one request value as gh prints it; never fails.
PrBrief brief(const Json& value, std::uint64_t number);
// The open request whose head is `branch`, if any.
Result<std::optional<PrBrief>> pr_for_branch(const tool::Tool& gh, const fs::path& dir,
                                             const Repo& repo, std::string_view branch);
// Checks the request's branch out, holding the worktree lock.
Status checkout_pr(const tool::Tool& gh, const fs::path& dir, const Repo& repo,
                   std::uint64_t number);
// The repository of the working directory as gh names it (owner/name).
Result<std::string> repo_name(const tool::Tool& gh, const fs::path& dir);
// gh's default host from GH_HOST or GH_REPO, else the public host.
std::string default_host();
// The counts of a request's checks; none without checks.
std::optional<ChecksSummary> summarize_checks(const std::vector<StatusCheck>& checks);

Result<PrDetail> pr_detail(const tool::Tool& gh, const fs::path& dir, const Repo& repo,
                           std::uint64_t number);
Result<std::string> pr_diff(const tool::Tool& gh, const fs::path& dir, const Repo& repo,
                            std::uint64_t number);
// (head, base) commit ids.
Result<std::pair<std::string, std::string>> pr_refs(const tool::Tool& gh, const fs::path& dir,
                                                    const Repo& repo, std::uint64_t number);
Result<std::vector<ReviewComment>> review_comments(const tool::Tool& gh, const fs::path& dir,
                                                   const std::optional<std::string>& host,
                                                   std::string_view repo, std::uint64_t number);

// The compact JSON of the review object that `submit_review` posts.
std::string review_payload(const Submission& submission);
// Posts the review and then each reply; a failure says which drafts arrived.
std::expected<void, Partial> submit_review(const tool::Tool& gh, const fs::path& dir,
                                           const std::optional<std::string>& host,
                                           std::string_view repo, const Submission& submission);

// Whether `repo` is safe to put into a REST path: owner/name segments of letters, digits, '-',
// '_' and '.', none empty, none "." or "..", none starting with '-'.
bool valid_repo_path(std::string_view repo);

} // namespace kiv::requests::gh
