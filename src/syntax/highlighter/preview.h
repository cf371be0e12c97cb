// A coloured preview of the top of a large JSON document while its full parse is running.
#pragma once

#include "syntax/highlighter/layer.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kiv::syntax::highlighter::preview {

// The first bytes of a JSON document, cut where its structure closes cleanly and completed with
// the missing closing brackets, parsed on its own.
class JsonPreview {
public:
    static constexpr std::size_t PREFIX_LIMIT = 16'384;
    static constexpr std::size_t NESTING_LIMIT = 128;

    // A preview of the document's prefix, or none when no safe cut exists or it is not valid JSON.
    static std::optional<JsonPreview> create(const Document& document, const Layer& host);
    // The repaired text of a prefix and the number of document bytes it reproduces; none without
    // a safe cut.
    static std::optional<std::pair<std::string, std::size_t>> repair(std::string_view prefix);

    // Parses for at most 6 ms; true exactly when this call produced the tree.
    bool advance();
    // Parses until `deadline`; true exactly when this call produced the tree.
    bool advance_until(Clock::time_point deadline);
    // Spans of the covered prefix within the range.
    std::vector<HighlightSpan> highlights(Range range) const;

    std::size_t covered() const { return covered_; }
    const std::string& text() const { return text_; }
    bool has_tree() const { return tree_ != nullptr; }

private:
    std::string text_;
    GrammarRef grammar_;
    TreePtr tree_;
    ParserPtr parser_;
    std::size_t covered_ = 0;
};

} // namespace kiv::syntax::highlighter::preview
