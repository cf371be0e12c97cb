// The editor element: the custom element that lays out, shapes, paints and takes the mouse for
// one Editor, rebuilt every frame; what outlives a frame lives in the editor.
#pragma once

#include "editor/display/display.h"
#include "editor/editor.h"
#include "config/theme.h"

#include "gui/element.h"
#include "gui/text.h"
#include "gui/window.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kiv::editor::element {

// The frame metrics every phase derives from the settings and the editor.
struct Metrics {
    float font_size = 14;
    float row_height = 21;
    float cell_width = 8;
    bool gutter_shown = false;
    std::size_t gutter_columns = 5;
    float gutter_width = 0;
    float text_x = 0;
    float right_padding = 0;
    float wrap_width = 20;
    float top_inset = 0;
    std::size_t visible_rows = 1;
    std::size_t full_rows = 1;
};

// round(max(size, 6) × 1.1^zoom) with halves away from zero.
float editor_font_size(float size, int zoom);
// round(max(factor, 1) × font size).
float editor_row_height(float factor, float font_size);
// The metrics of an editor drawn in `bounds` with cells `cell_width` wide.
Metrics compute_metrics(const Editor& editor, gui::Rect bounds, float cell_width,
                        const Config& config, int zoom);

// One visible segment of a display row.
struct RowSpec {
    std::size_t line = 0, wrap_row = 0, row = 0;
    display::DisplayWindow window;
    bool long_line = false;
    bool first_in_row = false;
};

// One drawn row segment of the last frame.
struct FrameRow {
    gui::ShapedLine shaped;
    display::SharedDisplay display;
    std::size_t line = 0, wrap_row = 0;
    std::size_t start = 0, end = 0;
    double x = 0; // from the text origin before horizontal scroll
    float y = 0;  // row top relative to the element's top
    bool aligned = false;
    bool rtl = false;
    bool first_in_row = false;
};

// The geometry of a frame, kept for hit-testing.
struct FrameLayout {
    std::vector<FrameRow> rows;
    gui::Point origin;
    std::size_t visible_rows = 1, full_rows = 1;
    float row_height = 21, text_x = 0, top_inset = 0, wrap_width = 20, gutter_width = 0;
    float cell_width = 8;
};

// A rectangle with a flag or a colour of its own.
struct MatchRect {
    gui::Rect rect;
    std::uint8_t active = 0;
};
struct ColoredRect {
    gui::Rect rect;
    gui::Color color;
};
struct LineNumber {
    float y = 0;
    gui::ShapedLine shaped;
};
struct Scrollbar {
    gui::Rect strip, thumb;
};

// Everything paint draws, prepared in prepaint.
struct Prepaint {
    std::optional<gui::ShapedLine> placeholder;
    std::shared_ptr<FrameLayout> layout;
    std::vector<gui::Rect> active_lines, selections, brackets, carets, whitespace, indent_guides,
        change_marks;
    std::vector<MatchRect> matches;
    std::vector<ColoredRect> conflict_rows, diff_marks;
    std::vector<LineNumber> line_numbers;
    gui::Hitbox hitbox, text_hitbox;
    gui::Rect text_area;
    std::shared_ptr<const theme::Theme> theme;
    std::uint64_t revision = 0, highlight_generation = 0;
    std::optional<Scrollbar> scrollbar;
    bool syntax_settled = false, focused = false, caret_visible = false, work_pending = false;
    bool gutter_shown = false;
    Metrics metrics;
};

// The element that draws one editor.
class EditorElement : public gui::Element {
public:
    explicit EditorElement(gui::Entity<Editor> editor) : editor_(std::move(editor)) {}
    gui::LayoutNode request_layout(gui::Window& window, gui::App& app) override;
    void prepaint(gui::Rect bounds, gui::Window& window, gui::App& app) override;
    void paint(gui::Rect bounds, gui::Window& window, gui::App& app) override;

private:
    gui::Entity<Editor> editor_;
    std::optional<Prepaint> prepaint_;
};

// The element of `editor`.
gui::ElementPtr editor_element(const gui::Entity<Editor>& editor);

// The line-column cache of an editor (kept per editor entity while the editor lives).
display::LineColumns& line_columns(gui::App& app, const gui::Entity<Editor>& editor);

// The buffer offset nearest to a window point within the rows of a frame; none before the first
// paint.
std::optional<std::size_t> offset_at_point(Editor& editor, display::LineColumns& columns,
                                           const FrameLayout& layout, gui::Point point,
                                           std::size_t tab_width);

// The theme in force for editors.
std::shared_ptr<const theme::Theme> current_theme(gui::App& app);

// A theme colour as a framework colour.
gui::Color color(const theme::Hsla& c);

} // namespace kiv::editor::element
