#include "text/graphemes.h"

namespace kiv::text::graphemes {

Iterator open_iterator() {
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* raw = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_FAILURE(status)) {
        ubrk_close(raw);
        return nullptr;
    }
    return Iterator(raw);
}

UBreakIterator* thread_iterator() {
    thread_local Iterator it = open_iterator();
    return it.get();
}

Bound::Bound(UBreakIterator* it, std::string_view text) : it_(it) {
    if (!it_)
        return;
    UErrorCode status = U_ZERO_ERROR;
    utext_openUTF8(&text_, text.data(), static_cast<int64_t>(text.size()), &status);
    opened_ = true;
    if (U_SUCCESS(status))
        ubrk_setUText(it_, &text_, &status);
    // The iterator keeps a shallow clone of the UText: the text itself must stay put.
    ok_ = U_SUCCESS(status);
}

Bound::~Bound() {
    if (opened_)
        utext_close(&text_);
}

} // namespace kiv::text::graphemes
