/*
 * Keeps the reader's place in a rendered document while its text changes. capture_scroll_anchor
 * turns the pixel at the top of the view into a place in the topmost block's anchor text,
 * rebase_scroll_top carries that place through the edit into a block of the new document with a
 * provisional offset, and restored_offset finds the final offset from the new layouts. Texts are
 * aligned by characters or by lines, and lines map to pixels through weights. No state is kept
 * between calls; it travels in the Capture and RebasedScrollAnchor values.
 */
#include "markdown/preview/anchors.h"

#include "base/strings.h"
#include "markdown/diagram/parse.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace kiv::markdown::preview {

using namespace render;

namespace {

// Whether x can serve as a divisor or a scale: NaN, infinities, zero and negative values are
// refused.
bool usable(float x) {
    return std::isfinite(x) && x > 0;
}

// Splits the height h over the lines in proportion to their weights, after taking off the pads.
// With weights {1, 3}, pads of 10 and 10 and h = 100, one weight unit is 80 / 4 = 20 and the
// result is {30, 70}. There is no result for empty weights or a sum that is not finite and
// positive.
std::optional<std::vector<float>> line_heights(const LineWeights& w, float h) {
    if (w.weights.empty())
        return std::nullopt;
    float sum = 0;
    for (float v : w.weights)
        sum += v;
    if (!usable(sum))
        return std::nullopt;
    // When h is smaller than the pads the unit is 0, so the heights then consist of the pads alone
    // and may add up to more than h.
    float unit = std::max((h - w.top_pad - w.bottom_pad) / sum, 0.0f);
    std::vector<float> out;
    out.reserve(w.weights.size());
    for (float v : w.weights)
        out.push_back(std::max(v, 0.0f) * unit);
    // The pads belong to the outer lines, so a position inside a pad still falls on a line. With a
    // single line both go to that line.
    out.front() += w.top_pad;
    out.back() += w.bottom_pad;
    return out;
}

std::size_t newlines_in(std::string_view text) {
    return std::size_t(std::count(text.begin(), text.end(), '\n'));
}

// The byte after the n-th line break (0 for n = 0; the length when there are fewer).
std::size_t after_newlines(std::string_view text, std::size_t n) {
    if (n == 0)
        return 0;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' && ++seen == n)
            return i + 1;
    return text.size();
}

// Copies the segment's weights and pads into one value that outlives the BlockAnchorText it came
// from; a segment without weights yields none.
std::optional<LineWeights> declared_weights(const VisualAnchorSegment& v) {
    if (!v.weights)
        return std::nullopt;
    return LineWeights{*v.weights, v.top_pad, v.bottom_pad};
}

// The end counts as inside, so an empty range holds its own position and a caret after the last
// byte still has a segment. Where two segments touch, both hold the shared position and callers
// take the first.
bool holds(std::size_t start, std::size_t end, std::size_t x) {
    return (start <= x && x < end) || x == end;
}

void normalize_all(Blocks& blocks) {
    for (auto& b : blocks)
        normalize_block_anchor(b);
}

// Works on a copy, so blocks of the two documents can be compared by content without changing
// either.
Block normalized(const Block& b) {
    Block copy = b;
    normalize_block_anchor(copy);
    return copy;
}

// The number of units the anchor can be aligned to in this block. 0 tells the callers that the
// block cannot take the anchor: character units need a text segment, and line units need a
// line-based block, weights or a visual segment.
std::size_t units_of(const BlockAnchorText& a, const Block& b, bool char_units) {
    if (char_units)
        return a.segments.empty() ? 0 : scroll_anchor_unit_count(true, a.text);
    if (line_unit_block(b) || a.weights || !a.visual_segments.empty())
        return scroll_anchor_unit_count(false, a.text);
    return 0;
}

// The lines of a text: cut after each '\n', a final empty piece dropped, without "\r\n".
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view line : split_lines(text, LineEnds::drop_lf_or_crlf))
        out.emplace_back(line);
    return out;
}

} // namespace

std::optional<std::pair<std::size_t, float>> weighted_line_anchor(const LineWeights& w, float h,
                                                                  float y) {
    auto heights = line_heights(w, h);
    if (!heights)
        return std::nullopt;
    y = std::min(std::max(y, 0.0f), h);
    // The last line with any height is found first because it must accept whatever remains,
    // including y = h, which no test of the form acc + line > y would match.
    std::optional<std::size_t> last;
    for (std::size_t i = heights->size(); i-- > 0;)
        if ((*heights)[i] > 0) {
            last = i;
            break;
        }
    if (!last)
        return std::nullopt;
    float acc = 0;
    for (std::size_t i = 0; i < heights->size(); ++i) {
        const float line = (*heights)[i];
        // Lines without height cannot be hit, and dividing by them below would be invalid.
        if (line <= 0)
            continue;
        // The comparison is strict, so a y exactly on a border belongs to the line below, at
        // fraction 0.
        if (i == *last || acc + line > y)
            return std::pair{i, std::clamp((y - acc) / line, 0.0f, 1.0f)};
        acc += line;
    }
    return std::nullopt;
}

