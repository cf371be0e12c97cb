// A window's request lists and the opening of one request: the list tab, the list's events,
// the resolution of a request's project after trust, and keeping the lists on the window's
// repository and trust.
#include "workspace/workspace.h"

#include "base/path.h"
#include "base/strings.h"
#include "requests/provider.h"
#include "workspace/request_list_item.h"
#include "workspace/panes/settings_link.h"
#include "workspace/services/trust.h"

#include <fmt/format.h>

#include <gui/task.h>

namespace kiv::workspace {

namespace fs = std::filesystem;
using gui::App;
using gui::AppRef;
using gui::Context;
using gui::Entity;
using gui::Task;
using gui::WeakEntity;
using gui::Window;
using requests::panel::PrListEvent;
using requests::panel::PullRequestList;

namespace {

// Gives the short form used in messages: 12 becomes "!12" with `gitlab` set and "#12" otherwise.
std::string written(std::uint64_t number, bool gitlab) {
    return (gitlab ? "!" : "#") + std::to_string(number);
}

// For number 7 with `gitlab` set and a GitHub repository this reads "!7 names a GitLab merge
// request; this repository is on GitHub". A kind other than GitLab is worded as GitHub.
std::string forge_mismatch(std::uint64_t number, bool gitlab, requests::forge::Kind kind) {
    return fmt::format("{} names a {} {}; this repository is on {}", written(number, gitlab),
                       gitlab ? "GitLab" : "GitHub", gitlab ? "merge request" : "pull request",
                       kind == requests::forge::Kind::GitLab ? "GitLab" : "GitHub");
}

// A project path compared as the forges do: case aside, without ".git" and outer slashes.
std::string comparable_project(std::string_view path) {
    // Outer slashes go first, so that a trailing one cannot hide the suffix: "/Group/App.git/"
    // becomes "Group/App.git", then "Group/App", and at last "group/app".
    path = trim(path, "/ \t\r\n");
    // The length test leaves a path that is nothing but ".git" as it is, rather than turning it
    // into an empty string.
    if (path.size() > 4 && ascii_iequals(path.substr(path.size() - 4), ".git"))
        path.remove_suffix(4);
    // Cutting the suffix can bare a new slash, as in "group/app/.git", so the path is trimmed a
    // second time.
    return ascii_lower(trim(path, "/"));
}

// Whether `project` is the path of one of the repository's remotes. A project named by a
// document is the document writer's choice; only one of the repository's own remotes may be
// asked about with the user's tokens.
bool names_a_remote(const fs::path& root, std::string_view project) {
    // The pattern ends in ".url", so fetch addresses of every remote name match while "pushurl"
    // entries do not.
    Result<std::string> urls =
        git::run_read(root, {"config", "--get-regexp", "^remote\\..*\\.url$"});
    // When git gives no answer the project counts as not named, so a failed read refuses the
    // request.
    if (!urls)
        return false;
    const std::string wanted = comparable_project(project);
    for (std::string_view line : split_lines(*urls, LineEnds::drop_cr_lf)) {
        // Git prints the key, a space and the value, so all that follows the first space is the
        // address. A line without a space has no value and is passed over.
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos)
            continue;
        if (auto remote = requests::forge::parse_remote(trim(line.substr(space + 1))))
            if (comparable_project(remote->path) == wanted)
                return true;
    }
    return false;
}

// What the background resolution of a request's project found.
struct Resolved {
    // Plain values only, since this is filled on a background thread and then handed to the
    // window. `project` holds either the path or the reason there is none; the other fields are
    // set in both cases.
    requests::forge::Kind kind = requests::forge::Kind::GitHub;
    std::optional<std::string> remote;
    std::optional<std::string> host;
    Result<std::string> project;
};

} // namespace

// Collects handles in pane order, then tab order. Callers update the lists from this vector, after
// the walk over the panes' items is over.
std::vector<Entity<PullRequestList>> Workspace::request_lists(const App& app) const {
    std::vector<Entity<PullRequestList>> out;
    for (const auto& pane : tree_panes())
        for (const ItemView& tab : pane.read(app).items)
            if (auto list = tab.item.as<PullRequestList>())
                out.push_back(*list);
    return out;
}

