/*
 * Measures diagram text by shaping it line by line and keeping the widest line, with each result
 * cached by text, size and weight. Titles are instead summed cluster by cluster, with spacing
 * added between.
 */
#include "markdown/diagram/app_measure.h"

#include "base/strings.h"
#include "markdown/diagram/clusters.h"
#include "markdown/diagram/style.h"

#include <algorithm>
#include <bit>

namespace kiv::markdown::diagram {

float AppMeasure::shaped_width(std::string_view text, bool bold, float font_size) {
    // Keying the size by its bits makes the comparison exact, and even a NaN cannot upset the
    // map's ordering.
    Key key{std::string(text), std::bit_cast<std::uint32_t>(font_size), bold};
    if (auto found = widths_.find(key); found != widths_.end())
        return found->second;
    gui::Font font = style::font(bold);
    float widest = 0;
    for (std::string_view line : split_lines(text, LineEnds::drop_lf)) {
        gui::TextRun run;
        run.len = line.size();
        run.font = font;
        gui::ShapedLine shaped =
            text_system_.shape_line(gui::SharedText(std::string(line)), font_size, {&run, 1});
        widest = std::max(widest, shaped.width());
    }
    widths_.emplace(std::move(key), widest);
    return widest;
}

float AppMeasure::width(std::string_view text, float font_size) {
    return shaped_width(text, false, font_size);
}

float AppMeasure::title_width(std::string_view text) {
    std::vector<std::string_view> clusters = layout::grapheme_clusters(text);
    float sum = 0;
    for (std::string_view cluster : clusters)
        sum += shaped_width(cluster, true, 11);
    // Gaps lie only between clusters: three clusters add 2 × 0.88 = 1.76 to their widths.
    if (clusters.size() > 1)
        sum += 11 * 0.08f * static_cast<float>(clusters.size() - 1);
    return sum;
}

} // namespace kiv::markdown::diagram
