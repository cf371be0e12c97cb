// The Markdown preview as a pane item: a side preview titled after its editor, or a reading
// view that stands for its editor's file in the tab.
#pragma once

#include "markdown/preview/preview.h"
#include "workspace/panes/item.h"

namespace kiv::workspace {

template <> struct ItemTraits<markdown::preview::MarkdownPreview> {
    using Preview = markdown::preview::MarkdownPreview;
    static constexpr ItemKind kind = ItemKind::MarkdownPreview;
    static std::string title(const Preview& p, const gui::App& app) { return p.title(app); }
    static std::optional<std::string> icon(const Preview&, const gui::App&) { return "book-open"; }
    // A reading view shows its editor's file; a side preview shows none.
    static std::optional<std::filesystem::path> path(const Preview& p, const gui::App& app) {
        if (!p.reading_view())
            return std::nullopt;
        return p.source().read(app).buffer().path;
    }
    static gui::FocusHandle focus_handle(const Preview& p, const gui::App&) {
        return p.focus_handle();
    }
    static bool is_dirty(const Preview& p, const gui::App& app) {
        return p.reading_view() && p.source().read(app).buffer().is_modified();
    }
    static bool reading_view(const Preview& p, const gui::App&) { return p.reading_view(); }
    static std::optional<nlohmann::json> debug_state(const Preview& p, const gui::App& app) {
        return p.debug_state(app);
    }
    // Saving a reading view writes its editor.
    static Status save(Preview& p, gui::Context<Preview>& cx) {
        if (!p.reading_view())
            return {};
        return p.source().update(
            cx.app(), [](editor::Editor& e, gui::Context<editor::Editor>& c) { return e.save(c); });
    }
};

} // namespace kiv::workspace