// Shows the list and never closes it: the first list tab found in the panes is brought forward,
// and one is made only when there is none. The order of the checks matters, as trust can be tested
// only against the root of a known repository.
void Workspace::toggle_review_panel(Window& window, Context<Workspace>& cx) {
    if (wait_for_repository(PendingGitAction::ToggleReviewPanel, cx))
        return;
    if (!repo()) {
        toast("Not a git repository", true, cx);
        return;
    }
    if (!covers(trust_scope(), repo()->root)) {
        prompt_for_git_trust(repo()->root, PendingGitAction::ToggleReviewPanel, window, cx);
        return;
    }
    App& app = cx.app();
    for (const auto& pane : tree_panes()) {
        const auto& items = pane.read(app).items;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!items[i].item.as<PullRequestList>())
                continue;
            // `items` refers into the pane that is changed here, so the loop is left right after
            // and the reference is not used again.
            pane.update(app, [&](Pane& p, Context<Pane>& c) { p.activate(i, true, window, c); });
            set_active_pane(pane, cx);
            return;
        }
    }
    auto list = PullRequestList::make(app, repo()->root,
                                      forge_kind(app) == requests::forge::Kind::GitLab, true);
    // The subscription is in place before the tab is added, so a request picked in the list
    // already has a handler.
    tools_.keep(cx.template subscribe<PrListEvent>(
        list, [](Workspace& ws, const Entity<PullRequestList>& l, const PrListEvent& e,
                 Context<Workspace>& c) { ws.on_request_list_event(l, e, c); }));
    add_item(Item::of(list), window, cx);
}

// A list can outlive the repository it was built for, so the event carries its own root. A number
// means something only within its project; on another root the event is dropped and the list is
// rebound to the present repository.
void Workspace::on_request_list_event(const Entity<PullRequestList>& list, const PrListEvent& event,
                                      Context<Workspace>& cx) {
    if (repo() && same_normal_path(normalize(event.root), normalize(repo()->root))) {
        // There is no window at hand here to open a tab in. The request is left in `tools_`, and
        // the notification brings the render in which `serve_reviews` takes it up.
        tools_.request_pull_request(requests::forge::Request{
            event.remote_url, event.host, event.project, event.number, event.gitlab});
        cx.notify();
        return;
    }
    // With no repository open the list is rebound to no root, and `trusted` is then false without
    // asking the scope.
    std::optional<fs::path> root = repo() ? std::optional(repo()->root) : std::nullopt;
    const bool trusted = root && covers(trust_scope(), *root);
    list.update(cx.app(), [&](PullRequestList& l, Context<PullRequestList>& c) {
        l.rebind(root, trusted, c);
    });
    toast("The request list was of another repository and has been refreshed", true, cx);
}

void Workspace::open_request_after_trust(requests::forge::Request request, Window& window,
                                         Context<Workspace>& cx) {
    if (!repo())
        return;
    // Stored before the prompt is raised, so the request is already in place whenever the answer
    // comes.
    tools_.await_trust(std::move(request));
    prompt_for_git_trust(repo()->root, PendingGitAction::OpenRequest, window, cx);
}

