/*
 * Turns the edges between placed nodes into axis-aligned lines with labels, then grows group boxes
 * round them and shifts the scene inside its margins. route_edges builds a Router and runs it
 * once; the steps pass results on through arrays indexed by edge, so their order matters. Sides
 * and ports come first, then shared trunks for fans, then a grid route for each edge left over.
 * Channels and lanes replace some of those routes, provided no more routes are crossed than
 * before. Labels follow once the lines are final. The free functions at the end work just on the
 * boxes and scene passed to them.
 */
#include "markdown/diagram/ovalis/route.h"

#include "markdown/diagram/ovalis/grid.h"
#include "markdown/diagram/shapes.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <tuple>

namespace kiv::markdown::diagram::ovalis {

namespace {

using parse::EdgeStyle;
using parse::NodeShape;

// Distance from a node's box side to the stub, where the grid search starts or ends. An edge's own
// end nodes are obstacles grown by 10, so a stub 22 px out lies clear of them.
constexpr float STUB = 22;
// Ports closer than this cannot be told apart; a crowded side spreads them nearer its corners.
constexpr float MIN_PORT_GAP = 6;
// Nearest a port may come to a corner on a side too crowded for the usual 12 px. Twelve slots on a
// 60 px side would be 36 / 11 = 3.27 apart; this margin makes it 52 / 11 = 4.73.
constexpr float PORT_CORNER = 4;
// Channels: the runs across between two ranks that edges of one fan turn into, kept apart so
// each edge's line and style stay visible.
constexpr float CHANNEL_GAP = 10;
// With less than this between channels the fan keeps its grid routes. It lies above the 3 px under
// which parallel_close() takes two lines for one.
constexpr float MIN_CHANNEL_GAP = 4;
constexpr float CHANNEL_START = 10; // from the node the fan leaves or enters
constexpr float CHANNEL_END = 12;   // from the far node, room for the arrow head
// Between the lines of edges that join the same two node sides.
constexpr float LANE_GAP = 4;
constexpr float LANE_CLEARANCE = 4; // from the nodes the lanes pass
// The order in which ports() records a node's sides, and so the order in which channels() later
// works through them.
constexpr Side CLOCKWISE[4] = {Side::Top, Side::Right, Side::Bottom, Side::Left};

// Unit vector pointing out of the box; y grows downwards, so Top is negative. Projecting points on
// it measures how far they lie out from a side.
Point normal(Side side) {
    switch (side) {
    case Side::Top:
        return {0, -1};
    case Side::Right:
        return {1, 0};
    case Side::Bottom:
        return {0, 1};
    case Side::Left:
        return {-1, 0};
    }
    return {0, 1};
}

bool along_x(Side side) {
    return side == Side::Top || side == Side::Bottom;
}

// Whether container `inner` lies in container `outer` (or is it).
bool inside(std::span<const std::size_t> parents, std::size_t inner, std::size_t outer) {
    // The walk up ends at the root, whose index parents.size() is out of range. The step count
    // bounds it as well, so a cycle among the parents cannot hang it.
    for (std::size_t c = inner, steps = 0; c < parents.size() && steps <= parents.size();
         c = parents[c], ++steps)
        if (c == outer)
            return true;
    // Reached when the walk did not meet `outer`. The case still true here is both being the root,
    // for which the loop does not run.
    return inner == outer;
}

// Grows `box` in place to the smallest box holding both. The new edges are worked out before the
// assignment because they read the old box. A rectangle of zero size still counts, which is how
// single points are added.
void extend(Rect& box, const Rect& r) {
    float x0 = std::min(box.x, r.x), y0 = std::min(box.y, r.y);
    float x1 = std::max(box.right(), r.right()), y1 = std::max(box.bottom(), r.bottom());
    box = {x0, y0, x1 - x0, y1 - y0};
}

// The box of a route's points; the route has one at least.
Rect bounds_of(const std::vector<Point>& points) {
    Rect b{points.front().x, points.front().y, 0, 0};
    for (Point p : points)
        extend(b, Rect{p.x, p.y, 0, 0});
    return b;
}

// edge_obstacles into a list kept for the next edge.
void edge_obstacles_into(const Scene& scene, std::span<const std::size_t> parents, std::size_t from,
                         std::size_t to, std::vector<Rect>& out);

// How an edge runs against the flow, as set by sides(). Forward edges can join fans and channels;
// the others may get new sides in free_sides(), and returns also steer the port order through
// loop_sides().
enum class Course : std::uint8_t { Forward, OneLayer, Return };

// Which members of a fan or a set of lanes a crossing count takes in, besides every other edge:
// all (where they are now, or their new routes), those that will not move any more, or none.
enum class Count : std::uint8_t { All, Settled, Outside };

// Where an edge meets one node: `port` lies on the drawn outline, `stub` lies STUB px out from the
// node's box.
struct End {
    Point port, stub;
};

// The ends of one node side, in port order; each slot lists (edge, is source).
struct SideSlots {
    std::size_t node = 0;
    Side side = Side::Top;
    std::vector<std::vector<std::pair<std::size_t, bool>>> slots;
};

// State of one routing run over a scene whose nodes are already placed. The per-edge vectors share
// their index with graph.edges and `edges`. routed_, bundled_ and channelled_ mark what a step has
// settled, so that later steps leave it alone. It holds references and spans, so the graph, the
// scene and the arrays must outlive it.
class Router {
public:
    Router(const parse::FlowGraph& graph, std::span<const EdgeEnds> edges,
           std::span<const std::size_t> parents, std::span<const Size> label_sizes, bool horizontal,
           bool reversed, Scene& scene)
        : graph_(graph), edges_(edges), parents_(parents), horizontal_(horizontal),
          reversed_(reversed), scene_(scene), n_(scene.nodes.size()), m_(edges.size()) {
        // Label sizes are matched to edges by index; a list that is too short leaves the remaining
        // edges with a default Size.
        labels_.resize(m_);
        std::copy_n(label_sizes.begin(), std::min(m_, label_sizes.size()), labels_.begin());
        scene_.routes.resize(m_);
    }

    // Runs the steps in the order their inputs need: sides() sets the courses that bundle_keys()
    // reads, free_sides() settles the sides before ports() shares them out, and channels() fills
    // the route_bounds_ that parallels() relies on. Returns the padding requests, or a message
    // when an edge finds no route; the scene then keeps the routes set so far.
    std::expected<std::vector<Padding>, std::string> run() {
        visible_.resize(m_);
        for (std::size_t e = 0; e < m_; ++e)
            visible_[e] = graph_.edges[e].style != EdgeStyle::Invisible;
        sides();
        bundle_keys();
        free_sides();
        ports();
        // One budget for the whole run: it is handed to every route() call and not renewed per
        // edge.
        budget_ = ROUTE_BUDGET;
        soft_ = scene_.groups;
        owner_.resize(m_);
        routed_.assign(m_, false);
        bundled_.assign(m_, false);
        channelled_.assign(m_, false);
        // An edge owns its route until a bundle claims it. labels() serves just the edges that own
        // themselves, which leaves one label per bundle.
        for (std::size_t e = 0; e < m_; ++e)
            owner_[e] = e;
        // An edge can belong to a fan at both ends. Fans leaving a node go first, and a fan-in
        // with a member already routed by then is passed over as a whole.
        bundles(true);
        bundles(false);
        if (auto error = single_routes())
            return std::unexpected(*error);
        // Both steps weigh new lines against the grid routes, so these must be complete; and both
        // come before labels(), because labels dodge the lines.
        channels();
        parallels();
        labels();
        // Group boxes grow round labels too, so this follows labels(). normalise() then moves the
        // coordinates; the paddings are distances and stay valid.
        std::vector<Padding> paddings = enclose_routes(edges_, parents_, scene_);
        normalise();
        return paddings;
    }

private:
    const parse::FlowGraph& graph_;
    std::span<const EdgeEnds> edges_;
    std::span<const std::size_t> parents_;
    const bool horizontal_, reversed_;
    Scene& scene_;
    const std::size_t n_, m_;
    std::vector<Size> labels_;
    std::vector<bool> visible_;
    std::vector<Course> course_;
    // How far the target's centre lies ahead of the source's along the flow, negative for edges
    // that run back; ports() takes its absolute value as the edge's span.
    std::vector<float> delta_;
    std::vector<Side> source_side_, target_side_;
    // The lowest edge index in the fan an edge belongs to at its source or target, the same for
    // all members; empty where fewer than three edges match.
    std::vector<std::optional<std::size_t>> fan_out_, fan_in_;
    // One edge's obstacle list at a time, made again for another edge: the lists of a thousand
    // edges would take megabytes. The scene's boxes do not move until the routes are done.
    std::vector<Rect> obstacles_;
    std::optional<std::size_t> obstacles_edge_;
    std::vector<End> source_end_, target_end_;
    // Filled by ports() for sides that have edges. channel_side() reads its levels from the slot
    // order.
    std::vector<SideSlots> side_slots_;
    std::vector<std::size_t> owner_;
    std::vector<bool> routed_, bundled_, channelled_;
    std::uint64_t budget_ = 0;
    std::vector<Rect> soft_;
    RouteScratch scratch_;
    // The box of every route while channels are chosen, kept as they change.
    std::vector<Rect> route_bounds_;
    // Each edge's place among the members of the fan or lanes being weighed, else NONE.
    static constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> member_of_;

    // Sets or clears the member index of these edges. A caller marks before counting crossings and
    // must clear the same members afterwards, or later counts would look them up in the wrong
    // list.
    template <class Members> void mark(const Members& members, bool on) {
        member_of_.resize(m_, NONE);
        for (std::size_t i = 0; i < members.size(); ++i)
            member_of_[members[i].edge] = on ? i : NONE;
    }

