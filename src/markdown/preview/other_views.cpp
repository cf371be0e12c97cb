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

// The line breaks inside a paragraph of `runs` as breaks of the line, not as blanks.
void keep_line_breaks(render::Runs& runs) {
    render::Runs out;
    for (render::InlineRun& run : runs) {
        if (run.code || run.line_break || run.text.find('\n') == std::string::npos) {
            out.push_back(std::move(run));
            continue;
        }
        const std::string text = std::move(run.text);
        for (std::size_t at = 0;;) {
            const std::size_t end = text.find('\n', at);
            if (end != at) {
                render::InlineRun piece = run;
                piece.text = text.substr(at, end - at);
                out.push_back(std::move(piece));
            }
            if (end == std::string::npos)
                break;
            render::InlineRun line_break = run;
            // Not `= "\n"`: GCC 12 reports a false -Wrestrict overlap for that assignment here.
            line_break.text.assign(1, '\n');
            line_break.line_break = true;
            out.push_back(std::move(line_break));
            at = end + 1;
        }
    }
    runs = std::move(out);
}

void keep_line_breaks(render::Blocks& blocks) {
    for (render::Block& block : blocks) {
        if (auto* p = block.get<render::Paragraph>())
            keep_line_breaks(p->runs);
        else if (auto* q = block.get<render::Quote>())
            keep_line_breaks(q->children);
        else if (auto* c = block.get<render::Callout>())
            keep_line_breaks(c->children);
        else if (auto* f = block.get<render::Footnote>())
            keep_line_breaks(f->children);
        else if (auto* l = block.get<render::List>())
            for (render::ListItem& item : l->items)
                keep_line_breaks(item.blocks);
    }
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
    render::Doc doc = render::parse_with_roots(text, cache, {}, render::TextOrigin::Host);
    // As the code hosts show a comment: each line as it was written.
    keep_line_breaks(doc.blocks);
    gui::Div box = gui::div();
    box.w_full().flex_col();
    for (auto& e : render_doc_range(doc, 0, doc.blocks.size(), window, app))
        box.child(std::move(e));
    return box;
}

} // namespace kiv::markdown::preview
