// File watching of a window and what it does with changes made outside it. The main thread
// never reads a document here: the files a batch names are read on the background executor
// and each editor is reconciled with what was read.
#include "workspace/workspace.h"

#include "git/filters.h"
#include "review/diff_view.h"
#include "workspace/services/watch.h"

#include <gui/task.h>

#include <fmt/format.h>

#include <algorithm>

namespace kiv::workspace {

namespace fs = std::filesystem;
using gui::App;
using gui::Context;
using gui::Entity;

namespace {

// The path resolved through the file system, or as it stands when that fails.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::canonical(p, ec);
    return ec ? p : r;
}

// The files the window shows: editors and loading placeholders with a path, and previews in
// reading view.
std::vector<fs::path> open_files_of(const Workspace& ws, const App& app) {
    std::vector<fs::path> out;
    for (const auto& pane : ws.root().panes())
        for (const auto& view : pane.read(app).items) {
            const Item& item = view.item;
            bool shown = item.kind() == ItemKind::Editor || item.kind() == ItemKind::LoadingFile ||
                         item.reading_view(app);
            if (!shown)
                continue;
            if (auto p = item.path(app))
                out.push_back(std::move(*p));
        }
    return out;
}

} // namespace

std::vector<Entity<editor::Editor>> Workspace::window_editors(const App& app) const {
    std::vector<Entity<editor::Editor>> out;
    for (const auto& pane : tree_panes())
        for (const auto& view : pane.read(app).items)
            if (auto e = view.item.as<editor::Editor>())
                out.push_back(std::move(*e));
    return out;
}

void Workspace::start_fs_watcher(Context<Workspace>& cx) {
    if (!documents_.watcher()) {
        gui::WeakEntity<Workspace> self = cx.weak();
        documents_.set_watcher(std::make_shared<WatchService>(
            [self](std::vector<fs::path> paths, std::vector<fs::path> loading, App& app) {
                (void)self.update(app, [&](Workspace& ws, Context<Workspace>& c) {
                    ws.apply_file_batch(std::move(paths), std::move(loading), c);
                });
            },
            [self](App& app) {
                (void)self.update(app, [&](Workspace& ws, Context<Workspace>& c) {
                    ws.toast(fmt::format("Too many folders to watch{}: changes to open files are "
                                         "found by checking them every few seconds instead",
                                         ws.project_root_ ? " in " + ws.project_root_->string()
                                                          : std::string()),
                             false, c);
                });
            },
            [self](App& app) {
                std::vector<fs::path> files;
                if (auto ws = self.lock())
                    for (const auto& e : ws->read(app).window_editors(app))
                        if (const auto& p = e.read(app).buffer().path)
                            files.push_back(*p);
                return files;
            }));
    }
    // The normalised root: the paths of the watcher's events then compare with normalised ones.
    std::optional<fs::path> watched;
    if (project_root_)
        watched = normalize(*project_root_);
    if (Status started = documents_.start_watcher(project_root_, watched, cx.app()); !started) {
        // The running watcher (if any) keeps its folder; the user learns the new one is unseen.
        toast(fmt::format("{}; changes made by other programs are not followed",
                          started.error().alternate()),
              true, cx);
        return;
    }
    reconcile_file_watches(cx);
}

void Workspace::reconcile_file_watches(Context<Workspace>& cx) {
    documents_.reconcile_watches(project_root_, open_files_of(*this, cx.app()));
}

