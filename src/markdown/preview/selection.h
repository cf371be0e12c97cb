// The plain text of a rendered document that selection and copy work on, with the range of
// every selectable element in it; in anchor mode the same text of one block with its picture
// elements, for the scroll anchors.
#pragma once

#include "markdown/model.h"
#include "markdown/preview/style.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kiv::markdown::preview {

// A picture or block element within an anchor text: its key, declared line weights with the
// pixels above the first and below the last line, and the bytes that stand for it.
struct VisualAnchorSegment {
    AnchorKey key;
    std::optional<std::vector<float>> weights;
    float top_pad = 0, bottom_pad = 0;
    std::size_t start = 0, end = 0;
};

class SelectionContentBuilder {
public:
    std::string text;
    std::vector<VisualAnchorSegment> visual_segments;
    // In text order.
    std::vector<RangeEntry> ranges;

    // Appends `t` after a blank line (unless the text is empty); its range.
    std::pair<std::size_t, std::size_t> push_text(std::string t);
    // push_text and a range for the key; nothing for an empty text.
    std::optional<std::pair<std::size_t, std::size_t>>
    push_range(std::uint8_t kind, const void* identity, std::string t);
    void blocks(const render::Blocks& blocks, const TaskStates& states,
                const std::optional<std::string>& base_dir, bool anchor_mode);
    void block(const render::Block& b, const TaskStates& states,
               const std::optional<std::string>& base_dir, bool anchor_mode);
};

// The selection content of a whole document.
std::shared_ptr<const SelectionContent>
build_selection_content(const render::Doc& doc, const TaskStates& states,
                        const std::optional<std::string>& base_dir);
// The selection content of `doc`, equal to the one build_selection_content makes, with the parts
// of the leading and trailing top-level blocks that `doc` shares with `old_doc` (as a re-parse
// keeps them) taken from `old`, the content of `old_doc`. Built whole when `old` was not built
// from `old_doc` with these states and base folder.
std::shared_ptr<const SelectionContent>
carry_selection_content(const SelectionContent& old, const render::Doc& old_doc,
                        const render::Doc& doc, const TaskStates& states,
                        const std::optional<std::string>& base_dir);

// A callout's title, or its kind with an upper-case first letter.
std::string callout_title(const render::Callout& c);

// The range a double click at `offset` of `text` selects: the word (UAX #29) when it holds a
// letter, digit or underscore, else the one character there.
std::pair<std::size_t, std::size_t> word_at(std::string_view text, std::size_t offset);

// Offsets of an old text carried into a new one, the ends of a selection kept outside text
// inserted at its edges. None when the texts are too large or too different to compare in time.
struct CarriedSelection {
    std::size_t anchor = 0, head = 0, origin = 0;
};
std::optional<CarriedSelection> carry_selection(std::string_view old_text,
                                                std::string_view new_text, std::size_t anchor,
                                                std::size_t head, std::size_t origin);

} // namespace kiv::markdown::preview
