/*
 * Turns a parsed sequence diagram into positioned primitives, a canvas size and a list of row
 * heights. Column positions are settled first because the item handlers read the column centres;
 * the items are then visited in source order, sharing the cursor y_. Item drawings collect in
 * items_prims_, while frames and activation bars wait in their own lists until their ends are
 * known. The final list holds title, participants, frames, bars and items in that order, so the
 * items come last. Only then is the true horizontal reach known, and the canvas is widened or
 * shifted to fit it.
 */
#include "markdown/diagram/sequence_layout.h"

#include "markdown/diagram/flow_text.h"
#include "text/case.h"

#include <algorithm>
#include <fmt/format.h>
#include <limits>
#include <map>
#include <numeric>
#include <string>
#include <unordered_map>

namespace kiv::markdown::diagram::layout {

namespace {

using Tag = ColorRole::Tag;

constexpr ColorRole role(Tag tag) {
    return ColorRole::of(tag);
}

// A frame while the pass runs; closed frames also know their bottom.
struct Frame {
    std::string kind;
    // The first entry is the opening label at the frame's top; later ones are the dividers.
    std::vector<std::pair<std::string, float>> sections; // (label, y)
    // With hi at 0, this start value makes lo > hi the sign of a frame that no item has touched;
    // frame_sides tests for it.
    std::size_t lo = std::numeric_limits<std::size_t>::max();
    std::size_t hi = 0;
    float top = 0;
    float bottom = 0;
    // How far the drawn items inside reach across, beyond their participants' columns.
    float ink_lo = std::numeric_limits<float>::infinity();
    // The inverted infinities let the first reach set both ends, and drop out of the min and max
    // in frame_sides when nothing was drawn.
    float ink_hi = -std::numeric_limits<float>::infinity();
};

// Widens the frame to hold participants a and b.
void touch_participants(Frame& frame, std::size_t a, std::size_t b) {
    frame.lo = std::min({frame.lo, a, b});
    frame.hi = std::max({frame.hi, a, b});
}

// Widens the frame to hold a drawing from x0 to x1.
void reach_ink(Frame& frame, float x0, float x1) {
    frame.ink_lo = std::min(frame.ink_lo, x0);
    frame.ink_hi = std::max(frame.ink_hi, x1);
}

// Space between a frame's border and what it holds, and between the canvas edge and the items.
constexpr float FRAME_INSET = 8;
constexpr float MARGIN = 28;
// The line height of a participant name at 14 px.
constexpr float NAME_HEIGHT = 19;
// Space between the participant heads and the first item's text.
constexpr float HEAD_GAP = 16;

// Moves a primitive sideways in place. The final else takes every type not named before it, so a
// new primitive type must either have an x that positions all of it or get its own branch.
void shift_x(Prim& prim, float dx) {
    std::visit(
        [dx](auto& p) {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, Polygon> || std::is_same_v<T, Polyline>) {
                for (Point& point : p.points)
                    point.x += dx;
            } else if constexpr (std::is_same_v<T, Ellipse> || std::is_same_v<T, Wedge>) {
                p.cx += dx;
            } else {
                p.x += dx;
            }
        },
        prim);
}

// An activation whose start and end are both known; open ones are only start heights in active_.
struct Bar {
    std::size_t participant;
    float start, end;
};

// Holds the state of one layout. It keeps references to the diagram and the measurer, so both must
// outlive it, and run() moves its results out and is meant to be called once.
class SequencePass {
public:
    SequencePass(const parse::SeqDiagram& diagram, Measure& measure)
        : d_(diagram), measure_(measure) {}