std::optional<float> weighted_line_position(const LineWeights& w, std::size_t line, float h,
                                            float fraction) {
    auto heights = line_heights(w, h);
    if (!heights)
        return std::nullopt;
    float sum = 0;
    for (float v : *heights)
        sum += v;
    // The divisor is the sum of the computed heights rather than h, since the two differ when the
    // pads exceed h. Pads of zero with h = 0 leave nothing to divide by.
    if (!usable(sum))
        return std::nullopt;
    if (line >= w.weights.size())
        return 1.0f;
    float before = 0;
    for (std::size_t i = 0; i < line; ++i)
        before += (*heights)[i];
    return std::clamp(
        (std::max((*heights)[line], 0.0f) * std::clamp(fraction, 0.0f, 1.0f) + before) / sum, 0.0f,
        1.0f);
}

// Prefers the weights measured by the layout but keeps the declared pads. Measured weights of
// another length are ignored, because a line index would then mean a different line in each.
std::optional<LineWeights> visual_line_weights(const std::optional<LineWeights>& declared,
                                               const VisualAnchorLayout& measured) {
    if (!declared)
        return std::nullopt;
    LineWeights out = *declared;
    if (measured.measured && measured.measured->weights &&
        measured.measured->weights->size() == out.weights.size() && !out.weights.empty())
        out.weights = *measured.measured->weights;
    return out;
}

// Lines are counted as pieces ended by '\n' plus a non-empty tail: "a\nb" and "a\nb\n" both have
// 2, "\n" has 1 and an empty text has 0. This must agree with lines_of, whose pieces align_units
// matches by index.
std::size_t scroll_anchor_unit_count(bool char_units, std::string_view text) {
    if (char_units)
        return characters(text).size();
    const std::size_t breaks = newlines_in(text);
    const auto last = text.rfind('\n');
    const bool tail = last == std::string_view::npos ? !text.empty() : last + 1 < text.size();
    return breaks + (tail ? 1 : 0);
}

// Blocks anchored by line even when no visual element is hit; capture_scroll_anchor uses
// characters for the rest.
bool line_unit_block(const Block& b) {
    return b.is<Code>() || b.is<LinkedCode>() || b.is<Mermaid>() || b.is<FrontMatter>();
}

namespace {

namespace mp = diagram::parse;

// Debug forms: texts quoted with escapes, enumerations by name, absent values as None.
std::string debug_text(std::string_view t) {
    // Escaping '\n' matters beyond looks: each entry in the Mermaid anchor text must stay on one
    // line, because line numbers index the weights.
    std::string out = "\"";
    for (char c : t) {
        if (c == '"' || c == '\\')
            out += '\\', out += c;
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out + "\"";
}
std::string maybe(const std::optional<std::string>& t) {
    return t ? "Some(" + debug_text(*t) + ")" : "None";
}
// Names are looked up by the enumerator's numeric value, so their order must follow the
// enumeration. A value beyond the list is written as its number instead of reading past the end.
template <class E> std::string enum_name(E e, std::initializer_list<const char*> names) {
    const auto i = std::size_t(e);
    return i < names.size() ? names.begin()[i] : std::to_string(i);
}
std::string list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + debug_text(items[i]);
    return out + "]";
}
std::string arrow(mp::ArrowKind k) {
    return enum_name(k, {"None", "Arrow", "Circle", "Cross"});
}
// Every field goes into the text, so a change to any of them changes the line and the diff sees
// the item as edited.
std::string item_text(const mp::SeqItem& item) {
    if (const auto* m = std::get_if<mp::Message>(&item))
        return fmt::format("Message {{ from: {}, to: {}, text: {}, style: {}, arrow: {}, "
                           "activate: {}, deactivate: {} }}",
                           debug_text(m->from), debug_text(m->to), debug_text(m->text),
                           enum_name(m->style, {"Solid", "Dotted"}), arrow(m->arrow), m->activate,
                           m->deactivate);
    if (const auto* n = std::get_if<mp::Note>(&item))
        return fmt::format("Note {{ participants: {}, position: {}, text: {} }}",
                           list(n->participants), enum_name(n->position, {"Over", "Left", "Right"}),
                           debug_text(n->text));
    if (const auto* f = std::get_if<mp::FrameStart>(&item))
        return fmt::format("FrameStart {{ kind: {}, label: {} }}", debug_text(f->kind),
                           debug_text(f->label));
    if (const auto* e = std::get_if<mp::FrameElse>(&item))
        return fmt::format("FrameElse {{ label: {} }}", debug_text(e->label));
    if (std::holds_alternative<mp::FrameEnd>(item))
        return "FrameEnd";
    if (const auto* a = std::get_if<mp::Activate>(&item))
        return fmt::format("Activate {{ participant: {} }}", debug_text(a->participant));
    const auto& d = std::get<mp::Deactivate>(item);
    return fmt::format("Deactivate {{ participant: {} }}", debug_text(d.participant));
}
// Counts drawn lines, so unlike scroll_anchor_unit_count an empty text has 1 and "a\n" has 2.
std::size_t line_count(std::string_view t) {
    return std::max<std::size_t>(std::size_t(std::count(t.begin(), t.end(), '\n')) + 1, 1);
}

} // namespace

