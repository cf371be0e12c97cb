// The window's review diff views: the review of uncommitted changes (workspace::ToggleGitStatus),
// the request the render opens as a review tab, the views' events and their trust.
#include "git/baseline.h"
#include "review/diff_view.h"
#include "review/request_host.h"
#include "settings/settings.h"
#include "workspace/diff_view_item.h"
#include "workspace/workspace.h"
#include "workspace/panes/pane.h"
#include "workspace/services/trust.h"

#include <gui/task.h>
#include <gui/window.h>

namespace kiv::workspace {

namespace review = kiv::review::diff_view;
using gui::Context;
using gui::Window;

namespace {

// Separates reviews of local changes from reviews of a request. `show_git_status` relies on it to
// leave request tabs alone when it looks for one to reuse, and `local_reviews` to leave them out.
bool working_tree_source(const review::DiffSource& source) {
    return std::holds_alternative<review::LocalSource>(source) ||
           std::holds_alternative<review::IndexSource>(source) ||
           std::holds_alternative<review::BaselineSource>(source);
}

} // namespace

// Must be called for each new view before it goes into a pane, as both callers do; otherwise its
// notices, checkouts and file openings reach nobody.
void Workspace::watch_review(const gui::Entity<review::DiffView>& view, Window& window,
                             Context<Workspace>& cx) {
    // The callback may run long after this call, so it keeps a window reference looked up by id
    // and not `window` itself. If the update fails, the notice is dropped.
    gui::WindowRef<Workspace> here(&cx.app(), window.id());
    view.update(cx.app(), [&](review::DiffView& v, Context<review::DiffView>&) {
        // A submission that ends after its tab closed still reaches the user.
        v.set_orphan_notice([here](gui::App& app, review::Notice notice) {
            (void)here.update(app, [&](Workspace& ws, Window&, Context<Workspace>& c) {
                ws.toast(std::move(notice.message), notice.error, c);
            });
        });
    });
    // Unlike the notice callback above, this serves the events of a live view, and it passes the
    // window along because opening a file needs one.
    tools_.keep(cx.template subscribe_with_window<review::DiffViewEvent>(
        view, window,
        [](Workspace& ws, const gui::Entity<review::DiffView>&, const review::DiffViewEvent& event,
           Window& win, Context<Workspace>& c) {
            if (const auto* notice = std::get_if<review::Notice>(&event)) {
                ws.toast(notice->message, notice->error, c);
            } else if (std::holds_alternative<review::CheckedOut>(event)) {
                // A checkout rewrites files on disk, so open editors are reloaded as well as the
                // git state. A change of the index leaves the files as they are and needs only the
                // refresh below.
                ws.reload_open_files(c);
                ws.refresh_git(c);
            } else if (std::holds_alternative<review::IndexChanged>(event)) {
                ws.refresh_git(c);
            } else if (const auto* open = std::get_if<review::OpenFile>(&event)) {
                (void)ws.open_file_with(open->path, OpenTarget{OpenTarget::Line{open->line, {}}},
                                        std::nullopt, win, c);
            }
            c.notify();
        }));
}

// Checks in the order repository known, repository present, trust given; the first two need no git
// call on an untrusted folder. Only then is git asked for a baseline, and `show_git_status` does
// the rest.
void Workspace::toggle_git_status(Window& window, Context<Workspace>& cx) {
    if (wait_for_repository(PendingGitAction::ToggleGitStatus, cx))
        return;
    if (!repo()) {
        toast("Not a git repository", true, cx);
        return;
    }
    if (trust_scope().required) {
        prompt_for_git_trust(repo()->root, PendingGitAction::ToggleGitStatus, window, cx);
        return;
    }
    // Whether there is a baseline is git's answer: asked on the pool, the review opens when it
    // comes, unless the window moved to another repository meanwhile.
    std::filesystem::path root = repo()->root;
    // The job takes its own copy of `root`; the original is moved into the coroutine afterwards.
    // Only a yes or no comes back.
    auto asked = cx.app().background([root] { return git::baseline(root).has_value(); });
    gui::WindowRef<Workspace> here(&cx.app(), window.id());
    // Goes through `here` rather than the weak workspace it is given, because adding or activating
    // a tab needs the window too.
    cx.spawn([root = std::move(root), asked = std::move(asked),
              here](gui::WeakEntity<Workspace>, gui::AppRef app) mutable -> gui::Task<void> {
          const bool has_baseline = co_await std::move(asked);
          (void)app.update([&](gui::App& a) {
              (void)here.update(a, [&](Workspace& ws, Window& win, Context<Workspace>& c) {
                  if (ws.repo() && ws.repo()->root == root)
                      ws.show_git_status(root, has_baseline, win, c);
              });
          });
      }).detach();
}

// Reuses the first tab that reviews local changes, whatever its source, and makes a new one only
// when there is none.
void Workspace::show_git_status(const std::filesystem::path& root, bool has_baseline,
                                Window& window, Context<Workspace>& cx) {
    // The index is the fallback; a baseline takes precedence when there is one.
    review::DiffSource chosen = review::IndexSource{false};
    if (has_baseline)
        chosen = review::BaselineSource{};
    for (const gui::Entity<Pane>& pane : tree_panes()) {
        const auto& items = pane.read(cx.app()).items;
        for (std::size_t i = 0; i < items.size(); ++i) {
            std::optional<gui::Entity<review::DiffView>> view =
                items[i].item.as<review::DiffView>();
            if (!view || !working_tree_source(view->read(cx.app()).source()))
                continue;
            pane.update(cx.app(),
                        [&](Pane& p, Context<Pane>& c) { p.activate(i, true, window, c); });
            view->update(cx.app(), [&](review::DiffView& v, Context<review::DiffView>& c) {
                // The tab may date from before a baseline existed. It then still shows the index
                // and is switched in place to the baseline; with an unchanged source its content
                // is only loaded anew.
                if (v.source() == chosen)
                    v.refresh(c);
                else
                    v.set_source(chosen, c);
            });
            set_active_pane(pane, cx);
            cx.notify();
            return;
        }
    }
    // Asked afresh, since trust may have changed while the baseline was looked up.
    const bool trusted = covers(trust_scope(), root);
    auto view = cx.app().make<review::DiffView>([&](Context<review::DiffView>& c) {
        return review::DiffView::with_trust(root, chosen, trusted, c);
    });
    watch_review(view, window, cx);
    add_item(Item::of(view), window, cx);
}

// Opens the request left by `open_pr_resolving` or by a list's event, bringing forward a tab that
// already shows it. At most one request is handled per call.
void Workspace::serve_reviews(Window& window, Context<Workspace>& cx) {
    // The request is taken before the repository is tested, so one that arrives with no repository
    // open is not shown.
    if (std::optional<requests::forge::Request> request = tools_.take_pull_request();
        request && repo()) {
        // Copied out of the request first, because the trust branch moves the request away.
        review::RequestSource wanted{request->remote, request->host, request->project,
                                     request->number, request->gitlab};
        if (trust_scope().required) {
            // Comes back through the trust continuation once the user agreed.
            open_request_after_trust(std::move(*request), window, cx);
        } else {
            // Ends both loops at the first match, and afterwards tells whether a new tab is
            // needed.
            bool found = false;
            for (const gui::Entity<Pane>& pane : tree_panes()) {
                const auto& items = pane.read(cx.app()).items;
                for (std::size_t i = 0; i < items.size() && !found; ++i) {
                    auto view = items[i].item.as<review::DiffView>();
                    // Compared as a whole source and not by number alone, as numbers repeat
                    // between projects.
                    if (!view || view->read(cx.app()).source() != review::DiffSource(wanted))
                        continue;
                    pane.update(cx.app(),
                                [&](Pane& p, Context<Pane>& c) { p.activate(i, true, window, c); });
                    set_active_pane(pane, cx);
                    found = true;
                }
                if (found)
                    break;
            }
            if (!found) {
                const bool trusted = covers(trust_scope(), repo()->root);
                requests::forge::Clis clis;
                // Without a settings global the default-built `clis` is used.
                if (const auto* settings = cx.app().find_global<settings::Settings>())
                    clis = settings->forge();
                review::LoadContext context;
                // The hosts get the same trust as the view made below, so the two cannot disagree.
                context.request_hosts = kiv::review::diff_view::request_hosts(
                    clis,
                    trusted ? requests::forge::Trust::Trusted : requests::forge::Trust::Untrusted);
                auto view = cx.app().make<review::DiffView>([&](Context<review::DiffView>& c) {
                    return review::DiffView::with_trust(repo()->root, wanted, trusted, c,
                                                        std::move(context));
                });
                watch_review(view, window, cx);
                add_item(Item::of(view), window, cx);
            }
        }
    }
}

// Reviews of requests are left out; for those too, see the walk in `push_trust_to_reviews`.
std::vector<gui::Entity<review::DiffView>> Workspace::local_reviews(const gui::App& app) const {
    std::vector<gui::Entity<review::DiffView>> out;
    for (const gui::Entity<Pane>& pane : tree_panes())
        for (const ItemView& tab : pane.read(app).items)
            if (auto view = tab.item.as<review::DiffView>();
                view && working_tree_source(view->read(app).source()))
                out.push_back(*view);
    return out;
}

// Reaches every review tab, requests included. Each is judged by its own root, so a view of a
// repository the window has left does not gain trust from the present one.
void Workspace::push_trust_to_reviews(Context<Workspace>& cx) {
    for (const gui::Entity<Pane>& pane : tree_panes())
        for (const ItemView& tab : pane.read(cx.app()).items)
            if (auto view = tab.item.as<review::DiffView>()) {
                const std::optional<std::filesystem::path>& root = view->read(cx.app()).root();
                // A view without a root is set to untrusted, whereas `sync_request_list_trust`
                // skips a list that has none. The value is worked out before the update, while
                // `root` still refers into an unchanged view.
                const bool trusted = root && covers(trust_scope(), *root);
                view->update(cx.app(), [&](review::DiffView& v, Context<review::DiffView>& c) {
                    v.set_trusted(trusted, c);
                });
            }
}

} // namespace kiv::workspace
