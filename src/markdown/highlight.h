// Syntax colouring of code blocks, memoised per language and text in a cache shared by every
// conversion, so re-rendering after a keystroke re-uses the spans of unchanged blocks.
#pragma once

#include "markdown/model.h"
#include "syntax/language.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kiv::markdown::render {

// Entries kept before the cache is emptied; there is no per-entry eviction.
inline constexpr std::size_t HIGHLIGHT_CACHE_LIMIT = 512;

// The cache key: SipHash-1-3 with zero keys of the language index (8 bytes, little-endian), the
// text and the byte 0xFF.
std::uint64_t highlight_key(syntax::LanguageId language, std::string_view text);

// Span lists by key. Thread-safe: the lock is held only for a look-up or an insertion.
class HighlightCache {
public:
    // The list stored for the key, when it was stored for this very language and text (a key
    // collision never hands out spans of another text).
    std::optional<SpanList> find(std::uint64_t key, syntax::LanguageId language,
                                 std::string_view text) const;
    // Stores a list, emptying the cache first when it holds more than the limit.
    void insert(std::uint64_t key, syntax::LanguageId language, std::string text, SpanList spans);
    std::size_t size() const;

private:
    struct Entry {
        syntax::LanguageId language;
        std::string text;
        SpanList spans;
    };
    // Guards entries_.
    mutable std::mutex lock_;
    std::unordered_map<std::uint64_t, Entry> entries_;
};

// The spans of `text` in the named language; empty for no, an unknown or a plain-text language.
SpanList highlight(HighlightCache& cache, const std::optional<std::string>& language,
                   std::string_view text);

// The spans cut to the text and moved onto character boundaries; empty ones are dropped.
std::vector<HighlightSpan> clamp_spans(std::vector<HighlightSpan> spans, std::string_view text);

} // namespace kiv::markdown::render
