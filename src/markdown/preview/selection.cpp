/*
 * Flattens a rendered document into one string for selection and copy, and records which part of
 * it each piece of the document occupies. The builder walks the blocks in order, appending text
 * and adding entries keyed by the address of the piece shown; the result is then indexed for
 * lookup by that key. After an edit, the blocks shared with the previous document keep their text
 * and entries, moved to their new offsets, and only the middle is built again. A live selection is
 * carried separately, through a byte diff of the old and new text.
 */
#include "markdown/preview/selection.h"

#include "base/utf8.h"
#include "base/word.h"
#include "markdown/preview/anchors.h"
#include "markdown/preview/edits.h"
#include "markdown/preview/inline.h"
#include "markdown/preview/links.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <fmt/format.h>

#include <memory>

namespace kiv::markdown::preview {

using namespace render;

// The blank line goes before the new text and is left out of the returned range: adding "cd" to
// "ab" gives "ab\n\ncd" and {4, 6}. An empty string would still add the separator, which
// push_range avoids by returning early.
std::pair<std::size_t, std::size_t> SelectionContentBuilder::push_text(std::string t) {
    if (!text.empty())
        text += "\n\n";
    const std::size_t start = text.size();
    text += t;
    return {start, text.size()};
}

std::optional<std::pair<std::size_t, std::size_t>>
SelectionContentBuilder::push_range(std::uint8_t kind, const void* identity, std::string t) {
    if (t.empty())
        return std::nullopt;
    auto r = push_text(std::move(t));
    ranges.push_back({AnchorKey{kind, identity}, r});
    return r;
}

// Without a title the kind serves as one, with its first letter raised only when it is ASCII:
// "note" becomes "Note".
std::string callout_title(const Callout& c) {
    if (!c.title.empty())
        return c.title;
    std::string k = c.kind;
    if (!k.empty() && k[0] >= 'a' && k[0] <= 'z')
        k[0] = char(k[0] - 'a' + 'A');
    return k;
}

namespace {
std::string task_text(const TaskRef& r) {
    switch (r.kind) {
    case TaskRef::Kind::Commit:
        return "task-commit:" + r.text;
    case TaskRef::Kind::Pr:
        return fmt::format("task-pr:{}", r.number);
    case TaskRef::Kind::Mr:
        return fmt::format("task-mr:{}", r.number);
    case TaskRef::Kind::PrAt:
        return fmt::format("task-pr:{}@{}", r.number, r.text);
    case TaskRef::Kind::MrAt:
        return fmt::format("task-mr:{}@{}", r.number, r.text);
    }
    return {};
}
} // namespace

void SelectionContentBuilder::blocks(const Blocks& bs, const TaskStates& states,
                                     const std::optional<std::string>& base_dir, bool anchor_mode) {
    for (const auto& b : bs)
        block(b, states, base_dir, anchor_mode);
}

// Keys pair a kind with an address: 0 for inline runs, 1 for literal text such as code, 2 for
// something shown as a whole. The addresses point into the document, so entries are good only
// while it lives. Anchor mode adds text for diagrams, chips and local images, which shifts later
// offsets; offsets from the two modes must not be mixed.
void SelectionContentBuilder::block(const Block& b, const TaskStates& states,
                                    const std::optional<std::string>& base_dir, bool anchor_mode) {
    if (const auto* h = b.get<Heading>())
        push_range(0, &h->runs, inline_display_text(h->runs, true, states));
    else if (const auto* p = b.get<Paragraph>())
        push_range(0, &p->runs, inline_display_text(p->runs, true, states));
    else if (const auto* c = b.get<Code>())
        push_range(1, &c->code, c->code);
    else if (const auto* h2 = b.get<Html>())
        push_range(1, &h2->html, h2->html);
    else if (const auto* f = b.get<FrontMatter>())
        push_range(1, &f->text, f->text);
    else if (const auto* l = b.get<LinkedCode>()) {
        if (!l->missing)
            push_range(1, &l->excerpt, l->excerpt);
    } else if (const auto* m = b.get<Mermaid>()) {
        if (!anchor_mode)
            return;
        // When the diagram yields anchor text, its own weights and paddings are used, the bottom
        // one less 14 and never below zero: 20 becomes 6, 10 becomes 0.
        if (auto a = mermaid_anchor_text(m->source, false, false)) {
            auto r = push_text(a->text);
            visual_segments.push_back({AnchorKey{2, &b}, a->weights->weights, a->weights->top_pad,
                                       std::max(a->weights->bottom_pad - 14, 0.0f), r.first,
                                       r.second});
            return;
        }
        auto r = push_text(m->source);
        std::vector<float> weights;
        std::size_t start = 0;
        // One equal weight per source line. A final newline opens no further line, so "a\nb" and
        // "a\nb\n" both give two; an empty source still gets one.
        while (start < m->source.size()) {
            auto nl = m->source.find('\n', start);
            weights.push_back(1.0f);
            if (nl == std::string::npos)
                break;
            start = nl + 1;
        }
        if (weights.empty())
            weights.push_back(1.0f);
        visual_segments.push_back({AnchorKey{2, &b}, weights, 35, 13, r.first, r.second});
    } else if (const auto* q = b.get<Quote>()) {
        blocks(q->children, states, base_dir, anchor_mode);
    } else if (const auto* co = b.get<Callout>()) {
        push_range(2, &b, callout_title(*co));
        blocks(co->children, states, base_dir, anchor_mode);
    } else if (const auto* list = b.get<List>()) {
        for (const auto& item : list->items) {
            bool first_paragraph = true;
            for (const auto& child : item.blocks) {
                const auto* para = child.get<Paragraph>();
                if (!para) {
                    block(child, states, base_dir, anchor_mode);
                    continue;
                }
                // Only the item's first paragraph carries the chips, even if other kinds of block
                // come before it. If its text turns out empty, the chips get no segments either.
                const bool carries_chips = first_paragraph && !item.refs.empty();
                first_paragraph = false;
                std::string t = inline_display_text(para->runs, !carries_chips, states);
                if (t.empty())
                    continue;
                auto r = push_text(std::move(t));
                ranges.push_back({AnchorKey{0, &para->runs}, r});
                if (anchor_mode && carries_chips) {
                    // The chips' text follows the paragraph's, yet the segment for the item itself
                    // reuses the paragraph's range `r` and does not cover them.
                    for (const auto& ref : item.refs) {
                        auto cr = push_text(task_text(ref));
                        visual_segments.push_back(
                            {AnchorKey{2, &ref}, std::nullopt, 0, 0, cr.first, cr.second});
                    }
                    visual_segments.push_back(
                        {AnchorKey{2, &item}, std::nullopt, 0, 0, r.first, r.second});
                }
            }
        }
    } else if (const auto* t = b.get<Table>()) {
        for (const auto& cell : t->header)
            push_range(0, &cell, inline_display_text(cell, true, states));
        for (const auto& row : t->rows)
            for (const auto& cell : row)
                push_range(0, &cell, inline_display_text(cell, true, states));
    } else if (const auto* img = b.get<Image>()) {
        // Whether an image counts as local depends on `base_dir`, so the same document can give
        // different text under another directory. A local image adds nothing to the selectable
        // text; any other is represented by its alternative text and source, or the source alone.
        if (local_image_path(img->src, base_dir)) {
            if (anchor_mode) {
                auto r = push_text("image:" + img->src);
                visual_segments.push_back(
                    {AnchorKey{2, &b}, std::nullopt, 0, 0, r.first, r.second});
            }
        } else if (!img->alt.empty()) {
            push_range(2, &b, img->alt + " \u2014 " + img->src);
        } else {
            push_range(2, &b, img->src);
        }
    } else if (const auto* fn = b.get<Footnote>()) {
        push_range(2, &b, "[" + fn->name + "]");
        blocks(fn->children, states, base_dir, anchor_mode);
    }
}

namespace {

// Slots are picked by the low bits, which are zero in aligned addresses and stay zero after the
// multiplication, so higher bits are folded down. The kind is mixed in to separate keys that share
// an address.
std::size_t key_hash(const AnchorKey& key) {
    auto h = reinterpret_cast<std::uintptr_t>(key.identity) * 0x9e3779b97f4a7c15ull;
    return static_cast<std::size_t>((h >> 29) ^ h ^ key.kind);
}

// Empties the builder. The document and states are recorded by address only, for
// carry_selection_content to compare, so their owner has to keep them alive as long as that
// comparison matters.
std::shared_ptr<SelectionContent> finish(SelectionContentBuilder& b,
                                         std::vector<std::pair<std::size_t, std::size_t>> ends,
                                         const Doc& doc, const TaskStates& states,
                                         const std::optional<std::string>& base_dir) {
    auto content = std::make_shared<SelectionContent>();
    content->text = std::make_shared<const std::string>(std::move(b.text));
    content->ranges.assign(std::move(b.ranges));
    content->block_ends = std::move(ends);
    content->doc = &doc;
    content->states = &states;
    content->base = base_dir;
    return content;
}

} // namespace

// Builds an open-addressing table whose size is a power of two, so that a mask can wrap the index,
// and at least twice the entry count: 8 entries get 16 slots, 9 get 32. The slots left empty are
// what ends a probe.
void SelectionRanges::assign(std::vector<RangeEntry> entries) {
    entries_ = std::move(entries);
    entries_.shrink_to_fit();
    std::size_t size = 16;
    while (size < entries_.size() * 2)
        size *= 2;
    slots_.assign(size, 0);
    for (std::size_t e = 0; e < entries_.size(); ++e) {
        const AnchorKey& key = entries_[e].first;
        std::size_t i = key_hash(key) & (size - 1);
        while (slots_[i] && entries_[slots_[i] - 1].first != key)
            i = (i + 1) & (size - 1);
        // Stored plus one, because zero marks an empty slot. For a repeated key the later entry
        // takes over the slot.
        slots_[i] = static_cast<std::uint32_t>(e + 1);
    }
}

// Probes from the key's slot until the key or an empty slot turns up. The pointer leads into
// `entries_` and is valid until the next assign.
const TextRange* SelectionRanges::find(const AnchorKey& key) const {
    if (slots_.empty() || !key.identity)
        return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = key_hash(key) & mask; slots_[i]; i = (i + 1) & mask)
        if (entries_[slots_[i] - 1].first == key)
            return &entries_[slots_[i] - 1].second;
    return nullptr;
}

