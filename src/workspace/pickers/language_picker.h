// The language picker: the languages of the table (Markdown Inline aside) for the active
// editor; the chosen one highlights its text from then on, without touching the file.
#pragma once

#include "syntax/language.h"
#include "workspace/pickers/picker.h"

#include <gui/app.h>

#include <cstddef>
#include <vector>

namespace kiv::editor {
class Editor;
}

namespace kiv::workspace {

// The languages the picker lists, in table order.
std::vector<syntax::LanguageId> picker_languages();

// One row per language of `ids`; the row of `current` says "current" in `accent`.
std::vector<PickerItem> language_rows(const std::vector<syntax::LanguageId>& ids,
                                      syntax::LanguageId current, gui::Color accent);

// Highlights the editor's text as the language of the confirmed row; no edit, so undo keeps it.
void apply_language(const gui::Entity<editor::Editor>& editor,
                    const std::vector<syntax::LanguageId>& ids, std::size_t row, gui::App& app);

} // namespace kiv::workspace
