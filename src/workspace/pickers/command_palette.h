// The command palette: every parameterless command of the editor, panes, workspace, review
// view, file tree and application, listed by a readable label and run by name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kiv::workspace {

// The readable label of an action name: "pane::SplitRight" is "Pane: Split Right".
std::string command_label(std::string_view action_name);

// Whether the palette lists the action of that name.
bool palette_lists(std::string_view action_name);

// The listed names among `names`, in byte order of the whole name.
std::vector<std::string> palette_names(std::vector<std::string> names);

} // namespace kiv::workspace
