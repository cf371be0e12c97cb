// Markdown as a forge comment or request description brings it, drawn in a headless window
// through the renderers of views other than the preview, laid out and painted, so that an
// element that reads its caller's document or style after they are gone is caught. The input is
// the markdown target's (its seeds and reproducers are shared); a long one is drawn by its head.
#include "deep.h"
#include "markdown/convert.h"
#include "markdown/preview/other_views.h"
#include "syntax/cache.h"

#include <gui/test_app.h>

namespace {

using namespace kiv::markdown;

// What is drawn of a longer input (a replayed one): enough for every kind of block.
constexpr std::size_t RENDERED_BYTES = 2048;

// A view drawing its text as comments and descriptions are drawn, and as a range of blocks of a
// document that is gone before the frame is laid out, as the review's rendered rows are: a copy
// of the text's conversion, made and dropped inside render.
// public data: a fuzz window's root view: the gui framework calls render as a member, and the test
// sets what it shows
struct Rendered {
    std::string text;
    std::shared_ptr<const render::Doc> doc;
    gui::ElementPtr render(gui::Window& window, gui::Context<Rendered>& cx) {
        gui::Div box = gui::div();
        box.size_full().flex_col().child(preview::render_markdown_text(text, window, cx.app()));
        if (!doc) // the window's first frame, before any input
            return box;
        const render::Doc copy = *doc;
        for (auto& e : preview::render_doc_range(copy, 0, copy.blocks.size(), window, cx.app()))
            box.child(std::move(e));
        return box;
    }
};

} // namespace

// Code blocks may name any language: every grammar is compiled once before the first input, so
// no input is charged for it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (int id = 0; id < kiv::syntax::LANGUAGE_ID_COUNT; ++id)
        (void)kiv::syntax::cache::grammar(static_cast<kiv::syntax::LanguageId>(id));
    return 0;
}

// Lays out and paints the input's head in a headless window kept for the whole run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static gui::TestApp* app = new gui::TestApp();
    static gui::WindowRef<Rendered> window =
        app->open_window<Rendered>({800, 600}, [](gui::Window&, gui::App& a) {
            return a.make<Rendered>([](gui::Context<Rendered>&) { return Rendered{}; });
        });
    const std::string text = kiv::fuzz::deep_text(kiv::fuzz::text_of(data, size));
    std::string head = text.substr(0, RENDERED_BYTES);
    // A head is not cut inside a character: a cut one is not what a host sends.
    if (text.size() > RENDERED_BYTES) {
        while (!head.empty() && (static_cast<unsigned char>(head.back()) & 0xC0) == 0x80)
            head.pop_back();
        if (!head.empty() && static_cast<unsigned char>(head.back()) >= 0xC0)
            head.pop_back();
    }
    render::HighlightCache highlights;
    // Host text with no roots: nothing on disk is read.
    auto doc = std::make_shared<const render::Doc>(
        render::parse_with_roots(head, highlights, {}, render::TextOrigin::Host));
    (void)window.update(app->app(), [&](Rendered& v, gui::Window&, gui::Context<Rendered>& cx) {
        v.text = std::move(head);
        v.doc = std::move(doc);
        cx.notify();
    });
    app->run_until_parked();
    return 0;
}
