// The platform text-input handler: typed and composed text, with bracket handling, and the
// queries of the input method. Ranges at this edge count UTF-16 units.
#include "editor/editor.h"

#include "base/utf8.h"
#include "base/word.h"
#include "syntax/language.h"
#include "text/movement.h"

#include <algorithm>
#include <span>

namespace kiv::editor {

namespace {

// Byte offset within `text` of UTF-16 offset `units` (the text's end past it).
std::size_t utf16_to_byte_in(std::string_view text, std::size_t units) {
    std::size_t count = 0, i = 0;
    // A four-byte sequence is a surrogate pair and counts as two units. For "a", an emoji and "b",
    // three units give byte 5; two units would split the pair, and the loop then also ends behind
    // the emoji at 5.
    while (i < text.size() && count < units) {
        std::size_t n = text::utf8::sequence_length(static_cast<unsigned char>(text[i]));
        count += n == 4 ? 2 : 1;
        i += n;
    }
    // A sequence cut off at the end of the text may push i past it.
    return std::min(i, text.size());
}

// The byte range of a UTF-16 range, each end clamped to the text, in order.
Range byte_range(const text::Buffer& buffer, gui::Utf16Range range) {
    // Input methods may ask for more than the buffer holds, so each end is clamped before it is
    // converted.
    std::size_t total = buffer.text.utf16_len();
    Range r{buffer.text.utf16_to_offset(std::min(range.start, total)),
            buffer.text.utf16_to_offset(std::min(range.end, total))};
    if (r.end < r.start)
        std::swap(r.start, r.end);
    return r;
}

// The pair that `t` opens, if any.
const syntax::Pair* opening_pair(std::span<const syntax::Pair> pairs, std::string_view t) {
    // Taken by reference, since the address returned must point into the caller's table and not at
    // a copy.
    for (const auto& p : pairs)
        if (p.open == t)
            return &p;
    return nullptr;
}

// Whether typing the opener `t` at `head` may insert the whole pair: what follows is nothing,
// blank, a closer or a separator (for a symmetric pair also its own closer), and a symmetric
// pair follows neither a word character nor `t` itself.
bool pair_may_open_at(const text::Buffer& buffer, std::size_t head, const syntax::Pair& pair,
                      std::string_view t) {
    // A symmetric pair, such as quotes, uses one character to open and to close, so the text alone
    // does not tell which is meant; the extra tests below apply to it.
    bool symmetric = pair.open == pair.close;
    auto next = buffer.text.char_at(head);
    std::optional<char32_t> prev;
    if (head > 0)
        prev = buffer.text.chars(head).peek_prev();
    bool next_ok = !next || text::utf8::is_white_space(*next) || *next == ')' || *next == ']' ||
                   *next == '}' || *next == '>' || *next == ';' || *next == ',';
    // A quote may also open directly before another quote of its kind, which the list above does
    // not contain.
    if (!next_ok && symmetric && next &&
        buffer.text.text_in(head, head + pair.close.size()) == pair.close)
        next_ok = true;
    bool prev_ok = true;
    // Keeps the apostrophe in "don't" single, because the "n" before it is a word character, and
    // stops a quote typed right after the same quote from adding two more. Brackets skip this
    // test, so "f(" still pairs.
    if (symmetric && prev) {
        // The code point's size in UTF-8 says how many bytes to step back: U+00E9 lies below
        // 0x800, so two.
        std::string prev_text = buffer.text.text_in(head - (*prev < 0x80      ? 1
                                                            : *prev < 0x800   ? 2
                                                            : *prev < 0x10000 ? 3
                                                                              : 4),
                                                    head);
        prev_ok = !text::is_word_char(*prev) && prev_text != t;
    }
    return next_ok && prev_ok;
}

} // namespace

// Reports through adjusted which range the text really covers, as it can differ from the request:
// 5 to 50 in a text of 20 units yields 5 to 20, and reversed ends are swapped.
std::string Editor::text_for_range(gui::Utf16Range range, gui::Utf16Range& adjusted) const {
    std::size_t total = doc_.buffer_.text.utf16_len();
    std::size_t b1 = doc_.buffer_.text.utf16_to_offset(std::min(range.start, total));
    std::size_t b2 = doc_.buffer_.text.utf16_to_offset(std::min(range.end, total));
    if (b2 < b1)
        std::swap(b1, b2);
    adjusted = {doc_.buffer_.text.offset_to_utf16(b1), doc_.buffer_.text.offset_to_utf16(b2)};
    return doc_.buffer_.text.text_in(b1, b2);
}

// The range is given in order and the flag says that the head comes first: anchor 9 and head 4
// give the range from 4 to 9 and true, counted here in bytes before conversion.
std::pair<gui::Utf16Range, bool> Editor::selected_text_range() const {
    text::Selection p = selections.primary();
    std::size_t len = doc_.buffer_.len();
    return {{doc_.buffer_.text.offset_to_utf16(std::min(p.start(), len)),
             doc_.buffer_.text.offset_to_utf16(std::min(p.end(), len))},
            p.head < p.anchor};
}

// Clamps only the answer; a mark that reaches past the end is left as it is.
std::optional<gui::Utf16Range> Editor::marked_text_range() const {
    if (!marked_range)
        return std::nullopt;
    std::size_t len = doc_.buffer_.len();
    return gui::Utf16Range{doc_.buffer_.text.offset_to_utf16(std::min(marked_range->start, len)),
                           doc_.buffer_.text.offset_to_utf16(std::min(marked_range->end, len))};
}

// Ends the composition without touching the buffer: the composed text stays as ordinary text.
void Editor::unmark_text() {
    marked_range.reset();
}

// Puts composed text in place and marks it. What it replaces is the given range, else the text
// marked by the previous step, else the primary selection, so successive steps overwrite each
// other instead of piling up.
void Editor::replace_and_mark_text_in_range(std::optional<gui::Utf16Range> range,
                                            std::string_view t,
                                            std::optional<gui::Utf16Range> selected,
                                            gui::Context<Editor>& cx) {
    std::size_t len = doc_.buffer_.len();
    // A marked range left behind by a change the handler did not make is clamped, never trusted.
    if (marked_range && (marked_range->end > len || marked_range->start > marked_range->end))
        marked_range.reset();
    Range target;
    if (range) {
        target = byte_range(doc_.buffer_, *range);
    } else if (marked_range) {
        target = *marked_range;
    } else {
        text::Selection p = selections.primary();
        target = {std::min(p.start(), len), std::min(p.end(), len)};
    }
    // Reduces several selections to the one being composed over.
    selections.set_single({target.start, target.end, std::nullopt});
    std::uint64_t before = doc_.buffer_.revision;
    in_input_ = true;
    auto ranges = apply_edits({Edit{target, std::string(t)}}, EditKind::Other, cx);
    in_input_ = false;
    // An edit can leave the revision alone and still count, when t is empty or already stands at
    // the target, as when the same text is composed twice. If the edit did not take effect, the
    // code returns before setting a mark, which would otherwise cover text that was not inserted.
    bool applied =
        !refuses_edits() && (doc_.buffer_.revision != before || t.empty() ||
                             doc_.buffer_.text.text_in(target.start, target.start + t.size()) == t);
    if (!applied) {
        cx.notify();
        return;
    }
    std::size_t end = ranges.empty() ? target.start : ranges.front().end;
    selections.set_single(text::Selection::caret(end));
    // Empty text ends the composition, so no empty mark is kept.
    if (!t.empty())
        marked_range = Range{target.start, target.start + t.size()};
    else
        marked_range.reset();
    if (selected) {
        if (t.empty()) {
            selections.set_single(text::Selection::caret(target.start));
        } else {
            // The selection is relative to t and counted in UTF-16 units, while the buffer counts
            // bytes. With the target at 10 and t being "né", a selection at unit 2 lies three
            // bytes in, which gives 13.
            std::size_t a = target.start + utf16_to_byte_in(t, selected->start);
            std::size_t h = target.start + utf16_to_byte_in(t, selected->end);
            selections.set_single({a, h, std::nullopt});
        }
    }
    cx.notify();
}

// Handles committed and typed text. A given range or a mark is simply typed over; otherwise a
// single character is tried as a closer to step over, as an opener, and as a closer to outdent,
// before it is inserted plainly.
void Editor::replace_text_in_range(std::optional<gui::Utf16Range> range, std::string_view t,
                                   gui::Context<Editor>& cx) {
    std::size_t len = doc_.buffer_.len();
    if (marked_range && (marked_range->end > len || marked_range->start > marked_range->end))
        marked_range.reset();
    if (range || marked_range) {
        type_over(range ? byte_range(doc_.buffer_, *range) : *marked_range, t, cx);
        return;
    }
    // Has to come before the attempts below, since stepping over a closer moves the carets without
    // making an edit that could be refused.
    if (refuses_edits())
        return;
    // Bracket handling is meant for one typed character in a multi-line editor; longer text goes
    // in unchanged.
    if (text::utf8::count(t) != 1 || doc_.mode_.is_single_line()) {
        insert(t, cx);
        return;
    }
    std::span<const syntax::Pair> pairs = syntax::language(language()).pairs;
    // Tried before the opener because a quote is both: typed in front of its closing twin, it
    // should move past it and not start another pair.
    if (step_over_closer(pairs, t, cx))
        return;
    if (const syntax::Pair* pair = opening_pair(pairs, t)) {
        // One selected range is enough to surround them all; a plain caret among them gets an
        // empty pair around it.
        bool any_range = std::any_of(selections.selections.begin(), selections.selections.end(),
                                     [](const text::Selection& s) { return !s.is_caret(); });
        if (any_range) {
            surround_selections(*pair, cx);
            return;
        }
        if (auto_close_pair(*pair, t, cx))
            return;
    }
    if (outdent_closer(t, cx))
        return;
    insert(t, cx);
}

// Selecting the range first makes insert replace it. The mark is dropped beforehand, as its text
// is about to go.
void Editor::type_over(Range range, std::string_view t, gui::Context<Editor>& cx) {
    marked_range.reset();
    selections.set_single({range.start, range.end, std::nullopt});
    insert(t, cx);
}

bool Editor::step_over_closer(std::span<const syntax::Pair> pairs, std::string_view t,
                              gui::Context<Editor>& cx) {
    bool is_closer = std::any_of(pairs.begin(), pairs.end(),
                                 [&](const syntax::Pair& p) { return p.close == t; });
    if (!is_closer)
        return false;
    std::size_t len = doc_.buffer_.len();
    // All or nothing: if one selection has a range, stands at the end of the text or is not
    // followed by t, no caret moves and the caller goes on. The length test also keeps text_in
    // from being asked about text past the end.
    for (const auto& s : selections.selections)
        if (!s.is_caret() || s.head >= len ||
            doc_.buffer_.text.text_in(s.head, s.head + t.size()) != t)
            return false;
    auto list = selections.selections;
    // Typing the closer only moves the carets; the buffer stays the same.
    for (auto& s : list)
        s = text::Selection::caret(text::movement::right(doc_.buffer_, s.head));
    selections.set(std::move(list), selections.primary_index);
    selection_changed(cx);
    return true;
}

void Editor::surround_selections(const syntax::Pair& pair, gui::Context<Editor>& cx) {
    std::string open(pair.open), close(pair.close);
    std::vector<Edit> edits;
    for (const auto& s : selections.selections) {
        // Two insertions of zero width per selection, so the selected text itself is not
        // rewritten.
        edits.push_back({{s.start(), s.start()}, open});
        edits.push_back({{s.end(), s.end()}, close});
    }
    // Saved now because the new positions are worked out from the offsets before the edit.
    auto old = selections.selections;
    std::size_t primary = selections.primary_index;
    doc_.buffer_.last_edit_at.reset();
    auto ranges = apply_edits(std::move(edits), EditKind::Other, cx);
    if (ranges.empty())
        return;
    // Each selection keeps its text, now between the two inserted characters.
    std::vector<text::Selection> list;
    std::ptrdiff_t shift = 0;
    for (const auto& s : old) {
        // shift is what earlier pairs have added, which relies on the selections being in
        // ascending order. Surrounding 0-3 and 5-8 with "(" and ")" gives 1-4, then a shift of 2
        // and 8-11.
        std::size_t a = s.start() + static_cast<std::size_t>(shift) + open.size();
        std::size_t b = s.end() + static_cast<std::size_t>(shift) + open.size();
        shift += static_cast<std::ptrdiff_t>(open.size() + close.size());
        // Keeps the direction, so that a selection made backwards still extends from the same end.
        list.push_back(s.is_reversed() ? text::Selection{b, a, std::nullopt}
                                       : text::Selection{a, b, std::nullopt});
    }
    selections.set(std::move(list), primary);
}

// Returns true when t has been dealt with, and false, with nothing changed, when some caret is in
// a place where a pair may not open.
bool Editor::auto_close_pair(const syntax::Pair& pair, std::string_view t,
                             gui::Context<Editor>& cx) {
    for (const auto& s : selections.selections)
        if (!pair_may_open_at(doc_.buffer_, s.head, pair, t))
            return false;
    // These two surround a selection, but typed at a caret they go in alone, without a closer.
    if (t == "*" || t == "_") {
        insert(t, cx);
        return true;
    }
    std::string open(pair.open), close(pair.close);
    std::vector<Edit> edits;
    std::vector<std::size_t> sources;
    for (std::size_t i = 0; i < selections.size(); ++i) {
        std::size_t h = selections.selections[i].head;
        // Both characters go in as one edit, and sources ties each edit to the selection it came
        // from.
        edits.push_back({{h, h}, open + close});
        sources.push_back(i);
    }
    auto ranges = apply_per_selection(std::move(edits), std::move(sources), EditKind::Typing, cx);
    // Still true: the character counts as handled, and false would make the caller try to insert
    // it again.
    if (ranges.empty())
        return true;
    auto list = selections.selections;
    // The carets stand behind the pair and step back over the closer: "()" typed at 5 puts the
    // caret at 7, then at 6.
    for (auto& s : list)
        s = text::Selection::caret(s.head - close.size());
    selections.set(std::move(list), selections.primary_index);
    return true;
}

// Lets a closing bracket typed on a blank line start take back one level of indentation.
bool Editor::outdent_closer(std::string_view t, gui::Context<Editor>& cx) {
    if (t != ")" && t != "]" && t != "}")
        return false;
    std::string unit = indent_unit(cx.app());
    std::size_t len = doc_.buffer_.len();
    for (const auto& s : selections.selections) {
        std::size_t h = std::min(s.head, len);
        std::size_t ls = doc_.buffer_.line_start(doc_.buffer_.text.line_of_offset(h));
        std::string before = doc_.buffer_.text.text_in(ls, h);
        // Each caret needs only blanks before it, ending in a whole unit. With a unit of four
        // spaces, eight spaces qualify and two do not, and one failing caret turns the whole
        // attempt down.
        if (before.empty() || before.find_first_not_of(" \t") != std::string::npos ||
            !before.ends_with(unit))
            return false;
    }
    edit_before_heads(unit.size(), t, cx);
    return true;
}

// Gives the place of the range's start, where an input method can put its window; the end of the
// range is not used. The result is a caret-like strip two units wide and one row high.
std::optional<gui::Rect> Editor::bounds_for_range(gui::Utf16Range range, gui::Rect element,
                                                  gui::Context<Editor>& cx) {
    std::size_t total = doc_.buffer_.text.utf16_len();
    std::size_t start = doc_.buffer_.text.utf16_to_offset(std::min(range.start, total));
    auto pos = display_position(start, cx);
    // Only the rows held in layout are searched, so a position scrolled out of view yields none.
    for (const auto& row : layout.rows) {
        if (row.line == pos.line && row.row == pos.row) {
            float x = element.origin.x + static_cast<float>(pos.x - scroll_x) + layout.text_left;
            float y = element.origin.y + row.top;
            return gui::Rect{{x, y}, {2, layout.row_height}};
        }
    }
    return std::nullopt;
}

// Converts the hit from a byte offset to UTF-16 units; a point without an offset yields none.
std::optional<std::size_t> Editor::character_index_for_point(gui::Point point,
                                                             gui::Context<Editor>& cx) {
    auto offset = offset_for_position(point.x, point.y, cx);
    if (!offset)
        return std::nullopt;
    return doc_.buffer_.text.offset_to_utf16(*offset);
}

namespace {

// Routes the platform's calls into updates of the editor entity.
class EditorInput : public gui::TextInputClient {
public:
    EditorInput(gui::WeakEntity<Editor> editor, gui::App& app) : editor_(editor), app_(&app) {}

