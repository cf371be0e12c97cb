/*
 * Wraps the bounds of two compiled-in font faces as byte spans and hands them to the text system,
 * passing on its error message on failure.
 */
#include "assets/fonts.h"

#include <gui/app.h>
#include <gui/text.h>

namespace kiv::fonts {

namespace {
std::span<const std::byte> bytes(const unsigned char* begin, const unsigned char* end) {
    return {reinterpret_cast<const std::byte*>(begin), static_cast<std::size_t>(end - begin)};
}
} // namespace

std::array<std::span<const std::byte>, 2> diagram_fonts() {
    return {bytes(detail::medium_begin, detail::medium_end),
            bytes(detail::semibold_begin, detail::semibold_end)};
}

Status register_diagram_fonts(gui::App& app) {
    // This array of spans is local; the font bytes it points to are static.
    auto faces = diagram_fonts();
    auto added = app.text_system().add_fonts(std::span<const std::span<const std::byte>>(faces));
    if (!added)
        return fail(added.error().message);
    return ok();
}

} // namespace kiv::fonts
