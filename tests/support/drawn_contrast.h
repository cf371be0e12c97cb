// The contrast of a drawn text with what is drawn beneath it, read from a frame's scene: the
// backgrounds of the boxes under the text's first glyph, blended in paint order over the
// window's own background.
#pragma once

#include "ui/views/contrast.h"

#include <gui/scene.h>

#include <optional>
#include <string_view>

namespace kiv::test {

// Every glyph run whose text is `text`, with the contrast it is drawn at.
inline std::vector<float> drawn_contrasts(const gui::Scene& scene, std::string_view text,
                                          gui::Color window_background) {
    std::vector<float> out;
    const auto& prims = scene.primitives();
    for (std::size_t i = 0; i < prims.size(); ++i) {
        const auto* run = prims[i].as<gui::GlyphRun>();
        if (!run || run->text != text)
            continue;
        // Inside the first glyph, above the baseline.
        const gui::Point at{run->origin.x + 1, run->origin.y - run->size * 0.3f};
        gui::Color ground = window_background;
        for (std::size_t k = 0; k < i; ++k) {
            const auto* q = prims[k].as<gui::Quad>();
            if (q && q->bounds.contains(at) && prims[k].clip.contains(at))
                ground = ui::over(q->background.faded(prims[k].opacity), ground);
        }
        out.push_back(ui::contrast_ratio(ui::over(run->color, ground), ground));
    }
    return out;
}

} // namespace kiv::test
