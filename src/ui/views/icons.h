// Icons: the embedded monochrome SVG icons by short name, tinted, and the file-type icon of a
// path.
#pragma once

#include "syntax/language.h"

#include <gui/app.h>
#include <gui/element.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace kiv::ui {

// The icon file an icon name stands for: an alias's file ("close" is "x"), else the name.
std::string_view icon_file(std::string_view name);

// The asset path of an icon name: "icons/" + file + ".svg".
std::string icon_path(std::string_view name);

// The icon `name`, `size` pixels square, in `tint`; "lang-" icons are drawn at 0.75 opacity.
// A name without an embedded file draws nothing.
gui::ElementPtr icon_sized(std::string_view name, gui::Color tint, float size);

// The file-type icon name of a file's path ("lang-rs", "image", "lang-default", ...).
std::string_view icon_for_path(const std::filesystem::path& path);

// The icon name of a language ("lang-rs"; "lang-txt" for Plain Text).
std::string_view icon_for_language(syntax::LanguageId language);

// The program's embedded files as the UI framework's asset source.
gui::Assets asset_source();

} // namespace kiv::ui