std::shared_ptr<const SelectionContent>
build_selection_content(const Doc& doc, const TaskStates& states,
                        const std::optional<std::string>& base_dir) {
    SelectionContentBuilder b;
    std::vector<std::pair<std::size_t, std::size_t>> ends;
    ends.reserve(doc.blocks.size());
    for (const Block& block : doc.blocks) {
        b.block(block, states, base_dir, false);
        // Running totals after each block, not sizes per block; a block that adds nothing repeats
        // the previous pair. Carrying relies on this to find where any block's entries and text
        // begin.
        ends.emplace_back(b.ranges.size(), b.text.size());
    }
    return finish(b, std::move(ends), doc, states, base_dir);
}

// Gives what a full build would, but formats only the blocks between the shared leading and
// trailing ones. Text depends on the states and base directory too, so a change in either, or
// content made from another document, forces the full build.
std::shared_ptr<const SelectionContent>
carry_selection_content(const SelectionContent& old, const Doc& old_doc, const Doc& doc,
                        const TaskStates& states, const std::optional<std::string>& base_dir) {
    const std::size_t n_old = old_doc.blocks.size(), n_new = doc.blocks.size();
    if (old.doc != &old_doc || old.states != &states || old.base != base_dir ||
        old.block_ends.size() != n_old)
        return build_selection_content(doc, states, base_dir);
    const auto [lead, tail] = shared_ends(old_doc, doc);
    if (lead + tail == 0)
        return build_selection_content(doc, states, base_dir);

    const std::string& old_text = *old.text;
    // The totals before `block`, which are those after its predecessor, or zeros for the first.
    auto end_of = [&](std::size_t block) {
        return block == 0 ? std::pair<std::size_t, std::size_t>{0, 0} : old.block_ends[block - 1];
    };
    // A key naming a top-level block itself is the address of its place in the document.
    auto moved_key = [&](AnchorKey key, std::size_t old_index, std::size_t new_index) {
        if (key.identity == &old_doc.blocks[old_index])
            key.identity = &doc.blocks[new_index];
        return key;
    };
    SelectionContentBuilder b;
    std::vector<std::pair<std::size_t, std::size_t>> ends;
    ends.reserve(n_new);
    const auto [lead_entries, lead_text] = end_of(lead);
    // Nothing precedes the leading blocks that could have changed, so their text, offsets and
    // totals are copied as they are; only keys may need to move.
    b.text.assign(old_text, 0, lead_text);
    const std::vector<RangeEntry>& old_entries = old.ranges.entries();
    b.ranges.reserve(old_entries.size());
    for (std::size_t i = 0, e = 0; i < lead; ++i) {
        for (; e < old.block_ends[i].first; ++e)
            b.ranges.push_back({moved_key(old_entries[e].first, i, i), old_entries[e].second});
        ends.push_back(old.block_ends[i]);
    }
    for (std::size_t i = lead; i < n_new - tail; ++i) {
        b.block(doc.blocks[i], states, base_dir, false);
        ends.emplace_back(b.ranges.size(), b.text.size());
    }
    // The kept tail's text is the same apart from the separator before it, wherever it lands.
    const std::size_t tail_from = n_old - tail;
    const auto [tail_entries, tail_prev] = end_of(tail_from);
    const std::size_t new_prev = b.text.size();
    std::size_t old_core = old_text.size(), new_core = new_prev;
    // The tail has text only if the old text goes on past `tail_prev`. Its old separator is
    // skipped and a new one added only if something now precedes it. With old text
    // "aa\n\nbb\n\ncc" and "bb" changed to "bbbb", `tail_prev` is 6, `old_core` 8 and `new_core`
    // 10, so "cc" moves from {8, 10} to {10, 12}.
    if (tail_prev < old_text.size()) {
        old_core = tail_prev == 0 ? 0 : tail_prev + 2;
        if (!b.text.empty())
            b.text += "\n\n";
        new_core = b.text.size();
        b.text.append(old_text, old_core);
    }
    // Subtracts first, so it may only be given offsets from `old_core` on; anything smaller would
    // wrap around.
    auto shifted = [&](std::size_t at) { return at - old_core + new_core; };
    for (std::size_t j = tail_from, e = tail_entries; j < n_old; ++j) {
        // Trailing blocks are matched from the end: with 5 old blocks, 6 new ones and a tail of 2,
        // old block 3 becomes new block 4.
        const std::size_t i = j - tail_from + (n_new - tail);
        for (; e < old.block_ends[j].first; ++e) {
            const auto& [key, range] = old_entries[e];
            b.ranges.push_back(
                {moved_key(key, j, i), {shifted(range.first), shifted(range.second)}});
        }
        const std::size_t text_end = old.block_ends[j].second;
        // A block that added no text ends where the text before the tail ends.
        ends.emplace_back(b.ranges.size(), text_end == tail_prev ? new_prev : shifted(text_end));
    }
    return finish(b, std::move(ends), doc, states, base_dir);
}