    // Without participants the result stays default-constructed. The early return also guards
    // columns() and frame_sides(), which index the first column and compute size() - 1.
    DiagramLayout run() {
        DiagramLayout out;
        if (d_.participants.empty())
            return out;
        // emplace keeps the first entry for a repeated id, so later lookups resolve to the earlier
        // column.
        for (std::size_t i = 0; i < d_.participants.size(); ++i)
            index_.emplace(d_.participants[i].id, i);
        columns();
        top_ = 28;
        // The title must be the first primitive, since the rewrite near the end finds it with
        // prims_.front(). Its width here is provisional.
        if (d_.title) {
            prims_.emplace_back(Text{true, false, 0, 28, total_width_, 15, role(Tag::Ink),
                                     std::vector<std::string>{*d_.title}});
            top_ = 55;
        }
        // An actor's name hangs below its figure, so the first item keeps clear of it.
        has_actor_ = std::any_of(d_.participants.begin(), d_.participants.end(),
                                 [](const parse::Participant& p) { return p.actor; });
        // Without title or actor the first item starts at 28 + 36 + 16 = 80; a title makes that 55
        // + 52 = 107, and an actor adds another 19.
        const float head = 36 + (has_actor_ ? NAME_HEIGHT : 0) + HEAD_GAP;
        y_ = top_ + head;
        // The header band comes first, so the band of item i is rows_[i + 1].
        rows_.push_back(top_ + head);
        for (const parse::SeqItem& item : d_.items) {
            float before = y_;
            // Overload resolution on the variant's alternative picks the handler. The this-> is
            // needed because the loop variable hides the member functions of the same name.
            std::visit([&](const auto& it) { this->item(it); }, item);
            // A handler that returns early leaves y_ alone, which records a band of 0 and keeps
            // bands and items in step.
            rows_.push_back(y_ - before);
        }
        // This has to come before end is read: it moves the cursor further and turns whatever is
        // still open into closed frames and bars.
        finish_open();
        float end = y_;
        for (std::size_t i = 0; i < d_.participants.size(); ++i)
            participant(i, end);
        // An inner frame closes before the one around it, so walking backwards emits the outer
        // frame ahead of its inner ones.
        for (auto it = closed_.rbegin(); it != closed_.rend(); ++it)
            frame(*it);
        // The bar is 10 wide, centred on the lifeline, and at least 6 high, so an activation that
        // ends where it starts still shows.
        for (const Bar& bar : bars_)
            prims_.emplace_back(Quad{false, centres_[bar.participant] - 5, bar.start, 10,
                                     std::max(bar.end - bar.start, 6.f), 1, 1,
                                     role(Tag::Activation), role(Tag::Border)});
        for (Prim& prim : items_prims_)
            prims_.push_back(std::move(prim));

        // Self messages and notes beside the outer participants may reach past the columns:
        // the canvas grows to hold them, moving everything right when they reach out left.
        float lo = ink_lo_, hi = ink_hi_;
        // Taking the inset off again compares what the frame holds, not its border, with the
        // margin. A frame around the first column has its border at 20 and its content at 28, so
        // it causes no shift.
        for (const Frame& f : closed_) {
            auto [x_left, x_right] = frame_sides(f);
            lo = std::min(lo, x_left + FRAME_INSET);
            hi = std::max(hi, x_right - FRAME_INSET);
        }
        // A note reaching left to -66 gives dx = 28 + 66 = 94 and ends up at 28. With nothing
        // drawn, lo is infinite and dx is 0.
        const float dx = std::max(0.f, MARGIN - lo);
        // Both candidates are in coordinates from before the shift, hence dx is added to the
        // larger one.
        out.width = std::max(total_width_, hi + MARGIN) + dx;
        if (dx > 0)
            for (Prim& prim : prims_)
                shift_x(prim, dx);
        // Replaces the provisional title so that its box starts at 0 again and spans the final
        // width, undoing any shift it just received.
        if (d_.title)
            std::get<Text>(prims_.front()) = Text{true,
                                                  false,
                                                  0,
                                                  28,
                                                  out.width,
                                                  15,
                                                  role(Tag::Ink),
                                                  std::vector<std::string>{*d_.title}};
        out.height = end + 36 + (has_actor_ ? NAME_HEIGHT : 0) + 28;
        float sum = std::accumulate(rows_.begin(), rows_.end(), 0.f);
        // The last band absorbs what no item accounts for: the space added by finish_open, the
        // lower heads and the bottom margin. With no items that is the header band: 80 becomes 152
        // when there is no title or actor.
        rows_.back() += out.height - sum;
        out.prims = std::move(prims_);
        out.row_heights = std::move(rows_);
        return out;
    }

private:
    const parse::SeqDiagram& d_;
    Measure& measure_;
    // The keys are views of the ids inside the diagram, not copies.
    std::unordered_map<std::string_view, std::size_t> index_;
    std::vector<float> widths_, gaps_, centres_;
    float total_width_ = 0;
    float top_ = 0;
    float y_ = 0;
    std::vector<float> rows_;
    std::vector<Frame> open_, closed_;
    // Start heights of open activations per participant, used as a stack. The ordered map makes
    // leftover activations close in column order.
    std::map<std::size_t, std::vector<float>> active_;
    std::vector<Bar> bars_;
    // Counts the messages that are drawn, whether or not numbering is on; one with an unknown
    // participant takes no number.
    std::int32_t number_ = 0;
    // Item drawings are kept apart so they can be appended after the frames and bars, which are
    // complete only later.
    std::vector<Prim> prims_, items_prims_;
    bool has_actor_ = false;
    float ink_lo_ = std::numeric_limits<float>::infinity();
    float ink_hi_ = -std::numeric_limits<float>::infinity();

