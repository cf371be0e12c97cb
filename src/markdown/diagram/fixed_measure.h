// Text measuring without a window: every byte 0.6 em wide, for runs that have no text system
// (benchmarks, fuzzing) and need the same sizes on every machine.
#pragma once

#include "markdown/diagram/layout.h"

#include <algorithm>
#include <string_view>

namespace kiv::markdown::diagram::layout {

class FixedMeasure final : public Measure {
public:
    float width(std::string_view text, float font_size) override {
        std::size_t widest = 0, run = 0;
        for (char c : text) {
            run = c == '\n' ? 0 : run + 1;
            widest = std::max(widest, run);
        }
        return static_cast<float>(widest) * font_size * 0.6f;
    }
    float title_width(std::string_view text) override {
        return static_cast<float>(text.size()) * 7.0f;
    }
};

} // namespace kiv::markdown::diagram::layout
