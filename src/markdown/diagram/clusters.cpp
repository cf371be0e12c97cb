/*
 * Collects the byte ranges the segmenter reports as views; they point into the caller's text, so
 * that text must outlive the result.
 */
#include "markdown/diagram/clusters.h"

#include "text/graphemes.h"

namespace kiv::markdown::diagram::layout {

std::vector<std::string_view> grapheme_clusters(std::string_view text) {
    std::vector<std::string_view> clusters;
    text::graphemes::for_each_cluster(text, [&](std::size_t start, std::size_t end) {
        clusters.push_back(text.substr(start, end - start));
    });
    return clusters;
}

} // namespace kiv::markdown::diagram::layout