    // Returns the one shared list, which the next call for a different edge overwrites. Code that
    // needs several edges' lists at once, such as bundles(), has to copy them.
    const std::vector<Rect>& obstacles(std::size_t e) {
        if (obstacles_edge_ != e) {
            edge_obstacles_into(scene_, parents_, edges_[e].first, edges_[e].second, obstacles_);
            obstacles_edge_ = e;
        }
        return obstacles_;
    }

    Point centre(std::size_t node) const {
        return {scene_.nodes[node].cx(), scene_.nodes[node].cy()};
    }
    float flow(Point p) const { return horizontal_ ? p.x : p.y; }
    // How far `b` lies ahead of `a` in the direction of flow.
    float ahead(Point a, Point b) const {
        // In a reversed flow the coordinates shrink as it advances, so the sign is turned: from y
        // = 200 to y = 100 is 100 ahead when reversed and -100 otherwise.
        float d = flow(b) - flow(a);
        return reversed_ ? -d : d;
    }

    std::string message(std::string_view format, std::size_t e) const {
        return fmt::format(fmt::runtime(format), graph_.nodes[edges_[e].first].id,
                           graph_.nodes[edges_[e].second].id);
    }

    // Chooses course and preferred sides from the centres of the two end nodes. Invisible edges
    // keep the defaults set here.
    void sides() {
        course_.assign(m_, Course::Return);
        delta_.assign(m_, 0);
        source_side_.assign(m_, Side::Top);
        target_side_.assign(m_, Side::Top);
        for (std::size_t e = 0; e < m_; ++e) {
            if (!visible_[e])
                continue;
            auto [from, to] = edges_[e];
            Point a = centre(from), b = centre(to);
            float delta = ahead(a, b);
            delta_[e] = delta;
            Side s, t;
            // More than 1 px ahead is forward: out through the side the flow points at, in through
            // the opposite one. Self loops fail the from != to tests here and below and so end up
            // as returns.
            if (from != to && delta > 1) {
                course_[e] = Course::Forward;
                if (!horizontal_)
                    s = reversed_ ? Side::Top : Side::Bottom,
                    t = reversed_ ? Side::Bottom : Side::Top;
                else
                    s = reversed_ ? Side::Left : Side::Right,
                    t = reversed_ ? Side::Right : Side::Left;
            } else if (from != to && std::abs(delta) < 1) {
                // Level nodes are joined through the sides that face each other: with the target
                // to the right, out of Right and into Left.
                course_[e] = Course::OneLayer;
                if (!horizontal_) {
                    bool right = b.x > a.x;
                    s = right ? Side::Right : Side::Left, t = right ? Side::Left : Side::Right;
                } else {
                    bool below = b.y > a.y;
                    s = below ? Side::Bottom : Side::Top, t = below ? Side::Top : Side::Bottom;
                }
            } else {
                // Both ends use the same side, so the edge loops round beside the nodes, on the
                // side away from the target. In a vertical flow a target at larger x gives Left;
                // equal x, as for a self loop, gives Right.
                course_[e] = Course::Return;
                if (!horizontal_)
                    s = t = b.x > a.x ? Side::Left : Side::Right;
                else
                    s = t = b.y > a.y ? Side::Top : Side::Bottom;
            }
            source_side_[e] = s;
            target_side_[e] = t;
        }
    }

    // Edges share a trunk if they look the same in style, label and both heads, since one stretch
    // of line and one label then stand for all of them.
    bool alike(std::size_t i, std::size_t j) const {
        const parse::FlowEdge &a = graph_.edges[i], &b = graph_.edges[j];
        return a.style == b.style && a.label == b.label && a.start_head == b.start_head &&
               a.end_head == b.end_head;
    }

    // Finds fans: three or more alike edges going forward out of one node, or into one. Matching
    // is mutual, so the members arrive at the same key, and the leader's key is its own index, by
    // which bundles() spots it.
    void bundle_keys() {
        fan_out_.assign(m_, std::nullopt);
        fan_in_.assign(m_, std::nullopt);
        std::vector<std::vector<std::size_t>> out_of(n_), into(n_);
        for (std::size_t e = 0; e < m_; ++e)
            if (edges_[e].first != edges_[e].second) {
                out_of[edges_[e].first].push_back(e);
                into[edges_[e].second].push_back(e);
            }
        for (std::size_t i = 0; i < m_; ++i) {
            if (!visible_[i] || course_[i] != Course::Forward)
                continue;
            auto [from, to] = edges_[i];
            std::size_t count = 0;
            std::size_t first = 0;
            // The edge counts itself, so a count of three means two others like it. `first` is
            // written while the count is still 0: with matches 4, 7 and 9 the key is 4.
            for (std::size_t j : out_of[from])
                if (alike(i, j) && ahead(centre(from), centre(edges_[j].second)) > 1)
                    if (count++ == 0)
                        first = j;
            if (count >= 3)
                fan_out_[i] = first;
            count = 0;
            for (std::size_t j : into[to])
                if (alike(i, j) && ahead(centre(edges_[j].first), centre(to)) > 1)
                    if (count++ == 0)
                        first = j;
            if (count >= 3)
                fan_in_[i] = first;
        }
    }

    // Moves the ends of sideways and return edges off sides where their stub would land in an
    // obstacle. Forward edges keep their sides, as the members of a fan need one common side to
    // share a port.
    void free_sides() {
        for (std::size_t e = 0; e < m_; ++e) {
            if (!visible_[e] || course_[e] == Course::Forward)
                continue;
            source_side_[e] =
                pick_free_side(scene_.nodes, obstacles(e), edges_[e].first, source_side_[e]);
            target_side_[e] =
                pick_free_side(scene_.nodes, obstacles(e), edges_[e].second, target_side_[e]);
        }
    }

    // The outline polygons an edge may attach to: the three stacked copies of a stacked shape.
    std::vector<std::vector<Point>> outlines(std::size_t node) const {
        const Rect& b = scene_.nodes[node];
        NodeShape shape = graph_.nodes[node].shape;
        if (shape != NodeShape::Documents && shape != NodeShape::Processes)
            return {shapes::outline(shape, b)};
        // The copies are 2 * o smaller than the box and shifted by o in turn, so together they
        // span it: for a 100 by 60 box and o = 6, copies of 88 by 48 sit at offsets (12, 0), (6,
        // 6) and (0, 12).
        float o = shapes::stack_offset(b);
        NodeShape copy = shape == NodeShape::Documents ? NodeShape::Document : NodeShape::Rect;
        std::vector<std::vector<Point>> out;
        for (Point at : {Point{b.x + 2 * o, b.y}, Point{b.x + o, b.y + o}, Point{b.x, b.y + 2 * o}})
            out.push_back(shapes::outline(copy, {at.x, at.y, b.w - 2 * o, b.h - 2 * o}));
        return out;
    }

    // Moves a point on the box side inwards along the normal to the drawn outline, taking the
    // crossing that lies farthest out. On a diamond in a 100 by 60 box at the origin, the Top
    // point (25, 0) meets the edge from (0, 30) to (50, 0) at (25, 15). If no edge is crossed, the
    // box point is the port.
    static Point port_point(const std::vector<std::vector<Point>>& polygons, Point box_point,
                            Side side) {
        const Point nrm = normal(side);
        std::optional<Point> best;
        float best_projection = 0;
        for (const std::vector<Point>& polygon : polygons)
            for (std::size_t i = 0; i < polygon.size(); ++i) {
                Point a = polygon[i], b = polygon[(i + 1) % polygon.size()];
                // The line through the box point runs along the normal; u is the coordinate it
                // fixes, v the one it runs along.
                const bool vertical_line = along_x(side);
                auto u = [&](Point p) { return vertical_line ? p.x : p.y; };
                auto v = [&](Point p) { return vertical_line ? p.y : p.x; };
                // An edge parallel to the line has no single crossing and would mean dividing by
                // almost zero. The tests are written negated so that NaN is skipped too.
                float du = u(b) - u(a);
                if (!(std::abs(du) > 0.001f))
                    continue;
                float t = (u(box_point) - u(a)) / du;
                if (!(t >= 0 && t <= 1))
                    continue;
                float along = v(a) + t * (v(b) - v(a));
                Point crossing =
                    vertical_line ? Point{box_point.x, along} : Point{along, box_point.y};
                float projection = crossing.x * nrm.x + crossing.y * nrm.y;
                if (!best || projection >= best_projection) {
                    best = crossing;
                    best_projection = projection;
                }
            }
        return best.value_or(box_point);
    }

