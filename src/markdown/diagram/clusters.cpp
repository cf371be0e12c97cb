#include "markdown/diagram/clusters.h"

#include "text/graphemes.h"
#include "text/utf8.h"

#include <algorithm>

namespace kiv::markdown::mermaid::layout {

std::vector<std::string_view> grapheme_clusters(std::string_view text) {
    std::vector<std::string_view> clusters;
    bool ascii = std::all_of(text.begin(), text.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        text::graphemes::Bound bound(text::graphemes::thread_iterator(), text);
        if (UBreakIterator* it = bound.get()) {
            int32_t prev = ubrk_first(it);
            for (int32_t next = ubrk_next(it); next != UBRK_DONE; next = ubrk_next(it)) {
                clusters.push_back(text.substr(static_cast<std::size_t>(prev),
                                               static_cast<std::size_t>(next - prev)));
                prev = next;
            }
            return clusters;
        }
    }
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = text::utf8::decode_lossy(text, i).length;
        clusters.push_back(text.substr(i, length));
        i += length;
    }
    return clusters;
}

} // namespace kiv::markdown::mermaid::layout
