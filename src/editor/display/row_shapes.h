// Shaped editor rows kept between frames: a row whose text and colours repeat is drawn without
// building its styled runs again or looking it up in the text system.
#pragma once

#include "gui/text.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace kiv::editor::display {

// A row's run as its length and the id of its style in a RowShapes.
struct StyledLength {
    std::size_t len = 0;
    std::uint32_t style = 0;
};

class RowShapes {
public:
    // Rows kept in the current generation before it becomes the old one.
    static constexpr std::size_t GENERATION = 1024;

    // Called before a frame's rows ask for styles: forgets everything once the styles seen grow
    // past a bound (many theme or font changes), so ids stay small and valid within a frame.
    void begin_frame();
    // The id of a run's style (its length ignored): equal styles share one id.
    std::uint32_t style_id(const gui::TextRun& style);
    // The styled runs that `runs` stand for.
    std::vector<gui::TextRun> runs(std::span<const StyledLength> runs) const;
    // `text` shaped at `size` with `runs` by `system`: the row kept from before, or shaped now
    // (and kept). The same as shaping it in `system` directly.
    gui::ShapedLine shape(gui::TextSystem& system, const std::string& text, float size,
                          std::span<const StyledLength> runs);
    // Rows about to be shaped one by one: the ones not kept are prepared together.
    void shape_ahead(gui::TextSystem& system, std::span<const std::string* const> texts, float size,
                     std::span<const std::vector<StyledLength>> runs);
    std::size_t size() const { return current_.size() + previous_.size(); }

private:
    // Makes key_ the key of a row.
    void make_key(const gui::TextSystem& system, const std::string& text, float size,
                  std::span<const StyledLength> runs);
    std::vector<gui::TextRun> styles_;
    std::unordered_map<std::string, gui::ShapedLine> current_, previous_;
    std::string key_; // reused between rows
};

// The rows of editors drawn on this thread. Keys carry the text system's identity, so windows
// and applications never share rows.
RowShapes& row_shapes();

} // namespace kiv::editor::display