    // Shares out each node side among the edge ends on it and sets their ports and stubs. Ends of
    // one bundle share a slot, slots are sorted by where their edges lead, and the sorted slots
    // are spread evenly about the side's middle. Sides and fan keys must be final by now.
    void ports() {
        std::vector<Attachment> attachments;
        for (std::size_t e = 0; e < m_; ++e) {
            if (!visible_[e])
                continue;
            auto [from, to] = edges_[e];
            Point a = centre(from), b = centre(to);
            float span = std::abs(delta_[e]);
            Side s = source_side_[e], t = target_side_[e];
            std::optional<std::uint64_t> out_key, in_key;
            if (fan_out_[e])
                out_key = *fan_out_[e];
            // Fan-in keys are moved up by m_ so that they cannot equal a fan-out key on the same
            // side: with 10 edges, fan 2 has key 2 going out and 12 coming in.
            if (fan_in_[e])
                in_key = *fan_in_[e] + m_;
            // The order key is the far node's centre measured along this side, so ports follow the
            // order of the far nodes and neighbouring edges need not cross on leaving.
            attachments.push_back({out_key, from, e, along_x(s) ? b.x : b.y, span, true, s});
            attachments.push_back({in_key, to, e, along_x(t) ? a.x : a.y, span, false, t});
        }
        const std::vector<int> loops = loop_sides();
        std::vector<std::vector<std::size_t>> by_side(n_ * 4);
        for (std::size_t i = 0; i < attachments.size(); ++i)
            by_side[attachments[i].node * 4 + static_cast<std::size_t>(attachments[i].side)]
                .push_back(i);
        source_end_.assign(m_, End{});
        target_end_.assign(m_, End{});
        for (std::size_t node = 0; node < n_; ++node) {
            std::optional<std::vector<std::vector<Point>>> polygons;
            const Rect& box = scene_.nodes[node];
            for (Side side : CLOCKWISE) {
                const std::vector<std::size_t>& list =
                    by_side[node * 4 + static_cast<std::size_t>(side)];
                if (list.empty())
                    continue;
                std::vector<std::vector<std::size_t>> slots;
                for (std::size_t i : list) {
                    const Attachment& at = attachments[i];
                    // An end joins the slot whose first entry has its bundle key. The check that
                    // there is a key matters: two empty ones compare equal and would throw
                    // unrelated edges together.
                    auto joined = std::find_if(slots.begin(), slots.end(), [&](const auto& slot) {
                        return at.bundle && attachments[slot.front()].bundle == at.bundle;
                    });
                    if (joined != slots.end())
                        joined->push_back(i);
                    else
                        slots.push_back({i});
                }
                // Far ends level with each other put the longer edge on the side away from the
                // return edges that loop beside these nodes, as it detours round the nodes
                // between on its own side; with no such loops they keep the edges' order.
                int away = 0;
                for (std::size_t i : list) {
                    const auto [from, to] = edges_[attachments[i].edge];
                    away -= loops[attachments[i].is_source ? to : from];
                }
                away -= loops[node];
                // Loops between the same two sides nest when one end takes them in the other's
                // reverse order: the loop from the source's port nearest the target enters it at
                // the port nearest the source.
                auto tie = [&](const Attachment& at) {
                    // Return edges 3 and 5 between the same two sides get 3 and 5 at the source
                    // but -4 and -6 at the target, so they stand as 3, 5 at one end and 5, 3 at
                    // the other.
                    const auto [from, to] = edges_[at.edge];
                    const bool loop = from != to && source_side_[at.edge] == target_side_[at.edge];
                    return loop && !at.is_source ? -static_cast<std::ptrdiff_t>(at.edge) - 1
                                                 : static_cast<std::ptrdiff_t>(at.edge);
                };
                std::stable_sort(slots.begin(), slots.end(), [&](const auto& a, const auto& b) {
                    const Attachment &x = attachments[a.front()], &y = attachments[b.front()];
                    if (total_order_key(x.order_key) != total_order_key(y.order_key))
                        return total_less(x.order_key, y.order_key);
                    // A negative `away` means the loops lie at larger coordinates, so the longer
                    // span sorts first, towards smaller ones. Two far nodes with one loop each on
                    // their right, and none here, give -2, and the longer edge takes the port
                    // further left.
                    if (away != 0 && total_order_key(x.span) != total_order_key(y.span))
                        return away < 0 ? total_less(y.span, x.span) : total_less(x.span, y.span);
                    return tie(x) < tie(y);
                });
                const float length = along_x(side) ? box.w : box.h;
                const float mid = along_x(side) ? box.x + box.w / 2 : box.y + box.h / 2;
                const std::size_t k = slots.size();
                const float gaps = static_cast<float>(std::max<std::size_t>(k - 1, 1));
                // Ports stand at most 22 px apart and normally 12 px clear of the corners. Three
                // slots on a 100 px side give min(76 / 2, 22) = 22 and offsets -22, 0 and 22.
                // Eight on 60 px would give 36 / 7 = 5.14, which is raised to 6.
                float step = std::min(std::max(length - 24, 0.0f) / gaps, 22.0f);
                if (k > 1 && length >= 24 && step < MIN_PORT_GAP)
                    step = std::min(MIN_PORT_GAP, (length - 2 * PORT_CORNER) / gaps);
                SideSlots record{node, side, {}};
                for (const std::vector<std::size_t>& slot : slots) {
                    record.slots.emplace_back();
                    for (std::size_t i : slot)
                        record.slots.back().emplace_back(attachments[i].edge,
                                                         attachments[i].is_source);
                }
                // Recorded after sorting, because channel_side() takes a slot's place in this list
                // as its port's place on the side.
                side_slots_.push_back(std::move(record));
                std::vector<float> offset(k);
                for (std::size_t j = 0; j < k; ++j)
                    offset[j] = (static_cast<float>(j) - static_cast<float>(k - 1) / 2) * step;
                // Looks for a slot whose far node lies straight opposite, within 1 px of this
                // side's middle: with its port in the middle that edge can run straight. Among
                // several, the shortest span wins.
                std::optional<std::size_t> centred;
                for (std::size_t j = 0; j < k; ++j) {
                    const Attachment& first = attachments[slots[j].front()];
                    if (std::abs(first.order_key - mid) < 1 &&
                        (!centred || first.span < attachments[slots[*centred].front()].span))
                        centred = j;
                }
                if (centred) {
                    // The whole row of ports is shifted, which keeps the spacing, unless one would
                    // come within 12 px of a corner. Two slots at -11 and 11 on a 100 px side, the
                    // first of them centred, move to 0 and 22, inside the reach of 38.
                    float reach = std::max(length / 2 - 12, 0.0f);
                    bool close = true;
                    for (std::size_t j = 0; j < k; ++j)
                        close = close && std::abs(offset[j] - offset[*centred]) <= reach;
                    if (close) {
                        float base = offset[*centred];
                        for (float& o : offset)
                            o -= base;
                    }
                }
                if (!polygons)
                    polygons = outlines(node);
                const Point nrm = normal(side);
                for (std::size_t j = 0; j < k; ++j) {
                    Point box_point;
                    switch (side) {
                    case Side::Top:
                        box_point = {mid + offset[j], box.y};
                        break;
                    case Side::Right:
                        box_point = {box.x + box.w, mid + offset[j]};
                        break;
                    case Side::Bottom:
                        box_point = {mid + offset[j], box.y + box.h};
                        break;
                    case Side::Left:
                        box_point = {box.x, mid + offset[j]};
                        break;
                    }
                    // The stub is measured from the box and not from the port, so the stubs of a
                    // side are level even where the outline slopes inwards. Ends in one slot get
                    // the same End, which gives a bundle its common trunk.
                    End end{port_point(*polygons, box_point, side),
                            {box_point.x + STUB * nrm.x, box_point.y + STUB * nrm.y}};
                    for (std::size_t i : slots[j]) {
                        const Attachment& at = attachments[i];
                        (at.is_source ? source_end_ : target_end_)[at.edge] = end;
                    }
                }
            }
        }
    }

    // For every node, which way the return edges at it loop across the flow: each counts 1 on
    // the side of larger coordinates (right or below), -1 on the other.
    std::vector<int> loop_sides() const {
        // A self loop is a return edge with both ends at one node, so it adds two weights there.
        std::vector<int> loops(n_, 0);
        for (std::size_t e = 0; e < m_; ++e) {
            if (!visible_[e] || course_[e] != Course::Return)
                continue;
            auto weight = [](Side s) { return s == Side::Right || s == Side::Bottom ? 1 : -1; };
            loops[edges_[e].first] += weight(source_side_[e]);
            loops[edges_[e].second] += weight(target_side_[e]);
        }
        return loops;
    }

