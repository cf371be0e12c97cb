// A diagram block's text: the parser of every diagram kind, then the text sizing of flowcharts
// and the pie layout, with fixed text metrics.
#include "check.h"
#include "markdown/diagram/flow_text.h"
#include "markdown/diagram/layout.h"
#include "markdown/diagram/parse.h"

#include <cmath>

namespace {

class FixedMeasure final : public kiv::markdown::mermaid::layout::Measure {
public:
    float width(std::string_view text, float font_size) override {
        std::size_t widest = 0, run = 0;
        for (char c : text) {
            run = c == '\n' ? 0 : run + 1;
            widest = std::max(widest, run);
        }
        return static_cast<float>(widest) * font_size * 0.6f;
    }
    float title_width(std::string_view text) override {
        return static_cast<float>(text.size()) * 7.0f;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv::markdown::mermaid;
    auto parsed = parse::parse(kiv::fuzz::text_of(data, size));
    if (!parsed) {
        kiv::fuzz::check(!parsed.error().empty(), "a parse error has a message");
        return 0;
    }
    FixedMeasure measure;
    if (auto* flow = std::get_if<parse::FlowGraph>(&*parsed)) {
        (void)layout::prepare_flow(*flow, measure);
    } else if (auto* pie = std::get_if<parse::PieChart>(&*parsed)) {
        layout::DiagramLayout laid = layout::layout_pie(*pie, measure);
        kiv::fuzz::check(std::isfinite(laid.width) && std::isfinite(laid.height),
                         "a pie chart has a finite size");
    }
    return 0;
}