void Workspace::apply_file_batch(std::vector<fs::path> paths, std::vector<fs::path> loading,
                                 Context<Workspace>& cx) {
    // Whether the user is looking at some window of the application.
    const bool application_active = cx->active_window().has_value();
    if (project_root_)
        for (const auto& p : paths)
            if (p.filename() == ".gitattributes") {
                git::invalidate_status_cache(*project_root_);
                break;
            }
    refresh_file_tree(cx);
    refresh_git(cx);
    rebuild_index(cx);
    note_loading_changes(loading, cx);
    // A review of the working tree shows what is on disk: an outside edit changes its diff.
    for (auto& view : local_reviews(cx.app()))
        view.update(cx.app(), [](review::diff_view::DiffView& v,
                                 Context<review::diff_view::DiffView>& c) { v.refresh(c); });
    // Reads an edit overtook last time are repeated now.
    for (auto& p : documents_.take_resyncs())
        paths.push_back(std::move(p));
    auto named = editors_named_by(paths, window_editors(cx.app()), cx.app());
    // The batch's paths are examined with the reads, off the main thread: a checkout can name
    // thousands.
    const bool any = !paths.empty();
    sync_editors_with_disk(
        std::move(named), false, std::move(paths),
        [any, application_active](Workspace& ws, std::vector<fs::path> files,
                                  Context<Workspace>& c) {
            if (any)
                ws.mark_external_changes(files, application_active, c);
            // Linked files and images of the previews may be among the changed files.
            ws.reparse_previews(c);
        },
        cx);
}

void Workspace::reload_open_files(Context<Workspace>& cx) {
    sync_editors_with_disk(window_editors(cx.app()), true, {}, nullptr, cx);
    refresh_file_tree(cx);
}

void Workspace::sync_editors_with_disk(std::vector<Entity<editor::Editor>> editors,
                                       bool report_vanished, std::vector<fs::path> changed,
                                       AfterDiskSync then, Context<Workspace>& cx) {
    App& app = cx.app();
    std::vector<PendingDiskRead> jobs;
    std::set<fs::path> files;
    for (const auto& e : editors) {
        const editor::Editor& ed = e.read(app);
        if (!ed.buffer().path)
            continue;
        std::uint64_t ticket = documents_.start_disk_read(e.id());
        jobs.push_back({e.weak(), e.id(), *ed.buffer().path, ticket, ed.buffer().revision,
                        ed.buffer().saved_revision});
        files.insert(*ed.buffer().path);
    }
    for (const auto& f : files)
        documents_.count_reconcile_read(f);
    auto reading = app.background([files = std::move(files), changed = std::move(changed)] {
        std::map<fs::path, DiskRead> out;
        for (const auto& f : files)
            out.emplace(f, read_disk_text(f));
        return std::pair{std::move(out), changed_files_of(changed)};
    });
    cx.spawn([reading = std::move(reading), jobs = std::move(jobs), report_vanished,
              then = std::move(then)](gui::WeakEntity<Workspace> self,
                                      gui::AppRef ref) mutable -> gui::Task<void> {
          auto [reads, files] = co_await std::move(reading);
          (void)ref.update([&](App& a) {
              (void)self.update(a, [&](Workspace& ws, Context<Workspace>& c) {
                  ws.apply_disk_reads(std::move(jobs), reads, report_vanished, c);
                  if (then)
                      then(ws, std::move(files), c);
              });
          });
      }).detach();
}

