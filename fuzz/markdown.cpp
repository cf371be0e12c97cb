// Markdown as a forge comment or request description brings it: the whole conversion into the
// document model (front matter, blocks, inlines, wiki syntax, references, converted HTML), the
// preview's walks over that model (its selection text, references and scroll anchors), and the
// block diff of the input's two halves, whose selection text is also carried from the first to
// the second. An input may stand for a deep or long one (deep.h); a long one is converted in
// pieces and whole, and the two must agree. The input's head is also drawn in a headless window
// through the renderers of views other than the preview, laid out and painted, so that an
// element that reads its caller's document or style after they are gone is caught.
#include "check.h"
#include "deep.h"
#include "markdown/convert.h"
#include "markdown/diff.h"
#include "markdown/preview/anchors.h"
#include "markdown/preview/other_views.h"
#include "markdown/preview/preview.h"
#include "markdown/preview/selection.h"
#include "syntax/cache.h"

#include <gui/test_app.h>

namespace {

using namespace kiv::markdown;

// What is drawn of an input: enough for every kind of block, little enough to keep a frame
// cheap beside the conversion.
constexpr std::size_t RENDERED_BYTES = 2048;

// A view drawing its text as comments and descriptions are drawn, and as a range of blocks of a
// document that is gone before the frame is laid out, as the review's rendered rows are.
struct Rendered {
    std::string text;
    gui::ElementPtr render(gui::Window& window, gui::Context<Rendered>& cx) {
        gui::Div box = gui::div();
        box.size_full().flex_col().child(preview::render_markdown_text(text, window, cx.app()));
        render::HighlightCache highlights;
        const render::Doc doc =
            render::parse_with_roots(text, highlights, {}, render::TextOrigin::Host);
        for (auto& e : preview::render_doc_range(doc, 0, doc.blocks.size(), window, cx.app()))
            box.child(std::move(e));
        return box;
    }
};

// Lays out and paints the input's head in a headless window kept for the whole run.
void render_offscreen(std::string_view text) {
    static gui::TestApp* app = new gui::TestApp();
    static gui::WindowRef<Rendered> window =
        app->open_window<Rendered>({800, 600}, [](gui::Window&, gui::App& a) {
            return a.make<Rendered>([](gui::Context<Rendered>&) { return Rendered{}; });
        });
    std::string head(text.substr(0, RENDERED_BYTES));
    // A head is not cut inside a character: a cut one is not what a host sends.
    if (text.size() > RENDERED_BYTES) {
        while (!head.empty() && (static_cast<unsigned char>(head.back()) & 0xC0) == 0x80)
            head.pop_back();
        if (!head.empty() && static_cast<unsigned char>(head.back()) >= 0xC0)
            head.pop_back();
    }
    (void)window.update(app->app(), [&](Rendered& v, gui::Window&, gui::Context<Rendered>& cx) {
        v.text = std::move(head);
        cx.notify();
    });
    app->run_until_parked();
}

} // namespace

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
        diff::BlockDiff d = diff::block_diff(text.substr(0, cut), text.substr(cut + 1), highlights);
        (void)d;
        // The second half as the preview makes it after an edit: built on the first's blocks.
        const std::string_view before = text.substr(0, cut), after = text.substr(cut + 1);
        const render::Doc first =
            render::parse_with_roots(before, highlights, {}, render::TextOrigin::Host);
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
    render_offscreen(text);
    return 0;
}