// Describes a diagram as one text line per element, with one weight per line giving its share of
// the drawn height. Source that does not parse gives none, and block_anchor_text then treats the
// block like any other.
std::optional<BlockAnchorText> mermaid_anchor_text(std::string_view source, bool first, bool last) {
    auto parsed = mp::parse(source);
    if (!parsed)
        return std::nullopt;
    std::vector<std::string> lines;
    std::vector<float> weights;
    if (const auto* g = std::get_if<mp::FlowGraph>(&*parsed)) {
        lines.push_back("direction\tSome(" +
                        enum_name(g->direction, {"TopDown", "LeftRight", "BottomUp", "RightLeft"}) +
                        ")");
        for (const auto& n : g->nodes)
            lines.push_back(
                fmt::format("node\t{}\t{}\t{}", n.id, debug_text(n.label), int(n.shape)));
        for (const auto& e : g->edges)
            lines.push_back(
                fmt::format("edge\t{}\t{}\t{}\t{}\t{}\t{}", e.from, e.to, maybe(e.label),
                            enum_name(e.style, {"Solid", "Dotted", "Thick", "Invisible"}),
                            arrow(e.start_head), arrow(e.end_head)));
        for (const auto& sg : g->subgraphs)
            lines.push_back(fmt::format("subgraph\t{}\t{}\t{}\t{}", sg.id, debug_text(sg.title),
                                        list(sg.nodes),
                                        sg.parent ? fmt::format("Some({})", *sg.parent) : "None"));
        weights.assign(lines.size(), 0.0f);
        weights[0] = 1.0f;
    } else if (const auto* q = std::get_if<mp::SeqDiagram>(&*parsed)) {
        lines.push_back(fmt::format("sequence\t{}\t{}", maybe(q->title), q->autonumber));
        for (const auto& item : q->items)
            lines.push_back("item\t" + item_text(item));
        if (q->participants.empty()) {
            // Without participants the items get no height, and the header line stands for the
            // whole drawing.
            weights.assign(lines.size(), 0.0f);
            weights[0] = 40.0f;
        } else {
            auto known = [&](const std::string& id) {
                return std::any_of(q->participants.begin(), q->participants.end(),
                                   [&](const mp::Participant& p) { return p.id == id; });
            };
            // The header's weight comes first and the loop adds exactly one per item, zero
            // included. Skipping an item would shift all later weights against their lines.
            weights.push_back(q->title ? 93.0f : 68.0f);
            std::size_t open = 0;
            for (const auto& item : q->items) {
                float w = 0;
                if (const auto* m = std::get_if<mp::Message>(&item)) {
                    // A message counts only when both ends are known participants. One line of
                    // text between two participants weighs 17 + 24 = 41, and the same message to
                    // oneself weighs 17 + 34 = 51.
                    if (known(m->from) && known(m->to))
                        w = float(line_count(m->text)) * 17 + (m->from == m->to ? 34 : 24);
                } else if (const auto* n = std::get_if<mp::Note>(&item)) {
                    // One known participant is enough for a note, so a two-line note with one
                    // weighs 2 * 17 + 28 = 62.
                    if (std::any_of(n->participants.begin(), n->participants.end(), known))
                        w = float(line_count(n->text)) * 17 + 28;
                } else if (std::holds_alternative<mp::FrameStart>(item)) {
                    ++open;
                    w = 26;
                } else if (std::holds_alternative<mp::FrameElse>(item)) {
                    // An else or end without an open frame weighs nothing, and the count of open
                    // frames cannot drop below zero.
                    w = open > 0 ? 22 : 0;
                } else if (std::holds_alternative<mp::FrameEnd>(item)) {
                    if (open > 0) {
                        --open;
                        w = 20;
                    }
                }
                weights.push_back(w);
            }
            // The space below the last item is added to the last line, with 8 for each frame still
            // open. With no items that line is the header: 68 + 60 = 128 without a title.
            weights.back() += float(open) * 8 + 60;
        }
    } else {
        const auto& pie = std::get<mp::PieChart>(*parsed);
        lines.push_back(fmt::format("pie\t{}\t{}", maybe(pie.title), pie.show_data));
        for (const auto& [label, value] : pie.slices)
            lines.push_back(fmt::format("slice\t{}\t{}", debug_text(label), value));
        // As with flow graphs, slices do not run down the page in order, so the first line carries
        // the full height.
        weights.assign(lines.size(), 0.0f);
        weights[0] = 1.0f;
    }
    BlockAnchorText out;
    // Joined without a final '\n', so the number of lines in the text equals the number of
    // weights.
    for (std::size_t i = 0; i < lines.size(); ++i)
        out.text += (i ? "\n" : "") + lines[i];
    out.weights = LineWeights{std::move(weights), first ? 15.0f : 1.0f, last ? 143.0f : 23.0f};
    return out;
}

