// The preview's selectable text element: styled text that starts and extends the preview's one
// selection on press and drag, activates links on a plain click, and records its text layout
// under its key for the scroll anchors.
#pragma once

#include "markdown/preview/style.h"

#include <gui/element.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kiv::markdown::preview {

class SelectableText : public gui::Element {
public:
    using ClickFn = std::function<void(std::size_t range_index, gui::App&)>;
    // The text shows [start, end) of `document_text`, the selection content's text.
    SelectableText(gui::ElementId id, gui::SharedText text, std::vector<gui::TextRun> runs,
                   gui::FocusHandle focus, AnchorKey key, std::size_t start, std::size_t end,
                   std::shared_ptr<const std::string> document_text,
                   gui::WeakEntity<MarkdownPreview> owner,
                   std::shared_ptr<TextAnchorLayouts> registry);
    // Clickable byte ranges of the text, reported by index on a plain click.
    SelectableText& on_click(std::vector<gui::Range> ranges, ClickFn f);

    gui::LayoutNode request_layout(gui::Window& window, gui::App& app) override;
    void prepaint(gui::Rect bounds, gui::Window& window, gui::App& app) override;
    void paint(gui::Rect bounds, gui::Window& window, gui::App& app) override;

private:
    gui::ElementId id_;
    gui::SharedText text_;
    std::unique_ptr<gui::RichText> rich_;
    gui::FocusHandle focus_;
    AnchorKey key_;
    std::size_t start_ = 0, end_ = 0;
    std::shared_ptr<const std::string> document_;
    gui::WeakEntity<MarkdownPreview> owner_;
    std::shared_ptr<TextAnchorLayouts> registry_;
    std::vector<gui::Range> click_ranges_;
    ClickFn click_;
    gui::Hitbox hitbox_;
};

} // namespace kiv::markdown::preview
