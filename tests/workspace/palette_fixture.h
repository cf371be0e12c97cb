// A window with the default key bindings, a scratch configuration folder and real editors, for
// the command palette, the theme picker, go to line and the language picker.
#pragma once

#include "saving_fixture.h"

#include "config/keymap.h"
#include "workspace/pickers/picker.h"

#include <string>

namespace kiv::test {

struct PaletteFixture : SavingFixture {
    PaletteFixture() {
        kiv::keymap::install(kiv::keymap::UserKeys{}, t.app());
        t.run_until_parked();
    }
    // The picker in the modal layer, if one is shown.
    std::optional<gui::Entity<kiv::workspace::Picker>> picker() {
        const auto& modal = ws().modal();
        if (!modal || modal->view.entity.type() != typeid(kiv::workspace::Picker))
            return std::nullopt;
        return static_cast<const gui::Entity<kiv::workspace::Picker>&>(modal->view.entity);
    }
    const kiv::workspace::Picker& shown() {
        auto p = picker();
        EXPECT_TRUE(p) << "no picker is shown";
        return p->read(app());
    }
    // The labels of the shown rows, in display order.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        const auto& p = shown();
        for (const auto& m : p.matches())
            out.push_back(p.items()[m.item].label);
        return out;
    }
    void keys(std::string_view strokes) {
        t.keystrokes(w, strokes);
        t.run_until_parked();
    }
    void type(std::string_view text) {
        t.type(w, text);
        t.run_until_parked();
    }
    // A file of `text` opened as the active tab, focused.
    gui::Entity<Editor> open(const std::string& name, std::string_view text) {
        auto e = tab(file(name, text));
        activate(e);
        with_ws([](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
            ws.focus_editor(win, cx);
            return 0;
        });
        t.run_until_parked();
        return e;
    }
    std::size_t caret_line(const gui::Entity<Editor>& e) {
        const Editor& ed = read(e);
        return ed.buffer().offset_to_point(ed.selections.primary().head).line;
    }
};

} // namespace kiv::test
