#include "workspace/documents.h"

#include "recovery.h"
#include "recovery_keys.h"
#include "syntax/language.h"
#include "workspace/editor_item.h"
#include "workspace/recovery_schedule.h"

#include <fmt/format.h>

#include <algorithm>

namespace kiv::workspace::documents {

namespace fs = std::filesystem;
using editor::Editor;
using gui::App;
using gui::Context;
using gui::Entity;
using gui::Window;

namespace {

// The window's snapshot schedule, shared by every window of the application.
struct Services {
    RecoverySchedule schedule;
};

RecoverySchedule& schedule_of(App& app) {
    if (!app.has_global<Services>())
        app.set_global(Services{});
    return app.find_global<Services>()->schedule;
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Schedules a snapshot after each edit, for as long as the editor lives.
void watch_editor(const Entity<Editor>& editor, Context<Workspace>& cx) {
    cx.subscribe<editor::EditorEvent>(editor, [](Workspace& ws, const Entity<Editor>& e,
                                                 const editor::EditorEvent& ev,
                                                 Context<Workspace>& c) {
          if (ev.kind != editor::EditorEvent::Edited && ev.kind != editor::EditorEvent::Saved)
              return;
          schedule_of(c.app()).schedule(e, ws.project_root, c.app());
      }).detach();
}

// The editor over a freshly read buffer, with its recovery identity.
Entity<Editor> file_editor(text::Buffer buffer, Window& window, Context<Workspace>& cx) {
    auto language =
        buffer.path ? syntax::language_for_path(*buffer.path) : syntax::LanguageId::PlainText;
    auto path = buffer.path;
    auto e =
        Editor::create(cx.app(), std::move(buffer), language, editor::EditorMode::full(), &window);
    e.update(cx.app(), [&](Editor& ed, Context<Editor>&) {
        if (ed.recovery_key.empty())
            ed.recovery_key = recovery::key_for(path);
        if (ed.recovery_owner.empty())
            ed.recovery_owner = recovery::new_owner();
    });
    watch_editor(e, cx);
    return e;
}

// Replaces the placeholder's tab by an editor over the buffer read.
void complete_load(const Entity<LoadingFile>& placeholder, text::Buffer buffer, Workspace& ws,
                   Window& window, Context<Workspace>& cx) {
    App& app = cx.app();
    std::optional<Entity<Pane>> pane;
    std::uint64_t id = 0;
    for (auto& p : ws.root.panes()) {
        for (auto& t : p.read(app).items)
            if (t.item.entity().id() == placeholder.id()) {
                pane = p;
                id = t.id;
                break;
            }
        if (pane)
            break;
    }
    if (!pane)
        return; // closed meanwhile
    auto editor = file_editor(std::move(buffer), window, cx);
    auto [target, snapshot] = placeholder.update(app, [](LoadingFile& l, Context<LoadingFile>&) {
        auto t = std::exchange(l.target, OpenTarget{});
        auto s = std::exchange(l.pending_snapshot, std::nullopt);
        return std::pair{std::move(t), std::move(s)};
    });
    pane->update(app, [&](Pane& p, Context<Pane>& c) {
        p.replace_view(id, Item::of(editor), window, c);
        if (pane->id() == ws.active_pane.id() && p.active_item() && p.active_item()->id == id)
            editor.read(app).focus_handle.focus(window);
    });
    editor.update(app, [&](Editor& e, Context<Editor>& c) {
        if (snapshot)
            e.restore_snapshot(*snapshot, c);
        if (auto* line = std::get_if<OpenTarget::Line>(&target.value))
            e.go_to_line(line->line, line->column, c);
        else if (auto* range = std::get_if<OpenTarget::Range>(&target.value))
            e.select_and_reveal(range->start, range->end, c);
    });
    ws.update_status_editor(cx);
    cx.notify();
}

// Shows a failed read in the placeholder with the file named, and as a toast, once.
void watch_placeholder(const Entity<LoadingFile>& placeholder, Context<Workspace>& cx) {
    cx.observe(placeholder, [](Workspace& ws, const Entity<LoadingFile>& l, Context<Workspace>& c) {
          const LoadingFile& file = l.read(c.app());
          if (!file.error || file.error->starts_with("Could not open "))
              return;
          std::string text = fmt::format("Could not open {}: {}", file.path.string(), *file.error);
          l.update(c.app(), [&](LoadingFile& f, Context<LoadingFile>& lc) {
              f.error = text;
              lc.notify();
          });
          ws.toast(text, true, c);
      }).detach();
}

} // namespace

std::vector<Entity<Editor>> editors(const Workspace& ws, const App& app) {
    std::vector<Entity<Editor>> out;
    for (auto& p : ws.root.panes())
        for (auto& t : p.read(app).items)
            if (auto e = t.item.as<Editor>())
                if (std::none_of(out.begin(), out.end(),
                                 [&](const auto& o) { return o.id() == e->id(); }))
                    out.push_back(*e);
    return out;
}

void open_file(Workspace& ws, const fs::path& requested, Window& window, Context<Workspace>& cx) {
    open_file_restoring(ws, requested, std::nullopt, window, cx);
}

void open_file_restoring(Workspace& ws, const fs::path& requested,
                         std::optional<recovery::Snapshot> snapshot, Window& window,
                         Context<Workspace>& cx) {
    App& app = cx.app();
    fs::path path = normalize(requested);
    if (is_dir(path)) {
        // Re-rooting keeps the window's git trust scope as it was.
        ws.project_root = path;
        cx.notify();
        return;
    }
    // A tab of this path anywhere in the window is activated rather than opened again.
    for (auto& p : ws.root.panes()) {
        auto index = p.read(app).item_index_for_path(path, app);
        if (!index)
            continue;
        const Item item = p.read(app).items[*index].item;
        if (auto l = item.as<LoadingFile>(); l && l->read(app).error) {
            // A failed read is retried in its tab.
            if (p.id() != ws.active_pane.id())
                continue;
            p.update(app,
                     [&](Pane& pn, Context<Pane>& c) { pn.activate(*index, true, window, c); });
            gui::WindowRef<Workspace> wref(&app, window.id());
            l->update(app, [&](LoadingFile& f, Context<LoadingFile>& c) {
                f.error.reset();
                f.start(
                    [wref](const Entity<LoadingFile>& self, text::Buffer buffer, App& a) mutable {
                        (void)wref.update(a,
                                          [&](Workspace& w, Window& win, Context<Workspace>& wc) {
                                              complete_load(self, std::move(buffer), w, win, wc);
                                          });
                    },
                    c);
            });
            return;
        }
        if (ws.zoomed_pane)
            ws.zoomed_pane = p; // the zoom follows the pane that shows the file
        ws.set_active_pane(p, cx);
        p.update(app, [&](Pane& pn, Context<Pane>& c) { pn.activate(*index, true, window, c); });
        ws.update_status_editor(cx);
        return;
    }
    auto placeholder = LoadingFile::create(app, path, OpenTarget{}, std::move(snapshot));
    watch_placeholder(placeholder, cx);
    ws.add_item(Item::of(placeholder), window, cx);
    ws.update_status_editor(cx);
    gui::WindowRef<Workspace> wref(&app, window.id());
    placeholder.update(app, [&](LoadingFile& l, Context<LoadingFile>& c) {
        l.start(
            [wref](const Entity<LoadingFile>& self, text::Buffer buffer, App& a) mutable {
                (void)wref.update(a, [&](Workspace& w, Window& win, Context<Workspace>& wc) {
                    complete_load(self, std::move(buffer), w, win, wc);
                });
            },
            c);
    });
}

void restore(Workspace& ws, Window& window, Context<Workspace>& cx) {
    auto pending = std::exchange(ws.pending_recovery, {});
    if (pending.empty())
        return;
    App& app = cx.app();
    std::int32_t restored = 0;
    for (auto& snapshot : pending) {
        if (snapshot.path) {
            fs::path path = normalize(*snapshot.path);
            // The file may already be here (named on the command line): a second tab would
            // fork the document, so the snapshot goes into a tab that has no changes of its
            // own. A tab with other unsaved changes keeps them; the record stays on disk.
            std::optional<Item> present;
            for (auto& p : ws.root.panes())
                if (auto index = p.read(app).item_index_for_path(path, app); index && !present)
                    present = p.read(app).items[*index].item;
            if (present) {
                bool taken = false;
                if (auto l = present->as<LoadingFile>())
                    l->update(app, [&](LoadingFile& f, Context<LoadingFile>&) {
                        if (!f.pending_snapshot && !f.error) {
                            f.pending_snapshot = std::move(snapshot);
                            taken = true;
                        }
                    });
                else if (auto e = present->as<Editor>(); e && !present->is_dirty(app)) {
                    e->update(app, [&](Editor& ed, Context<Editor>& c) {
                        ed.restore_snapshot(snapshot, c);
                    });
                    taken = true;
                }
                restored += taken ? 1 : 0;
                continue;
            }
            std::error_code ec;
            if (fs::is_regular_file(path, ec)) {
                open_file_restoring(ws, path, std::move(snapshot), window, cx);
                ++restored;
                continue;
            }
            // The file is gone (or is now a directory): the text comes back untitled-like,
            // under its old path, so that saving it recreates the file.
        }
        auto e = Editor::create(app, text::Buffer(), syntax::LanguageId::PlainText,
                                editor::EditorMode::full(), &window);
        e.update(app, [&](Editor& ed, Context<Editor>& c) { ed.restore_snapshot(snapshot, c); });
        watch_editor(e, cx);
        ws.add_item(Item::of(e), window, cx);
        ++restored;
    }
    ws.update_status_editor(cx);
    if (restored > 0)
        ws.toast(fmt::format("Reopening {} unsaved buffer{} from the last session", restored,
                             restored == 1 ? "" : "s"),
                 false, cx);
}

void install() {
    open_file_with = open_file;
    flush_snapshots = flush;
    restore_pending = restore;
}

} // namespace kiv::workspace::documents

namespace kiv::workspace {

using gui::App;
using gui::Context;
using gui::Entity;
using gui::Window;

std::vector<std::filesystem::path> FileChanges::loading_paths() {
    std::vector<std::filesystem::path> unseen(paths.begin() + std::ptrdiff_t(loading_seen),
                                              paths.end());
    loading_seen = paths.size();
    return unseen;
}

std::optional<Entity<editor::Editor>>
Workspace::open_file_with(std::filesystem::path path, OpenTarget,
                          std::optional<recovery::Snapshot> snapshot, Window& window,
                          Context<Workspace>& cx) {
    documents::open_file_restoring(*this, path, std::move(snapshot), window, cx);
    return std::nullopt;
}

std::vector<Entity<editor::Editor>> Workspace::editors_for_path(const std::filesystem::path& path,
                                                                const App& app) const {
    std::vector<Entity<editor::Editor>> out;
    for (auto& e : documents::editors(*this, app))
        if (e.read(app).buffer.path == path)
            out.push_back(e);
    return out;
}

Entity<editor::Editor> Workspace::file_editor(text::Buffer buffer, std::optional<std::string> owner,
                                              std::uint64_t, Window& window,
                                              Context<Workspace>& cx) {
    auto e = editor::Editor::create(cx.app(), std::move(buffer), syntax::LanguageId::PlainText,
                                    editor::EditorMode::full(), &window);
    if (owner)
        e.update(cx.app(),
                 [&](editor::Editor& ed, Context<editor::Editor>&) { ed.recovery_owner = *owner; });
    watch_editor(e, cx);
    return e;
}

void Workspace::note_loading_changes(const std::vector<std::filesystem::path>&,
                                     Context<Workspace>&) {}

std::vector<std::string> Workspace::pending_recovery_owners(const std::filesystem::path&,
                                                            const App&) const {
    return {};
}

} // namespace kiv::workspace
