// The About window: the name, the version, a line on what the program is for, the maker's web
// site, and the update status with the one button that acts on it.
#pragma once

#include <gui/app.h>
#include <gui/element.h>

#include <string_view>

namespace kiv::about {

inline constexpr std::string_view DESCRIPTION =
    "AI writes the code now. Kiv helps humans keep up. Files open instantly, search responds as "
    "you type, diffs stay readable, and Markdown renders live.";

class About {
public:
    gui::FocusHandle focus_handle;
    // The application icon, decoded once for the window.
    gui::ImagePtr icon;

    gui::ElementPtr render(gui::Window& window, gui::Context<About>& cx);
};

// The link and button colour for a light or a dark theme.
gui::Color accent(bool dark);

// Shows the About window, or brings the open one to the front.
void open(gui::App& app);

// The program's version text.
std::string_view version();

} // namespace kiv::about
