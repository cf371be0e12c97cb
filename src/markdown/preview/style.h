// The render style every block and inline builder of rendered Markdown receives: fonts, theme,
// sizes and, inside the preview, its selection, registries and owner.
#pragma once

#include "config/theme.h"
#include "markdown/tasks.h"

#include <gui/app.h>
#include <gui/element.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kiv::markdown::preview {

class MarkdownPreview;

// What a laid-out element stands for in the anchor and selection texts: kind 0 an inline text
// element, 1 a raw text element, 2 a block-level or picture element; the identity is the address
// of the Doc element it renders, stable while that Doc is installed.
struct AnchorKey {
    std::uint8_t kind = 0;
    const void* identity = nullptr;
    auto operator<=>(const AnchorKey&) const = default;
};

using TextRange = std::pair<std::size_t, std::size_t>;
using RangeEntry = std::pair<AnchorKey, TextRange>;

// The byte range of every selectable element by its key, looked up on every frame: the entries
// in text order and a flat table of their indices, built once per content, so a long document's
// content is made and freed in few allocations and its table costs four bytes a slot.
class SelectionRanges {
public:
    // A later entry of the same key replaces an earlier one.
    void assign(std::vector<RangeEntry> entries);
    const TextRange* find(const AnchorKey& key) const;
    // What the content of the next version of the document reuses.
    const std::vector<RangeEntry>& entries() const { return entries_; }

private:
    std::vector<RangeEntry> entries_;
    std::vector<std::uint32_t> slots_; // open addressing: an entry's index + 1, 0 marks a free slot
};

// The plain text of a whole Doc and the byte range of every selectable element in it.
struct SelectionContent {
    std::shared_ptr<const std::string> text = std::make_shared<const std::string>();
    SelectionRanges ranges;
    // What the content of the next version of the document reuses besides the ranges: per
    // top-level block, the number of entries and the text length once it is added; and the
    // document, reference states and base folder it was built from.
    std::vector<std::pair<std::size_t, std::size_t>> block_ends;
    const void* doc = nullptr;
    const void* states = nullptr;
    std::optional<std::string> base;
};

// A laid-out text element: its text and its text layout.
struct TextAnchorLayout {
    std::string text;
    gui::TextLayout layout;
};

// A laid-out diagram's measurement: measured line weights, unit starts and the unit total.
struct AnchorGeometry {
    std::optional<std::vector<float>> weights;
    std::optional<std::vector<std::optional<float>>> unit_starts;
    float unit_total = 0;
};

// A laid-out picture or block element: what was measured (none for images, chips, items) and
// its bounds.
struct VisualAnchorLayout {
    std::optional<AnchorGeometry> measured;
    gui::Rect bounds;
};

using TextAnchorLayouts = std::map<AnchorKey, TextAnchorLayout>;
using VisualAnchorLayouts = std::map<AnchorKey, VisualAnchorLayout>;
using TaskStates = tasks::StatusTable;

// The render style.
struct Style {
    gui::Font text_font;
    gui::Font code_font;
    // The selection as a range of the selection content's text, start before end.
    std::optional<std::pair<std::size_t, std::size_t>> selection;
    std::optional<std::string> base_dir;
    std::optional<gui::FocusHandle> focus_handle;
    std::shared_ptr<const theme::Theme> theme;
    std::shared_ptr<const TaskStates> task_states = std::make_shared<const TaskStates>();
    std::optional<gui::WeakEntity<MarkdownPreview>> preview;
    std::shared_ptr<TextAnchorLayouts> text_anchor_layouts;
    std::shared_ptr<VisualAnchorLayouts> visual_anchor_layouts;
    // The text system diagram labels are measured with (the app's when unset).
    gui::TextSystem* text_system = nullptr;
    std::shared_ptr<const SelectionContent> selection_content;
    float text_size = 15;
    float code_size = 13;
    float available_width = 0;
    // The folders local images may come from besides `base_dir`, and the images of the Doc
    // already checked, by source (none outside the preview).
    std::vector<std::filesystem::path> roots;
    std::shared_ptr<std::map<std::string, std::optional<std::filesystem::path>>> images;
};

// A theme colour as a drawing colour, its alpha multiplied by `alpha`.
gui::Color tc(const theme::Hsla& c, float alpha = 1.0f);

// The body and code sizes of the preview (+2 over the interface size, -1 under the editor's) and
// of other views (+1, -1), from the settings in force.
float preview_text_size(gui::App& app);
float other_text_size(gui::App& app);
float code_text_size(gui::App& app);

// The interface and editor fonts and the theme in force, with defaults where no settings exist.
gui::Font ui_font(gui::App& app);
gui::Font editor_font(gui::App& app);
std::shared_ptr<const theme::Theme> current_theme(gui::App& app);

} // namespace kiv::markdown::preview
