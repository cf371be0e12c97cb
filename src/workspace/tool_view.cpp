/*
 * Builds the look the tool tabs share: one function gathers theme, text sizes and font families
 * from the application, and the other applies them to a tab's root element.
 */
#include "workspace/tool_view.h"

#include "config/settings.h"
#include "ui/theme_colors.h"

namespace kiv::workspace {

ToolStyle tool_style(gui::App& app) {
    ToolStyle st;
    st.theme = settings::Settings::theme_or_default(app);
    // This size stands only while the app has no Settings global; the other fields then keep the
    // defaults of ToolStyle.
    st.ui_size = settings::ui_text_size(13.0f, 0);
    if (const auto* s = app.find_global<settings::Settings>()) {
        st.ui_size = s->ui_text_size();
        st.ui_family = s->ui_font().family;
        st.editor_size = s->editor_text_size();
        st.editor_line = s->editor_line_height();
        st.editor_family = s->editor_font().family;
    }
    return st;
}

gui::Div tool_root(std::string_view key_context, const gui::FocusHandle& focus,
                   const ToolStyle& style) {
    gui::Div root;
    root.key_context(std::string(key_context))
        .track_focus(focus)
        .flex_col()
        .size_full()
        .bg(ui::to_color(style.theme->editor_background))
        .text_size(gui::px(style.ui_size))
        .text_color(ui::to_color(style.theme->text));
    // With no family set, the root names no font of its own.
    if (!style.ui_family.empty())
        root.font_family(style.ui_family);
    return root;
}

} // namespace kiv::workspace