    std::optional<std::size_t> find(std::string_view id) const {
        auto it = index_.find(id);
        if (it == index_.end())
            return std::nullopt;
        return it->second;
    }

    // Sets box widths, gaps and centres. Gaps start at 50 and only grow, so widening for one
    // message never takes room from an earlier one.
    void columns() {
        std::size_t n = d_.participants.size();
        for (const parse::Participant& p : d_.participants)
            widths_.push_back(std::max(measure_.width(p.label, 14) + 28, 80.f));
        gaps_.assign(n - 1, 50);
        for (const parse::SeqItem& item : d_.items) {
            const auto* m = std::get_if<parse::Message>(&item);
            if (!m)
                continue;
            // Self messages span no gap; their text is accounted for later through reach().
            auto a = find(m->from), b = find(m->to);
            if (!a || !b || *a == *b)
                continue;
            std::size_t lo = std::min(*a, *b), hi = std::max(*a, *b);
            float need = measure_.width(m->text, 13) + 24;
            float have = 0;
            // Sums the distance between the two centres, including gaps already widened. Two
            // 80-wide boxes give 40 + 50 + 40 = 130; a 200-wide text needs 224, so the one gap
            // between them grows by 94 to 144.
            for (std::size_t k = lo; k < hi; ++k)
                have += widths_[k] / 2 + gaps_[k] + widths_[k + 1] / 2;
            if (need > have)
                for (std::size_t k = lo; k < hi; ++k)
                    gaps_[k] += (need - have) / static_cast<float>(hi - lo);
        }
        for (float& w : widths_)
            w = std::min(w, 220.f);
        // The first box starts at 28. With the two columns above, the centres are 68 and 292 and
        // the total width is 292 + 40 + 28 = 360.
        centres_.push_back(widths_[0] / 2 + 28);
        for (std::size_t i = 0; i + 1 < n; ++i)
            centres_.push_back(centres_[i] + widths_[i] / 2 + gaps_[i] + widths_[i + 1] / 2);
        total_width_ = centres_.back() + widths_.back() / 2 + 28;
    }

    // All open frames are widened, not just the innermost, so an outer frame also covers the
    // participants of the frames nested in it.
    void touch_open(std::size_t a, std::size_t b) {
        for (Frame& frame : open_)
            touch_participants(frame, a, b);
    }

    // Records how far an item's drawing reaches across.
    void reach(float x0, float x1) {
        ink_lo_ = std::min(ink_lo_, x0);
        ink_hi_ = std::max(ink_hi_, x1);
        for (Frame& frame : open_)
            reach_ink(frame, x0, x1);
    }

    void item(const parse::Message& m) {
        // Returning before anything changes means an unresolved message costs no height, no number
        // and no activation.
        auto from = find(m.from), to = find(m.to);
        if (!from || !to)
            return;
        ++number_;
        std::string text =
            d_.autonumber && !m.text.empty() ? fmt::format("{}. {}", number_, m.text) : m.text;
        MeasuredText block = text_block(measure_, text);
        std::uint8_t dash = m.style == parse::MessageStyle::Dotted ? 1 : 0;
        const ColorRole ink = role(Tag::Ink);
        float th = block.height;
        // A self message is a loop 24 wide and 18 high to the right of the lifeline, below its
        // text. It counts as reach because columns() reserved nothing for it.
        if (*from == *to) {
            float c = centres_[*from];
            items_prims_.emplace_back(
                Text{false, true, c + 30, y_, block.width, 13, ink, std::move(block.lines)});
            items_prims_.emplace_back(Polyline{dash,
                                               1.2f,
                                               ink,
                                               {{c, y_ + th + 2},
                                                {c + 24, y_ + th + 2},
                                                {c + 24, y_ + th + 20},
                                                {c + 2, y_ + th + 20}}});
            items_prims_.emplace_back(Arrow{m.arrow, 9, c + 2, y_ + th + 20, -1, 0, ink});
            reach(c, std::max(c + 30 + block.width, c + 25));
            y_ += th + 34;
        } else {
            float x1 = centres_[*from], x2 = centres_[*to];
            float s = x2 > x1 ? 1.f : -1.f;
            items_prims_.emplace_back(Text{false, false, std::min(x1, x2), y_, std::abs(x2 - x1),
                                           13, ink, std::move(block.lines)});
            float ly = y_ + th + 2;
            items_prims_.emplace_back(Polyline{dash, 1.2f, ink, {{x1, ly}, {x2 - 2 * s, ly}}});
            items_prims_.emplace_back(Arrow{m.arrow, 9, x2 - 2 * s, ly, s, 0, ink});
            y_ = ly + 22;
        }
        // For a message between two columns, y_ - 22 is the height of its line, so the bar starts
        // at the arrow. The receiver is activated but the sender is deactivated, 14 below that
        // line.
        if (m.activate)
            active_[*to].push_back(y_ - 22);
        if (m.deactivate)
            end_activation(*from, y_ - 8);
        touch_open(*from, *to);
    }