    // Routes each fan as a trunk from the shared port to a junction J, a bar across, and one
    // branch per member. The first trunk length that works for the whole group is taken. If none
    // does, the members stay unrouted and single_routes() deals with them one by one.
    void bundles(bool fan_out) {
        const auto& keys = fan_out ? fan_out_ : fan_in_;
        std::vector<std::vector<std::size_t>> members(m_);
        for (std::size_t e = 0; e < m_; ++e)
            if (keys[e] && *keys[e] < m_)
                members[*keys[e]].push_back(e);
        for (std::size_t leader = 0; leader < m_; ++leader) {
            if (!keys[leader] || *keys[leader] != leader)
                continue;
            const std::vector<std::size_t>& group = members[leader];
            if (std::any_of(group.begin(), group.end(), [&](std::size_t e) { return routed_[e]; }))
                continue;
            const End shared = fan_out ? source_end_[leader] : target_end_[leader];
            const Point p = shared.port, s = shared.stub;
            const float len = std::hypot(s.x - p.x, s.y - p.y);
            if (!(len > 0))
                continue;
            const Point u{(s.x - p.x) / len, (s.y - p.y) / len};
            const bool vertical = std::abs(u.y) > 0.5f;
            auto cross = [&](Point q) { return vertical ? q.x : q.y; };
            // Each member's obstacles with the nodes shrunk to the branch margins, made once for
            // every trunk length that reaches it.
            std::vector<std::vector<Rect>> shrunk(group.size());
            auto member_obstacles = [&](std::size_t k) -> const std::vector<Rect>& {
                std::vector<Rect>& list = shrunk[k];
                // Empty means not made yet, as a finished list has at least the nodes in it.
                // Taking off 8 leaves 10 px round other nodes and 2 px round the edge's own;
                // titles and groups keep their margins.
                if (list.empty()) {
                    list = obstacles(group[k]);
                    for (std::size_t i = 0; i < std::min(n_, list.size()); ++i)
                        list[i] = list[i].grown(-8);
                }
                return list;
            };
            for (float d : {20.0f, 28.0f, 36.0f, 40.0f, 14.0f}) {
                // J may not fall short of the stub. A port on the box side is 22 px from its stub,
                // so 28 is the first length tried; one lying 15 px inside the box is 37 px away,
                // which leaves just 40.
                if (d < len)
                    continue;
                const Point j{p.x + d * u.x, p.y + d * u.y};
                // The extent of the bar, from J out to the outermost branches. It decides below
                // which points are junctions.
                float lo = cross(j), hi = cross(j);
                for (std::size_t e : group) {
                    const End& far = fan_out ? target_end_[e] : source_end_[e];
                    lo = std::min(lo, cross(far.stub));
                    hi = std::max(hi, cross(far.stub));
                }
                std::vector<Route> results;
                bool ok = true;
                for (std::size_t k = 0; k < group.size(); ++k) {
                    const std::size_t e = group[k];
                    const End& far = fan_out ? target_end_[e] : source_end_[e];
                    const std::vector<Rect>& obstacles = member_obstacles(k);
                    // B is where this member leaves the bar, level with its far stub, so the
                    // branch can run straight on if nothing is in the way.
                    const Point b = vertical ? Point{far.stub.x, j.y} : Point{j.x, far.stub.y};
                    // A box clear of the pieces' bounds can neither hold J nor be crossed.
                    const float x0 = std::min({s.x, j.x, b.x}), x1 = std::max({s.x, j.x, b.x});
                    const float y0 = std::min({s.y, j.y, b.y}), y1 = std::max({s.y, j.y, b.y});
                    const bool plain = std::isfinite(s.x + s.y + j.x + j.y + b.x + b.y);
                    for (const Rect& o : obstacles) {
                        if (plain &&
                            (o.x >= x1 || o.right() <= x0 || o.y >= y1 || o.bottom() <= y0))
                            continue;
                        if (strictly_inside(o, j) || crosses_interior(o, s, j) ||
                            crosses_interior(o, j, b)) {
                            ok = false;
                            break;
                        }
                    }
                    if (!ok)
                        break;
                    // The rest of the branch is searched on the grid. A path whose first step does
                    // not lead on in the trunk's direction would run along the bar or back to the
                    // node, so it rules out this trunk length.
                    auto path = route(obstacles, soft_, budget_, b, far.stub, &scratch_);
                    if (!path || (path->size() >= 2 &&
                                  ((*path)[1].x - b.x) * u.x + ((*path)[1].y - b.y) * u.y <= 0)) {
                        ok = false;
                        break;
                    }
                    Route r;
                    // Built from the shared end outwards; a fan-in is turned round below, since
                    // routes run from source to target.
                    r.points = {p, j};
                    r.points.insert(r.points.end(), path->begin(), path->end());
                    r.points.push_back(far.port);
                    simplify(r.points);
                    if (!fan_out)
                        std::reverse(r.points.begin(), r.points.end());
                    // A junction belongs where the line parts, not where it merely turns. With
                    // branches at 0, 40 and 100 and J at 50, J and the branch at 40 are junctions,
                    // and the outer two are plain corners.
                    if (lo + 0.01f < cross(j) && cross(j) < hi - 0.01f)
                        r.junctions.push_back(j);
                    if (lo + 0.01f < cross(b) && cross(b) < hi - 0.01f)
                        r.junctions.push_back(b);
                    results.push_back(std::move(r));
                }
                if (!ok)
                    continue;
                // Nothing reaches the scene until the whole group has succeeded, so a failed trunk
                // length leaves no half-made fan behind.
                for (std::size_t i = 0; i < group.size(); ++i) {
                    scene_.routes[group[i]] = std::move(results[i]);
                    owner_[group[i]] = leader;
                    routed_[group[i]] = true;
                    bundled_[group[i]] = true;
                }
                break;
            }
        }
    }

    // Two or more edges of one fan that turn the same way between the same ranks would share the
    // grid's one line there. Each gets a channel of its own instead: the edge that reaches out
    // farthest turns first, so the fan's routes nest without crossing.
    void channels() {
        // The boxes let crossing counts skip distant routes cheaply. Until the lanes are done,
        // code that changes a route's points must update its box too, as channel_side() and nest()
        // do.
        route_bounds_.assign(m_, Rect{});
        for (std::size_t j = 0; j < m_; ++j)
            if (!scene_.routes[j].points.empty())
                route_bounds_[j] = bounds_of(scene_.routes[j].points);
        // Fans are handled at their source first; an edge given a channel there is left out when
        // its target side comes up.
        for (bool sources : {true, false})
            for (const SideSlots& side : side_slots_)
                channel_side(side, sources);
    }

    // Gives forward edges with a port to themselves on this side a channel each in the gap before
    // the nearest far node. `sources` picks the ends that leave here or those that arrive. The
    // grid routes stay when no two edges turn the same way or the gap is too narrow.
    void channel_side(const SideSlots& side, bool sources) {
        struct Member {
            std::size_t edge;
            Point own, far;
            int turn; // -1 towards smaller cross coordinates, +1 towards larger
        };
        const Point nrm = normal(side.side);
        const bool across_x = along_x(side.side);
        auto cross = [&](Point p) { return across_x ? p.x : p.y; };
        auto depth = [&](Point p) { return p.x * nrm.x + p.y * nrm.y; };
        const Rect& box = scene_.nodes[side.node];
        // Depth grows away from the node on whichever side this is. For Top it is -y: a side at y
        // = 100 has face -100, and a far node whose bottom is at y = 40 leaves a room of -40 + 100
        // = 60.
        const float face = depth({box.cx() + nrm.x * box.w / 2, box.cy() + nrm.y * box.h / 2});
        std::vector<Member> members;
        float room = std::numeric_limits<float>::infinity();
        for (const auto& slot : side.slots) {
            if (slot.size() != 1 || slot.front().second != sources)
                continue;
            const std::size_t e = slot.front().first;
            if (!visible_[e] || bundled_[e] || channelled_[e] || course_[e] != Course::Forward)
                continue;
            const End& own = sources ? source_end_[e] : target_end_[e];
            const End& far = sources ? target_end_[e] : source_end_[e];
            const float d = cross(far.port) - cross(own.port);
            // Up to 1 px apart counts as straight. Such an edge needs no channel but stays a
            // member, so that its line is weighed together with the rest of the fan.
            const int turn = d < -1 ? -1 : d > 1 ? 1 : 0;
            members.push_back({e, own.port, far.port, turn});
            // The far node's face towards this one.
            const std::size_t far_node = sources ? edges_[e].second : edges_[e].first;
            const Rect& fb = scene_.nodes[far_node];
            room = std::min(room,
                            depth({fb.cx() - nrm.x * fb.w / 2, fb.cy() - nrm.y * fb.h / 2}) - face);
        }
        // The levels: counted from the node outwards, the outermost turner first on each side.
        std::vector<std::size_t> level(members.size(), 0);
        // Slots come in port order, so the first port turning towards smaller coordinates gets
        // level 0, nearest the node, and so does the last port turning towards larger ones. The
        // two directions share levels: turns -1, -1, 1 give levels 0, 1, 0.
        std::size_t down = 0, up = 0;
        for (std::size_t i = 0; i < members.size(); ++i)
            if (members[i].turn < 0)
                level[i] = down++;
        for (std::size_t i = members.size(); i-- > 0;)
            if (members[i].turn > 0)
                level[i] = up++;
        const std::size_t levels = std::max(down, up);
        // With one edge or none per direction there is nothing to keep apart. `room` is still
        // infinite if the side had no members.
        if (levels < 2 || !std::isfinite(room))
            return;
        const float span = room - CHANNEL_START - CHANNEL_END;
        // With room 60 and three levels the span is 38, the gap min(10, 19) = 10, the middle 29
        // and the slack 9: channels lie 19, 29 and 39 px from the face. With room 32 the span is
        // 10, the gap 5 and the slack 0, so no shift is possible.
        const float gap = std::min(CHANNEL_GAP, span / static_cast<float>(levels - 1));
        if (!(gap >= MIN_CHANNEL_GAP))
            return;
        const float middle = CHANNEL_START + span / 2;
        const float slack = (span - gap * static_cast<float>(levels - 1)) / 2;
        // The channels of the fan, shifted a little where that keeps them off lines other edges
        // already run along; a member whose channel is blocked or taken, or would cross more
        // routes than its grid route does, keeps its grid route. Lines other fans' edges share
        // with it there are seen as one, but a channel would cross them.
        std::vector<std::optional<std::vector<Point>>> best;
        // A later shift must do strictly better to replace `best`, so on a tie the earlier one
        // stays; `best` stays empty while no member finds a channel.
        std::size_t best_count = 0, best_crossings = 0;
        mark(members, true);
        const std::size_t before = lanes_crossings(members, {});
        // Tries the channels at one shift and keeps them if they serve more members, or as many
        // with fewer crossings. Members are taken in turn, so later ones are weighed against the
        // new routes of earlier ones. Returns false if the fan would cross more than its grid
        // routes did.
        auto attempt = [&](float shift, Count count_members) {
            std::vector<std::optional<std::vector<Point>>> routes(members.size());
            std::size_t count = 0;
            for (std::size_t i = 0; i < members.size(); ++i) {
                const Member& m = members[i];
                if (m.turn == 0)
                    continue;
                const float at =
                    face + middle + shift +
                    (static_cast<float>(level[i]) - static_cast<float>(levels - 1) / 2) * gap;
                // Turns a cross coordinate into a point on this channel. `at` is a depth, so for
                // Top and Left, whose normals are negative, the coordinate is its negative.
                auto on_channel = [&](float c) {
                    Point p = across_x ? Point{c, 0} : Point{0, c};
                    (across_x ? p.y : p.x) = nrm.x + nrm.y > 0 ? at : -at;
                    return p;
                };
                std::vector<Point> points{m.own, on_channel(cross(m.own)), on_channel(cross(m.far)),
                                          m.far};
                if (!sources)
                    std::reverse(points.begin(), points.end());
                // A member whose channel is refused leaves its entry empty, and its grid route
                // goes on counting for the others.
                auto crossed = channel_crossings(m.edge, points, members, routes, count_members);
                if (!crossed ||
                    *crossed > crossings_of(m.edge, scene_.routes[m.edge].points,
                                            route_bounds_[m.edge], members, routes, count_members))
                    continue;
                routes[i] = std::move(points);
                ++count;
            }
            // The fan as a whole must cross no more than its grid routes did.
            const std::size_t crossings = lanes_crossings(members, routes);
            if (crossings > before)
                return false;
            if (count > best_count || (count == best_count && crossings < best_crossings)) {
                best = std::move(routes);
                best_count = count;
                best_crossings = crossings;
            }
            return true;
        };
        for (float shift : {0.0f, 5.0f, -5.0f, 2.5f, -2.5f}) {
            if (std::abs(shift) > slack)
                continue;
            // Members yet to move are passed over first, as they will likely move too; where
            // some then do not and the fan crosses more, each member is weighed against the
            // routes as they stand.
            if (!attempt(shift, Count::Settled))
                attempt(shift, Count::All);
            // Once all turning members have a channel the remaining shifts are not tried, even if
            // one of them might cross less.
            if (best_count == down + up)
                break;
        }
        for (std::size_t i = 0; i < best.size(); ++i)
            if (best[i]) {
                // The junctions belonged to the old points and go with them. channelled_ keeps
                // later sides and parallels() off this edge.
                Route& r = scene_.routes[members[i].edge];
                r.points = std::move(*best[i]);
                r.junctions.clear();
                route_bounds_[members[i].edge] = bounds_of(r.points);
                channelled_[members[i].edge] = true;
            }
        mark(members, false);
    }

