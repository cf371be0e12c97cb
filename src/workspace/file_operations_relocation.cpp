// Relocation after a rename or a move to the Trash: the recovery records are written and the
// item moved under the store's lock, then every window follows: editors take the new path (or
// become untitled "(trashed)" documents), loading tabs follow or keep their text, and every
// path a window keeps is rewritten.
#include "workspace/file_operations.h"

#include "instrument/trace.h"
#include "recovery/recovery.h"
#include "recovery/recovery_keys.h"
#include "syntax/language.h"
#include "workspace/documents.h"
#include "workspace/workspace.h"
#include "workspace/services/recovery_schedule.h"

#include <fmt/format.h>

#include <map>
#include <set>

namespace kiv::workspace::file_operations {

using sys::file_primitives::at_or_below;
using sys::file_primitives::moved_path;

namespace fs = std::filesystem;
using editor::Editor;
using gui::App;
using gui::Context;
using gui::Entity;
using gui::Window;
using recovery::Snapshot;

namespace {

// The tables of one operation; they live while it runs.
class Relocation {
public:
    Relocation(const fs::path& source, const std::optional<fs::path>& target)
        : source_(source), target_(target) {}

    const fs::path& source() const { return source_; }
    const std::optional<fs::path>& target() const { return target_; }

    // The snapshot under its new path and key; the first snapshot of an owner becomes the
    // owner's entry for the store. Every record of one owner gets the same new key.
    Snapshot relocate_snapshot(Snapshot snapshot, bool write_both) {
        if (!snapshot.owner)
            snapshot.owner = "legacy-" + snapshot.key;
        Snapshot current = snapshot;
        if (snapshot.path)
            snapshot.path = moved_path(*snapshot.path, source_, target_);
        auto [key, added] = owner_keys_.try_emplace(*snapshot.owner);
        if (added)
            key->second = recovery::key_for(snapshot.path);
        snapshot.key = key->second;
        if (seen_owners_.insert(*snapshot.owner).second)
            entries.push_back({std::move(current), snapshot, write_both});
        return snapshot;
    }

    // The relocated snapshots, as the loading tabs pick them up by owner.
    std::vector<RelocatedSnapshot> relocated() const {
        std::vector<RelocatedSnapshot> out;
        for (const auto& entry : entries)
            out.push_back({entry.after});
        return out;
    }

