// The backend's file read, for what the framework loads by path (image files). File access is the
// platform backend's: the core sits below the program's OS layer. A backend sets it when it is
// created; until one has, every read fails.
#pragma once

#include "gui/base.h"

#include <cstddef>
#include <string>
#include <vector>

namespace gui::detail {

using FileRead = Result<std::vector<std::byte>> (*)(const std::string& path);

void set_file_read(FileRead read);

// The bytes of the file at `path`; safe on any thread.
Result<std::vector<std::byte>> read_file(const std::string& path);

} // namespace gui::detail
