// Blocks of a rendered Markdown document as elements: headings, paragraphs, quotes, callouts,
// footnotes, HTML, front matter, rules, lists with task boxes and reference chips, tables, local
// images, code, linked code and diagrams.
#pragma once

#include "markdown/model.h"
#include "markdown/preview/style.h"

#include <gui/element.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kiv::markdown::preview {

// One block; `depth` counts the enclosing quotes, callouts, footnotes and list items, `first`
// marks the first block of a rendered run (no heading top margin).
gui::ElementPtr render_block_at(const render::Block& block, const Style& style, unsigned depth,
                                bool first, gui::Window& window, gui::App& app);

// The icon name and theme colour of a callout kind.
std::pair<std::string, gui::Color> callout_look(std::string_view kind, const theme::Theme& theme);

// The weight of each table column: 3 at least, raised to each cell's character count (3 to 40).
std::vector<std::size_t> column_weights(const render::Table& table);

// A code text cut into plain and highlighted runs by its spans.
std::vector<gui::TextRun> code_runs(const std::string& code,
                                    const std::vector<render::HighlightSpan>& spans,
                                    const Style& style);

// "path", "path:12" or "path:12-20".
std::string linked_label(const render::LinkedCode& block);

// The scale a diagram of `width` is drawn at in a column of `available_width` (0: unknown).
float diagram_fit_scale(float width, float available_width);

} // namespace kiv::markdown::preview