void Workspace::apply_disk_reads(std::vector<PendingDiskRead> jobs,
                                 const std::map<fs::path, DiskRead>& reads, bool report_vanished,
                                 Context<Workspace>& cx) {
    App& app = cx.app();
    // The editors whose read is still the newest of theirs and that still show the file read.
    struct Ready {
        Entity<editor::Editor> editor;
        PendingDiskRead job;
    };
    std::vector<Ready> ready;
    for (auto& job : jobs) {
        if (!documents_.finish_disk_read(job.id, job.ticket))
            continue; // a newer read of this editor's file is on its way
        auto ed = job.editor.lock();
        if (!ed || ed->read(app).buffer().path != job.path)
            continue;
        ready.push_back({std::move(*ed), std::move(job)});
    }
    std::vector<bool> done(ready.size(), false);
    for (std::size_t i = 0; i < ready.size(); ++i) {
        if (done[i])
            continue;
        const fs::path& path = ready[i].job.path;
        const DiskRead& read = reads.at(path);
        // The tabs of one document (same file, same recovery owner) are reconciled together:
        // each from the same text, none mirroring into the others, the merge reported once.
        const std::string owner = ready[i].editor.read(app).document().recovery_owner();
        std::vector<std::size_t> document;
        for (std::size_t j = i; j < ready.size(); ++j)
            if (!done[j] && ready[j].job.path == path &&
                ready[j].editor.read(app).document().recovery_owner() == owner) {
                document.push_back(j);
                done[j] = true;
            }
        if (read.kind == DiskRead::Unreadable)
            continue;
        // A save since the read began makes the read older than the saved text; an edit makes
        // it older than the buffer: read again with the next batch. A file found gone only
        // marks the buffer and is safe to apply.
        bool overtaken = false;
        for (std::size_t j : document) {
            const text::Buffer& buffer = ready[j].editor.read(app).buffer();
            if (buffer.saved_revision != ready[j].job.saved_revision ||
                (buffer.revision != ready[j].job.revision && read.kind == DiskRead::Text &&
                 buffer.text.to_string() != read.text->text))
                overtaken = true;
        }
        if (overtaken) {
            documents_.resync_later(path);
            continue;
        }
        std::optional<editor::SyncOutcome> first;
        for (std::size_t j : document) {
            std::optional<editor::Editor::DiskText> disk;
            if (read.kind == DiskRead::Text)
                disk = *read.text;
            auto outcome =
                ready[j].editor.update(app, [&](editor::Editor& e, Context<editor::Editor>& ec) {
                    return e.sync_tab_with_text(std::move(disk), ec, !first.has_value());
                });
            if (!first)
                first = outcome;
        }
        if (report_vanished && first && first->kind == editor::SyncOutcome::Missing)
            toast(read.kind == DiskRead::Gone
                      ? fmt::format("{} was deleted on disk. Unsaved contents retained; saving "
                                    "will recreate it",
                                    path.string())
                      : fmt::format("{} is no longer a file. Unsaved contents retained; use Save "
                                    "As to keep them elsewhere",
                                    path.string()),
                  true, cx);
    }
}

void Workspace::note_external_changes(std::vector<fs::path> paths, bool application_active,
                                      Context<Workspace>& cx) {
    if (paths.empty())
        return;
    mark_external_changes(changed_files_of(paths), application_active, cx);
}

void Workspace::mark_external_changes(const std::vector<fs::path>& files, bool application_active,
                                      Context<Workspace>& cx) {
    App& app = cx.app();
    std::optional<fs::path> root;
    if (project_root_)
        root = normalize(*project_root_);
    // The file the user is looking at is reconciled but not marked.
    std::optional<fs::path> focused;
    if (application_active)
        if (const ItemView* view = active_pane().read(app).active_item())
            if (auto e = view->item.as<editor::Editor>())
                if (const auto& p = e->read(app).buffer().path) {
                    std::error_code ec;
                    fs::path r = fs::canonical(*p, ec);
                    if (!ec)
                        focused = std::move(r);
                }
    const gui::Instant now = cx->now();
    const std::set<fs::path> own = documents_.recent_own_writes(now);
    std::vector<std::pair<Entity<editor::Editor>, fs::path>> editors;
    for (auto& e : window_editors(app))
        if (const auto& p = e.read(app).buffer().path)
            editors.emplace_back(e, resolved(*p));

    std::size_t handled = 0;
    for (const auto& file : files) {
        if (focused && file == *focused)
            continue;
        if (own.contains(file))
            continue;
        for (auto& [editor, editor_path] : editors) {
            if (editor_path != file)
                continue;
            editor.update(app, [](editor::Editor& e, Context<editor::Editor>& ec) {
                if (e.mark_pending_external_changes())
                    ec.notify();
            });
        }
        if (root && project_root_)
            documents_.mark_changed_below(file, *project_root_, *root);
        ++handled;
    }
    // The file tree of the window draws changed_paths; it is redrawn with the window.
    if (handled > 0)
        cx.notify();
}

void Workspace::mark_active_looked_at(Context<Workspace>& cx) {
    App& app = cx.app();
    const ItemView* view = active_pane().read(app).active_item();
    if (!view || !(view->item.kind() == ItemKind::Editor || view->item.reading_view(app)))
        return;
    const Item item = view->item;
    item.mark_looked_at(app);
    const std::optional<fs::path> path = item.path(app);
    if (!path)
        return;
    // The file tree draws changed_paths with the window.
    if (documents_.forget_looked_at(*path))
        cx.notify();
}

} // namespace kiv::workspace
