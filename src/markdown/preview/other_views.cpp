#include "markdown/preview/other_views.h"

#include "markdown/convert.h"
#include "markdown/preview/blocks.h"
#include "markdown/preview/style.h"

namespace kiv::markdown::preview {

namespace {
Style static_style(gui::App& app) {
    Style s;
    s.text_font = ui_font(app);
    s.code_font = editor_font(app);
    s.theme = current_theme(app);
    s.text_size = other_text_size(app);
    s.code_size = code_text_size(app);
    return s;
}
} // namespace

std::vector<gui::ElementPtr> render_doc_range(const render::Doc& doc, std::size_t start,
                                              std::size_t end, gui::Window& window, gui::App& app) {
    const Style s = static_style(app);
    start = std::min(start, doc.blocks.size());
    end = std::min(end, doc.blocks.size());
    std::vector<gui::ElementPtr> out;
    for (std::size_t i = start; i < end; ++i)
        out.push_back(render_block_at(doc.blocks[i], s, 0, i == start, window, app));
    return out;
}

gui::ElementPtr render_markdown_text(std::string_view text, gui::Window& window, gui::App& app) {
    render::HighlightCache cache;
    // Texts rendered here come from hosts (comments, descriptions): no local files are read.
    const render::Doc doc = render::parse_with_roots(text, cache, {}, render::TextOrigin::Host);
    gui::Div box = gui::div();
    box.w_full().flex_col();
    for (auto& e : render_doc_range(doc, 0, doc.blocks.size(), window, app))
        box.child(std::move(e));
    return box;
}

} // namespace kiv::markdown::preview