    // How many routes other than edge e's a channel route for it would cross, or none where it
    // runs into another node (kept `clearance` px away; bundle branches keep 10) or along a line
    // another edge runs along within 3 px: the other members' new routes where they have one,
    // everyone else's current route, members yet to move counted as `count_members` says.
    template <class Members>
    std::optional<std::size_t>
    channel_crossings(std::size_t e, const std::vector<Point>& points, const Members& members,
                      const std::vector<std::optional<std::vector<Point>>>& fresh,
                      Count count_members, float clearance = 10) {
        auto [from, to] = edges_[e];
        const std::vector<Rect>& own = obstacles(e);
        // The obstacle list starts with the nodes in node order, so an index below n_ is a node
        // and can be compared with the edge's ends.
        for (std::size_t o = 0; o < own.size(); ++o) {
            if (o == from || o == to)
                continue;
            // Other nodes in the list are already grown by 18, so a clearance of 10 takes 8 off
            // and the lanes' 4 takes 14 off. Titles and groups keep their own margin.
            const Rect block = o < n_ ? own[o].grown(clearance - 18) : own[o];
            for (std::size_t k = 0; k + 1 < points.size(); ++k)
                if (crosses_interior(block, points[k], points[k + 1]))
                    return std::nullopt;
        }
        // Grown by the 3 px of the parallel test, so that a line too close to be told apart is not
        // skipped by the bounds check.
        const Rect reach = bounds_of(points).grown(3);
        std::size_t crossed = 0;
        for (std::size_t j = 0; j < m_; ++j) {
            if (j == e || !visible_[j])
                continue;
            // A member without its new route yet may still move off the line it shares, and
            // what it crosses then is counted when it moves.
            const std::vector<Point>* other = &scene_.routes[j].points;
            bool current = true, moving = false, counted = true;
            // `fresh` needs an entry per member here, unlike in crossings_of(). A member with turn
            // 0 stays put, so its current line is binding; one still to move blocks nothing.
            if (const std::size_t i = member_of_[j]; i != NONE) {
                other = fresh[i] ? &*fresh[i] : other;
                current = !fresh[i];
                moving = !fresh[i] && members[i].turn != 0;
                counted =
                    count_members == Count::All || (count_members == Count::Settled && !moving);
            }
            if (other->empty() ||
                !overlaps(reach, (current ? route_bounds_[j] : bounds_of(*other)).grown(0.5f)))
                continue;
            for (std::size_t k = 0; k + 1 < points.size(); ++k)
                for (std::size_t l = 0; l + 1 < other->size(); ++l) {
                    // A shared line refuses the route even where the crossings of the other edge
                    // are left out of the count.
                    if (!moving &&
                        parallel_close(points[k], points[k + 1], (*other)[l], (*other)[l + 1]))
                        return std::nullopt;
                    crossed += counted &&
                               pieces_cross(points[k], points[k + 1], (*other)[l], (*other)[l + 1]);
                }
        }
        return crossed;
    }

    // How many pieces of other routes the pieces of edge e's route (with that box) cross: the
    // members' new routes where they have one, the current route of everyone else but members
    // yet to move, as `count_members` says.
    template <class Members>
    std::size_t crossings_of(std::size_t e, const std::vector<Point>& points, const Rect& box,
                             const Members& members,
                             const std::vector<std::optional<std::vector<Point>>>& fresh,
                             Count count_members) const {
        // Unlike channel_crossings() this refuses nothing, as it measures a route that stands or
        // has been accepted. `fresh` may be empty; members then stand with their current routes.
        std::size_t crossed = 0;
        for (std::size_t j = 0; j < m_; ++j) {
            if (j == e || !visible_[j])
                continue;
            const std::vector<Point>* other = &scene_.routes[j].points;
            bool current = true;
            if (const std::size_t i = member_of_[j]; i != NONE) {
                const bool moved = i < fresh.size() && fresh[i];
                other = moved ? &*fresh[i] : other;
                current = !moved;
                // A null pointer takes the member out of the count: under Outside any member,
                // under Settled those that turn and have no new route yet.
                if (count_members == Count::Outside ||
                    (count_members == Count::Settled && !moved && members[i].turn != 0))
                    other = nullptr;
            }
            if (!other || other->empty() ||
                !overlaps(box.grown(0.5f),
                          (current ? route_bounds_[j] : bounds_of(*other)).grown(0.5f)))
                continue;
            for (std::size_t k = 0; k + 1 < points.size(); ++k)
                for (std::size_t l = 0; l + 1 < other->size(); ++l)
                    crossed += pieces_cross(points[k], points[k + 1], (*other)[l], (*other)[l + 1]);
        }
        return crossed;
    }

    // Whether an axis-aligned piece crosses another one running the other way, each passing
    // strictly through the inside of the other (touching ends and shared points do not count).
    static bool pieces_cross(Point a, Point b, Point c, Point d) {
        const bool flat = std::abs(a.y - b.y) < 0.01f, other = std::abs(c.y - d.y) < 0.01f;
        if (flat == other)
            return false;
        // Swapping the pairs makes the first piece the flat one, so the recursion goes one level
        // deep.
        if (!flat)
            return pieces_cross(c, d, a, b);
        // a-b runs along x at a.y; c-d along y at c.x.
        return std::min(a.x, b.x) + 0.01f < c.x && c.x < std::max(a.x, b.x) - 0.01f &&
               std::min(c.y, d.y) + 0.01f < a.y && a.y < std::max(c.y, d.y) - 0.01f;
    }

    // Edges between the same two node sides that no bundle or channel took share the grid's lines
    // all the way, and their drawn corners cross where the lines part. They nest instead: each
    // runs a lane farther out than the one before, on the side its ports lie, all of them or none
    // (a lane moved out crosses those still inside it), at the widest gap that turns no piece
    // round, runs into no node and crosses no more routes than the shared lines.
    void parallels() {
        std::vector<std::size_t> order;
        for (std::size_t e = 0; e < m_; ++e)
            if (visible_[e] && !bundled_[e] && !channelled_[e] &&
                edges_[e].first != edges_[e].second && scene_.routes[e].points.size() >= 3)
                order.push_back(e);
        auto key = [&](std::size_t e) {
            return std::tuple{edges_[e].first, edges_[e].second, source_side_[e], target_side_[e]};
        };
        // Brings edges between the same two sides together; being stable, it keeps edge order
        // within a group. The loop below then cuts the list into runs of equal keys.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
        for (std::size_t i = 0, j = 0; i < order.size(); i = j) {
            for (j = i + 1; j < order.size() && key(order[j]) == key(order[i]);)
                ++j;
            if (j - i >= 2)
                nest({order.begin() + static_cast<std::ptrdiff_t>(i),
                      order.begin() + static_cast<std::ptrdiff_t>(j)});
        }
    }

    // Has the `edge` and `turn` fields that the crossing templates also read from channel_side()'s
    // members.
    struct Lane {
        std::size_t edge;
        int turn; // non-zero while the lane may still move
    };

