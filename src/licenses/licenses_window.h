// The Licenses & Attribution window: the embedded projects listed by name with a search field,
// and the chosen project's description, links, notices and licence texts, with a copy button.
#pragma once

#include "editor/editor.h"
#include "licenses/licenses.h"

#include <gui/app.h>
#include <gui/element.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::licenses {

inline constexpr float LICENSE_ROW_HEIGHT = 32;

// Whether a link may be handed to the desktop: only web addresses are opened.
bool is_web_address(std::string_view url);

// The attribution text of a project, as "Copy notices" puts it on the clipboard.
std::string notices_text(const Catalog& catalog, const Project& project);

// The positions of the projects whose lead name contains the trimmed, lower-cased query.
std::vector<std::size_t> matching_projects(const Catalog& catalog,
                                           const std::vector<Project>& projects,
                                           std::string_view query);

class Licenses {
public:
    std::optional<std::size_t> selected;
    std::vector<std::size_t> filtered;
    gui::Entity<editor::Editor> search;
    std::optional<gui::Subscription> search_subscription;
    gui::FocusHandle focus_handle;
    gui::ScrollControl list_scroll;
    gui::ScrollControl document_scroll;
    bool copied = false;

    static Licenses create(gui::Window& window, gui::Context<Licenses>& cx);

    void filter(gui::Window& window, gui::Context<Licenses>& cx);
    void select(std::size_t project, gui::Window& window, gui::Context<Licenses>& cx);
    void copy(gui::Window& window, gui::Context<Licenses>& cx);
    void focus_search(gui::Window& window, gui::Context<Licenses>& cx);
    void close(gui::Window& window, gui::Context<Licenses>& cx);

    gui::ElementPtr render(gui::Window& window, gui::Context<Licenses>& cx);
};

// Opens the window, or brings the open one to the front.
void open(gui::App& app);

} // namespace kiv::licenses