    // Ids that do not resolve are dropped. Notes to the left or right hang on the first known
    // participant alone, though the frame is widened to hold them all.
    void item(const parse::Note& note) {
        std::vector<std::size_t> known;
        for (const std::string& id : note.participants)
            if (auto i = find(id))
                known.push_back(*i);
        if (known.empty())
            return;
        MeasuredText block = text_block(measure_, note.text);
        float left = 0, width = block.width + 20;
        float c = centres_[known.front()];
        switch (note.position) {
        case parse::NotePosition::Right:
            left = c + 14;
            break;
        case parse::NotePosition::Left:
            left = c - 14 - width;
            break;
        case parse::NotePosition::Over: {
            float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
            for (std::size_t i : known)
                lo = std::min(lo, centres_[i]), hi = std::max(hi, centres_[i]);
            // The box goes 30 past the outer centres unless the text needs more. Centres 68 and
            // 292 with a 100-wide text give max(284, 120) = 284, and left = 180 - 142 = 38.
            width = std::max(hi - lo + 60, block.width + 20);
            left = (lo + hi) / 2 - width / 2;
            break;
        }
        }
        items_prims_.emplace_back(Quad{false, left, y_, width, block.height + 12, 3, 1,
                                       role(Tag::NoteFill), role(Tag::Border)});
        items_prims_.emplace_back(
            Text{false, false, left, y_ + 6, width, 13, role(Tag::Ink), std::move(block.lines)});
        auto [lo, hi] = std::minmax_element(known.begin(), known.end());
        touch_open(*lo, *hi);
        reach(left, left + width);
        // The box is the text height plus 12, which leaves 16 below it.
        y_ += block.height + 28;
    }

    // The frame stays in open_ until its end, so the items that follow can widen it. The 26 clears
    // the 18-high kind tag.
    void item(const parse::FrameStart& start) {
        Frame frame;
        frame.kind = start.kind;
        frame.sections.emplace_back(start.label, y_);
        frame.top = y_;
        open_.push_back(std::move(frame));
        y_ += 26;
    }

    // Belongs to the innermost open frame; without one it is skipped and takes no height.
    void item(const parse::FrameElse& divider) {
        if (open_.empty())
            return;
        open_.back().sections.emplace_back(divider.label, y_);
        y_ += 22;
    }

    void item(const parse::FrameEnd&) {
        if (open_.empty())
            return;
        // 8 of padding inside the border, then 12 of space outside it.
        y_ += 8;
        open_.back().bottom = y_;
        closed_.push_back(std::move(open_.back()));
        open_.pop_back();
        y_ += 12;
    }

    void item(const parse::Activate& a) {
        if (auto i = find(a.participant))
            active_[*i].push_back(y_ - 12);
    }

    void item(const parse::Deactivate& d) {
        if (auto i = find(d.participant))
            end_activation(*i, y_ - 8);
    }

    // Ends the most recently started activation, so nested ones close from the inside out. An end
    // with no matching start is ignored.
    void end_activation(std::size_t participant, float end) {
        auto it = active_.find(participant);
        if (it == active_.end() || it->second.empty())
            return;
        bars_.push_back({participant, it->second.back(), end});
        it->second.pop_back();
    }