    std::vector<recovery::Relocation> entries;
    std::vector<std::pair<Entity<Editor>, Snapshot>> moved_editors;
    std::vector<std::pair<Entity<LoadingFile>, Snapshot>> trashed_placeholders;

private:
    fs::path source_;
    std::optional<fs::path> target_;
    std::map<std::string, std::string> owner_keys_;
    std::set<std::string> seen_owners_;
};

bool is_dirty(const Editor& e) {
    return e.buffer().is_modified();
}

// Step one: the snapshots of every document at or below the source, in window, pane and tab
// order. Fails, before anything is written, when a Trash would lose a file that started loading.
Status collect(Relocation& r, const Preloaded& preloaded, const WindowEntry& entry, App& app) {
    auto root_view = entry.window.root(app);
    if (!root_view)
        return ok();
    const Workspace& ws = root_view->read(app);
    std::set<gui::EntityId> editors_seen;
    for (const auto& pane : ws.root().panes()) {
        for (const auto& tab : pane.read(app).items) {
            if (auto editor = tab.item.as<Editor>()) {
                const Editor& e = editor->read(app);
                if (!e.buffer().path || !at_or_below(*e.buffer().path, r.source()))
                    continue;
                Snapshot moved = r.relocate_snapshot(
                    snapshot_of(e, e.document().recovery_key(), ws.project_root()), is_dirty(e));
                if (editors_seen.insert(editor->id()).second)
                    r.moved_editors.emplace_back(*editor, std::move(moved));
                continue;
            }
            auto loading = tab.item.as<LoadingFile>();
            if (!loading)
                continue;
            const LoadingFile& l = loading->read(app);
            if (!at_or_below(l.path(), r.source()))
                continue;
            if (l.pending_snapshot()) {
                (void)r.relocate_snapshot(*l.pending_snapshot(), true);
                continue;
            }
            if (r.target())
                continue; // a rename: the tab reads the file again at its new place
            auto read = preloaded.find(l.path());
            if (read == preloaded.end())
                return fail("A file started opening while preparing Trash; try again");
            const text::Buffer& buffer = read->second;
            Snapshot kept;
            kept.key = recovery::key_for(l.path());
            kept.owner = recovery::new_owner();
            kept.path = l.path();
            kept.project_root = ws.project_root();
            kept.text = buffer.text.to_string();
            kept.crlf = buffer.had_crlf;
            kept.base = buffer.saved_text.to_string();
            r.trashed_placeholders.emplace_back(*loading,
                                                r.relocate_snapshot(std::move(kept), false));
        }
    }
    for (const Snapshot& pending : ws.documents().pending_recovery())
        if (pending.path && at_or_below(*pending.path, r.source()))
            (void)r.relocate_snapshot(pending, true);
    return ok();
}

// Step four: an editor takes its new path and key; a trashed one becomes an untitled document
// with unsaved changes.
void move_editor(const Entity<Editor>& editor, const Snapshot& moved, App& app) {
    editor.update(app, [&](Editor& e, Context<Editor>& cx) {
        if (!moved.path) {
            e.override_title(fmt::format("{} (trashed)", e.title()));
        }
        e.follow_move(moved.path);
        e.set_recovery_key(moved.key);
        if (moved.path) {
            e.set_language(syntax::language_for_path(*moved.path));
        }
        instrument::trace::bind_path(e.highlighter().stream(), moved.path);
        // The title and the status bar follow; nothing was written, so this is no save.
        cx.emit(editor::EditorEvent{editor::EditorEvent::TitleChanged, nullptr, 0, 0, {}});
        cx.notify();
    });
}

// Rewrites each path with moved_path, dropping those that went to the Trash; order kept.
template <class Container> void rewrite_paths(Container& paths, const Relocation& r) {
    Container out;
    for (auto& path : paths)
        if (auto moved = moved_path(path, r.source(), r.target()))
            out.insert(out.end(), std::move(*moved));
    paths = std::move(out);
}

// Step five in one window.
void relocate_window(const Relocation& r, const std::optional<fs::path>& listed_root, Workspace& ws,
                     Window& window, Context<Workspace>& cx) {
    App& app = cx.app();
    ws.relocate_loading(r.source(), r.target(), r.relocated(), window, cx);
    ws.relocate_tool_views(r.source(), r.target(), cx);
    // Diffs and request lists follow here once they hold a path of their own.

    ws.documents().update_recovery([&](Snapshot& pending) {
        const std::string owner = pending.owner_name();
        for (const auto& entry : r.entries)
            if (entry.after.owner_name() == owner) {
                pending = entry.after;
                break;
            }
    });

    if (listed_root && at_or_below(*listed_root, r.source())) {
        ws.forget_repository();
        std::optional<fs::path> root = moved_path(*listed_root, r.source(), r.target());
        if (!root && r.source().has_parent_path() && r.source().parent_path() != r.source())
            root = r.source().parent_path();
        ws.set_project_root(root);
        if (GitTrustScope scope = ws.trust_scope(); scope.root) {
            scope.root = moved_path(*scope.root, r.source(), r.target());
            if (!scope.root) {
                scope.required = true;
                scope.exact = false;
            }
            ws.set_trust_scope(std::move(scope));
            ws.sync_trust(cx);
        }
        auto project_index = ws.project_index();
        project_index.files = project::ProjectIndex::empty().files;
        ws.set_project_index(std::move(project_index));
        ws.update_project_views(cx);
        if (ws.project_root())
            window_services::set_tree_root(ws, *ws.project_root(), cx);
        ws.start_fs_watcher(cx);
    }

    for (const auto& pane : ws.root().panes())
        pane.update(app, [&](Pane& p, Context<Pane>& pc) {
            rewrite_paths(p.closed_paths, r);
            pc.notify();
        });

    ws.documents().relocate_paths(
        [&](const fs::path& path) { return moved_path(path, r.source(), r.target()); });

    window_services::relocate_tree(ws, r.source(), r.target(), cx);
    ws.reconcile_file_watches(cx);
    ws.update_status_editor(cx);
    cx.notify();
}

} // namespace

Status relocate(const fs::path& source, const std::optional<fs::path>& target,
                const Preloaded& preloaded, const std::vector<WindowEntry>& windows, App& app) {
    Relocation r(source, target);
    for (const WindowEntry& entry : windows)
        TRY(collect(r, preloaded, entry, app));

    TRY(recovery::relocate(r.entries, target, source));

    for (const auto& [placeholder, snapshot] : r.trashed_placeholders)
        placeholder.update(
            app, [&](LoadingFile& l, Context<LoadingFile>&) { l.replace_snapshot(snapshot); });
    for (const auto& [editor, moved] : r.moved_editors)
        move_editor(editor, moved, app);
    for (const WindowEntry& entry : windows)
        (void)entry.window.update(app, [&](Workspace& ws, Window& window, Context<Workspace>& cx) {
            relocate_window(r, entry.root, ws, window, cx);
        });
    return ok();
}

} // namespace kiv::workspace::file_operations
