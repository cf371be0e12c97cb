// How a window reacts to the events of the editors it holds: the tabs of one document kept in
// step, merge reports, snapshot and gutter timers, the end of a save and the active pane.
#include "workspace/workspace.h"

#include "config/actions.h"
#include "config/keymap.h"
#include "recovery/recovery.h"
#include "workspace/services/recovery_schedule.h"
#include "workspace/panes/settings_link.h"

#include <fmt/format.h>

#include <algorithm>

namespace kiv::workspace {

using editor::Editor;
using editor::EditorEvent;
using gui::App;
using gui::Context;
using gui::Entity;

namespace {

std::string_view plural(std::size_t n) {
    return n == 1 ? "" : "s";
}

// The toast after a three-way merge with the file on disk.
std::string merge_text(App& app, std::size_t conflicts, std::size_t merged,
                       const std::string& title) {
    if (conflicts == 0)
        return fmt::format("Merged {} change{} from disk into {}", merged, plural(merged), title);
    namespace ea = actions::editor;
    const Config& config = settings(app).config;
    return fmt::format("{} conflict{} with changes on disk in {}. {} jumps to the next; {} keeps "
                       "yours, {} takes the disk version.",
                       conflicts, plural(conflicts), title,
                       keymap::binding_caption(config, ea::NextConflict::action_name),
                       keymap::binding_caption(config, ea::AcceptOurs::action_name),
                       keymap::binding_caption(config, ea::AcceptTheirs::action_name));
}

} // namespace

void Workspace::watch_editor(const Entity<Editor>& editor, Context<Workspace>& cx) {
    // The framework ends the subscription when either side is released; the callback only runs
    // while both live.
    cx.subscribe<EditorEvent>(editor, [](Workspace& ws, const Entity<Editor>& e,
                                         const EditorEvent& ev, Context<Workspace>& c) {
          ws.on_editor_event(e, ev, c);
      }).detach();
}

std::vector<Entity<Editor>> Workspace::siblings_of(const Entity<Editor>& editor,
                                                   const App& app) const {
    const auto& path = editor.read(app).buffer().path;
    if (!path)
        return {};
    std::vector<Entity<Editor>> out = editors_for_path(*path, app);
    std::erase_if(out, [&](const Entity<Editor>& e) { return e.id() == editor.id(); });
    return out;
}

void Workspace::on_editor_event(const Entity<Editor>& editor, const EditorEvent& ev,
                                Context<Workspace>& cx) {
    App& app = cx.app();
    switch (ev.kind) {
    case EditorEvent::Edited: {
        if (!ev.edits || ev.edits->empty())
            return;
        const std::string owner = editor.read(app).document().recovery_owner();
        for (auto& sibling : siblings_of(editor, app)) {
            if (sibling.read(app).document().recovery_owner() != owner)
                continue; // another document of the same file
            sibling.update(app, [&](Editor& s, Context<Editor>& sc) {
                s.apply_mirrored_edits(*ev.edits, sc);
            });
        }
        return;
    }
    case EditorEvent::Reconciled:
        toast(merge_text(app, ev.conflicts, ev.merged, editor.read(app).title()), ev.conflicts > 0,
              cx);
        return;
    case EditorEvent::TextChanged:
        schedule_gutter_refresh(editor, cx);
        schedule_snapshot(editor, cx);
        return;
    case EditorEvent::Message:
        toast(ev.message, true, cx);
        return;
    case EditorEvent::Saved: {
        const std::string owner = editor.read(app).document().recovery_owner();
        std::vector<Entity<Editor>> other_documents;
        for (auto& sibling : siblings_of(editor, app)) {
            if (sibling.read(app).document().recovery_owner() != owner) {
                other_documents.push_back(sibling);
                continue;
            }
            sibling.update(app, [&](Editor& s, Context<Editor>& sc) {
                if (!s.buffer().is_modified())
                    return;
                s.mark_saved();
                sc.emit(EditorEvent{EditorEvent::TitleChanged, nullptr, 0, 0, {}});
                sc.notify();
            });
        }
        // Other documents of the file reconcile with what was written, read off the main
        // thread: a clean one reloads, a dirty one merges and reports through its events.
        if (!other_documents.empty())
            sync_editors_with_disk(std::move(other_documents), false, {}, nullptr, cx);
        reconcile_file_watches(cx);
        const Editor& saved = editor.read(app);
        if (saved.buffer().path)
            documents_.note_own_write(*saved.buffer().path, app.now());
        // The document matches its file again: its snapshot goes, off the main thread. Detached,
        // so that a quit right after the save still removes it.
        app.background([key = saved.document().recovery_key(),
                        owner = saved.document().recovery_owner(),
                        writer = writer_id_of(editor.id()), decided = recovery::next_decision()] {
               recovery::remove_for_editor(key, owner, writer, decided);
           })
            .detach();
        return;
    }
    case EditorEvent::Focused:
        for (auto& pane : tree_panes())
            for (auto& tab : pane.read(app).items)
                if (auto e = tab.item.as<Editor>(); e && e->id() == editor.id()) {
                    set_active_pane(pane, cx);
                    return;
                }
        return;
    default:
        return;
    }
}

} // namespace kiv::workspace