// Takes one of three ways. A request with a host but no project is queued at once; with both, its
// project must first match a remote; without a host, the address, host and project are worked out
// from the repository. The slow part of the last two runs in the background, and its outcome is
// checked again before use.
void Workspace::open_pr_resolving(requests::forge::Request request, Context<Workspace>& cx) {
    if (!repo())
        return;
    const fs::path root = repo()->root;
    const std::uint64_t epoch = repository_.trust_epoch();
    // A result is used only while the window is still trusted on the same repository.
    auto still_valid = [root, epoch](const Workspace& ws) {
        // The epoch catches what the root cannot: if it moved on while the job ran, the result is
        // dropped even though the window shows the same repository.
        return !ws.trust_scope().required && ws.repository_.trust_epoch() == epoch && ws.repo() &&
               same_normal_path(normalize(ws.repo()->root), normalize(root));
    };
    if (request.host) {
        if (!request.project) {
            tools_.request_pull_request(std::move(request));
            cx.notify();
            return;
        }
        // The job copies the root and project because it runs on another thread. It is built
        // before `request` is moved into the coroutine below, which would leave the project
        // unreadable here.
        auto job = cx.app().background(
            [root, project = *request.project] { return names_a_remote(root, project); });
        cx.spawn([job = std::move(job), request = std::move(request),
                  still_valid](WeakEntity<Workspace> me, AppRef app) mutable -> Task<void> {
              const bool named = co_await std::move(job);
              (void)app.update([&](App& a) {
                  (void)me.update(a, [&](Workspace& ws, Context<Workspace>& c) {
                      // Dropped without a message: the answer concerns a state the window has
                      // left.
                      if (!still_valid(ws))
                          return;
                      if (!named) {
                          ws.toast(fmt::format("{} names {}, which is not a remote of this "
                                               "repository",
                                               written(request.number, request.gitlab),
                                               *request.project),
                                   true, c);
                          return;
                      }
                      // Moved only now, since the refusal above still needs the number and project
                      // for its text.
                      ws.tools_.request_pull_request(std::move(request));
                      c.notify();
                  });
              });
          }).detach();
        return;
    }
    // The forge settings are read here and captured by value, so the job does not touch the app
    // from its thread.
    auto job = cx.app().background([clis = settings(cx.app()).forge(), root] {
        // As pull and push: the repository's ssh command is not run for a look-up.
        requests::forge::Provider provider = clis.resolve(root, requests::forge::Trust::Untrusted);
        return Resolved{provider.kind, provider.url, provider.host,
                        requests::provider::project_path(provider, root)};
    });
    cx.spawn([job = std::move(job), request = std::move(request),
              still_valid](WeakEntity<Workspace> me, AppRef app) mutable -> Task<void> {
          Resolved found = co_await std::move(job);
          (void)app.update([&](App& a) {
              (void)me.update(a, [&](Workspace& ws, Context<Workspace>& c) {
                  if (!still_valid(ws))
                      return;
                  // Tested before the forge kind, so a failed look-up is reported as such and not
                  // as a mismatch.
                  if (!found.project) {
                      // The request layer's own wording already says what failed.
                      const std::string& why = found.project.error().message();
                      constexpr std::string_view LEAD = "Could not tell the request's project";
                      // The lead is added only when missing: "no remote" becomes "Could not tell
                      // the request's project: no remote", while a message that begins with the
                      // lead is shown once, not doubled.
                      ws.toast(why.starts_with(LEAD) ? why : fmt::format("{}: {}", LEAD, why), true,
                               c);
                      return;
                  }
                  // The same number can exist on both forges, so a request written for one must
                  // not open whatever carries that number on the other.
                  if ((found.kind == requests::forge::Kind::GitLab) != request.gitlab) {
                      ws.toast(forge_mismatch(request.number, request.gitlab, found.kind), true, c);
                      return;
                  }
                  // Only the number and the forge flag survive from the request as asked; address,
                  // host and project are those found in the repository.
                  ws.tools_.request_pull_request(requests::forge::Request{
                      found.remote, found.host, *found.project, request.number, request.gitlab});
                  c.notify();
              });
          });
      }).detach();
}

// Points every list at the window's present root, or at none. Root and trust are worked out once,
// as they are the same for all lists.
void Workspace::rebind_request_lists(Context<Workspace>& cx) {
    std::optional<fs::path> root = repo() ? std::optional(repo()->root) : std::nullopt;
    const bool trusted = root && covers(trust_scope(), *root);
    for (const auto& list : request_lists(cx.app()))
        list.update(cx.app(), [&](PullRequestList& l, Context<PullRequestList>& c) {
            l.rebind(root, trusted, c);
        });
}

// Changes trust alone and leaves each list on its root. Trust is judged by the list's own root,
// which need not be the window's.
void Workspace::sync_request_list_trust(Context<Workspace>& cx) {
    const GitTrustScope scope = trust_scope();
    for (const auto& list : request_lists(cx.app()))
        list.update(cx.app(), [&](PullRequestList& l, Context<PullRequestList>& c) {
            // A list without a root has nothing to be judged by and keeps the state it has.
            if (l.root())
                l.set_trusted(covers(scope, *l.root()), c);
        });
}

} // namespace kiv::workspace
