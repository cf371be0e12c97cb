/*
 * Computes the syntax spans of a code block and remembers them by language and text. highlight()
 * settles the language, asks the cache, and only on a miss runs the parser, clamps the spans and
 * stores them. The cache's mutex guards the map alone, so parsing never holds up other threads'
 * look-ups.
 */
#include "markdown/highlight.h"

#include "base/utf8.h"
#include "markdown/siphash.h"
#include "syntax/cache.h"
#include "syntax/highlighter.h"
#include "text/buffer.h"

namespace kiv::markdown::render {

namespace {

// Parse slices and injection passes one highlight may take; an unfinished tree is used as far
// as it got.
constexpr int UPDATE_STEPS = 20;
constexpr int INJECTION_STEPS = 20;

std::vector<HighlightSpan> compute(syntax::LanguageId language, std::string_view text) {
    text::Buffer buffer(text);
    auto highlighter = syntax::highlighter::Highlighter::new_blocking(language);
    for (int i = 0; i < UPDATE_STEPS; ++i)
        if (highlighter.update(buffer))
            break;
    // The condition does the work: each pass runs one step, until none is left or the limit is
    // reached.
    for (int i = 0; i < INJECTION_STEPS && highlighter.continue_injections(); ++i) {
    }
    return highlighter.highlights({0, buffer.text.len()}, buffer);
}

} // namespace

std::uint64_t highlight_key(syntax::LanguageId language, std::string_view text) {
    SipHasher h(0, 0, 1, 3);
    h.write_u64_le(static_cast<std::uint64_t>(language));
    h.write(text);
    h.write(std::string_view("\xff", 1));
    return h.finish();
}

std::optional<SpanList> HighlightCache::find(std::uint64_t key, syntax::LanguageId language,
                                             std::string_view text) const {
    std::lock_guard guard(lock_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.language != language || it->second.text != text)
        return std::nullopt;
    // The copy shares ownership of the spans, so they stay valid when another thread empties the
    // cache.
    return it->second.spans;
}

void HighlightCache::insert(std::uint64_t key, syntax::LanguageId language, std::string text,
                            SpanList spans) {
    std::lock_guard guard(lock_);
    // Tested before the insertion, so the map can reach 513 entries; the insertion after that
    // empties it and leaves one.
    if (entries_.size() > HIGHLIGHT_CACHE_LIMIT)
        entries_.clear();
    entries_.insert_or_assign(key, Entry{language, std::move(text), std::move(spans)});
}

std::size_t HighlightCache::size() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

std::vector<HighlightSpan> clamp_spans(std::vector<HighlightSpan> spans, std::string_view text) {
    // Moves an offset back to the first byte of its character. In "aéb" the é takes bytes 1 and 2,
    // so offset 2 becomes 1; the end of the text is a boundary already.
    auto boundary = [&](std::size_t at) {
        at = std::min(at, text.size());
        while (at > 0 && at < text.size() &&
               text::utf8::is_continuation(static_cast<unsigned char>(text[at])))
            --at;
        return at;
    };
    std::vector<HighlightSpan> out;
    out.reserve(spans.size());
    for (HighlightSpan& s : spans) {
        s.range.start = boundary(s.range.start);
        s.range.end = boundary(s.range.end);
        if (s.range.start < s.range.end)
            out.push_back(s);
    }
    return out;
}

SpanList highlight(HighlightCache& cache, const std::optional<std::string>& language,
                   std::string_view text) {
    if (!language)
        return {};
    std::optional<syntax::LanguageId> id = syntax::language_for_name(*language);
    if (!id || *id == syntax::LanguageId::PlainText)
        return {};
    // PHP without a leading tag, such as "echo 1;", needs the grammar that starts in code. The
    // switch comes before the key is made, so look-up, parse and insertion agree on the language.
    if (*id == syntax::LanguageId::Php && !text::utf8::trim_start(text).starts_with('<'))
        id = syntax::LanguageId::PhpOnly;
    std::uint64_t key = highlight_key(*id, text);
    if (auto hit = cache.find(key, *id, text))
        return *hit;
    // No lock is held here, so two threads may compute the same block; the later insertion simply
    // replaces the earlier entry.
    SpanList spans{
        std::make_shared<const std::vector<HighlightSpan>>(clamp_spans(compute(*id, text), text))};
    cache.insert(key, *id, std::string(text), spans);
    return spans;
}

} // namespace kiv::markdown::render
