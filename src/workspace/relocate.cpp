// Loading tabs that follow their file when it is renamed, moved or trashed while it is read.
#include "workspace/documents.h"

#include "syntax/language.h"
#include "workspace/panes/editor_item.h"

#include <fmt/format.h>

namespace kiv::workspace {

namespace fs = std::filesystem;
using editor::Editor;
using gui::App;
using gui::Context;
using gui::Entity;
using gui::Window;

void Workspace::relocate_loading(const fs::path& from, const std::optional<fs::path>& to,
                                 const std::vector<RelocatedSnapshot>& relocated, Window& window,
                                 Context<Workspace>& cx) {
    App& app = cx.app();
    for (auto& pane : tree_panes()) {
        const std::vector<ItemView> tabs = pane.read(app).items;
        for (const auto& tab : tabs) {
            auto placeholder = tab.item.as<LoadingFile>();
            if (!placeholder || !documents::at_or_below(placeholder->read(app).path(), from))
                continue;
            const LoadingFile& l = placeholder->read(app);
            // The store relocated the snapshot under the same owner; a placeholder takes that
            // copy, or loses its snapshot when the store kept none.
            std::optional<recovery::Snapshot> found;
            if (l.pending_snapshot()) {
                const std::string owner = l.pending_snapshot()->owner_name();
                for (const auto& entry : relocated)
                    if (entry.snapshot.owner_name() == owner) {
                        found = entry.snapshot;
                        break;
                    }
            }
            if (to) {
                auto moved = documents::moved_path(l.path(), from, to);
                placeholder->update(app, [&](LoadingFile& f, Context<LoadingFile>& c) {
                    // Without a snapshot before, `found` is none too.
                    f.follow_relocation(std::move(moved), std::move(found));
                    c.notify();
                });
                continue;
            }
            if (!found)
                continue; // trashed while merely loading: the read ends as any read does
            // Trashed with unsaved work: the tab keeps the work as a dirty editor at once.
            text::Buffer buffer(found->base);
            buffer.file_missing = true;
            const auto language = syntax::language_for_path(l.path());
            std::string title = fmt::format("{} (trashed)", l.title());
            auto editor = Editor::create(app, std::move(buffer), language,
                                         editor::EditorMode::full(), &window);
            watch_editor(editor, cx);
            editor.update(app, [&](Editor& e, Context<Editor>& c) {
                e.restore_snapshot_text(*found, c);
                e.override_title(std::move(title));
            });
            sync_editors_with_disk({editor}, false, {}, nullptr, cx);
            pane.update(app, [&](Pane& p, Context<Pane>& c) {
                p.replace_view(tab.id, Item::of(editor), window, c);
            });
        }
    }
}

} // namespace kiv::workspace
