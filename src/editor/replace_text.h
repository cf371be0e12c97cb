// Replacing an input line's whole text, as the views that fill their own inputs do.
#pragma once

#include "editor/editor.h"

#include <string_view>
#include <vector>

namespace kiv::editor {

// Replaces the whole text of `input` in one edit and puts the caret at the start.
inline void replace_text(Editor& input, std::string_view text, gui::Context<Editor>& cx) {
    std::vector<text::Range> before;
    for (const auto& s : input.selections.selections)
        before.push_back({s.start(), s.end()});
    (void)input.buffer.set_text(text, std::move(before));
    input.selections.set_single(text::Selection::caret(0));
    input.after_edit(cx);
}

} // namespace kiv::editor
