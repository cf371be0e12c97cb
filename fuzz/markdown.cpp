// Markdown as a forge comment or request description brings it: the whole conversion into the
// document model (front matter, blocks, inlines, wiki syntax, references, converted HTML), the
// preview's walks over that model (its selection text, references and scroll anchors), and the
// block diff of the input's two halves, whose selection text is also carried from the first to
// the second. An input may stand for a deep or long one (deep.h); a long one is converted in
// pieces and whole, and the two must agree. Drawing the converted text is markdown_render's:
// a frame costs several conversions, and would hold the conversion's fuzzing to its pace.
#include "check.h"
#include "deep.h"
#include "markdown/convert.h"
#include "markdown/diff.h"
#include "markdown/preview/anchors.h"
#include "markdown/preview/preview.h"
#include "markdown/preview/selection.h"
#include "syntax/cache.h"

using namespace kiv::markdown;

// Code blocks may name any language: every grammar is compiled once before the first input, so
// no input is charged for it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (int id = 0; id < kiv::syntax::LANGUAGE_ID_COUNT; ++id)
        (void)kiv::syntax::cache::grammar(static_cast<kiv::syntax::LanguageId>(id));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string owned = kiv::fuzz::deep_text(kiv::fuzz::text_of(data, size));
    std::string_view text = owned;
    render::HighlightCache highlights;
    // Host text with no roots: nothing on disk is read.
    render::Doc doc = render::parse_with_roots(text, highlights, {}, render::TextOrigin::Host);
    kiv::fuzz::check(doc.block_lines.size() == doc.blocks.size(),
                     "every block has its source lines");
    // A long text is converted a run of blocks at a time, as its whole parse converts it.
    if (text.size() >= 128 * 1024)
        kiv::fuzz::check(
            doc == render::parse_whole_with_roots(text, highlights, {}, render::TextOrigin::Host),
            "a long text converts in pieces as it does whole");
    const preview::TaskStates states;
    const auto shared = std::make_shared<const render::Doc>(doc);
    const auto content = preview::build_selection_content(doc, states, std::nullopt);
    (void)preview::unique_task_refs(shared);
    for (std::size_t i = 0; i < doc.blocks.size(); ++i) {
        (void)preview::block_anchor_text(doc.blocks[i], std::nullopt, states, i == 0,
                                         i + 1 == doc.blocks.size());
        render::Block normal = doc.blocks[i];
        preview::normalize_block_anchor(normal);
    }
    std::size_t cut = text.find('\f');
    if (cut != std::string_view::npos) {
        const std::string_view before = text.substr(0, cut), after = text.substr(cut + 1);
        const diff::BlockDiff d = diff::block_diff(before, after, highlights);
        // The second half as the preview makes it after an edit: built on the first's blocks,
        // which are the diff's old side (host text without roots converts the same every time).
        const render::Doc& first = *d.old;
        std::optional<render::Doc> second = render::reparse_with_roots(
            first, before, after, highlights, {}, render::TextOrigin::Host);
        if (!second)
            second = render::parse_with_roots(after, highlights, {}, render::TextOrigin::Host);
        const auto carried = preview::carry_selection_content(
            *preview::build_selection_content(first, states, std::nullopt), first, *second, states,
            std::nullopt);
        kiv::fuzz::check(*carried->text ==
                             *preview::build_selection_content(*second, states, std::nullopt)->text,
                         "carried selection text is the text built afresh");
    }
    return 0;
}