// Builds the text that anchors refer to, with the ranges of its text and visual segments as byte
// offsets into it. first and last say whether the block opens or closes the document, which
// changes the pads of a diagram.
BlockAnchorText block_anchor_text(const Block& block, const std::optional<std::string>& base_dir,
                                  const TaskStates& states, bool first, bool last) {
    if (const auto* m = block.get<Mermaid>())
        if (auto a = mermaid_anchor_text(m->source, first, last)) {
            // The block's weights cover the whole item, while the visual segment covers only the
            // drawn element, so its pads are smaller. They come out the same wherever the block
            // stands: 15 - 14 or 1 at the top, and 143 - 120 - 14 = 9 or 23 - 14 = 9 at the
            // bottom.
            const LineWeights& w = *a->weights;
            const float b = last ? w.bottom_pad - 120 : w.bottom_pad;
            // The key is made from the block's address, so it finds a layout only when the block
            // passed in is the object that was laid out, not a copy.
            a->visual_segments.push_back({AnchorKey{2, &block}, w.weights,
                                          first ? w.top_pad - 14 : w.top_pad,
                                          std::max(b - 14, 0.0f), 0, a->text.size()});
            return std::move(*a);
        }
    SelectionContentBuilder builder;
    builder.block(block, states, base_dir, true);
    BlockAnchorText out;
    out.text = std::move(builder.text);
    for (const auto& [key, range] : builder.ranges)
        out.segments.push_back({key, range.first, range.second});
    // Later searches take the first segment that matches, so order decides. The stable sort leaves
    // segments with the same start in the order of the builder's ranges.
    std::stable_sort(out.segments.begin(), out.segments.end(),
                     [](const auto& a, const auto& b) { return a.start < b.start; });
    out.visual_segments = std::move(builder.visual_segments);
    return out;
}

// Sets the line numbers of the block and of all blocks nested in quotes, callouts, footnotes and
// lists to 0, so that equality depends on content and not on place.
void normalize_block_anchor(Block& b) {
    b.set_line(0);
    if (auto* q = b.get<Quote>())
        normalize_all(q->children);
    else if (auto* c = b.get<Callout>())
        normalize_all(c->children);
    else if (auto* f = b.get<Footnote>())
        normalize_all(f->children);
    else if (auto* l = b.get<List>())
        for (auto& item : l->items) {
            // List items carry a line of their own besides those of their blocks, and one left in
            // place would make equal lists differ.
            item.line = 0;
            normalize_all(item.blocks);
        }
}

// Ties byte x of the anchor text to a text segment, so that restored_offset can look up its
// layout. A position between segments, such as on a separator, goes to the nearest one.
std::optional<TextAnchorRestoration> text_layout_restoration(const BlockAnchorText& a,
                                                             std::size_t x, float delta) {
    const TextAnchorSegment* seg = nullptr;
    for (const auto& s : a.segments)
        if (holds(s.start, s.end, x)) {
            seg = &s;
            break;
        }
    if (!seg) {
        std::size_t best = SIZE_MAX;
        for (const auto& s : a.segments) {
            // No segment holds x here, so x lies before the start or after the end and neither
            // subtraction can wrap. On equal distance the earlier segment stays.
            const std::size_t d = x < s.start ? s.start - x : x - s.end;
            if (d < best) {
                best = d;
                seg = &s;
            }
        }
    }
    if (!seg || !is_boundary(a.text, seg->start) || !is_boundary(a.text, seg->end))
        return std::nullopt;
    const std::size_t local = std::min(x < seg->start ? 0 : x - seg->start, seg->end - seg->start);
    // The segment's text is stored along with the key so that restored_offset can tell whether the
    // layout it finds still shows that text.
    return TextAnchorRestoration{seg->key, a.text.substr(seg->start, seg->end - seg->start), local,
                                 delta};
}

// Unlike the text form this has no nearest match: outside every visual segment there is no result.
// The stored line counts from the start of the segment, not of the block, because the segment's
// weights are indexed that way.
std::optional<VisualAnchorRestoration> visual_layout_restoration(const BlockAnchorText& a,
                                                                 std::size_t x, std::uint32_t kind,
                                                                 float fraction,
                                                                 float unit_offset) {
    for (const auto& v : a.visual_segments) {
        if (!holds(v.start, v.end, x))
            continue;
        const std::size_t local = std::min(x > v.start ? x - v.start : 0, v.end - v.start);
        const std::size_t line = newlines_in(std::string_view(a.text).substr(v.start, local));
        return VisualAnchorRestoration{v.key,   declared_weights(v), kind, unit_offset, line,
                                       fraction};
    }
    return std::nullopt;
}

float RebasedScrollAnchor::pixel_offset(float h) const {
    h = std::max(h, 0.0f);
    if (exact && h == height)
        return *exact;
    float r;
    std::optional<float> weighted;
    if (weights)
        weighted = weighted_line_position(*weights, line, h, fraction);
    if (weighted) {
        r = *weighted * h;
    } else {
        // line counts characters here when the anchor is in character units, so units must be in
        // the same measure.
        const float per = h / float(std::max<std::size_t>(units, 1));
        r = fraction * per + float(line) * per;
    }
    return std::clamp(r, 0.0f, h);
}

