// The two diagram faces (Figtree Medium and SemiBold) compiled into the program as constant
// data, and their registration with the text system.
#pragma once

#include "base/result.h"

#include <array>
#include <cstddef>
#include <span>

namespace gui {
class App;
}

namespace kiv::fonts {

// The family diagram text uses, with weights 500 and 600.
inline constexpr const char* DIAGRAM_FAMILY = "Figtree";

// The TrueType bytes of the faces, Medium first, then SemiBold; static, never copied.
std::array<std::span<const std::byte>, 2> diagram_fonts();

// Hands both faces to the application's text system in one call, as borrowed data.
Status register_diagram_fonts(gui::App& app);

namespace detail {
extern const unsigned char* const medium_begin;
extern const unsigned char* const medium_end;
extern const unsigned char* const semibold_begin;
extern const unsigned char* const semibold_end;
} // namespace detail

} // namespace kiv::fonts
