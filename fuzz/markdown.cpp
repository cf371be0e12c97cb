// Markdown as a forge comment or request description brings it: the whole conversion into the
// document model (front matter, blocks, inlines, wiki syntax, references, converted HTML), and
// the block diff of the input's two halves. An input may stand for a deep or long one (deep.h).
#include "check.h"
#include "deep.h"
#include "markdown/convert.h"
#include "markdown/diff.h"
#include "syntax/cache.h"

// Code blocks may name any language: every grammar is compiled once before the first input, so
// no input is charged for it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (int id = 0; id < kiv::syntax::LANGUAGE_ID_COUNT; ++id)
        (void)kiv::syntax::cache::grammar(static_cast<kiv::syntax::LanguageId>(id));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv::markdown;
    const std::string owned = kiv::fuzz::deep_text(kiv::fuzz::text_of(data, size));
    std::string_view text = owned;
    render::HighlightCache highlights;
    // Host text with no roots: nothing on disk is read.
    render::Doc doc = render::parse_with_roots(text, highlights, {}, render::TextOrigin::Host);
    kiv::fuzz::check(doc.block_lines.size() == doc.blocks.size(),
                     "every block has its source lines");
    std::size_t cut = text.find('\f');
    if (cut != std::string_view::npos) {
        diff::BlockDiff d = diff::block_diff(text.substr(0, cut), text.substr(cut + 1), highlights);
        (void)d;
    }
    return 0;
}