    // Moves edges with equally shaped routes into lanes beside each other, or leaves them as they
    // are. It checks the shape, orders the routes by their ports, then builds the lanes at the
    // wider gap and after that the narrower. Routes are written once all lanes fit.
    void nest(const std::vector<std::size_t>& group) {
        const std::vector<Point>& first = scene_.routes[group.front()].points;
        const std::size_t count = first.size();
        // The pieces' directions, one axis each; every member has the same shape, its middle
        // pieces within 2 px.
        std::vector<Point> dir(count - 1);
        for (std::size_t i = 0; i + 1 < count; ++i) {
            const float dx = first[i + 1].x - first[i].x, dy = first[i + 1].y - first[i].y;
            // Gives up on diagonal or zero-length pieces, and on two in a row along one axis,
            // because lane() makes each corner from one flat and one upright piece.
            if ((std::abs(dx) > 0.01f) == (std::abs(dy) > 0.01f))
                return;
            auto sign = [](float d) { return d > 0.01f ? 1.0f : d < -0.01f ? -1.0f : 0.0f; };
            dir[i] = {sign(dx), sign(dy)};
            if (i > 0 && (dir[i].x != 0) == (dir[i - 1].x != 0))
                return;
        }
        for (std::size_t e : group) {
            const std::vector<Point>& pts = scene_.routes[e].points;
            if (pts.size() != count)
                return;
            // The end pieces are not compared: they follow the ports, which are expected to differ
            // between the edges.
            for (std::size_t i = 1; i + 2 < count; ++i)
                if (dir[i].y == 0 ? std::abs(pts[i].y - first[i].y) > 2
                                  : std::abs(pts[i].x - first[i].x) > 2)
                    return;
        }
        for (float side : {1.0f, -1.0f}) {
            std::vector<Point> out(count - 1);
            // `out` is the piece's direction turned by a quarter, to the same hand all along the
            // route. For side 1 a piece going right points down and one going down points left.
            for (std::size_t i = 0; i + 1 < count; ++i)
                out[i] = {-dir[i].y * side, dir[i].x * side};
            auto depth = [&](Point p, std::size_t i) { return p.x * out[i].x + p.y * out[i].y; };
            std::vector<std::size_t> lanes = group;
            // Sorted outwards by the first port, so lanes.front() is the innermost edge. It keeps
            // its route and is the pattern for the others.
            std::stable_sort(lanes.begin(), lanes.end(), [&](std::size_t a, std::size_t b) {
                return depth(scene_.routes[a].points.front(), 0) <
                       depth(scene_.routes[b].points.front(), 0);
            });
            // Both ends' ports must lie farther out lane by lane.
            bool ordered = true;
            for (std::size_t k = 1; k < lanes.size(); ++k) {
                const auto &in = scene_.routes[lanes[k - 1]].points,
                           &next = scene_.routes[lanes[k]].points;
                ordered = ordered && depth(next.front(), 0) > depth(in.front(), 0) + 0.5f &&
                          depth(next.back(), count - 2) > depth(in.back(), count - 2) + 0.5f;
            }
            if (!ordered)
                continue;
            std::vector<Lane> members;
            // The innermost lane has turn 0 and does not move, so new lanes are checked against
            // its line. The others are passed over until they have their new route.
            for (std::size_t k = 0; k < lanes.size(); ++k)
                members.push_back({lanes[k], k > 0 ? 1 : 0});
            mark(members, true);
            const std::size_t before = lanes_crossings(members, {});
            // Lane k lies k gaps out: 4, 8, 12 px at first, then 3, 6, 9. The second gap is the
            // smallest that can pass, since lines less than 3 px apart are taken for one.
            for (float gap : {LANE_GAP, LANE_GAP * 0.75f}) {
                std::vector<std::optional<std::vector<Point>>> fresh(lanes.size());
                bool all = true;
                for (std::size_t k = 1; k < lanes.size() && all; ++k) {
                    fresh[k] =
                        lane(scene_.routes[lanes[k]].points, scene_.routes[lanes.front()].points,
                             dir, out, gap * static_cast<float>(k));
                    // The loop tests `all`, so the first lane that turns back, meets a node or
                    // shares a line ends this gap.
                    all = fresh[k] && channel_crossings(lanes[k], *fresh[k], members, fresh,
                                                        Count::Outside, LANE_CLEARANCE);
                }
                if (!all || lanes_crossings(members, fresh) > before)
                    continue;
                for (std::size_t k = 1; k < lanes.size(); ++k) {
                    Route& r = scene_.routes[lanes[k]];
                    r.points = std::move(*fresh[k]);
                    r.junctions.clear();
                    route_bounds_[lanes[k]] = bounds_of(r.points);
                    channelled_[lanes[k]] = true;
                }
                break;
            }
            // The marks are cleared whether or not a gap fitted. The first side with ordered ports
            // decides: if neither gap fits there, the group keeps its shared lines.
            mark(members, false);
            return;
        }
    }

    // A lane `offset` px outside the inner one (whose pieces run along `dir`, outwards `out`),
    // between the route's own ports; none where that would turn a piece round.
    static std::optional<std::vector<Point>> lane(const std::vector<Point>& own,
                                                  const std::vector<Point>& inner,
                                                  const std::vector<Point>& dir,
                                                  const std::vector<Point>& out, float offset) {
        // With an inner route (0, 0), (50, 0), (50, 70), (100, 70), own ports (0, 10) and (100,
        // 80), side 1 and an offset of 4, the lane is (0, 10), (46, 10), (46, 80), (100, 80).
        const std::size_t count = own.size();
        // Each piece's fixed coordinate: the end pieces' from the ports, the middle ones moved.
        std::vector<float> fixed(count - 1);
        for (std::size_t i = 0; i + 1 < count; ++i) {
            const bool flat = dir[i].y == 0;
            const Point at = i == 0 ? own.front() : i + 2 == count ? own.back() : inner[i];
            const float moved = i == 0 || i + 2 == count ? 0 : offset;
            fixed[i] = flat ? at.y + out[i].y * moved : at.x + out[i].x * moved;
        }
        std::vector<Point> pts(count);
        pts.front() = own.front();
        pts.back() = own.back();
        // A corner takes one coordinate from the piece before it and the other from the piece
        // after it.
        for (std::size_t i = 1; i + 1 < count; ++i)
            pts[i] = dir[i].y == 0 ? Point{fixed[i - 1], fixed[i]} : Point{fixed[i], fixed[i - 1]};
        // A piece that runs less than 0.5 px in its old direction, or against it, has had its
        // length used up by the offset or the ports.
        for (std::size_t i = 0; i + 1 < count; ++i)
            if ((pts[i + 1].x - pts[i].x) * dir[i].x + (pts[i + 1].y - pts[i].y) * dir[i].y < 0.5f)
                return std::nullopt;
        return pts;
    }

    // The crossings of the lanes' routes (the new ones where given) with each other and with
    // every other route.
    template <class Members>
    std::size_t lanes_crossings(const Members& members,
                                const std::vector<std::optional<std::vector<Point>>>& fresh) const {
        std::vector<const std::vector<Point>*> now(members.size());
        for (std::size_t k = 0; k < members.size(); ++k)
            now[k] =
                k < fresh.size() && fresh[k] ? &*fresh[k] : &scene_.routes[members[k].edge].points;
        std::size_t crossed = 0;
        for (std::size_t k = 0; k < members.size(); ++k) {
            if (now[k]->empty())
                continue;
            // Outside leaves the members out here because the loop below counts each pair of them
            // once; otherwise those crossings would be counted again.
            crossed += crossings_of(members[k].edge, *now[k], bounds_of(*now[k]), members, fresh,
                                    Count::Outside);
            for (std::size_t l = k + 1; l < members.size(); ++l)
                for (std::size_t i = 0; i + 1 < now[k]->size(); ++i)
                    for (std::size_t j = 0; j + 1 < now[l]->size(); ++j)
                        crossed += pieces_cross((*now[k])[i], (*now[k])[i + 1], (*now[l])[j],
                                                (*now[l])[j + 1]);
        }
        return crossed;
    }

    // Two axis-aligned pieces running the same way less than 3 px apart over more than 1 px.
    static bool parallel_close(Point a, Point b, Point c, Point d) {
        const bool flat = std::abs(a.y - b.y) < 0.01f, other = std::abs(c.y - d.y) < 0.01f;
        if (flat != other)
            return false;
        auto lo = [&](Point p, Point q) { return flat ? std::min(p.x, q.x) : std::min(p.y, q.y); };
        auto hi = [&](Point p, Point q) { return flat ? std::max(p.x, q.x) : std::max(p.y, q.y); };
        const float offset = flat ? std::abs(a.y - c.y) : std::abs(a.x - c.x);
        return offset < 3 && std::min(hi(a, b), hi(c, d)) - std::max(lo(a, b), lo(c, d)) > 1;
    }

    // Routes each visible edge the bundles left over from stub to stub and adds the ports at both
    // ends. The first edge without a path ends the run with a message naming its two nodes.
    std::optional<std::string> single_routes() {
        for (std::size_t e = 0; e < m_; ++e) {
            if (!visible_[e])
                continue;
            if (routed_[e]) {
                simplify(scene_.routes[e].points);
                continue;
            }
            auto [from, to] = edges_[e];
            const Size label = labels_[e];
            std::optional<std::vector<Point>> path;
            // Extra room so that a label centred on the line clears the nodes by 4 px. They are
            // grown by 18 already: in a vertical flow a 60 px wide label needs 30 + 4 - 18 = 16
            // more, and one of up to 28 px needs nothing.
            float clearance = (horizontal_ ? label.h : label.w) / 2 + 4 - 18;
            if (label.w > 0 && clearance > 0) {
                // A copy, since the shared list is needed unchanged for the plain attempt below.
                // The two end nodes are not widened, as the stubs lie just 12 px outside their
                // grown boxes.
                std::vector<Rect> wide = obstacles(e);
                for (std::size_t i = 0; i < std::min(n_, wide.size()); ++i)
                    if (i != from && i != to)
                        wide[i] = wide[i].grown(clearance);
                path = route(wide, soft_, budget_, source_end_[e].stub, target_end_[e].stub,
                             &scratch_);
            }
            // No extra room was wanted, or none was found. The edge then takes the normal margins
            // and labels() has to find a place for its label.
            if (!path)
                path = route(obstacles(e), soft_, budget_, source_end_[e].stub, target_end_[e].stub,
                             &scratch_);
            if (!path)
                return message("could not route edge {} → {}", e);
            Route& r = scene_.routes[e];
            r.points.clear();
            r.points.push_back(source_end_[e].port);
            r.points.insert(r.points.end(), path->begin(), path->end());
            r.points.push_back(target_end_[e].port);
            simplify(r.points);
            r.junctions.clear();
            routed_[e] = true;
        }
        return std::nullopt;
    }

