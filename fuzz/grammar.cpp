// File text through the grammars: the first byte picks the language, the rest is the document
// (or stands for a deep one, deep.h).
// It is parsed to the end with its injections, highlighted, asked for the enclosing nodes and
// definitions, then edited in the middle and parsed again incrementally.
#include "deep.h"
#include "highlighting.h"
#include "syntax/cache.h"
#include "syntax/symbols.h"

#include <array>

namespace {

using kiv::syntax::LanguageId;
using namespace kiv::syntax::highlighter;

constexpr std::array LANGUAGES = {
    LanguageId::Rust,   LanguageId::Go,       LanguageId::Ruby,       LanguageId::Corvane,
    LanguageId::Python, LanguageId::Php,      LanguageId::JavaScript, LanguageId::TypeScript,
    LanguageId::Tsx,    LanguageId::Markdown, LanguageId::Json,       LanguageId::Sql,
    LanguageId::Toml,   LanguageId::Yaml,     LanguageId::Bash,       LanguageId::Html,
    LanguageId::Css,    LanguageId::C,        LanguageId::Cpp,        LanguageId::Swift,
    LanguageId::Java,   LanguageId::Diff,     LanguageId::PhpOnly,
};

} // namespace

// Compiling a highlight query takes longer than an input may (the time-out is for parses): every
// grammar, those that injections reach included, is compiled once before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (int id = 0; id < kiv::syntax::LANGUAGE_ID_COUNT; ++id)
        (void)kiv::syntax::cache::grammar(static_cast<LanguageId>(id));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    LanguageId language = LANGUAGES[data[0] % LANGUAGES.size()];
    std::string text = kiv::fuzz::deep_text(kiv::fuzz::text_of(data + 1, size - 1));
    // Small chunks, so tokens straddle the reads as they do across rope chunks.
    kiv::syntax::StringDocument document(text, 64);
    Highlighter highlighter = Highlighter::new_blocking(language);
    kiv::fuzz::parse_deterministically(highlighter);
    kiv::fuzz::settle(highlighter, document);
    kiv::fuzz::check_spans(highlighter, document);

    std::size_t middle = text.size() / 2;
    (void)highlighter.node_ancestry({middle, middle});
    (void)highlighter.bracket_ranges_at(middle, document);
    if (const TSTree* tree = highlighter.tree())
        (void)kiv::syntax::symbols::symbol_path(ts_tree_root_node(tree), text, language, middle,
                                                middle);

    // Cut a quarter around the middle and put the first few bytes there instead.
    std::size_t cut = text.size() / 4;
    document.edit(middle - cut / 2, middle + cut / 2,
                  text.substr(0, std::min<std::size_t>(8, cut)));
    kiv::fuzz::settle(highlighter, document);
    kiv::fuzz::check_spans(highlighter, document);
    return 0;
}