// Records the place at the top of the view. Each early return still hands back what was gathered
// so far: without an anchor, rebase_by_start_line can use the block start and the counts of
// similar blocks.
Capture capture_scroll_anchor(const ScrollState& s) {
    Capture c;
    const std::size_t top = s.top.item;
    const std::size_t n = s.doc.blocks.size();
    if (top >= n)
        return c;
    const Block& block = s.doc.blocks[top];
    if (top < s.doc.block_lines.size()) {
        // Several blocks may share one line range, so lines alone cannot identify the top block.
        // The counts record its rank among those blocks and, more precisely, among those with
        // equal content.
        const auto range = s.doc.block_lines[top];
        std::size_t total = 0;
        for (std::size_t i = 0; i < s.doc.block_lines.size(); ++i)
            if (s.doc.block_lines[i] == range) {
                ++total;
                if (i < top)
                    ++c.same_range_before;
            }
        if (total > 1) {
            c.twin_block = normalized(block);
            for (std::size_t i = 0; i < top; ++i)
                if (s.doc.block_lines[i] == range && normalized(s.doc.blocks[i]) == *c.twin_block)
                    ++c.equal_before;
        }
    }
    c.block_start = after_newlines(s.text, block.line());
    if (!s.top_bounds || s.top_bounds->size.height <= 0)
        return c;
    const float h = s.top_bounds->size.height;
    // The view's top edge in the coordinates of the layouts, against which the bounds of text and
    // visual elements are compared below.
    const float y_view = s.top_bounds->origin.y + s.top.offset;
    const BlockAnchorText a =
        block_anchor_text(block, s.base_dir, s.states, top == 0, top + 1 == n);
    ScrollAnchor anchor;
    anchor.text = a.text;
    anchor.weights = a.weights;
    std::size_t exact_offset = 0;
    for (const auto& seg : a.segments) {
        auto it = s.text_layouts.find(seg.key);
        // A layout whose text differs from the segment belongs to other content, and its indices
        // would not fit this anchor text. The boundary tests come before substr so the cut does
        // not split a character.
        if (it == s.text_layouts.end() || !is_boundary(a.text, seg.start) ||
            !is_boundary(a.text, seg.end) ||
            it->second.text != std::string_view(a.text).substr(seg.start, seg.end - seg.start) ||
            !it->second.layout.data)
            continue;
        const gui::Rect b = it->second.layout.bounds();
        if (!(b.origin.y <= y_view && y_view <= b.origin.y + b.size.height))
            continue;
        // Probing at the left edge yields the start of the visual line at that height. The index
        // is capped because it is added to the segment's start and must stay within its range.
        const std::size_t index =
            std::min(it->second.layout.index_at_point({b.origin.x, y_view}), seg.end - seg.start);
        auto p = it->second.layout.point_of_index(index);
        // Without a point at or above the view's top the anchor keeps no text offset, and the unit
        // found further down is used instead.
        if (p && y_view - p->y >= 0) {
            anchor.has_text_offset = true;
            anchor.text_delta = y_view - p->y;
            exact_offset = seg.start + index;
        }
        // Only the first segment spanning the height is tried, even if it gave no usable point.
        break;
    }
    std::size_t visual_line = 0;
    for (const auto& v : a.visual_segments) {
        auto it = s.visual_layouts.find(v.key);
        if (it == s.visual_layouts.end())
            continue;
        const float top_e = it->second.bounds.origin.y, h_e = it->second.bounds.size.height;
        if (!(top_e <= y_view && h_e > 0 && y_view <= top_e + h_e))
            continue;
        anchor.visual = true;
        const float rel = y_view - top_e;
        // Weights and unit starts count lines within the segment, so base is added to get a line
        // of the whole anchor text.
        const std::size_t base = newlines_in(std::string_view(a.text).substr(0, v.start));
        const auto& m = it->second.measured;
        bool measured = false;
        if (v.weights && m && m->unit_starts && m->unit_starts->size() == v.weights->size() &&
            m->unit_total > 0) {
            // Converts pixels to the layout's own units. With a height of 100, pads of 10 and 10
            // and a total of 8, one unit is 10 pixels, and 75 pixels down is position 6.5.
            const float unit_h = (h_e - v.top_pad - v.bottom_pad) / m->unit_total;
            if (usable(unit_h)) {
                const float pos = std::clamp((rel - v.top_pad) / unit_h, 0.0f, m->unit_total);
                std::optional<std::size_t> found;
                float found_start = 0;
                for (std::size_t i = 0; i < m->unit_starts->size(); ++i)
                    if (auto st = (*m->unit_starts)[i];
                        st && *st <= pos && (!found || *st >= found_start)) {
                        found = i;
                        found_start = *st;
                    }
                if (found) {
                    visual_line = base + *found;
                    anchor.unit_offset = pos - found_start;
                    anchor.fraction = 0;
                    // Kind 1 means the place is a distance in units from the line's start, and
                    // kind 0 that it is a fraction of the line. restored_offset picks its formula
                    // by this.
                    anchor.visual_kind = 1;
                    measured = true;
                }
            }
        }
        if (!measured) {
            auto w = visual_line_weights(declared_weights(v), it->second);
            std::optional<std::pair<std::size_t, float>> hit;
            if (w)
                hit = weighted_line_anchor(*w, h_e, rel);
            if (hit) {
                visual_line = base + hit->first;
                anchor.fraction = hit->second;
            } else {
                // Without weights the fraction is of the whole element, not of a line, and
                // restored_offset reads it the same way.
                visual_line = base;
                anchor.fraction = std::clamp(rel / h_e, 0.0f, 1.0f);
            }
            anchor.visual_kind = 0;
        }
        break;
    }
    anchor.char_units = !(anchor.visual || line_unit_block(block));
    const std::size_t units = scroll_anchor_unit_count(anchor.char_units, a.text);
    // With nothing to count, as in an empty block, there is no place to carry and no valid divisor
    // for the unit height.
    if (units == 0)
        return c;
    anchor.block_height = h;
    anchor.offset_in_block = std::clamp(s.top.offset, 0.0f, h);
    std::size_t unit = visual_line;
    if (!anchor.visual) {
        std::optional<std::pair<std::size_t, float>> hit;
        if (a.weights)
            hit = weighted_line_anchor(*a.weights, h, anchor.offset_in_block);
        if (hit) {
            unit = hit->first;
            anchor.fraction = hit->second;
        } else {
            // All units are taken as equally high. With h = 100, 4 units and an offset of 60, u is
            // 25 and q is 2.4, giving unit 2 and fraction 0.4.
            const float u = h / float(units);
            const float q = anchor.offset_in_block / u;
            // Converting a float beyond the range of size_t is undefined, so the limits are tested
            // first.
            unit = q <= 0 ? 0 : q >= float(SIZE_MAX) ? SIZE_MAX : std::size_t(q);
            // At the very bottom q equals the unit count, so the last unit is taken with fraction
            // 1.
            unit = std::min(unit, units - 1);
            anchor.fraction = (anchor.offset_in_block - float(unit) * u) / u;
        }
    }
    // Both kinds of unit become a byte offset here, since the mapping between texts works on
    // bytes.
    anchor.unit_start =
        anchor.char_units ? char_offset(a.text, unit) : after_newlines(a.text, unit);
    anchor.text_offset = anchor.has_text_offset ? exact_offset : anchor.unit_start;
    c.anchor = std::move(anchor);
    return c;
}

