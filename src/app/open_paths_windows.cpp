/*
 * Routes requests to open paths into workspace windows. listen takes the desktop's URL events and
 * listen_cli the open requests, each in a task that empties its channel and then sleeps until
 * woken; paths from both go through open_from, while a request may also restore a session or just
 * bring a window forward. open_beside resolves the paths, finds windows for the folders and then
 * for the files, and focuses one at the end. Folders go first so that files can land in their
 * windows. The trust flag follows from the kind of request and is applied to folder windows only.
 */
#include "app/open_paths_windows.h"
#include "app/update_session.h"
#include "base/path.h"

#include "sys/log.h"
#include "workspace/workspace.h"
#include "workspace/services/trust.h"

#include <gui/task.h>

#include <algorithm>
#include <system_error>

namespace kiv::open_paths {

using workspace::Workspace;

namespace {

auto log() {
    return sys::logger("kiv::open_paths");
}

bool is_dir(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

// canonical fails for a path that does not exist, which is how resolve_paths recognises one that
// is yet to be created.
std::optional<std::filesystem::path> real_path(const std::filesystem::path& p) {
    std::error_code ec;
    auto c = std::filesystem::canonical(p, ec);
    if (ec)
        return std::nullopt;
    return c;
}

std::optional<std::filesystem::path> root_of(const WorkspaceWindow& w, gui::App& app) {
    auto entity = w.root(app);
    if (!entity)
        return std::nullopt;
    return entity->read(app).project_root();
}

bool shows_file(const WorkspaceWindow& w, const std::filesystem::path& file, gui::App& app) {
    auto entity = w.root(app);
    if (!entity)
        return false;
    for (const auto& pane : entity->read(app).root().panes())
        if (pane.read(app).item_index_for_path(file, app))
            return true;
    return false;
}

// Acts only while the window's scope requires trust, so otherwise the scope is neither reset nor
// redrawn. The root is read from the workspace, so a new one must be set before this call.
void grant_root_trust(Workspace& ws, gui::Context<Workspace>& cx) {
    if (!ws.trust_scope().required)
        return;
    ws.set_trust_scope(workspace::GitTrustScope{
        ws.project_root() ? std::optional(workspace::normalize(*ws.project_root())) : std::nullopt,
        false, false});
    cx.notify();
}

// The workspace takes the folder as its project with the trust the opening selects.
void set_root(Workspace& ws, const std::filesystem::path& root, bool grant_trust,
              gui::Context<Workspace>& cx) {
    ws.set_project_root_with_trust_scope(
        root, !grant_trust, grant_trust ? std::optional(workspace::normalize(root)) : std::nullopt,
        false, cx);
}

std::optional<WorkspaceWindow> new_empty_window(gui::App& app) {
    auto opened = open_workspace_window(std::nullopt, {}, app);
    if (!opened) {
        report_window_failure(opened.error(), app);
        return std::nullopt;
    }
    return *opened;
}

void open_file_in(const WorkspaceWindow& w, const std::filesystem::path& file, gui::App& app) {
    (void)w.update(app, [&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        // A file names no folder the user vouched for: a window without a project takes the
        // file's folder untrusted, and opening a file never widens the window's git trust.
        if (!ws.project_root())
            if (auto parent = parent_of(file))
                set_root(ws, *parent, false, cx);
        // Comes after set_root, so that it starts from the scope the new root has left behind.
        ws.set_trust_scope(workspace::scope_after_opening_files(ws.trust_scope()));
        // Activates a tab that shows the file already, else opens it, when the workspace
        // renders next.
        ws.documents().queue_open(file);
        // The queued file is opened by the next render, so one has to be asked for.
        cx.notify();
    });
}

} // namespace

// Puts the active window first and leaves the rest in the order the application lists them. The
// searches below go through the list from the front, so the active window wins among equal
// matches. Windows that hold no workspace drop out at the downcast.
std::vector<WorkspaceWindow> workspaces(gui::App& app) {
    auto all = app.windows();
    if (auto active = app.active_window())
        std::stable_partition(all.begin(), all.end(),
                              [&](const gui::AnyWindowRef& w) { return w == *active; });
    std::vector<WorkspaceWindow> out;
    for (const auto& w : all)
        if (auto ws = w.downcast<Workspace>(app))
            out.push_back(*ws);
    return out;
}

// May open a window as a side effect, but does not bring an existing one forward; callers add
// focus_workspace for that.
std::optional<WorkspaceWindow> front_workspace(gui::App& app) {
    auto list = workspaces(app);
    if (!list.empty())
        return list.front();
    auto opened =
        open_workspace_window_with_focus(std::nullopt, {}, workspace::GitTrustScope{}, true, app);
    if (!opened) {
        report_window_failure(opened.error(), app);
        return std::nullopt;
    }
    return *opened;
}

void focus_workspace(const WorkspaceWindow& window, gui::App& app) {
    auto done = window.update(app, [](Workspace& ws, gui::Window& w, gui::Context<Workspace>& cx) {
        w.activate();
        ws.active_pane().update(
            cx.app(),
            [&](workspace::Pane& p, gui::Context<workspace::Pane>& c) { p.focus_active(w, c); });
    });
    if (done)
        app.activate(true);
}

namespace {

void add_unique(std::vector<std::filesystem::path>& list, const std::filesystem::path& p) {
    if (std::none_of(list.begin(), list.end(), [&](const auto& q) { return same_path(q, p); }))
        list.push_back(p);
}

// The paths to open, resolved: folders (with the folders of paths that do not exist yet) and
// files, each once.
struct ResolvedPaths {
    // open_beside unpacks this by position, and both members have the same type, so swapping them
    // would compile and treat folders as files.
    std::vector<std::filesystem::path> dirs, files;
};

// For the folder /b, an existing /a/f.txt and a missing /c/new.txt where /c exists, dirs becomes
// /b, /c and files /a/f.txt. Something that is neither, such as a socket, goes into neither list.
ResolvedPaths resolve_paths(const std::vector<std::filesystem::path>& paths) {
    ResolvedPaths out;
    std::vector<std::filesystem::path> parents;
    for (const auto& path : paths) {
        if (auto c = real_path(path)) {
            std::error_code ec;
            auto status = std::filesystem::status(*c, ec);
            if (std::filesystem::is_directory(status))
                add_unique(out.dirs, *c);
            else if (std::filesystem::is_regular_file(status))
                add_unique(out.files, *c);
            continue;
        }
        auto parent = parent_of(path);
        if (!parent || parent->empty()) {
            log()->warn("Could not open path: {}", path.string());
            continue;
        }
        auto p = canonical_or_same(*parent);
        std::error_code ec;
        if (std::filesystem::is_regular_file(p, ec)) {
            log()->warn("Could not open path: {}", path.string());
            continue;
        }
        add_unique(parents, p);
    }
    for (const auto& p : parents)
        add_unique(out.dirs, p);
    return out;
}

std::optional<WorkspaceWindow> first_without_root(const std::vector<WorkspaceWindow>& list,
                                                  gui::App& app) {
    for (const auto& w : list)
        if (!root_of(w, app))
            return w;
    return std::nullopt;
}

// The window for folder `dir`: the one with it as its root, else one without a root or a new
// one, which `reroot` says must take it.
std::optional<WorkspaceWindow> window_for_folder(const std::filesystem::path& dir, bool& reroot,
                                                 gui::App& app) {
    // dir must already be resolved, since only the window's root is resolved for the comparison.
    auto list = workspaces(app);
    for (const auto& w : list)
        if (auto r = root_of(w, app); r && same_path(canonical_or_same(*r), dir))
            return w;
    // Set just on this path, so the caller has to start it as false; a window found by its root
    // keeps the root it has.
    reroot = true;
    if (auto w = first_without_root(list, app))
        return w;
    return new_empty_window(app);
}

// The window for `file`: one showing it already, else the one with the deepest root holding
// it, else one without a root, else a new one.
std::optional<WorkspaceWindow> window_for_file(const std::filesystem::path& file, gui::App& app) {
    auto list = workspaces(app);
    for (const auto& w : list)
        if (shows_file(w, file, app))
            return w;
    std::optional<WorkspaceWindow> chosen;
    // With windows on /a and /a/b, the file /a/b/c.txt lies in both, and depth 3 beats depth 2, so
    // /a/b gets it. A root of / has depth 1 and so still beats the starting 0.
    std::size_t best = 0;
    for (const auto& w : list)
        if (auto r = root_of(w, app)) {
            auto c = canonical_or_same(*r);
            if (contains(c, file) && depth(c) > best) {
                best = depth(c);
                chosen = w;
            }
        }
    if (chosen)
        return chosen;
    if (auto w = first_without_root(list, app))
        return w;
    return new_empty_window(app);
}

} // namespace

void open_beside(const std::optional<std::filesystem::path>& anchor,
                 const std::vector<std::filesystem::path>& paths, bool grant_trust, gui::App& app) {
    auto [dirs, files] = resolve_paths(paths);
    if (dirs.empty() && files.empty())
        return;

    std::vector<std::uint64_t> opened;
    std::optional<WorkspaceWindow> candidate;
    // Each round lists the windows afresh, so it sees the ones that earlier folders opened or took
    // over. The last folder to get a window is the candidate for the focus.
    for (const auto& dir : dirs) {
        bool reroot = false;
        auto chosen = window_for_folder(dir, reroot, app);
        if (!chosen)
            continue;
        (void)chosen->update(app, [&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
            // set_root runs only for a window that did not have this root yet; grant_root_trust
            // also reaches one that did, and reads the root just set.
            if (reroot)
                set_root(ws, dir, grant_trust, cx);
            if (grant_trust)
                grant_root_trust(ws, cx);
        });
        opened.push_back(chosen->id());
        candidate = chosen;
    }

    for (const auto& file : files) {
        auto chosen = window_for_file(file, app);
        if (!chosen)
            continue;
        // A file takes the focus from the current candidate only if it lies outside the anchor and
        // landed in a window that no folder used. With no folders the first file's window is the
        // candidate: for /p/a.txt and /p/sub/b.txt the anchor is /p, so the window of a.txt keeps
        // the focus even if b.txt goes to another one.
        bool under_anchor = anchor && contains(*anchor, file);
        open_file_in(*chosen, file, app);
        bool in_opened = std::find(opened.begin(), opened.end(), chosen->id()) != opened.end();
        if (!candidate || !(under_anchor || in_opened))
            candidate = chosen;
    }
    if (candidate)
        focus_workspace(*candidate, app);
}

void open_from(const std::vector<std::filesystem::path>& paths, bool grant_trust, gui::App& app) {
    std::optional<std::filesystem::path> anchor;
    if (!paths.empty()) {
        auto first = std::find_if(paths.begin(), paths.end(), is_dir);
        auto a = canonical_or_same(first != paths.end() ? *first : paths.front());
        if (is_dir(a)) {
            anchor = a;
        } else if (auto parent = parent_of(a); parent && !parent->empty()) {
            // Resolved again because a missing path was kept as written: for /link/new.txt with
            // /link leading to /real, the parent only now becomes /real, the form the files are
            // compared in.
            anchor = canonical_or_same(*parent);
        }
    }
    open_beside(anchor, paths, grant_trust, app);
}

void apply_request(const instance::OpenRequest& request, gui::App& app) {
    // Counterpart of the hold that listen_cli places before it waits; from here on the request is
    // being carried out.
    instance::clear_held();
    auto front = [&] {
        if (auto w = front_workspace(app))
            focus_workspace(*w, app);
    };
    std::visit(
        [&](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, instance::OpenRequest::RestoreSession>) {
                std::error_code ec;
                if (!std::filesystem::exists(r.path, ec)) {
                    front();
                    return;
                }
                auto restored = update_session::restore_path(r.path, true, app, window_opener());
                if (restored) {
                    if (auto w = restored->template downcast<Workspace>(app))
                        focus_workspace(*w, app);
                    return;
                }
                log()->error("Could not restore the update session: {}",
                             restored.error().alternate());
                if (auto w = front_workspace(app)) {
                    (void)w->update(app, [](Workspace& ws, gui::Window&,
                                            gui::Context<Workspace>& cx) {
                        ws.toast("Could not reopen the update session. Recovery files have been "
                                 "kept.",
                                 true, cx);
                    });
                    focus_workspace(*w, app);
                }
            } else {
                // Only the Paths kind grants trust; paths of another kind open their folders
                // untrusted.
                const bool trust = std::is_same_v<R, instance::OpenRequest::Paths>;
                if (r.paths.empty())
                    front();
                else
                    open_from(r.paths, trust, app);
            }
        },
        request.kind);
}

namespace {

// Wakes the run loop whenever a channel of the OS layer receives something.
template <class T>
std::pair<gui::Receiver<bool>, std::shared_ptr<typename sys::Channel<T>::Receiver>>
bridge(typename sys::Channel<T>::Receiver receiver) {
    // A wake says only that there may be something to take; the items stay in the shared receiver,
    // so the reader must empty it each time. The callback is set after the move, on the receiver
    // the task will read. T cannot be deduced from the nested type, so callers name it.
    auto [wake, woken] = gui::channel<bool>();
    auto shared = std::make_shared<typename sys::Channel<T>::Receiver>(std::move(receiver));
    shared->on_send([wake = std::move(wake)]() mutable { (void)wake.send(true); });
    return {std::move(woken), shared};
}

} // namespace

void listen(UrlReceiver urls, gui::App& app) {
    auto [woken, receiver] = bridge<std::vector<std::string>>(std::move(urls));
    app.spawn([woken = std::move(woken), receiver](gui::AppRef cx) mutable -> gui::Task<void> {
           for (;;) {
               // Emptied before the first wait, because launch URLs were sent before the callback
               // existed and may have raised no wake. URL events open without trust.
               while (auto list = receiver->try_recv()) {
                   auto paths = paths_from_urls(*list);
                   if (!cx.update([&](gui::App& a) { open_from(paths, false, a); }))
                       co_return;
               }
               // Once the launch URLs are taken the channel is closed and empty, and the task ends
               // here without waiting.
               if (receiver->closed() && receiver->size() == 0)
                   co_return;
               auto wake = woken.recv();
               if (!co_await wake)
                   co_return;
           }
       })
        .detach();
}

void listen_cli(instance::RequestReceiver requests, gui::App& app) {
    auto [woken, receiver] = bridge<instance::OpenRequest>(std::move(requests));
    app.spawn([woken = std::move(woken), receiver](gui::AppRef cx) mutable -> gui::Task<void> {
           for (;;) {
               while (auto request = receiver->try_recv()) {
                   // A restore that names a process waits until that process is gone. The wait
                   // sits inside the loop, so later requests stay queued behind it and are applied
                   // in order.
                   if (auto* restore =
                           std::get_if<instance::OpenRequest::RestoreSession>(&request->kind);
                       restore && restore->after) {
                       instance::hold(*request);
                       std::uint32_t pid = *restore->after;
                       auto wait = cx.update([&](gui::App& a) {
                           // wait_for_exit would hold up the interface, so it runs in the
                           // background; pid is captured by value since the work outlives this
                           // lambda.
                           return a.background([pid] { instance::wait_for_exit(pid); });
                       });
                       if (!wait)
                           co_return;
                       co_await std::move(*wait);
                   }
                   if (!cx.update([&](gui::App& a) { apply_request(*request, a); }))
                       co_return;
               }
               if (receiver->closed() && receiver->size() == 0)
                   co_return;
               auto wake = woken.recv();
               if (!co_await wake)
                   co_return;
           }
       })
        .detach();
}

} // namespace kiv::open_paths