namespace {
bool wordish(std::string_view segment) {
    for (std::size_t i = 0; i < segment.size();) {
        // Invalid bytes decode to U+FFFD, which is no word character.
        const text::utf8::Decoded d = text::utf8::decode_lossy(segment, i);
        if (text::is_word_char(d.code_point))
            return true;
        i += d.length;
    }
    return false;
}

std::size_t char_end(std::string_view text, std::size_t at) {
    return at < text.size() ? at + text::utf8::decode_lossy(text, at).length : at;
}
} // namespace

// Returns the word around a byte offset, or just the single character there when the segment holds
// no word character. In "foo, bar", offset 1 gives {0, 3} and offset 3 gives the comma, {3, 4};
// offset 8, the end, gives the last character, {7, 8}.
std::pair<std::size_t, std::size_t> word_at(std::string_view text, std::size_t offset) {
    if (text.empty())
        return {0, 0};
    if (offset >= text.size()) {
        // Past the last segment: the last character.
        return {text.size() - text::utf8::decode_before_lossy(text, text.size()).length,
                text.size()};
    }
    UErrorCode status = U_ZERO_ERROR;
    // Opened as UTF-8, so ICU reports boundaries as byte offsets and none need converting. ICU
    // calls do nothing once the status holds a failure, so one check covers both calls.
    UText* ut = utext_openUTF8(nullptr, text.data(), std::int64_t(text.size()), &status);
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        utext_close(ut);
        return {offset, char_end(text, offset)};
    }
    it->setText(ut, status);
    // Asking for the boundary after the offset and then the one before that puts an offset lying
    // on a boundary into the segment that starts there. ICU returns -1 when there is no boundary,
    // hence the sign checks below.
    std::int32_t end = it->following(std::int32_t(offset));
    std::int32_t start = it->preceding(end);
    utext_close(ut);
    if (start < 0 || end < 0 || std::size_t(start) > offset)
        return {offset, char_end(text, offset)};
    std::string_view seg = text.substr(std::size_t(start), std::size_t(end - start));
    if (wordish(seg))
        return {std::size_t(start), std::size_t(end)};
    return {offset, char_end(text, offset)};
}

