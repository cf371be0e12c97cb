// Helpers shared by the syntax tests: fixtures and fully parsed documents.
#pragma once

#include "syntax/highlighter.h"

#include <fstream>
#include <sstream>
#include <string>

namespace kiv::syntax::testing {

inline std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(KIV_FIXTURES_DIR) + "/syntax/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Parses until settled and highlights injections too.
inline void settle(highlighter::Highlighter& h, Document& document) {
    while (!h.update(document)) {
    }
    while (h.continue_injections()) {
    }
}

// A document parsed to completion by a blocking highlighter.
struct Highlighted {
    StringDocument document;
    highlighter::Highlighter highlighter;

    Highlighted(LanguageId id, std::string text)
        : document(std::move(text)), highlighter(highlighter::Highlighter::new_blocking(id)) {
        settle(highlighter, document);
    }
    std::vector<highlighter::HighlightSpan> all() const {
        return highlighter.highlights({0, document.length()}, document);
    }
    // The key of the span covering the `nth` occurrence of `needle`.
    std::string key_at(std::string_view needle, int nth = 0) const {
        std::size_t at = document.text().find(needle);
        for (int i = 0; i < nth && at != std::string::npos; ++i)
            at = document.text().find(needle, at + 1);
        if (at == std::string::npos)
            return "<missing text>";
        for (const auto& s : all())
            if (s.range.start <= at && at + needle.size() <= s.range.end)
                return std::string(s.key);
        return "<none>";
    }
};

} // namespace kiv::syntax::testing
