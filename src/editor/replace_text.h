// Replacing an input line's whole text, as the views that fill their own inputs do.
#pragma once

#include "editor/editor.h"

#include <string_view>
#include <vector>

namespace kiv::editor {

// Replaces the whole text of `input` in one edit and puts the caret at the start.
inline void replace_text(Editor& input, std::string_view text, gui::Context<Editor>& cx) {
    (void)input.replace_whole_text(text, cx);
}

} // namespace kiv::editor