// Maps the three offsets of a selection through the edits between two texts, after clamping them
// to the old one. Without an edit list from byte_edits there is nothing to map through and no
// selection is returned.
std::optional<CarriedSelection> carry_selection(std::string_view old_text,
                                                std::string_view new_text, std::size_t anchor,
                                                std::size_t head, std::size_t origin) {
    auto ops = byte_edits(old_text, new_text, BYTE_DIFF_DEADLINE);
    if (!ops)
        return std::nullopt;
    const std::size_t a0 = std::min(anchor, old_text.size());
    const std::size_t h0 = std::min(head, old_text.size());
    const std::size_t o0 = std::min(origin, old_text.size());
    // Which side of inserted text an offset takes: the lower end of the range takes the far side.
    auto map = [&](std::size_t x, bool high_end) {
        return map_selection_end(*ops, x, high_end, new_text.size());
    };
    CarriedSelection out;
    // The larger offset is mapped as the high end, whichever way the user dragged. When both are
    // equal neither is, so they map alike and a bare caret stays a caret.
    out.anchor = map(a0, a0 > h0);
    out.head = map(h0, h0 > a0);
    // An origin that coincides with the head is mapped just as the head is, and otherwise with the
    // anchor's side, so it stays together with the end it sat on.
    out.origin = o0 == h0 ? map(o0, h0 > a0) : map(o0, a0 > h0);
    return out;
}

} // namespace kiv::markdown::preview