    // Places labels in edge order, so earlier ones are obstacles to later ones. It tries a place
    // clear of boxes and other edges' lines, then one clear of boxes alone, then the loose search,
    // which may go far out with a leader.
    void labels() {
        std::vector<Rect> placed;
        for (std::size_t i = 0; i < m_; ++i) {
            if (!visible_[i] || !(labels_[i].w > 0) || owner_[i] != i)
                continue;
            const std::vector<Point>& own = scene_.routes[i].points;
            const float w = labels_[i].w, h = labels_[i].h;
            // Only what comes near the boxes the label may take can clash with one of them; the
            // thousands of other lines of a big diagram are left out of the lists.
            const std::optional<Rect> reach = label_reach(own, w, h);
            auto near = [&](const Rect& r) {
                return !reach || !(r.right() < reach->x || r.x > reach->right() ||
                                   r.bottom() < reach->y || r.y > reach->bottom());
            };
            auto base_of = [&](bool all) {
                std::vector<Rect> base;
                for (const Rect& node : scene_.nodes)
                    if (all || near(node))
                        base.push_back(node);
                for (const Rect& title : scene_.labels)
                    if (all || near(title.grown(4)))
                        base.push_back(title.grown(4));
                for (const Rect& label : placed)
                    if (all || near(label))
                        base.push_back(label);
                return base;
            };
            const std::vector<Rect> base = base_of(false);
            std::vector<Rect> full = base;
            for (std::size_t j = 0; j < m_; ++j) {
                // Lines of the label's own edge and of its bundle are no obstacle, so the label
                // may sit on the line it names.
                if (owner_[j] == i)
                    continue;
                const std::vector<Point>& pts = scene_.routes[j].points;
                for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
                    Point a = pts[k], b = pts[k + 1];
                    const Rect piece{std::min(a.x, b.x), std::min(a.y, b.y),
                                     std::max(std::abs(b.x - a.x), 0.02f),
                                     std::max(std::abs(b.y - a.y), 0.02f)};
                    if (near(piece))
                        full.push_back(piece);
                }
            }
            auto box = place_label(own, full, w, h, horizontal_);
            if (!box)
                box = place_label(own, base, w, h, horizontal_);
            if (!box) {
                // This search goes much farther out than label_reach() covers, so it needs the
                // unfiltered boxes.
                LooseLabel loose = place_label_loose(own, base_of(true), w, h, horizontal_);
                box = loose.box;
                scene_.routes[i].leader = std::move(loose.leader);
            }
            scene_.routes[i].label = *box;
            // With the 3 px the search itself keeps, a later label that finds a free place ends up
            // about 6 px away.
            placed.push_back(box->grown(3));
        }
    }

    // The box every candidate of place_label for a (w, h) label on the route lies in, grown by
    // the 3 px its clash test adds and a pixel for rounding; none for a route without segments.
    static std::optional<Rect> label_reach(const std::vector<Point>& points, float w, float h) {
        if (points.size() < 2)
            return std::nullopt;
        // For a 40 by 20 label dx is 3 * 26 + 20 + 4 = 102 and dy is 3 * 16 + 10 + 4 = 62. The
        // figures follow the steps in place_label() and must change with them, or near obstacles
        // would be missed.
        const Rect r = bounds_of(points);
        // Up to three steps across the segment, each half the label plus 6.
        const float dx = 3 * (w / 2 + 6) + w / 2 + 4, dy = 3 * (h / 2 + 6) + h / 2 + 4;
        return Rect{r.x - dx, r.y - dy, r.w + 2 * dx, r.h + 2 * dy};
    }

    // Moves the scene right and down where something lies less than 28 px from its left or top
    // edge, and widens the size for routes and labels on the other two. A route point at x = -10
    // gives sx = -38, so everything moves 38 px and the width grows by as much.
    void normalise() {
        float sx = 0, sy = 0;
        Size& size = scene_.size;
        auto corner = [&](float x, float y) {
            sx = std::min(sx, x - 28);
            sy = std::min(sy, y - 28);
        };
        for (const Rect& r : scene_.nodes)
            corner(r.x, r.y);
        for (const Rect& r : scene_.groups)
            corner(r.x, r.y);
        for (const Rect& r : scene_.labels)
            corner(r.x, r.y);
        for (const Route& route : scene_.routes) {
            for (Point p : route.points) {
                corner(p.x, p.y);
                size.w = std::max(size.w, p.x + 28);
                size.h = std::max(size.h, p.y + 28);
            }
            if (route.label) {
                corner(route.label->x, route.label->y);
                size.w = std::max(size.w, route.label->right() + 28);
                size.h = std::max(size.h, route.label->bottom() + 28);
            }
        }
        if (sx == 0 && sy == 0)
            return;
        auto move = [&](Rect& r) { r.x -= sx, r.y -= sy; };
        for (Rect& r : scene_.nodes)
            move(r);
        for (Rect& r : scene_.groups)
            move(r);
        for (Rect& r : scene_.labels)
            move(r);
        for (Route& route : scene_.routes) {
            for (Point& p : route.points)
                p.x -= sx, p.y -= sy;
            for (Point& p : route.junctions)
                p.x -= sx, p.y -= sy;
            // The leader is moved but was not measured above: it runs from a point on the route to
            // a point on the label's box, and both of those were.
            for (Point& p : route.leader)
                p.x -= sx, p.y -= sy;
            if (route.label)
                move(*route.label);
        }
        // The size was taken before the move. sx and sy are zero or negative, so subtracting them
        // adds the shift.
        size.w -= sx;
        size.h -= sy;
    }
};

} // namespace

namespace {

// Callers rely on the order: nodes first, at their own index, then the group titles, then the
// groups that hold neither end. The end nodes get the smaller margin because the edge has to come
// up to them.
void edge_obstacles_into(const Scene& scene, std::span<const std::size_t> parents, std::size_t from,
                         std::size_t to, std::vector<Rect>& out) {
    const std::size_t n = scene.nodes.size();
    out.clear();
    out.reserve(n + scene.labels.size() + scene.groups.size());
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(scene.nodes[i].grown(i == from || i == to ? 10 : 18));
    for (const Rect& title : scene.labels)
        out.push_back(title.grown(5));
    for (std::size_t g = 0; g < scene.groups.size(); ++g) {
        // Containers number the groups after the nodes. A group that holds either end is no
        // obstacle, since the edge has to run inside it or cross its border.
        std::size_t container = n + g;
        if (inside(parents, from, container) || inside(parents, to, container))
            continue;
        out.push_back(scene.groups[g].grown(6));
    }
}

} // namespace

std::vector<Rect> edge_obstacles(const Scene& scene, std::span<const std::size_t> parents,
                                 std::size_t from, std::size_t to) {
    std::vector<Rect> out;
    edge_obstacles_into(scene, parents, from, to, out);
    return out;
}

// Keeps the wanted side if a stub from its middle would be clear, else takes the first clear one
// of Left, Right, Top and Bottom. For a 40 px high node the point tested above or below is 42 px
// from the centre. With no clear side the wanted one stays.
Side pick_free_side(std::span<const Rect> nodes, std::span<const Rect> obstacles, std::size_t node,
                    Side side) {
    const Rect& b = nodes[node];
    auto free = [&](Side s) {
        Point nrm = normal(s);
        Point probe{b.cx() + nrm.x * (b.w / 2 + STUB), b.cy() + nrm.y * (b.h / 2 + STUB)};
        return std::none_of(obstacles.begin(), obstacles.end(),
                            [&](const Rect& o) { return strictly_inside(o, probe); });
    };
    if (obstacles.empty() || free(side))
        return side;
    for (Side s : {Side::Left, Side::Right, Side::Top, Side::Bottom})
        if (free(s))
            return s;
    return side;
}

