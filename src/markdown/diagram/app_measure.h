// Diagram text measured with the window's text system, in the embedded diagram font.
#pragma once

#include "markdown/diagram/layout.h"

#include <cstdint>
#include <gui/text.h>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

namespace kiv::markdown::diagram {

// A `Measure` over a text system, caching every width it shapes. One measurer serves one layout
// call on the UI thread (where the text system lives); its cache is never shared.
class AppMeasure final : public layout::Measure {
public:
    explicit AppMeasure(gui::TextSystem& text_system) : text_system_(text_system) {}

    float width(std::string_view text, float font_size) override;
    float title_width(std::string_view text) override;

    // The widest line of `text` (split at line feeds), shaped as one run; cached.
    float shaped_width(std::string_view text, bool bold, float font_size);

private:
    using Key = std::tuple<std::string, std::uint32_t, bool>; // text, size bits, bold
    gui::TextSystem& text_system_;
    std::map<Key, float, std::less<>> widths_;
};

} // namespace kiv::markdown::diagram