namespace {

// A block the top block's old lines now overlap, with its anchor text and unit count.
struct Candidate {
    std::size_t index;
    BlockAnchorText text;
    std::size_t units;
};

// Whether the blocks at `idx` cover more than one line range.
bool distinct_ranges(const Doc& doc, const std::vector<std::size_t>& idx) {
    // The indices must be valid in block_lines. An empty list is fine: front() is evaluated only
    // inside the loop.
    for (std::size_t j : idx)
        if (doc.block_lines[j] != doc.block_lines[idx.front()])
            return true;
    return false;
}

// The new blocks that the old top block's lines overlap once carried through `ops`, when they
// are at least two distinct blocks with units to align; none otherwise.
std::optional<std::vector<Candidate>> candidate_blocks(const ScrollState& s,
                                                       std::string_view new_text,
                                                       const Doc& new_doc, const EditOps& ops,
                                                       bool char_units) {
    const std::size_t new_count = new_doc.blocks.size();
    // The last line of the range is inclusive, so the byte range ends where line oe + 1 begins.
    const auto [os, oe] = s.doc.block_lines[s.top.item];
    const std::size_t start = map_position(ops, after_newlines(s.text, os), new_text.size());
    const std::size_t end = map_range_end(ops, after_newlines(s.text, oe + 1), new_text.size());
    // Nothing of the block survives the edit, so there are no lines to overlap. Past this test end
    // is at least 1, which makes reading new_text[end - 1] valid.
    if (end <= start)
        return std::nullopt;
    const std::size_t ls = newlines_in(new_text.substr(0, start));
    // le is one past the last covered line. In "a\nb\nc\n", bytes 2 to 4 give ls = 1 and le = 2.
    // If the range ends inside a line, at byte 3, the extra 1 still includes that line.
    const std::size_t le =
        newlines_in(new_text.substr(0, end)) + (new_text[end - 1] != '\n' ? 1 : 0);
    std::vector<std::size_t> overlapping;
    for (std::size_t j = 0; j < new_doc.block_lines.size() && j < new_count; ++j)
        if (new_doc.block_lines[j].second >= ls && new_doc.block_lines[j].first < le)
            overlapping.push_back(j);
    // A single block, or several on one shared range, is not a split by lines;
    // rebase_by_start_line handles it with the twin counts.
    if (overlapping.size() < 2 || !distinct_ranges(new_doc, overlapping))
        return std::nullopt;
    std::vector<Candidate> kept;
    for (std::size_t j : overlapping) {
        BlockAnchorText t =
            block_anchor_text(new_doc.blocks[j], s.base_dir, s.states, j == 0, j + 1 == new_count);
        const std::size_t u = units_of(t, new_doc.blocks[j], char_units);
        if (u > 0)
            kept.push_back({j, std::move(t), u});
    }
    std::vector<std::size_t> kept_idx;
    for (const auto& k : kept)
        kept_idx.push_back(k.index);
    // The test is repeated because dropping blocks without units may have left too few, or only
    // blocks of one range.
    if (kept.size() < 2 || !distinct_ranges(new_doc, kept_idx))
        return std::nullopt;
    return kept;
}

// The anchor's unit found again in the candidates' joined texts by a diff of the units
// (characters or lines): the candidate it falls in and the unit within it.
std::pair<std::size_t, std::size_t>
align_units(const ScrollAnchor& anchor, const std::vector<Candidate>& kept, std::size_t n_old) {
    const bool cu = anchor.char_units;
    const std::string_view old_text = anchor.text;
    const std::size_t old_unit = std::min(
        cu ? chars_before(old_text, anchor.text_offset)
           : newlines_in(old_text.substr(0, std::min(anchor.text_offset, old_text.size()))),
        n_old);
    std::size_t u = 0;
    // Index in the joined sequence at which each candidate begins. Two candidates of 2 and 3 lines
    // give {0, 2}, so a joined unit of 3 is unit 1 of the second.
    std::vector<std::size_t> firsts;
    if (cu) {
        std::vector<char32_t> a = characters(old_text), b;
        for (const auto& k : kept) {
            firsts.push_back(b.size());
            auto ch = characters(k.text.text);
            b.insert(b.end(), ch.begin(), ch.end());
        }
        u = map_position(text::diff_sequences<char32_t>(a, b).ops, old_unit, b.size());
    } else {
        std::vector<std::string> a = lines_of(old_text), b;
        for (const auto& k : kept) {
            firsts.push_back(b.size());
            auto ls2 = lines_of(k.text.text);
            b.insert(b.end(), ls2.begin(), ls2.end());
        }
        u = map_position(text::diff_sequences<std::string>(a, b).ops, old_unit, b.size());
    }
    // The starts do not decrease and the first is 0, so the last start not beyond u marks the
    // candidate. A u at the very end lands in the last one, and the local unit is capped at that
    // candidate's count.
    std::size_t chosen = kept.size() - 1;
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (firsts[i] <= u)
            chosen = i;
    return {chosen, std::min(u - firsts[chosen], kept[chosen].units)};
}

// The top carried into one of several blocks the old top block became.
std::optional<Rebased> rebase_into_candidates(const ScrollState& s, const ScrollAnchor& anchor,
                                              std::string_view new_text, const Doc& new_doc,
                                              const EditOps& ops) {
    auto kept = candidate_blocks(s, new_text, new_doc, ops, anchor.char_units);
    if (!kept)
        return std::nullopt;
    const bool cu = anchor.char_units;
    const std::size_t n_old = scroll_anchor_unit_count(cu, anchor.text);
    if (n_old == 0)
        return std::nullopt;
    const auto [chosen, local] = align_units(anchor, *kept, n_old);
    const Candidate& k = (*kept)[chosen];
    const std::size_t byte =
        cu ? char_offset(k.text.text, local) : after_newlines(k.text.text, local);
    RebasedScrollAnchor r;
    if (anchor.has_text_offset)
        r.text = text_layout_restoration(k.text, byte, anchor.text_delta);
    if (anchor.visual)
        r.visual = visual_layout_restoration(k.text, byte, anchor.visual_kind, anchor.fraction,
                                             anchor.unit_offset);
    // The new block has no layout yet, so its height is estimated from its share of units: 3 units
    // from an old block of 5 units and 100 pixels make 60.
    const float e = float(k.units) * anchor.block_height / float(n_old);
    r.weights = k.text.weights;
    r.line = local;
    r.units = k.units;
    r.fraction = anchor.fraction;
    r.height = e;
    // exact is unset, so this goes through the weights or units even though the height matches.
    // The offset is taken before r is moved into the result.
    const float offset = r.pixel_offset(std::max(e, 0.0f));
    return Rebased{k.index, offset, std::move(r)};
}

// The top carried into the block holding its carried start line, the anchor mapped into that
// block's text.
Rebased rebase_by_start_line(const ScrollState& s, const Capture& c, std::size_t new_line,
                             const Doc& new_doc) {
    const std::size_t new_count = new_doc.blocks.size();
    std::vector<std::size_t> holding;
    for (std::size_t j = 0; j < new_doc.block_lines.size(); ++j)
        if (new_doc.block_lines[j].first <= new_line && new_line <= new_doc.block_lines[j].second)
            holding.push_back(j);
    // The line lies in no block, for example on a blank line between two. The last block starting
    // at or before it is shown from its top, or block 0 if there is none.
    if (holding.empty()) {
        std::size_t k = 0;
        for (std::size_t j = 0; j < new_doc.block_lines.size(); ++j)
            if (new_doc.block_lines[j].first <= new_line)
                k = j;
        return {k, 0.0f, std::nullopt};
    }
    std::optional<std::size_t> chosen;
    if (c.twin_block) {
        // Skips as many equal blocks as stood before the old one: with equal_before = 1, the
        // second match is chosen.
        std::size_t count = c.equal_before;
        for (std::size_t j : holding)
            if (normalized(new_doc.blocks[j]) == *c.twin_block) {
                if (count == 0) {
                    chosen = j;
                    break;
                }
                --count;
            }
    }
    // No equal block is left, as after an edit to the block itself, so its rank within the shared
    // range decides, capped at the last holder.
    if (!chosen)
        chosen = holding[std::min(c.same_range_before, holding.size() - 1)];
    const std::size_t j = *chosen;
    // Nothing was measured at capture, so the old pixel offset is the best estimate.
    if (!c.anchor)
        return {j, s.top.offset, std::nullopt};
    if (j >= new_count)
        return {j, 0.0f, std::nullopt};
    const ScrollAnchor& a = *c.anchor;
    const BlockAnchorText nt =
        block_anchor_text(new_doc.blocks[j], s.base_dir, s.states, j == 0, j + 1 == new_count);
    const std::size_t units = units_of(nt, new_doc.blocks[j], a.char_units);
    if (units == 0)
        return {j, 0.0f, std::nullopt};
    const bool use_text = a.has_text_offset && !nt.segments.empty();
    auto mapped = rebase_text_offset(a.text, nt.text,
                                     a.char_units && !use_text ? a.unit_start : a.text_offset);
    if (!mapped)
        return {j, 0.0f, std::nullopt};
    RebasedScrollAnchor r;
    // The mapping yields both a character index and a byte offset. Line units are counted from the
    // latter, so that line has the same measure as units.
    r.line = a.char_units ? mapped->first
                          : newlines_in(std::string_view(nt.text).substr(0, mapped->second));
    // Unchanged text and weights allow the old pixel offset to be reused without the rounding of
    // fractions. pixel_offset still applies it only if the height is unchanged too.
    if (a.text == nt.text && a.weights == nt.weights)
        r.exact = a.offset_in_block;
    if (use_text)
        r.text = text_layout_restoration(nt, mapped->second, a.text_delta);
    if (a.visual)
        r.visual =
            visual_layout_restoration(nt, mapped->second, a.visual_kind, a.fraction, a.unit_offset);
    r.weights = nt.weights;
    r.units = units;
    r.fraction = a.fraction;
    r.height = a.block_height;
    const float offset = r.pixel_offset(a.block_height);
    return {j, offset, std::move(r)};
}

} // namespace

