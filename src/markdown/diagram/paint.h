// Painting a laid-out diagram: the paintable `Diagram` with its meshes built once per primitive,
// the prepaint step that shapes its text, the paint step that draws quads, meshes and then the
// text, and the canvas element that runs both.
#pragma once

#include "config/theme.h"
#include "markdown/diagram/layout.h"
#include "markdown/diagram/mesh.h"

#include <gui/element.h>
#include <gui/text.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace gui {
class App;
class Window;
} // namespace gui

namespace kiv::markdown::diagram {

// A laid-out diagram ready to paint: the layout, one set-once mesh slot per primitive and the
// last scaled copy handed out. Shared between the UI thread and the warm-up job; the slots are
// built at most once (a second request waits for the first builder), the copy is guarded by
// `scaled_mutex_`.
class Diagram {
public:
    explicit Diagram(layout::DiagramLayout layout);
    Diagram(const Diagram&) = delete;
    Diagram& operator=(const Diagram&) = delete;

    static std::shared_ptr<Diagram> create(layout::DiagramLayout layout);

    const layout::DiagramLayout& layout() const { return layout_; }

    // The meshes of primitive `index`, built on the first request.
    const std::vector<mesh::Mesh>& meshes(std::size_t index) const;
    // Whether the slot of primitive `index` is filled.
    bool meshes_built(std::size_t index) const;
    // Fills every slot in primitive order, skipping those already built.
    void build_all_meshes() const;

    // The copy of `diagram` at `factor`, reused while the same factor is asked for. A new copy
    // gets its meshes built by a background job, after which every window is refreshed; a paint
    // before that builds the slots it needs itself.
    static std::shared_ptr<const Diagram> scaled(const std::shared_ptr<const Diagram>& diagram,
                                                 float factor, gui::App& app);

    // Builds every mesh slot of `diagram` on the background pool, then refreshes every window
    // (unless the app is quitting), so a big diagram's first paint finds its meshes ready.
    static void warm_up(std::shared_ptr<const Diagram> diagram, gui::App& app);

private:
    struct Slot {
        std::once_flag once;
        std::atomic<bool> built = false;
        std::vector<mesh::Mesh> meshes;
    };
    layout::DiagramLayout layout_;
    std::unique_ptr<Slot[]> slots_;
    mutable std::mutex scaled_mutex_;
    mutable std::optional<std::pair<std::uint32_t, std::shared_ptr<const Diagram>>>
        scaled_; // factor bits, copy; guarded by scaled_mutex_
};

// One shaped piece of diagram text at its window position.
struct PreparedText {
    gui::ShapedLine line;
    gui::Point origin;
    float line_height = 0;
};

// What prepaint hands to paint for one frame.
struct Prepared {
    // (primitive index, its shaped pieces), one entry per text primitive in order.
    std::vector<std::pair<std::size_t, std::vector<PreparedText>>> texts;
    std::shared_ptr<const Diagram> diagram;
};

// Shapes every line of every text primitive once; group titles piece by piece, letter-spaced.
Prepared prepaint_texts(gui::Rect bounds, const std::shared_ptr<const Diagram>& diagram,
                        const gui::Font& font, gui::Window& window, const theme::Theme& theme);

// Draws the primitives 4 px below the top of `bounds`: quads, then the meshes of primitives
// inside the clip, then the shaped text over everything.
void paint(const Prepared& prepared, const theme::Theme& theme, gui::Rect bounds,
           gui::Window& window, gui::App& app);

// A canvas element drawing `diagram` in `theme`, sized to the diagram.
gui::ElementPtr diagram_canvas(std::shared_ptr<const Diagram> diagram,
                               std::shared_ptr<const theme::Theme> theme);

} // namespace kiv::markdown::diagram