// Grows each group's box to hold the routes and labels of edges with both ends in it, with 8 px to
// spare. The box changes just where that adds no clash, but the padding that was missing is
// reported either way, for a second placement to use.
std::vector<Padding> enclose_routes(std::span<const EdgeEnds> edges,
                                    std::span<const std::size_t> parents, Scene& scene) {
    const std::size_t n = scene.nodes.size(), groups = scene.groups.size();
    std::vector<Padding> paddings(groups);
    const std::size_t count = std::min(edges.size(), scene.routes.size());
    // Going from last to first lets a group take in nested groups listed after it once those have
    // grown.
    for (std::size_t gi = groups; gi-- > 0;) {
        const std::size_t g = n + gi;
        const Rect box = scene.groups[gi];
        Rect bbox = box;
        for (std::size_t e = 0; e < count; ++e) {
            if (!inside(parents, edges[e].first, g) || !inside(parents, edges[e].second, g))
                continue;
            for (Point p : scene.routes[e].points)
                extend(bbox, Rect{p.x, p.y, 0, 0}.grown(8));
            if (scene.routes[e].label)
                extend(bbox, scene.routes[e].label->grown(8));
        }
        auto up = [](float v) { return std::ceil(std::max(v, 0.0f)); };
        // Measured before nested groups are added, so the request covers routes and labels alone.
        // A route point at x = 95 in a box starting at 100 reaches 87 with its margin and asks for
        // 13 on the left.
        paddings[gi] = {up(box.x - bbox.x), up(box.y - bbox.y), up(bbox.right() - box.right()),
                        up(bbox.bottom() - box.bottom())};
        for (std::size_t c = 0; c < groups; ++c)
            if (n + c < parents.size() && parents[n + c] == g)
                extend(bbox, scene.groups[c].grown(16));
        // Counts what the box would get in the way of: nodes outside the group and unrelated
        // groups within 16 px, and routes with both ends outside that cut through it. Nested and
        // enclosing groups overlap by nature and are left out.
        auto clashes = [&](const Rect& candidate) {
            const Rect grown = candidate.grown(16);
            std::size_t rects = 0, routes = 0;
            for (std::size_t v = 0; v < n; ++v)
                if (!inside(parents, v, g) && overlaps(scene.nodes[v], grown, 0.01f))
                    ++rects;
            for (std::size_t c = 0; c < groups; ++c) {
                if (c == gi || inside(parents, n + c, g) || inside(parents, g, n + c))
                    continue;
                if (overlaps(scene.groups[c], grown, 0.01f))
                    ++rects;
            }
            for (std::size_t e = 0; e < count; ++e) {
                if (inside(parents, edges[e].first, g) || inside(parents, edges[e].second, g))
                    continue;
                const std::vector<Point>& pts = scene.routes[e].points;
                for (std::size_t k = 0; k + 1 < pts.size(); ++k)
                    if (crosses_interior(candidate, pts[k], pts[k + 1])) {
                        ++routes;
                        break;
                    }
            }
            return std::pair{rects, routes};
        };
        if (bbox == box)
            continue;
        // The old box is the measure, as a clash that was there before is no reason to refuse.
        // Neither count may rise, so fewer routes cut cannot make up for one more box hit.
        auto now = clashes(box), grown = clashes(bbox);
        if (grown.first <= now.first && grown.second <= now.second) {
            // The title keeps its place relative to the box's top left corner.
            float dx = bbox.x - box.x, dy = bbox.y - box.y;
            scene.groups[gi] = bbox;
            scene.labels[gi].x += dx;
            scene.labels[gi].y += dy;
        }
    }
    return paddings;
}

// Returns the first free place on the route or right beside it, or none. Distance from the line
// goes before the choice of segment: at each distance the segments are tried in turn, those along
// the flow and the longer ones first.
std::optional<Rect> place_label(std::span<const Point> points, std::span<const Rect> obstacles,
                                float w, float h, bool horizontal) {
    struct Segment {
        Point a, b;
        bool flat;
        float length;
    };
    std::vector<Segment> segments;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        Point a = points[i], b = points[i + 1];
        segments.push_back(
            {a, b, std::abs(a.y - b.y) < 0.01f, std::abs(a.x - b.x) + std::abs(a.y - b.y)});
    }
    if (segments.empty())
        return std::nullopt;
    std::stable_sort(segments.begin(), segments.end(), [&](const Segment& a, const Segment& b) {
        bool fa = a.flat == horizontal, fb = b.flat == horizontal;
        if (fa != fb)
            return fa;
        return total_less(b.length, a.length);
    });
    auto free = [&](Rect box) {
        for (const Rect& o : obstacles)
            if (o.x - 3 < box.x + box.w - 0.01f && box.x + 0.01f < o.x + o.w + 3 &&
                o.y - 3 < box.y + box.h - 0.01f && box.y + 0.01f < o.y + o.h + 3)
                return false;
        return true;
    };
    // Puts the box k steps to the side of the line, a step being half the label plus 6 px. For a
    // 40 by 20 label on a flat segment, k = 1 is centred 16 px below, which leaves a gap of 6 px,
    // and k = -1 as far above.
    auto candidate = [&](const Segment& s, Point centre, int k) {
        if (s.flat)
            centre.y += static_cast<float>(k) * (h / 2 + 6);
        else
            centre.x += static_cast<float>(k) * (w / 2 + 6);
        return Rect{centre.x - w / 2, centre.y - h / 2, w, h};
    };
    // The first pass uses segments at least as long as the label, at their middle or a quarter
    // from either end, and starts with the label on the line itself.
    for (int k : {0, 1, -1, 2, -2})
        for (const Segment& s : segments) {
            if (s.length < (s.flat ? w : h))
                continue;
            for (float t : {0.5f, 0.25f, 0.75f}) {
                Point c{s.a.x + t * (s.b.x - s.a.x), s.a.y + t * (s.b.y - s.a.y)};
                Rect box = candidate(s, c, k);
                if (free(box))
                    return box;
            }
        }
    // The second pass takes short segments too, though just at their middle and beside the line,
    // as a label on a short piece would cover its corners. It goes one step farther out.
    for (int k : {1, -1, 2, -2, 3, -3})
        for (const Segment& s : segments) {
            Point c{s.a.x + 0.5f * (s.b.x - s.a.x), s.a.y + 0.5f * (s.b.y - s.a.y)};
            Rect box = candidate(s, c, k);
            if (free(box))
                return box;
        }
    return std::nullopt;
}

// The fallback when place_label() finds nothing. It gives a box in any event: the first free one
// in the rings beside the segments, else one on the route's middle that may cover other things.
LooseLabel place_label_loose(std::span<const Point> points, std::span<const Rect> obstacles,
                             float w, float h, bool horizontal) {
    auto free = [&](const Rect& box) {
        return std::none_of(obstacles.begin(), obstacles.end(), [&](const Rect& o) {
            return o.x - 3 < box.right() - 0.01f && box.x + 0.01f < o.right() + 3 &&
                   o.y - 3 < box.bottom() - 0.01f && box.y + 0.01f < o.bottom() + 3;
        });
    };
    // Segments that run along the flow first, longest first, as the ordinary search does.
    std::vector<std::pair<Point, Point>> segments;
    for (std::size_t i = 0; i + 1 < points.size(); ++i)
        segments.emplace_back(points[i], points[i + 1]);
    auto flat = [](const std::pair<Point, Point>& s) {
        return std::abs(s.first.y - s.second.y) < 0.01f;
    };
    auto length = [](const std::pair<Point, Point>& s) {
        return std::abs(s.first.x - s.second.x) + std::abs(s.first.y - s.second.y);
    };
    std::stable_sort(segments.begin(), segments.end(), [&](const auto& a, const auto& b) {
        bool fa = flat(a) == horizontal, fb = flat(b) == horizontal;
        if (fa != fb)
            return fa;
        return total_less(length(b), length(a));
    });
    // Rings of growing distance beside the route, nearest first, up to a few label sizes away.
    constexpr float RING = 8, FARTHEST = 240;
    // Distance is the outermost loop, so the whole route is searched at one distance before the
    // next. The rings run from 0 to 240 px in 31 steps, and the first leaves the same 6 px gap as
    // k = 1 in place_label().
    for (float extra = 0; extra <= FARTHEST; extra += RING)
        for (const auto& s : segments)
            for (float t : {0.5f, 0.25f, 0.75f})
                for (float sign : {1.0f, -1.0f}) {
                    Point anchor{s.first.x + t * (s.second.x - s.first.x),
                                 s.first.y + t * (s.second.y - s.first.y)};
                    Point centre = anchor;
                    if (flat(s))
                        centre.y += sign * (h / 2 + 6 + extra);
                    else
                        centre.x += sign * (w / 2 + 6 + extra);
                    Rect box{centre.x - w / 2, centre.y - h / 2, w, h};
                    if (!free(box))
                        continue;
                    // A box right beside the route needs no leader; one farther out gets a line
                    // across from the route to its near side.
                    if (extra == 0)
                        return {box, {}};
                    // Clamping gives the point of the box nearest the anchor, so the leader ends
                    // on the label's border.
                    Point near{std::clamp(anchor.x, box.x, box.right()),
                               std::clamp(anchor.y, box.y, box.bottom())};
                    return {box, {anchor, near}};
                }
    // Nothing free anywhere near: on the route's middle, over whatever is there.
    Point middle{0, 0};
    // Walks off half the route's length: with pieces of 100 and 50 the goal of 75 lies in the
    // first, at t = 0.75. A route of one point gives that point and an empty one the origin.
    if (!points.empty()) {
        float total = 0;
        for (std::size_t i = 0; i + 1 < points.size(); ++i)
            total +=
                std::abs(points[i + 1].x - points[i].x) + std::abs(points[i + 1].y - points[i].y);
        middle = points.front();
        float walked = 0;
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            Point a = points[i], b = points[i + 1];
            float piece = std::abs(b.x - a.x) + std::abs(b.y - a.y);
            // Pieces of no length are passed over, which avoids dividing by zero.
            if (walked + piece >= total / 2 && piece > 0) {
                float t = (total / 2 - walked) / piece;
                middle = {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
                break;
            }
            walked += piece;
        }
    }
    return {{middle.x - w / 2, middle.y - h / 2, w, h}, {}};
}

// A Router is made for this one call, so nothing carries over to a second placement. Nodes, groups
// and titles must be in the scene beforehand; routes, labels, grown groups and the final shift are
// written into it.
std::expected<std::vector<Padding>, std::string>
route_edges(const parse::FlowGraph& graph, std::span<const EdgeEnds> edges,
            std::span<const std::size_t> parents, std::span<const Size> label_sizes,
            bool horizontal, bool reversed, Scene& scene) {
    return Router(graph, edges, parents, label_sizes, horizontal, reversed, scene).run();
}

} // namespace kiv::markdown::diagram::ovalis
