// The views of a window that follow its project root and file index, and the project search's
// tab: opening or reusing it, seeding its query, and serving the results it opens.
#include "workspace/workspace.h"

#include "workspace/project_search_item.h"

namespace kiv::workspace {

using project_search::ProjectSearch;
using project_search::ProjectSearchEvent;

namespace {

// The active editor's selection as a query: one line, not empty.
struct QuerySeed {
    // Empty for a buffer without a path; such a selection can't be compared with an opened match,
    // so it is used as the query whenever a search tab is reused.
    std::optional<std::filesystem::path> path;
    ByteRange range;
    std::string text;
};

std::optional<QuerySeed> seed_of(const Pane& pane, const gui::App& app) {
    const ItemView* tab = pane.active_item();
    if (!tab)
        return std::nullopt;
    auto editor = tab->item.as<editor::Editor>();
    if (!editor)
        return std::nullopt;
    const editor::Editor& e = editor->read(app);
    text::Selection s = e.selections.primary();
    if (s.is_caret())
        return std::nullopt;
    // Both ends are clamped to the buffer length before any text is read, and a range that shrinks
    // to nothing this way yields no seed.
    const std::size_t start = std::min(s.start(), e.buffer().len());
    const std::size_t end = std::min(s.end(), e.buffer().len());
    // The end offset counts as well: in "ab\ncd", selecting 0..3 takes the line break and ends on
    // the second line, so it gives no seed, while 0..2 gives "ab".
    if (start == end ||
        e.buffer().text.line_of_offset(start) != e.buffer().text.line_of_offset(end))
        return std::nullopt;
    return QuerySeed{e.buffer().path, {start, end}, e.buffer().text.text_in(start, end)};
}

} // namespace

void Workspace::update_search_views(gui::Context<Workspace>& cx) {
    // With no project open the views get an empty path, so a search tab left open stops referring
    // to the former root.
    const std::filesystem::path root = project_root_.value_or(std::filesystem::path());
    const project::FileList& list = project_index_.files;
    for (const auto& pane : tree_panes())
        for (const ItemView& tab : pane.read(cx.app()).items)
            if (auto search = tab.item.as<ProjectSearch>())
                search->update(cx.app(), [&](ProjectSearch& v, gui::Context<ProjectSearch>& c) {
                    v.set_project(root, list, c);
                });
}

void Workspace::toggle_project_search(gui::Window& window, gui::Context<Workspace>& cx) {
    gui::App& app = cx.app();
    // Read before any tab is activated, since activation changes which item is active. When the
    // search tab itself is in front there is no editor to read, so its query stays as it is.
    std::optional<QuerySeed> seed = seed_of(active_pane().read(app), app);

    // The first search tab found in any pane is reused, so a new one is made only when the loops
    // find none.
    for (const auto& pane : tree_panes()) {
        const auto& items = pane.read(app).items;
        for (std::size_t i = 0; i < items.size(); ++i) {
            auto search = items[i].item.as<ProjectSearch>();
            if (!search)
                continue;
            pane.update(app,
                        [&](Pane& p, gui::Context<Pane>& c) { p.activate(i, true, window, c); });
            set_active_pane(pane, cx);
            search->update(app, [&](ProjectSearch& v, gui::Context<ProjectSearch>& c) {
                // Coming back from a result must not overwrite the query: if the regex "fo+"
                // opened the match "foo", that selection is still exactly the opened match, and
                // "fo+" stays.
                if (seed &&
                    !(seed->path && v.is_opened_match(*seed->path, seed->range, seed->text)))
                    v.set_query_text(seed->text, c);
                v.focus_query(window, c);
            });
            return;
        }
    }

    if (!project_root_) {
        toast("Open a folder to search in", true, cx);
        return;
    }
    auto search = ProjectSearch::make(app, *project_root_, project_index_.files, window);
    // The handler receives no window, which opening a file or moving focus needs, so it only
    // records the request and notifies; serve_project_search carries it out later.
    tools_.keep(cx.template subscribe<ProjectSearchEvent>(
        search, [](Workspace& w, const gui::Entity<ProjectSearch>&, const ProjectSearchEvent& e,
                   gui::Context<Workspace>& c) {
            if (e.kind == ProjectSearchEvent::Kind::Open)
                w.tools_.request_search_open(
                    {e.path, OpenTarget::Range{e.range.start, e.range.end}});
            else
                w.tools_.note_search_dismissed();
            c.notify();
        }));
    // A new view has opened no match yet, so the seed needs no comparison here.
    if (seed)
        search.update(app, [&](ProjectSearch& v, gui::Context<ProjectSearch>& c) {
            v.set_query_text(seed->text, c);
        });
    add_item(Item::of(search), window, cx);
    search.update(
        app, [&](ProjectSearch& v, gui::Context<ProjectSearch>& c) { v.focus_query(window, c); });
}

// The second half of the event handler above: it takes what was recorded there, now with a window
// at hand. The open request and the dismissal are checked independently, the open first.
void Workspace::serve_project_search(gui::Window& window, gui::Context<Workspace>& cx) {
    if (auto request = tools_.take_search_open())
        open_file_with(std::move(request->first), OpenTarget{request->second}, std::nullopt, window,
                       cx);
    if (tools_.take_search_dismissed())
        focus_editor(window, cx);
}

} // namespace kiv::workspace
