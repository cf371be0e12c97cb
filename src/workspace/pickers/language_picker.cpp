/*
 * Turns the table of syntax languages into picker rows and applies the confirmed one to an editor.
 * Rows carry no id of their own: row n stands for ids[n], so the same vector has to serve both
 * language_rows and apply_language.
 */
#include "workspace/pickers/language_picker.h"

#include "ui/views/icons.h"
#include "workspace/panes/settings_link.h"

#include <memory>
#include <string>

namespace kiv::workspace {

using namespace gui;

std::vector<syntax::LanguageId> picker_languages() {
    std::vector<syntax::LanguageId> ids;
    for (const auto& language : syntax::languages())
        if (language.id != syntax::LanguageId::MarkdownInline)
            ids.push_back(language.id);
    return ids;
}

std::vector<PickerItem> language_rows(const std::vector<syntax::LanguageId>& ids,
                                      syntax::LanguageId current, Color accent) {
    std::vector<PickerItem> rows;
    rows.reserve(ids.size());
    for (syntax::LanguageId id : ids) {
        PickerItem row;
        row.label = std::string(syntax::language(id).name);
        row.icon = std::string(ui::icon_for_language(id));
        if (id == current) {
            row.detail = "current";
            row.icon_color = accent;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void apply_language(const Entity<editor::Editor>& editor,
                    const std::vector<syntax::LanguageId>& ids, std::size_t row, App& app) {
    // With 5 ids, rows 0 to 4 pass; row 5 returns before the editor is touched, which keeps
    // ids[row] inside the vector.
    if (row >= ids.size())
        return;
    editor.update(app, [&](editor::Editor& e, Context<editor::Editor>& c) {
        e.set_language(ids[row]);
        c.notify();
    });
}


} // namespace kiv::workspace