    // Frames and activations the items left open end with the items.
    void finish_open() {
        // Innermost first, each 8 lower than the last, so nested bottom borders do not coincide
        // and closed_ keeps its inner-before-outer order.
        while (!open_.empty()) {
            y_ += 8;
            open_.back().bottom = y_;
            closed_.push_back(std::move(open_.back()));
            open_.pop_back();
        }
        for (auto& [participant, starts] : active_)
            for (float start : starts)
                bars_.push_back({participant, start, y_});
        active_.clear();
        y_ += 8;
    }

    // Draws the lifeline and then the same head twice, at the top and at the end of the items. A
    // box is 36 high; an actor's figure fills the same 36 and its name goes underneath, which is
    // why run() reserves NAME_HEIGHT in both places.
    void participant(std::size_t i, float end) {
        const parse::Participant& p = d_.participants[i];
        float c = centres_[i], w = widths_[i];
        const ColorRole ink = role(Tag::Ink);
        // An actor's lifeline starts below its name.
        const float below = top_ + 36 + (p.actor ? NAME_HEIGHT : 0);
        prims_.emplace_back(Polyline{1, 1, role(Tag::Border), {{c, below}, {c, end}}});
        for (float yy : {top_, end}) {
            if (!p.actor) {
                prims_.emplace_back(Quad{false, c - w / 2, yy, w, 36, 4, 1, role(Tag::NodeFill),
                                         role(Tag::Border)});
                prims_.emplace_back(
                    Text{false, false, c - w / 2, yy + 8.5f, w, 14, ink, {p.label}});
                continue;
            }
            prims_.emplace_back(Ellipse{c, yy + 8, 6, 6, role(Tag::None), ink});
            prims_.emplace_back(Polyline{0, 1.2f, ink, {{c, yy + 14}, {c, yy + 26}}});
            prims_.emplace_back(Polyline{0, 1.2f, ink, {{c - 9, yy + 18}, {c + 9, yy + 18}}});
            prims_.emplace_back(
                Polyline{0, 1.2f, ink, {{c - 7, yy + 36}, {c, yy + 26}, {c + 7, yy + 36}}});
            prims_.emplace_back(Text{false, false, c - w / 2, yy + 36, w, 14, ink, {p.label}});
        }
    }

    // A frame's left and right border: around its participants' boxes and whatever its items
    // draw beyond them.
    std::pair<float, float> frame_sides(const Frame& f) const {
        std::size_t lo = f.lo, hi = f.hi;
        // A frame that no item touched spans all the columns.
        if (lo > hi)
            lo = 0, hi = d_.participants.size() - 1;
        float x_left = std::min(centres_[lo] - widths_[lo] / 2, f.ink_lo) - FRAME_INSET;
        float x_right = std::max(centres_[hi] + widths_[hi] / 2, f.ink_hi) + FRAME_INSET;
        return {x_left, x_right};
    }

    void frame(const Frame& f) {
        auto [x_left, x_right] = frame_sides(f);
        float fw = x_right - x_left;
        const ColorRole border = role(Tag::Border), label = role(Tag::EdgeLabel);
        prims_.emplace_back(Quad{f.kind == "rect", x_left, f.top, fw, f.bottom - f.top, 3, 1,
                                 role(Tag::None), border});
        for (std::size_t k = 0; k < f.sections.size(); ++k) {
            const auto& [text, sy] = f.sections[k];
            if (k == 0) {
                // Upper-cased before measuring, because the tag's width has to fit the text as
                // drawn.
                std::string kind = text::upper_case(f.kind);
                float tb = measure_.width(kind, 12) + 12;
                prims_.emplace_back(
                    Quad{false, x_left, sy, tb, 18, 0, 1, role(Tag::GroupFill), border});
                prims_.emplace_back(Text{true, true, x_left + 6, sy + 1, tb, 12, label, {kind}});
                if (!text.empty())
                    prims_.emplace_back(Text{false,
                                             true,
                                             x_left + tb + 8,
                                             sy + 1,
                                             fw - tb,
                                             12,
                                             label,
                                             {fmt::format("[{}]", text)}});
                continue;
            }
            prims_.emplace_back(Polyline{1, 1, border, {{x_left, sy}, {x_right, sy}}});
            prims_.emplace_back(
                Text{false, true, x_left + 8, sy + 2, fw, 12, label, {fmt::format("[{}]", text)}});
        }
    }
};

} // namespace

DiagramLayout layout_sequence(const parse::SeqDiagram& diagram, Measure& measure) {
    return SequencePass(diagram, measure).run();
}

} // namespace kiv::markdown::diagram::layout
