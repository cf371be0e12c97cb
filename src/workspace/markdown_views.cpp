// The window's Markdown commands: side previews, the reading view and the plan file, and what
// the window does with the events of its previews.
#include "workspace/workspace.h"

#include "base/path.h"
#include "markdown/preview/preview.h"
#include "workspace/panes/editor_item.h"
#include "workspace/preview_item.h"
#include "workspace/panes/settings_link.h"

#include <fmt/format.h>

#include <system_error>

namespace kiv::workspace {

using namespace gui;
using markdown::preview::MarkdownPreview;
using markdown::preview::PreviewEvent;
namespace fs = std::filesystem;

namespace {

// The first side preview of `editor`: its pane and tab index.
std::optional<std::pair<Entity<Pane>, std::size_t>>
side_preview_of(const std::vector<Entity<Pane>>& panes, const Entity<editor::Editor>& editor,
                const App& app) {
    // Walks the panes in the given order and compares entity ids, so two editors on the same path
    // stay distinct. Reading views are passed over because they take the place of the editor's tab
    // instead of standing beside it. The index returned holds only until that pane's items change.
    for (const auto& pane : panes) {
        const auto& items = pane.read(app).items;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (auto p = items[i].item.as<MarkdownPreview>()) {
                const MarkdownPreview& v = p->read(app);
                if (v.source().id() == editor.id() && !v.reading_view())
                    return std::pair{pane, i};
            }
    }
    return std::nullopt;
}

// The error_code overload turns a missing file or a failed lookup into false instead of an
// exception.
bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Shown both when the window has no project root and when no candidate is a regular file.
const char* NO_PLAN = "No plan file (docs/ROADMAP.md, PLAN.md, or set plan-file in the config)";

} // namespace

// Carries the window's Git trust scope over to the preview's own type. The initializer is
// positional, so root, required and exact must keep the order of the TrustScope fields.
markdown::preview::TrustScope Workspace::preview_trust() const {
    const GitTrustScope scope = trust_scope();
    return {scope.root, scope.required, scope.exact};
}

// Builds a preview of `editor` under the window's project root and current trust scope, and routes
// its events to on_preview_event. The caller still has to place it in a pane. `reading` decides
// whether side_preview_of will later skip it.
Entity<MarkdownPreview> Workspace::make_preview(const Entity<editor::Editor>& editor, bool reading,
                                                Window& window, Context<Workspace>& cx) {
    auto preview = cx.app().make<MarkdownPreview>([&](Context<MarkdownPreview>& c) {
        auto p = MarkdownPreview::create(editor, project_root_, preview_trust(), window, c);
        if (reading)
            p.show_as_reading_view();
        return p;
    });
    // The subscription lives as long as the preview.
    cx.template subscribe_with_window<PreviewEvent>(
          preview, window,
          [](Workspace& ws, const Entity<MarkdownPreview>&, const PreviewEvent& e, Window& win,
             Context<Workspace>& c) { ws.on_preview_event(e, win, c); })
        .detach();
    return preview;
}

// Takes the pane that follows the active one in tree order, or splits the active pane when it is
// the last. With panes A, B, C, an active A gives B, and an active C gets a new pane to its right.
// Empty when the split fails.
std::optional<Entity<Pane>> Workspace::pane_right_of_active(Window& window,
                                                            Context<Workspace>& cx) {
    auto list = tree_panes();
    // Written as i + 1 < size so that the last pane, which has no successor, ends the search and
    // an empty list does not wrap around.
    for (std::size_t i = 0; i + 1 < list.size(); ++i)
        if (list[i].id() == active_pane().id())
            return list[i + 1];
    auto pane = new_pane(cx);
    // PaneTree::split expects a pane that is already subscribed, and lets its subscriptions go
    // again if the target is not in the tree.
    subscribe_pane(pane, window, cx);
    if (!pane_tree_.split(active_pane(), pane, SplitDirection::Right)) {
        return std::nullopt;
    }
    return pane;
}

void Workspace::open_preview_for(const Entity<editor::Editor>& editor, Window& window,
                                 Context<Workspace>& cx) {
    App& app = cx.app();
    // One side preview per editor is enough: an existing one is brought to the front of its pane.
    // The active index is set directly, so the event and the notify have to be sent by hand, and
    // the focus is not moved here.
    if (auto found = side_preview_of(tree_panes(), editor, app)) {
        found->first.update(app, [&](Pane& p, Context<Pane>& c) {
            p.active = found->second;
            c.emit(PaneEvent{PaneEvent::Kind::ActiveItemChanged});
            c.notify();
        });
        return;
    }
    auto preview = make_preview(editor, false, window, cx);
    auto target = pane_right_of_active(window, cx);
    if (!target)
        return;
    target->update(app, [&](Pane& p, Context<Pane>& c) {
        p.add_item(new_item_view(Item::of(preview)), false, window, c);
    });
    // The focus returns to the source editor, so that typing goes on there while the preview shows
    // beside it.
    editor.read(app).focus_handle.focus(window);
    cx.notify();
}

// Closes the first side preview of the active editor, or opens one through open_preview_for when
// there is none. Either way the window does nothing without an active editor.
void Workspace::toggle_markdown_preview(Window& window, Context<Workspace>& cx) {
    auto editor = active_tab_editor(cx.app());
    if (!editor)
        return;
    if (auto found = side_preview_of(tree_panes(), *editor, cx.app())) {
        found->first.update(
            cx.app(), [&](Pane& p, Context<Pane>& c) { p.close_item(found->second, window, c); });
        // The closed tab may have held the focus, so it is given to the editor explicitly.
        editor->read(cx.app()).focus_handle.focus(window);
        cx.notify();
        return;
    }
    open_preview_for(*editor, window, cx);
}

// Swaps the editor's tab for a reading view in the same position. Only the first tab holding this
// editor is replaced; if no pane holds it, nothing happens. toggle_reading_view swaps it back
// through the preview's source.
void Workspace::enter_reading_view(const Entity<editor::Editor>& editor, Window& window,
                                   Context<Workspace>& cx) {
    App& app = cx.app();
    for (const auto& pane : tree_panes()) {
        const auto& items = pane.read(app).items;
        for (std::size_t i = 0; i < items.size(); ++i) {
            auto e = items[i].item.as<editor::Editor>();
            if (!e || e->id() != editor.id())
                continue;
            // The id is copied out before the update, since `items` refers to the pane's own list,
            // which replace_view changes.
            const std::uint64_t id = items[i].id;
            auto preview = make_preview(editor, true, window, cx);
            pane.update(app, [&](Pane& p, Context<Pane>& c) {
                p.replace_view(id, Item::of(preview), window, c);
                // A tab in the background is replaced without being brought forward; only the
                // visible one is activated again, for the new view.
                if (p.active == i)
                    p.activate(i, true, window, c);
            });
            // Leaves both loops at once, because `items` may no longer be valid after the
            // replacement.
            return;
        }
    }
}

// Shows text that comes from no file: a read-only Markdown editor holds it as the source, and a
// preview of that editor becomes the tab. It does not use make_preview, which would pass on the
// project root and the window's trust scope.
void Workspace::open_release_notes(std::string_view version, std::string_view markdown,
                                   Window& window, Context<Workspace>& cx) {
    App& app = cx.app();
    restore_pending(window, cx);
    auto editor = editor::Editor::create(app, text::Buffer(markdown), syntax::LanguageId::Markdown,
                                         editor::EditorMode::full(), &window);
    editor.update(app, [&](editor::Editor& e, Context<editor::Editor>&) {
        e.set_read_only(true);
        // The buffer has no path to take a title from, so one is set: version "1.2" gives "Kiv 1.2
        // release notes".
        e.override_title(fmt::format("Kiv {} release notes", version));
    });
    // No project root and a scope that trusts nothing: the notes reach into neither the project
    // nor its repository.
    auto preview = app.make<MarkdownPreview>([&](Context<MarkdownPreview>& c) {
        auto p = MarkdownPreview::create(
            editor, std::nullopt, markdown::preview::TrustScope{.required = true}, window, c);
        p.treat_as_outside_text();
        return p;
    });
    add_item(Item::of(preview), window, cx);
    update_status_editor(cx);
    cx.notify();
}

// Works on the active tab in both directions: a Markdown editor becomes a reading view, and a
// reading view becomes its source editor again. Other tabs, side previews included, are left
// alone.
void Workspace::toggle_reading_view(Window& window, Context<Workspace>& cx) {
    App& app = cx.app();
    const ItemView* tab = active_pane().read(app).active_item();
    if (!tab)
        return;
    if (auto e = tab->item.as<editor::Editor>()) {
        if (e->read(app).language() == syntax::LanguageId::Markdown)
            enter_reading_view(*e, window, cx);
        return;
    }
    auto p = tab->item.as<MarkdownPreview>();
    if (!p || !p->read(app).reading_view())
        return;
    // The editor handle and the tab id are taken before the update, because `tab` points into the
    // pane that replace_view changes.
    auto editor = p->read(app).source();
    const std::uint64_t id = tab->id;
    active_pane().update(app, [&](Pane& pane, Context<Pane>& c) {
        pane.replace_view(id, Item::of(editor), window, c);
        pane.activate(pane.active, true, window, c);
    });
}

// Finds the plan file, then takes the first step that applies: from the plan's own tab go back to
// the previous pane, activate a tab that already shows it, or open it in the pane beside the
// active one.
void Workspace::toggle_plan(Window& window, Context<Workspace>& cx) {
    App& app = cx.app();
    if (!project_root_) {
        toast(NO_PLAN, true, cx);
        return;
    }
    std::vector<fs::path> candidates;
    // A configured plan file is the sole candidate, with no fallback to the usual names. Joining
    // keeps an absolute path as it is: under /p, "notes/plan.md" gives /p/notes/plan.md, while
    // "/x/plan.md" stays /x/plan.md.
    if (const auto& configured = settings(app).config.plan_file)
        candidates.push_back(*project_root_ / fs::path(*configured));
    else
        for (const char* name :
             {"docs/ROADMAP.md", "ROADMAP.md", "docs/PLAN.md", "PLAN.md", "TODO.md"})
            candidates.push_back(*project_root_ / name);
    std::optional<fs::path> plan;
    // The order of the candidates is their priority; the first regular file wins.
    for (const auto& c : candidates)
        if (regular_file(c)) {
            plan = c;
            break;
        }
    if (!plan) {
        toast(NO_PLAN, true, cx);
        return;
    }
    // Both sides of the comparisons below are normalized, so different spellings of one path can
    // match.
    const fs::path file = normalize(*plan);
    if (const ItemView* tab = active_pane().read(app).active_item())
        if (tab->item.kind() == ItemKind::Editor)
            if (auto p = tab->item.path(app); p && same_path(normalize(*p), file)) {
                // The previous pane may have left the tree since it was active, so it is checked
                // before it gets the focus.
                if (const auto& previous = pane_tree_.previous();
                    previous && pane_tree_.contains(*previous)) {
                    // Copied, because `previous` refers to the tree's own field, which
                    // PaneTree::activate overwrites.
                    auto prev = *previous;
                    prev.update(
                        app, [&](Pane& pane, Context<Pane>& c) { pane.focus_active(window, c); });
                    set_active_pane(prev, cx);
                }
                // With no previous pane to return to, the command ends here and the plan stays in
                // front.
                return;
            }
    for (const auto& pane : tree_panes())
        if (auto index = pane.read(app).item_index_for_path(file, app)) {
            pane.update(app,
                        [&](Pane& p, Context<Pane>& c) { p.activate(*index, true, window, c); });
            set_active_pane(pane, cx);
            return;
        }
    auto target = pane_right_of_active(window, cx);
    if (!target)
        return;
    // The pane is made active before the file is opened, as the call itself names no pane.
    set_active_pane(*target, cx);
    (void)open_file_with(file, OpenTarget{}, std::nullopt, window, cx);
}

// Carries out the Markdown modes that documents asked for, once their editor is the active tab and
// has the focus. Requests of editors no longer in the window are dropped first, so they do not
// pile up.
void Workspace::serve_markdown_requests(Window& window, Context<Workspace>& cx) {
    App& app = cx.app();
    if (documents_.markdown_modes_empty())
        return;
    // An editor counts as present if it has a tab or is the source of a reading view. A side
    // preview alone does not keep its editor's request.
    std::set<EntityId> alive;
    for (const auto& pane : tree_panes())
        for (const auto& t : pane.read(app).items) {
            if (auto e = t.item.as<editor::Editor>())
                alive.insert(e->id());
            else if (auto p = t.item.as<MarkdownPreview>(); p && p->read(app).reading_view())
                alive.insert(p->read(app).source().id());
        }
    documents_.keep_markdown_modes(alive);
    auto editor = active_tab_editor(app);
    if (!editor)
        return;
    // An unfocused editor keeps its request for a later call.
    if (!documents_.has_markdown_mode(editor->id()) ||
        !editor->read(app).focus_handle.is_focused(window))
        return;
    // Taking the mode removes it, so each request runs once. The check above guarantees a value
    // here. A mode other than "split" or "reading" is consumed without effect.
    const std::string mode = *documents_.take_markdown_mode(editor->id());
    if (mode == "split")
        open_preview_for(*editor, window, cx);
    else if (mode == "reading")
        enter_reading_view(*editor, window, cx);
}

// Acts on what a preview asks for: opening a path or a line, showing a refusal, or opening a pull
// or merge request. Refused requests leave the switch by break, so the final notify still runs and
// the toast gets drawn.
void Workspace::on_preview_event(const PreviewEvent& e, Window& window, Context<Workspace>& cx) {
    App& app = cx.app();
    switch (e.kind) {
    case PreviewEvent::Kind::OpenPath:
        open_path(e.path, window, cx);
        break;
    case PreviewEvent::Kind::OpenAt:
        (void)open_file_with(e.path, OpenTarget{OpenTarget::Line{e.line, std::nullopt}},
                             std::nullopt, window, cx);
        break;
    case PreviewEvent::Kind::Refused:
        toast(e.message, true, cx);
        break;
    case PreviewEvent::Kind::OpenRequest: {
        // What the event states about forge and remote comes first; the window's own forge and the
        // origin of its repository fill the gaps.
        const requests::forge::Kind kind = e.forge ? *e.forge : forge_kind(app);
        std::optional<std::string> remote = e.remote;
        if (!remote && repo())
            remote = repo()->origin;
        // The forge counts as unknown when trust is required, neither the event nor the settings
        // name one, and the remote's host does not identify one either. The check of "!" against
        // "#" below is then skipped, since it would compare with a guess.
        bool undecidable = false;
        if (!e.forge && trust_scope().required && !settings(app).forge().kind) {
            undecidable = true;
            if (remote)
                if (auto r = requests::forge::parse_remote(*remote);
                    r && requests::forge::Kind::from_host(r->host))
                    undecidable = false;
        }
        const std::string written = fmt::format("{}{}", e.merge_request ? "!" : "#", e.number);
        // A reference resolved in one repository must not be opened against another, where the
        // same number means something else. An event without a repo_root passes.
        if (e.repo_root &&
            (!repo() || !same_path(normalize(*e.repo_root), normalize(repo()->root)))) {
            toast(fmt::format("{} was resolved in another repository; open it from there", written),
                  true, cx);
            break;
        }
        // Both sides say whether this is GitLab. "!12" on GitHub compares true with false and is
        // turned down; "#12" on GitHub compares false with false and goes on.
        if (!undecidable && e.merge_request != (kind == requests::forge::Kind::GitLab)) {
            toast(fmt::format("{} names a {} {}; this repository is on {}", written,
                              e.merge_request ? "GitLab" : "GitHub",
                              e.merge_request ? "merge request" : "pull request",
                              kind == requests::forge::Kind::GitLab ? "GitLab" : "GitHub"),
                  true, cx);
            break;
        }
        tools_.request_pull_request(
            requests::forge::Request{remote, e.host, e.project, e.number, e.merge_request});
        break;
    }
    }
    cx.notify();
}

// Previews hold a copy of the scope from their creation, so a change of trust has to be handed to
// each of them.
void Workspace::push_trust_to_previews(Context<Workspace>& cx) {
    for (auto& item : previews(cx.app()))
        if (auto p = item.as<MarkdownPreview>())
            p->update(cx.app(), [&](MarkdownPreview& v, Context<MarkdownPreview>& c) {
                v.set_trust(preview_trust(), c);
            });
}

// Compares the repository seen before with the current one. A changed root calls for
// repository_changed; a new head in the same repository only resolves the tasks again.
void Workspace::refresh_previews(const std::optional<git::RepoInfo>& before,
                                 Context<Workspace>& cx) {
    // The first test settles the case where just one side exists, so before-> is reached only when
    // both do.
    const bool root_changed = before.has_value() != repo().has_value() ||
                              (repo() && !same_path(before->root, repo()->root));
    const bool head_changed = before && repo() && before->head != repo()->head;
    for (auto& item : previews(cx.app()))
        if (auto p = item.as<MarkdownPreview>())
            p->update(cx.app(), [&](MarkdownPreview& v, Context<MarkdownPreview>& c) {
                // The root goes first: a different repository usually has another head too, and
                // one call per preview is enough.
                if (root_changed)
                    v.repository_changed(c);
                else if (head_changed)
                    v.resolve_tasks(true, c);
            });
}

// Asks for a parse through schedule_parse on each preview, without touching the source editors.
void Workspace::reparse_previews(Context<Workspace>& cx) {
    for (auto& item : previews(cx.app()))
        if (auto p = item.as<MarkdownPreview>())
            p->update(cx.app(),
                      [](MarkdownPreview& v, Context<MarkdownPreview>& c) { v.schedule_parse(c); });
}

// Passes the move to each preview, whatever its source; telling whether the path concerns it is
// left to relocate_source.
void Workspace::relocate_previews(const fs::path& from, const std::optional<fs::path>& to,
                                  Context<Workspace>& cx) {
    for (auto& item : previews(cx.app()))
        if (auto p = item.as<MarkdownPreview>())
            p->update(cx.app(), [&](MarkdownPreview& v, Context<MarkdownPreview>& c) {
                v.relocate_source(from, to, c);
            });
}

} // namespace kiv::workspace
