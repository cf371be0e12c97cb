// A one-line text in the inherited style that, when wider than its room, is cut between
// grapheme clusters and ends with "…".
#pragma once

#include <gui/element.h>
#include <gui/text.h>

#include <optional>

namespace kiv::ui {

// TruncatedText is the element; it fills its parent's width and is one line high.
class TruncatedText final : public gui::Element {
public:
    // Tabs, line feeds and carriage returns each show as one space.
    explicit TruncatedText(gui::SharedText text);

    // The whole text, line controls made spaces.
    const gui::SharedText& text() const { return text_; }

    gui::LayoutNode request_layout(gui::Window& window, gui::App& app) override;
    void prepaint(gui::Rect bounds, gui::Window& window, gui::App& app) override;
    void paint(gui::Rect bounds, gui::Window& window, gui::App& app) override;

private:
    gui::ShapedLine shape(gui::Window& window, const gui::SharedText& text) const;

    gui::SharedText text_;
    // From request_layout to prepaint.
    gui::ResolvedText style_;
    gui::ShapedLine whole_;
    // From prepaint to paint; none paints nothing.
    std::optional<gui::ShapedLine> chosen_;
};

// A truncated-text element.
gui::ElementPtr truncated_text(gui::SharedText text);

} // namespace kiv::ui
