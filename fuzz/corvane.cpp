// Corvane text through the program's own grammar and external scanner, the highlighter, and the
// questions the Newline command asks of it: block headers, literals and the break decision, both
// from the tree and from the lexical scan.
#include "syntax/corvane.h"
#include "highlighting.h"
#include "syntax/cache.h"

// The query compiles once, before the first input, so the time-out measures parses alone.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)kiv::syntax::cache::grammar(kiv::syntax::LanguageId::Corvane);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv::syntax;
    std::string_view text = kiv::fuzz::text_of(data, size);
    StringDocument document(std::string(text), 64);
    highlighter::Highlighter highlighter =
        highlighter::Highlighter::new_blocking(LanguageId::Corvane);
    kiv::fuzz::parse_deterministically(highlighter);
    kiv::fuzz::settle(highlighter, document);
    kiv::fuzz::check_spans(highlighter, document);

    // A break at the end of every line (a handful at most, to keep each input quick).
    std::size_t line_start = 0;
    for (int lines = 0; lines < 16 && line_start <= text.size(); ++lines) {
        std::size_t end = text.find('\n', line_start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view before = text.substr(line_start, end - line_start);
        (void)corvane_block_header(before);
        auto by_tree = corvane_break_with_tree(highlighter.tree(), end, line_start, before);
        auto by_scan = corvane_break_by_scan(text, end, line_start, before);
        kiv::fuzz::check(by_tree.cut <= before.size() && by_scan.cut <= before.size(),
                         "a break cut past its line");
        (void)corvane_literal_before(highlighter.tree(), static_cast<std::uint32_t>(end));
        line_start = end + 1;
    }
    return 0;
}
