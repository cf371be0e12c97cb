// Test helpers for diagram layouts: fixed text metrics and picking primitives by kind.
#pragma once

#include "base/strings.h"
#include "markdown/diagram/clusters.h"
#include "markdown/diagram/layout.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace kiv::markdown::diagram::layout {

// Fixed metrics: every grapheme cluster is `advance` px per 14 px of font size; counts calls.
class ClusterMeasure final : public Measure {
public:
    float advance = 7;
    int calls = 0;
    float width(std::string_view text, float font_size) override {
        ++calls;
        float widest = 0;
        for (std::string_view line : split_lines(text, LineEnds::drop_lf))
            widest = std::max(widest, static_cast<float>(grapheme_clusters(line).size()) * advance *
                                          font_size / 14);
        return widest;
    }
    float title_width(std::string_view text) override {
        std::size_t n = grapheme_clusters(text).size();
        return n == 0 ? 0 : static_cast<float>(n) * 8 + 0.88f * static_cast<float>(n - 1);
    }
};

template <class T> std::vector<T> prims_of(const DiagramLayout& layout) {
    std::vector<T> out;
    for (const Prim& prim : layout.prims)
        if (const T* p = std::get_if<T>(&prim))
            out.push_back(*p);
    return out;
}

} // namespace kiv::markdown::diagram::layout