    std::string text_for_range(gui::Utf16Range r, gui::Utf16Range& adjusted) override {
        // The result is filled in by the update, so an editor that no longer exists leaves the
        // empty default. The other queries below work the same way.
        std::string out;
        (void)editor_.update(
            *app_, [&](Editor& e, gui::Context<Editor>&) { out = e.text_for_range(r, adjusted); });
        return out;
    }
    std::pair<gui::Utf16Range, bool> selected_range() override {
        std::pair<gui::Utf16Range, bool> out{{0, 0}, false};
        (void)editor_.update(
            *app_, [&](Editor& e, gui::Context<Editor>&) { out = e.selected_text_range(); });
        return out;
    }
    std::optional<gui::Utf16Range> marked_range() override {
        std::optional<gui::Utf16Range> out;
        (void)editor_.update(
            *app_, [&](Editor& e, gui::Context<Editor>&) { out = e.marked_text_range(); });
        return out;
    }
    void unmark() override {
        (void)editor_.update(*app_, [&](Editor& e, gui::Context<Editor>&) { e.unmark_text(); });
    }
    void replace_text(std::optional<gui::Utf16Range> r, std::string_view t) override {
        (void)editor_.update(
            *app_, [&](Editor& e, gui::Context<Editor>& cx) { e.replace_text_in_range(r, t, cx); });
    }
    void replace_and_mark(std::optional<gui::Utf16Range> r, std::string_view t,
                          std::optional<gui::Utf16Range> sel) override {
        (void)editor_.update(*app_, [&](Editor& e, gui::Context<Editor>& cx) {
            e.replace_and_mark_text_in_range(r, t, sel, cx);
        });
    }
    std::optional<gui::Rect> bounds_for_range(gui::Utf16Range r, gui::Rect element) override {
        std::optional<gui::Rect> out;
        (void)editor_.update(*app_, [&](Editor& e, gui::Context<Editor>& cx) {
            out = e.bounds_for_range(r, element, cx);
        });
        return out;
    }
    std::optional<size_t> index_for_point(gui::Point p) override {
        std::optional<size_t> out;
        (void)editor_.update(*app_, [&](Editor& e, gui::Context<Editor>& cx) {
            out = e.character_index_for_point(p, cx);
        });
        return out;
    }

private:
    // Weak, so that a client still held by the platform does not keep the editor alive.
    gui::WeakEntity<Editor> editor_;
    // Not owned; the app must outlive this client.
    gui::App* app_;
};

} // namespace

std::shared_ptr<gui::TextInputClient> input_client(const gui::Entity<Editor>& editor,
                                                   gui::App& app) {
    return std::make_shared<EditorInput>(editor.weak(), app);
}

} // namespace kiv::editor
