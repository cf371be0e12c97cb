// The window's side of saving: Save, Save As, Save All and what follows a save, new untitled
// files, reopening closed tabs, and the scheduling and flushing of recovery snapshots.
#include "base/path.h"
#include "workspace/documents.h"
#include "workspace/workspace.h"

#include "base/utf8.h"
#include "config/config.h"
#include "recovery/recovery.h"
#include "recovery/recovery_keys.h"
#include "syntax/language.h"
#include "sys/paths.h"
#include "sys/process.h"
#include "workspace/panes/editor_item.h"
#include "workspace/services/recovery_schedule.h"

#include <fmt/format.h>

#include <set>

namespace kiv::workspace {

namespace fs = std::filesystem;
using editor::Editor;
using gui::App;
using gui::Context;
using gui::Entity;
using gui::Window;

namespace {

// The editor a save applies to for a tab; other kinds of tab have none.
std::optional<Entity<Editor>> editor_of(const Item& item) {
    return item.as<Editor>();
}

std::optional<Entity<Editor>> active_editor(const Workspace& ws, const App& app) {
    const ItemView* tab = ws.active_pane().read(app).active_item();
    return tab ? editor_of(tab->item) : std::nullopt;
}

bool is_dirty(const Editor& e) {
    return e.buffer().is_modified();
}

// What a failed save says first, before its causes: "Could not save notes.txt".
Status naming(Status saved, std::string_view name) {
    return std::move(saved).context(fmt::format("Could not save {}", name));
}

std::string file_name(const fs::path& path) {
    return text::utf8::sanitize(path.filename().string());
}

// The tab's own save: an editor writes itself, a view over a document writes its source.
Status save_tab(const Item& item, App& app) {
    const std::optional<fs::path> path = item.path(app);
    return naming(item.save(app), path ? file_name(*path) : item.title(app));
}

// Writes the snapshot of one editor now, on the calling thread, from the ropes' chunks: no copy
// of a large text is made.
Status write_now(const Entity<Editor>& editor, const std::optional<fs::path>& root,
                 const App& app) {
    const Editor& e = editor.read(app);
    const Capture capture = capture_of(e, e.document().recovery_key(), root);
    return recovery::write_with_trace(
        recovery::RopeSnapshot{capture.record, capture.text, capture.base},
        writer_id_of(editor.id()), recovery::next_decision(), e.buffer().revision,
        e.highlighter().stream());
}

} // namespace

void Workspace::save(Context<Workspace>& cx) {
    App& app = cx.app();
    const ItemView* tab = active_pane().read(app).active_item();
    if (!tab || !tab->item.can_save())
        return;
    const Item item = tab->item;
    if (!item.path(app) && item.kind() == ItemKind::Editor) {
        save_as(cx);
        return;
    }
    if (Status saved = save_tab(item, app); !saved) {
        toast(fmt::format("Save failed: {}", saved.error().alternate()), true, cx);
        return;
    }
    after_save(cx);
}

fs::path Workspace::save_as_directory(const std::optional<fs::path>& file,
                                      const std::optional<fs::path>& root) {
    if (file && file->has_parent_path())
        return file->parent_path();
    if (root)
        return *root;
    if (auto home = sys::home_dir())
        return *home;
    return ".";
}

void Workspace::save_as(Context<Workspace>& cx) {
    App& app = cx.app();
    const ItemView* tab = active_pane().read(app).active_item();
    if (!tab || tab->item.kind() != ItemKind::Editor)
        return;
    Entity<Editor> editor = *tab->item.as<Editor>();
    fs::path dir = save_as_directory(editor.read(app).buffer().path, project_root_);
    auto answer = app.ask_for_save_path(dir.string(), std::nullopt);
    cx.spawn([answer = std::move(answer), editor](gui::WeakEntity<Workspace> me,
                                                  gui::AppRef ref) mutable -> gui::Task<void> {
          auto outer = co_await std::move(answer);
          (void)ref.update([&](App& a) {
              (void)me.update(a, [&](Workspace& w, Context<Workspace>& c) {
                  if (!outer)
                      return; // the dialog went away without an answer
                  gui::Result<std::optional<std::string>>& chosen = *outer;
                  if (!chosen) {
                      if (!chosen.error().canceled())
                          w.toast(fmt::format("Could not show the save dialog: {}",
                                              chosen.error().message),
                                  true, c);
                      return;
                  }
                  if (!*chosen)
                      return; // cancelled
                  const fs::path target(**chosen);
                  Status saved = naming(w.save_editor_as(editor, target, c), file_name(target));
                  if (!saved)
                      w.toast(fmt::format("Save failed: {}", saved.error().alternate()), true, c);
                  else
                      w.after_save(c);
                  c.notify();
              });
          });
      }).detach();
}

Status Workspace::save_editor_as(const Entity<Editor>& editor, fs::path path,
                                 Context<Workspace>& cx) {
    App& app = cx.app();
    const Editor& before = editor.read(app);
    const std::string owner = before.document().recovery_owner();
    const std::optional<fs::path> old_path = before.buffer().path;
    std::vector<Entity<Editor>> other_tabs;
    for (auto& sibling : siblings_of(editor, app))
        if (sibling.read(app).document().recovery_owner() == owner)
            other_tabs.push_back(sibling);

    // Whether the snapshot under the old name must stay, for the tabs that stay with the old
    // file or for a placeholder of it that still waits to restore it.
    bool keep_old = false;
    if (old_path && !same_path(path, *old_path)) {
        if (!other_tabs.empty()) {
            keep_old = true;
        } else {
            auto owners = pending_recovery_owners(*old_path, app);
            keep_old = std::find(owners.begin(), owners.end(), owner) != owners.end();
        }
    }
    // The tabs left behind keep their unsaved text: their snapshot is written before the new
    // file, and one document has one snapshot, so the first dirty tab is enough.
    if (keep_old)
        for (auto& tab : other_tabs)
            if (is_dirty(tab.read(app))) {
                TRY(write_now(tab, project_root_, app));
                break;
            }

    return editor.update(app, [&](Editor& e, Context<Editor>& c) -> Status {
        // The window's one path identity, also for a file that does not exist yet, so that
        // opening the new file later finds this tab.
        const fs::path target = normalize(path);
        if (e.buffer().path && same_path(*e.buffer().path, target))
            TRY(e.save(c));
        else
            TRY(e.write_to_path(target, syntax::language_for_path(target), c));
        const std::string new_key = recovery::key_for(target);
        if (keep_old && new_key != e.document().recovery_key())
            e.set_recovery_owner(recovery::detach_writer(owner, writer_id_of(c.id())));
        else
            recovery::saved_as(e.document().recovery_key(), new_key, owner);
        e.set_recovery_key(new_key);
        e.override_title(std::nullopt);
        e.set_language(syntax::language_for_path(target));
        c.notify();
        return ok();
    });
}

void Workspace::save_all(Context<Workspace>& cx) {
    App& app = cx.app();
    // The editors' Saved events arrive after this returns, so the other tabs of a document saved
    // here still look dirty: each document is written once, by its first tab.
    std::set<std::pair<std::string, std::string>> documents;
    std::set<gui::EntityId> seen;
    std::vector<Item> todo;
    for (auto& pane : tree_panes())
        for (auto& tab : pane.read(app).items) {
            const Item& item = tab.item;
            if (!item.can_save() || !seen.insert(item.entity().id()).second)
                continue;
            // Untitled buffers wait for a name; clean ones have nothing to write.
            if (!item.path(app) || !item.is_dirty(app))
                continue;
            if (auto r = item.recovery(app); r && !documents.insert({r->key, r->owner}).second)
                continue;
            todo.push_back(item);
        }
    std::vector<std::string> failures;
    for (auto& item : todo)
        if (Status saved = save_tab(item, app); !saved)
            failures.push_back(saved.error().alternate());
    if (!failures.empty()) {
        std::string text;
        for (auto& f : failures)
            text += (text.empty() ? "" : "; ") + f;
        toast(std::move(text), true, cx);
        return;
    }
    after_save(cx);
}

void Workspace::after_save(Context<Workspace>& cx) {
    App& app = cx.app();
    refresh_git(cx);
    auto editor = active_editor(*this, app);
    if (!editor || !editor->read(app).buffer().path)
        return;
    Result<fs::path> dir = Config::dir();
    if (dir && same_path(*editor->read(app).buffer().path, *dir / "config.toml"))
        reload_config(cx);
}

void Workspace::new_file(Window& window, Context<Workspace>& cx) {
    App& app = cx.app();
    auto editor = Editor::create(app, text::Buffer(""), syntax::LanguageId::PlainText,
                                 editor::EditorMode::full(), &window);
    watch_editor(editor, cx);
    add_item(Item::of(editor), window, cx);
    update_status_editor(cx);
}

void Workspace::reopen_closed(Window& window, Context<Workspace>& cx) {
    auto path = active_pane().update(cx.app(), [](Pane& p, Context<Pane>&) {
        std::optional<fs::path> last;
        if (!p.closed_paths.empty()) {
            last = p.closed_paths.back();
            p.closed_paths.pop_back();
        }
        return last;
    });
    if (path)
        (void)open_file_with(*path, OpenTarget{}, std::nullopt, window, cx);
}

void Workspace::schedule_snapshot(const Entity<Editor>& editor, Context<Workspace>& cx) {
    documents_.schedule_snapshot(
        editor,
        // Unsaved work that no snapshot holds would be lost with the program: the user must
        // know.
        [me = cx.weak()](const std::string& reason, App& app) {
            (void)me.update(app, [&](Workspace& ws, Context<Workspace>& c) {
                ws.toast(
                    fmt::format("Could not save recovery data: {}. Save your changes to keep them.",
                                reason),
                    true, c);
            });
        },
        [me = cx.weak()](const App& app) -> std::optional<fs::path> {
            auto ws = me.lock();
            return ws ? ws->read(app).project_root_ : std::nullopt;
        },
        cx.app());
}

std::optional<std::string> Workspace::flush_snapshots(Context<Workspace>& cx) {
    App& app = cx.app();
    // One snapshot per document, however many tabs show it.
    std::set<std::pair<std::string, std::string>> handled;
    for (auto& pane : tree_panes())
        for (auto& tab : pane.read(app).items) {
            auto editor = editor_of(tab.item);
            if (!editor)
                continue;
            const Editor& e = editor->read(app);
            if (!handled.insert({e.document().recovery_key(), e.document().recovery_owner()})
                     .second ||
                !is_dirty(e))
                continue;
            if (Status written = write_now(*editor, project_root_, app); !written)
                return written.error().alternate();
        }
    // A file still loading has no editor yet, but the snapshot it will restore must survive.
    for (auto& pane : tree_panes())
        for (auto& tab : pane.read(app).items) {
            auto loading = tab.item.as<LoadingFile>();
            if (!loading)
                continue;
            const auto& snapshot = loading->read(app).pending_snapshot();
            if (!snapshot || handled.contains({snapshot->key, snapshot->owner_name()}))
                continue;
            instrument::trace::StreamId stream = instrument::trace::next_stream();
            instrument::trace::bind_path(stream, snapshot->path);
            if (Status written = recovery::write_with_trace(*snapshot, std::nullopt, 0, 0, stream);
                !written)
                return written.error().alternate();
        }
    return std::nullopt;
}

} // namespace kiv::workspace
