/*
 * Routes each request operation to the GitHub or the GitLab layer by the provider's kind. GitLab
 * calls first turn the provider into a glab::Project through gitlab_project, while GitHub calls
 * mostly pass the optional value built by repo_argument. Host and project are checked by
 * check_address before the list, brief, branch, checkout and submit operations hand them on. No
 * state is kept here, so each GitLab call works out its project again.
 */
#include "requests/provider.h"

#include "base/strings.h"
#include "requests/glab_requests.h"
#include "requests/glab_review.h"
#include "sys/log.h"

#include <map>

namespace kiv::requests::provider {

namespace {

// An absent host or project passes, and an empty host is refused. An empty project gets through
// here; gitlab_project and project_path turn an empty path away later.
Status check_address(const Provider& provider) {
    // Host and project go to the tools as argv; one beginning with '-' would read as an option.
    if (provider.host && (provider.host->empty() || provider.host->starts_with('-')))
        return fail("Not a host name: " + *provider.host);
    // Both paths are tested because gitlab_project prefers the pinned one when it is set. Taking
    // their addresses avoids copying the optionals.
    for (const std::optional<std::string>* project : {&provider.project, &provider.pinned_project})
        if (*project && project->value().starts_with('-'))
            return fail("Not a project path: " + project->value());
    return ok();
}

// The prefix must be given in lower case, since only the URL is trimmed and lowered. Without a URL
// the answer is false.
bool remote_starts_with(const Provider& provider, std::string_view prefix) {
    return provider.url && ascii_lower(trim(*provider.url)).starts_with(prefix);
}

} // namespace

// With host "h" and project "a/b" this gives "h/a/b". A host without a project gives nothing, so
// the host is lost to the caller in that case.
std::optional<std::string> repo_argument(const Provider& provider) {
    if (!provider.project)
        return std::nullopt;
    if (!provider.host)
        return provider.project;
    return *provider.host + "/" + *provider.project;
}

// An ssh remote or a missing URL also yields "https", so use over_http to learn whether the remote
// itself is reached that way.
std::string scheme(const Provider& provider) {
    return remote_starts_with(provider, "http://") ? "http" : "https";
}

bool over_http(const Provider& provider) {
    return remote_starts_with(provider, "http://") || remote_starts_with(provider, "https://");
}

// The path comes from the pinned project, then the provider's project, then the tool of the
// provider's kind. check_address runs here too, because project_path comes straight to this
// function without calling it.
Result<glab::Project> gitlab_project(const Provider& provider, const fs::path& dir) {
    TRY(check_address(provider));
    // The API is reached over https, where glab's token would otherwise cross the network in the
    // clear, unless glab's own setting for the host says plain http.
    std::string chosen = "https";
    if (provider.host) {
        // A protocol configured in glab wins whatever the remote's scheme is. The warning appears
        // only when nothing is configured and the remote is plain http, since "https" then stays
        // chosen.
        if (std::optional<std::string> configured =
                glab::api_protocol(provider.glab, dir, *provider.host))
            chosen = *configured;
        else if (scheme(provider) == "http")
            sys::logger("kiv::requests::glab")
                ->warn("The remote of {} uses http; its API is asked over https", *provider.host);
    }
    std::string path;
    if (provider.pinned_project) {
        path = *provider.pinned_project;
    } else if (provider.project) {
        path = *provider.project;
    } else if (provider.kind == forge::Kind::GitLab) {
        path = TRY(glab::repo_name(provider.glab, dir));
    } else {
        path = TRY(gh::repo_name(provider.gh, dir));
    }
    if (path.empty())
        return fail("Could not tell the request's project");
    // A path reported by a tool has not been through check_address, so the test for a leading dash
    // is repeated on the final value.
    if (path.starts_with('-'))
        return fail("Not a project path: " + path);
    glab::Project project;
    project.path = path;
    // Without a host, locator and host keep their default values and only the path identifies the
    // project.
    if (provider.host) {
        project.locator = chosen + "://" + *provider.host + "/" + path;
        project.host = provider.host;
    }
    // A pinned path is taken as it stands and skips glab::locate, which could otherwise return a
    // different project.
    if (provider.pinned_project)
        return project;
    return glab::locate(provider.glab, dir, std::move(project), over_http(provider));
}

// For GitLab the path is that of the resolved project, so a pinned project takes precedence over
// the provider's own. The GitHub branch does not look at the pinned project, and asks gh only when
// the provider has no project.
Result<std::string> project_path(const Provider& provider, const fs::path& dir) {
    if (provider.kind == forge::Kind::GitLab) {
        glab::Project project = TRY(gitlab_project(provider, dir));
        return project.path;
    }
    std::string path = provider.project ? *provider.project : TRY(gh::repo_name(provider.gh, dir));
    if (path.empty())
        return fail("Could not tell the request's project");
    return path;
}

// The GitLab subfolder is looked up only when the remote is not HTTP(S), and that lookup needs a
// host. A subfolder "git" and project "group/app" then give "git/group/app"; with no subfolder the
// project is returned unchanged.
std::optional<std::string> web_repo(const Provider& provider, const fs::path& dir) {
    if (!provider.project)
        return std::nullopt;
    if (provider.kind == forge::Kind::GitHub || over_http(provider))
        return provider.project;
    if (!provider.host)
        return std::nullopt;
    if (std::optional<std::string> sub = glab::subfolder(provider.glab, dir, *provider.host))
        return *sub + "/" + *provider.project;
    return provider.project;
}

Result<gh::PrList> list_prs(const Provider& provider, const fs::path& dir, std::string_view state,
                            std::uint64_t limit) {
    TRY(check_address(provider));
    if (provider.kind == forge::Kind::GitLab) {
        glab::Project project = TRY(gitlab_project(provider, dir));
        return glab::list_prs(provider.glab, dir, project, state, limit);
    }
    return gh::list_prs(provider.gh, dir, repo_argument(provider), state, limit);
}

Result<gh::PrBrief> pr_brief(const Provider& provider, const fs::path& dir, std::uint64_t number) {
    TRY(check_address(provider));
    if (provider.kind == forge::Kind::GitLab) {
        glab::Project project = TRY(gitlab_project(provider, dir));
        return glab::pr_brief(provider.glab, dir, project, number);
    }
    return gh::pr_brief(provider.gh, dir, repo_argument(provider), number);
}

// Failure travels in the Result, apart from the optional, so callers must test both before using
// the request.
Result<std::optional<gh::PrBrief>> pr_for_branch(const Provider& provider, const fs::path& dir,
                                                 std::string_view branch) {
    TRY(check_address(provider));
    if (provider.kind == forge::Kind::GitLab) {
        glab::Project project = TRY(gitlab_project(provider, dir));
        return glab::pr_for_branch(provider.glab, dir, project, branch);
    }
    return gh::pr_for_branch(provider.gh, dir, repo_argument(provider), branch);
}

Status checkout_pr(const Provider& provider, const fs::path& dir, std::uint64_t number) {
    TRY(check_address(provider));
    if (provider.kind == forge::Kind::GitLab) {
        glab::Project project = TRY(gitlab_project(provider, dir));
        return glab::checkout_pr(provider.glab, dir, project, number);
    }
    return gh::checkout_pr(provider.gh, dir, repo_argument(provider), number);
}

// An entry is stored even when the comment's thread is empty, so finding an id does not prove that
// it has a discussion.
std::map<std::uint64_t, std::string> thread_map(const std::vector<gh::ReviewComment>& comments) {
    std::map<std::uint64_t, std::string> threads;
    for (const gh::ReviewComment& comment : comments)
        threads[comment.id] = comment.thread;
    return threads;
}

// The error type is gh::Partial, so early failures are wrapped by hand instead of going through
// TRY. The project argument serves only the GitHub branch and the existing comments only the
// GitLab one, which resolves its own project.
std::expected<void, gh::Partial> submit_review(const Provider& provider, const fs::path& dir,
                                               std::string_view project,
                                               const gh::Submission& submission,
                                               const std::vector<gh::ReviewComment>& existing) {
    if (Status checked = check_address(provider); !checked)
        return std::unexpected(gh::Partial(checked.error()));
    if (provider.kind == forge::Kind::GitHub)
        return gh::submit_review(provider.gh, dir, provider.host, project, submission);
    std::map<std::uint64_t, std::string> threads = thread_map(existing);
    Result<glab::Project> located = gitlab_project(provider, dir);
    if (!located)
        return std::unexpected(gh::Partial(located.error()));
    return glab::submit_review(provider.glab, dir, *located, submission, threads);
}

// The lambdas capture nothing, so they hold no reference that could expire while they stay
// installed. Run this before any detection that relies on the lookups.
void install_host_lookups() {
    forge::HostLookups lookups;
    lookups.glab_default_host = [](const tool::Tool& glab, const fs::path& dir) {
        return glab::default_host(glab, dir);
    };
    lookups.glab_api_host = [](const tool::Tool& glab, const fs::path& dir, std::string_view host) {
        return glab::api_host(glab, dir, host);
    };
    lookups.gh_default_host = [] { return gh::default_host(); };
    forge::set_host_lookups(std::move(lookups));
}

} // namespace kiv::requests::provider
