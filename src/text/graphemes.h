// Grapheme (user-perceived character) clusters of UTF-8 text: the program's one place that makes
// ICU character-break iterators and binds text to them.
#pragma once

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

} // namespace kiv::text::graphemes
