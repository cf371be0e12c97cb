// Grapheme (user-perceived character) clusters of UTF-8 text: the program's one place that makes
// ICU character-break iterators and binds text to them.
#pragma once

#include "base/utf8.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

namespace kiv::text::graphemes {

// Closes an ICU break iterator.
struct IteratorCloser {
    void operator()(UBreakIterator* it) const { ubrk_close(it); }
};

// An owned character-break iterator.
using Iterator = std::unique_ptr<UBreakIterator, IteratorCloser>;

// A new character-break iterator of the root locale; null when ICU cannot make one.
Iterator open_iterator();

// This thread's shared character-break iterator, null without ICU. Making one costs far more
// than using it, and one must not be used by two threads, so each thread keeps its own. A user
// binds its text afresh (Bound) before every use, and bindings of it must not nest.
UBreakIterator* thread_iterator();

// A UTF-8 text set on an iterator for as long as this value lives. The text must outlive it;
// the iterator must not be used on the text after it is gone.
class Bound {
public:
    Bound(UBreakIterator* it, std::string_view text);
    ~Bound();
    Bound(const Bound&) = delete;
    Bound& operator=(const Bound&) = delete;

    // Whether the iterator exists and took the text.
    explicit operator bool() const { return ok_; }
    // The iterator, positioned anywhere; null when binding failed.
    UBreakIterator* get() const { return ok_ ? it_ : nullptr; }

private:
    UBreakIterator* it_;
    UText text_ = UTEXT_INITIALIZER;
    bool opened_ = false;
    bool ok_ = false;
};

// Calls fn(start, end) for every extended grapheme cluster of `text`, in order; ASCII text is
// one cluster per byte, and without ICU every code point (or invalid byte) is a cluster.
template <class Fn> void for_each_cluster(std::string_view text, Fn&& fn) {
    bool ascii = std::all_of(text.begin(), text.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        Bound bound(thread_iterator(), text);
        if (UBreakIterator* it = bound.get()) {
            int32_t prev = ubrk_first(it);
            for (int32_t next = ubrk_next(it); next != UBRK_DONE; next = ubrk_next(it)) {
                fn(static_cast<std::size_t>(prev), static_cast<std::size_t>(next));
                prev = next;
            }
            return;
        }
    }
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        i += utf8::decode_lossy(text, i).length;
        fn(start, i);
    }
}

} // namespace kiv::text::graphemes
