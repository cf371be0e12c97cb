/*
 * Turns a laid-out diagram into draw calls in two steps: the prepaint step shapes the text, then
 * the paint step draws quads and meshes in primitive order and puts the text on top. Both steps
 * shift by the same inset, so they must be given the same bounds. Meshes are built once per
 * primitive, on first demand, by either a background warm-up or the paint itself, and are kept in
 * slots that run parallel to the primitives. A diagram also remembers its latest scaled copy,
 * which has its own slots.
 */
#include "markdown/diagram/paint.h"

#include "markdown/diagram/clusters.h"
#include "markdown/diagram/style.h"

#include <gui/app.h>
#include <gui/window.h>

#include <bit>

namespace kiv::markdown::diagram {

namespace {

using layout::ColorRole;
using Tag = ColorRole::Tag;

// Everything is drawn this far below the canvas top.
constexpr float TOP_INSET = 4;

// Surface takes the editor background, so such fills blend into the page; other roles go through
// the style lookup.
gui::Color resolve(const theme::Theme& theme, ColorRole role) {
    if (role.tag == Tag::Surface) {
        const theme::Hsla& c = theme.editor_background;
        return gui::hsla(c.h, c.s, c.l, c.a);
    }
    return style::color(theme, role);
}

mesh::Bounds moved(const mesh::Bounds& b, gui::Point o) {
    return {b.min_x + o.x, b.min_y + o.y, b.max_x + o.x, b.max_y + o.y};
}

mesh::Bounds of_rect(gui::Rect r) {
    return {r.left(), r.top(), r.right(), r.bottom()};
}

} // namespace

// The slot count is read from the member because the parameter has already been moved from, so
// layout_ must be declared before slots_.
Diagram::Diagram(layout::DiagramLayout layout)
    : layout_(std::move(layout)), slots_(std::make_unique<Slot[]>(layout_.prims.size())) {}

std::shared_ptr<Diagram> Diagram::create(layout::DiagramLayout layout) {
    return std::make_shared<Diagram>(std::move(layout));
}

// Whichever thread asks first builds the meshes while others wait on the same flag. The slot is
// not written again, so the reference holds as long as the diagram lives.
const std::vector<mesh::Mesh>& Diagram::meshes(std::size_t index) const {
    Slot& slot = slots_[index];
    std::call_once(slot.once, [&] {
        slot.meshes = mesh::build(layout_.prims[index]);
        // The release store comes after the meshes are in place, so a reader that sees true
        // through the acquire load also sees them complete.
        slot.built.store(true, std::memory_order_release);
    });
    return slot.meshes;
}

// Neither waits nor builds; false may already be out of date when the caller acts on it.
bool Diagram::meshes_built(std::size_t index) const {
    return slots_[index].built.load(std::memory_order_acquire);
}

void Diagram::build_all_meshes() const {
    for (std::size_t i = 0; i < layout_.prims.size(); ++i)
        (void)meshes(i);
}

// The lock is held through the scaling, so concurrent callers with one factor share one copy.
// Asking for 1.5, then 2, then 1.5 again scales three times, since only the last factor is kept.
std::shared_ptr<const Diagram> Diagram::scaled(const std::shared_ptr<const Diagram>& diagram,
                                               float factor, gui::App& app) {
    // Comparing bits makes the match exact, and lets even a NaN factor match itself.
    const auto bits = std::bit_cast<std::uint32_t>(factor);
    std::lock_guard lock(diagram->scaled_mutex_);
    if (diagram->scaled_ && diagram->scaled_->first == bits)
        return diagram->scaled_->second;
    std::shared_ptr<const Diagram> copy = create(diagram->layout_.scaled(factor));
    diagram->scaled_.emplace(bits, copy);
    warm_up(copy, app);
    return copy;
}

// Returns at once; the job's own reference keeps the diagram alive until its meshes are built.
void Diagram::warm_up(std::shared_ptr<const Diagram> diagram, gui::App& app) {
    auto job = app.background([diagram = std::move(diagram)]() mutable {
        diagram->build_all_meshes();
        diagram.reset();
    });
    app.spawn([job = std::move(job)](gui::AppRef cx) mutable -> gui::Task<void> {
           co_await std::move(job);
           (void)cx.update([](gui::App& a) {
               if (!a.is_quitting())
                   a.refresh_all_windows();
           });
       })
        .detach();
}

Prepared prepaint_texts(gui::Rect bounds, const std::shared_ptr<const Diagram>& diagram,
                        const gui::Font& font, gui::Window& window, const theme::Theme& theme) {
    Prepared out;
    out.diagram = diagram;
    const gui::Point o{bounds.origin.x, bounds.origin.y + TOP_INSET};
    gui::TextSystem& text_system = window.text_system();
    const auto& prims = diagram->layout().prims;
    for (std::size_t i = 0; i < prims.size(); ++i) {
        const auto* t = std::get_if<layout::Text>(&prims[i]);
        if (!t)
            continue;
        gui::Font face = font;
        face.weight = t->bold ? 600 : 500;
        const gui::Color color = resolve(theme, t->color);
        const bool spaced = t->color.tag == Tag::GroupTitle;
        // 14 px text gets 19 px lines, and other sizes keep that ratio.
        const float lh = t->font_size * 19 / 14;
        std::vector<PreparedText> pieces;
        for (std::size_t k = 0; k < t->lines.size(); ++k) {
            const std::string& line = t->lines[k];
            std::vector<std::string_view> parts;
            // Group titles are shaped cluster by cluster to allow letter spacing, so a letter and
            // its combining accent stay together.
            if (spaced)
                parts = layout::grapheme_clusters(line);
            else
                parts.push_back(line);
            float pen = t->x;
            const float y = t->y + lh * static_cast<float>(k);
            for (std::string_view part : parts) {
                gui::TextRun run{part.size(),  face,         color,
                                 std::nullopt, std::nullopt, std::nullopt};
                gui::ShapedLine shaped =
                    text_system.shape_line(gui::SharedText(part), t->font_size, {&run, 1});
                const float w = shaped.width();
                // A part 60 wide in a box of 100 starts 20 in; one wider than the box overhangs
                // both sides equally.
                const float x = t->left ? pen : t->x + (t->box_width - w) / 2;
                pieces.push_back({std::move(shaped), {o.x + x, o.y + y}, lh});
                // The gap is 1.12 px at a font size of 14.
                pen += w + 0.08f * t->font_size;
            }
        }
        out.texts.emplace_back(i, std::move(pieces));
    }
    return out;
}

void paint(const Prepared& prepared, const theme::Theme& theme, gui::Rect bounds,
           gui::Window& window, gui::App&) {
    const Diagram& diagram = *prepared.diagram;
    const gui::Point o{bounds.origin.x, bounds.origin.y + TOP_INSET};
    const mesh::Bounds clip = of_rect(window.current_clip());
    const auto& prims = diagram.layout().prims;
    std::vector<gui::Point> vertices;
    for (std::size_t i = 0; i < prims.size(); ++i) {
        if (const auto* q = std::get_if<layout::Quad>(&prims[i])) {
            gui::BoxPaint box;
            box.bounds = {{q->x + o.x, q->y + o.y}, {q->w, q->h}};
            box.radii = {q->radius, q->radius, q->radius, q->radius};
            box.background = resolve(theme, q->fill);
            // A dashed border is left off the box. The quad still goes on to the mesh step below,
            // where any meshes built for it are drawn.
            if (!q->dashed_border) {
                const float b = q->border_width;
                box.borders = {b, b, b, b};
                box.border_color = resolve(theme, q->border);
            } else {
                box.border_color = gui::hsla(0, 0, 0, 0);
            }
            window.paint_box(box);
        }
        if (std::holds_alternative<layout::Text>(prims[i]))
            continue;
        // Tested before meshes() is called, so a primitive outside the clip is not built just to
        // be skipped.
        if (auto b = mesh::bounds(prims[i]); b && mesh::disjoint(moved(*b, o), clip))
            continue;
        for (const mesh::Mesh& m : diagram.meshes(i)) {
            if (mesh::disjoint(moved(m.bounds, o), clip))
                continue;
            vertices.clear();
            for (layout::Point p : m.vertices)
                vertices.push_back({p.x + o.x, p.y + o.y});
            // Opacity is applied to mesh colours here, while box colours are passed on unfaded.
            const gui::Color color = resolve(theme, m.role).faded(window.current_opacity());
            window.paint_mesh(vertices, m.indices, color);
        }
    }
    for (const auto& [index, pieces] : prepared.texts)
        for (const PreparedText& piece : pieces)
            (void)piece.line.paint(piece.origin, piece.line_height, window);
}

gui::ElementPtr diagram_canvas(std::shared_ptr<const Diagram> diagram,
                               std::shared_ptr<const theme::Theme> theme) {
    const float width = diagram->layout().width;
    // The extra height matches the downward shift, without which the lowest 4 px would fall
    // outside the element.
    const float height = diagram->layout().height + TOP_INSET;
    auto element = gui::canvas(
        [diagram, theme](gui::Rect bounds, gui::Window& window, gui::App&) {
            return prepaint_texts(bounds, diagram, style::font(false), window, *theme);
        },
        [theme](gui::Rect bounds, Prepared& prepared, gui::Window& window, gui::App& app) {
            paint(prepared, *theme, bounds, window, app);
            // Releases the shaped text and its diagram reference as soon as they are drawn.
            prepared = Prepared{};
        });
    element.width(gui::px(width)).height(gui::px(height)).shrink(0);
    return element;
}

} // namespace kiv::markdown::diagram
