// The provider operations: the only way the rest of the program asks a code host for requests.
// Each looks at the provider's kind and hands the work to the GitHub or the GitLab layer.
#pragma once

#include "requests/gh.h"
#include "requests/glab.h"
#include "requests/records/forge.h"

#include <expected>

namespace kiv::requests::provider {

namespace fs = std::filesystem;
using forge::Provider;

// gh's "-R" value: none, the project, or host/project.
std::optional<std::string> repo_argument(const Provider& provider);
// "http" for an http:// remote, "https" otherwise.
std::string scheme(const Provider& provider);
// Whether the remote is reached over HTTP(S).
bool over_http(const Provider& provider);
// The GitLab project every GitLab call needs.
Result<glab::Project> gitlab_project(const Provider& provider, const fs::path& dir);
Result<std::string> project_path(const Provider& provider, const fs::path& dir);
// The repository's path below the host's web root.
std::optional<std::string> web_repo(const Provider& provider, const fs::path& dir);

Result<gh::PrList> list_prs(const Provider& provider, const fs::path& dir, std::string_view state,
                            std::uint64_t limit);
Result<gh::PrBrief> pr_brief(const Provider& provider, const fs::path& dir, std::uint64_t number);
Result<std::optional<gh::PrBrief>> pr_for_branch(const Provider& provider, const fs::path& dir,
                                                 std::string_view branch);
Status checkout_pr(const Provider& provider, const fs::path& dir, std::uint64_t number);
std::expected<void, gh::Partial> submit_review(const Provider& provider, const fs::path& dir,
                                               std::string_view project,
                                               const gh::Submission& submission,
                                               const std::vector<gh::ReviewComment>& existing);

// The thread map of existing comments: comment id to discussion id, the later one winning.
std::map<std::uint64_t, std::string> thread_map(const std::vector<gh::ReviewComment>& comments);

// Installs the host lookups the code-host detection uses (glab's hosts, gh's default host).
void install_host_lookups();

} // namespace kiv::requests::provider
