// Writing a JSON string through the JSON library a piece at a time, so that a text of many
// megabytes goes straight to its destination instead of being copied whole into a JSON value.
#pragma once

#include "base/utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace kiv {

// The most bytes of the text copied into the library's value at once.
inline constexpr std::size_t JSON_STRING_PIECE = std::size_t{64} << 10;

// Appends `text`, which must be valid UTF-8, to `out` (anything with append(std::string_view))
// as a JSON string, byte for byte as the library's dump() writes it. The library escapes each
// code point on its own, so pieces cut between code points escape to the escaped whole.
template <class Out> void append_json_string(Out& out, std::string_view text) {
    out.append(std::string_view("\""));
    nlohmann::json piece = std::string();
    while (!text.empty()) {
        std::size_t cut = std::min(text.size(), JSON_STRING_PIECE);
        while (cut > 0 && cut < text.size() &&
               text::utf8::is_continuation(static_cast<unsigned char>(text[cut])))
            --cut;
        if (cut == 0)
            cut = std::min(text.size(), JSON_STRING_PIECE);
        piece.get_ref<std::string&>().assign(text.substr(0, cut));
        const std::string dumped = piece.dump();
        out.append(std::string_view(dumped).substr(1, dumped.size() - 2));
        text.remove_prefix(cut);
    }
    out.append(std::string_view("\""));
}

} // namespace kiv