// Tries first to follow a block that was split over several, then falls back to the block holding
// the mapped start line. A top item past the last block is returned as it is.
Rebased rebase_scroll_top(const ScrollState& s, std::string_view new_text, const Doc& new_doc,
                          const EditOps& ops) {
    const std::size_t top = s.top.item;
    if (top >= s.doc.blocks.size())
        return {top, s.top.offset, std::nullopt};
    const Capture c = capture_scroll_anchor(s);
    // Splitting needs an anchor to align, a line range for the old block and an actual edit;
    // otherwise the start line is enough.
    if (c.anchor && top < s.doc.block_lines.size() && !ops.empty() && !new_doc.block_lines.empty())
        if (auto r = rebase_into_candidates(s, *c.anchor, new_text, new_doc, ops))
            return std::move(*r);
    const std::size_t mapped_start = map_position(ops, c.block_start, new_text.size());
    const std::size_t new_line = newlines_in(new_text.substr(0, mapped_start));
    return rebase_by_start_line(s, c, new_line, new_doc);
}

// Computes the offset within the item from the new layouts. No result means that a layout the
// anchor depends on is absent or does not match, so the provisional offset cannot be refined yet.
std::optional<float> restored_offset(const RebasedScrollAnchor& a, gui::Rect item,
                                     const TextAnchorLayouts& text_layouts,
                                     const VisualAnchorLayouts& visual_layouts) {
    const float h = std::max(item.size.height, 0.0f);
    const float item_top = item.origin.y;
    if (!a.text && !a.visual)
        return a.pixel_offset(h);
    std::optional<float> b;
    if (a.text) {
        auto it = text_layouts.find(a.text->key);
        // The layout must show the very text the offset was computed in. If it does not, the
        // visual anchor is tried when there is one.
        if (it != text_layouts.end() && it->second.text == a.text->text && it->second.layout.data)
            if (auto p = it->second.layout.point_of_index(a.text->offset))
                b = std::clamp(p->y + a.text->delta - item_top, 0.0f, h);
    }
    if (!b && a.visual) {
        auto it = visual_layouts.find(a.visual->key);
        if (it == visual_layouts.end())
            return std::nullopt;
        const VisualAnchorRestoration& v = *a.visual;
        const float e_top = it->second.bounds.origin.y, e_h = it->second.bounds.size.height;
        const auto& m = it->second.measured;
        if (v.kind == 1 && v.weights && m && m->unit_starts &&
            m->unit_starts->size() == v.weights->weights.size() && m->unit_total > 0) {
            const float unit_h = (e_h - v.weights->top_pad - v.weights->bottom_pad) / m->unit_total;
            if (usable(unit_h) && v.line < m->unit_starts->size() && (*m->unit_starts)[v.line]) {
                const float pos =
                    std::clamp(v.unit_offset + *(*m->unit_starts)[v.line], 0.0f, m->unit_total);
                b = std::clamp(v.weights->top_pad + unit_h * pos + (e_top - item_top), 0.0f, h);
            }
        }
        // Also reached for kind 1 when the new layout has no usable unit start. The fraction is 0
        // in that case, so the view lands at the start of the line.
        if (!b) {
            auto w = visual_line_weights(v.weights, it->second);
            std::optional<float> r;
            if (w)
                r = weighted_line_position(*w, v.line, e_h, v.fraction);
            const float share = r ? *r : std::clamp(v.fraction, 0.0f, 1.0f);
            b = std::clamp(e_h * share + (e_top - item_top), 0.0f, h);
        }
    }
    if (!b)
        return std::nullopt;
    // Tested only after a layout was found, so an exact offset is not returned before the element
    // it refers to has been laid out.
    if (a.exact && h == a.height)
        return *a.exact;
    return *b;
}

} // namespace kiv::markdown::preview
