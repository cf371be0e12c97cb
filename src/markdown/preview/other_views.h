// Rendered Markdown for views other than the preview: a range of an already parsed document, or
// a whole Markdown text; static (no owner, selection or resolved references).
#pragma once

#include "markdown/model.h"

#include <gui/element.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace kiv::markdown::preview {

// Blocks [start, end) of `doc` (both clamped), one element each.
std::vector<gui::ElementPtr> render_doc_range(const render::Doc& doc, std::size_t start,
                                              std::size_t end, gui::Window& window, gui::App& app);
// `text` parsed and drawn whole in a full-width column, a line break inside a paragraph kept as
// a break of the line (as the code hosts show comments and descriptions).
gui::ElementPtr render_markdown_text(std::string_view text, gui::Window& window, gui::App& app);

} // namespace kiv::markdown::preview
