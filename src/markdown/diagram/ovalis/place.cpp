/*
 * Turns a flow graph and measured text sizes into rectangles for nodes, groups and group titles,
 * then has the edges routed around them. One Placer carries the state of a call, and its steps run
 * in a fixed order because each reads what earlier ones stored. Edges become index pairs, cycles
 * are broken, and nodes get ranks along the flow. Siblings are then packed across the flow from
 * the innermost groups outwards, and both axes are resolved to absolute positions. A last pass
 * nudges nodes to straighten edges, accepting a move only if group_conflicts does not rise.
 */
#include "markdown/diagram/ovalis/place.h"

#include "markdown/diagram/ovalis/route.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <string_view>
#include <unordered_map>

namespace kiv::markdown::diagram::ovalis {

namespace {

using parse::EdgeStyle;
using parse::FlowGraph;

constexpr float MARGIN = 28;
// Clear space between siblings that share a rank, also added between a group border ending at one
// rank and a border starting at the next. The clearance test in try_move is tuned to this value,
// so the two must change together.
constexpr float SIBLING_GAP = 34;
// The least distance between neighbouring ranks; edge labels and group borders can widen it in
// along().
constexpr float RANK_GAP = 54;

// An inclusive range of ranks: a node on rank 2 has {2, 2}, and a group has the union of its
// children's ranges.
struct Span {
    std::size_t first = 1, last = 0; // empty while first > last
};

bool is_empty(const Span& span) {
    return span.first > span.last;
}

// Works in two axes instead of x and y: "along" is the direction of flow, "across" is at right
// angles to it. Only the steps that build rectangles or pick a side translate this through
// horizontal_ and reversed_. An object serves one run(), since index() appends to ends_ without
// clearing it.
class Placer {
public:
    Placer(const FlowGraph& graph, std::span<const Size> node_sizes,
           std::span<const Size> label_sizes, std::span<const float> title_widths,
           std::span<const Padding> paddings)
        : graph_(graph), n_(graph.nodes.size()), g_(graph.subgraphs.size()), root_(n_ + g_) {
        // A direction value outside 0 to 3 falls back to 0, vertical and not reversed. The two
        // flags are independent: 2 is vertical and reversed, 1 is horizontal and not reversed, 3
        // is both horizontal and reversed.
        auto d = static_cast<std::uint8_t>(graph.direction);
        if (d > 3)
            d = 0;
        horizontal_ = d == 1 || d == 3;
        reversed_ = d == 2 || d == 3;
        // Missing sizes count as zero, so a short list cannot read past its end.
        sizes_.resize(n_);
        std::copy_n(node_sizes.begin(), std::min(n_, node_sizes.size()), sizes_.begin());
        labels_.resize(graph.edges.size());
        std::copy_n(label_sizes.begin(), std::min(labels_.size(), label_sizes.size()),
                    labels_.begin());
        titles_.resize(g_);
        std::copy_n(title_widths.begin(), std::min(g_, title_widths.size()), titles_.begin());
        paddings_.resize(g_);
        std::copy_n(paddings.begin(), std::min(g_, paddings.size()), paddings_.begin());
    }

    std::expected<Placement, std::string> run() {
        // Checked before anything is built, so an oversized graph costs no layout work.
        if (n_ > MAX_NODES || graph_.edges.size() > MAX_EDGES || g_ > MAX_GROUPS)
            return std::unexpected(
                std::string("diagram exceeds Ovalis's current limit (256 nodes, 1024 edges, 64 "
                            "groups)"));
        // After this every entry of ends_ is a valid node index, which the later steps use without
        // checking.
        if (auto error = index())
            return std::unexpected(*error);
        containment();
        break_cycles();
        layer();
        // Needs the acyclic succ_ lists and the ranks from layer(), and yields the order and the
        // spine measure that pack() uses.
        heights_and_keys();
        pack();
        along();
        across();
        node_rects();
        group_boxes();
        // Must come after group_boxes(), because try_move compares conflict counts on finished
        // boxes, and before assemble(), which copies rects_ into the scene.
        straighten();
        Placement out;
        out.scene = assemble();
        auto paddings =
            route_edges(graph_, ends_, parent_, labels_, horizontal_, reversed_, out.scene);
        if (!paddings)
            return std::unexpected(paddings.error());
        out.paddings = std::move(*paddings);
        return out;
    }

private:
    const FlowGraph& graph_;
    // One index space covers everything: nodes are 0 to n_-1, groups n_ to root_-1, and root_ is a
    // virtual container around the whole diagram. With 5 nodes and 2 groups, the groups are 5 and
    // 6 and the root is 7. Group-only arrays such as titles_ and paddings_ are indexed by c - n_
    // and have no entry for the root.
    const std::size_t n_, g_, root_;
    bool horizontal_ = false, reversed_ = false;
    std::vector<Size> sizes_, labels_;
    std::vector<float> titles_;
    std::vector<Padding> paddings_;

    // Source and target as the graph gives them, parallel to graph_.edges. They are never swapped;
    // read them through oriented() where the acyclic direction matters.
    std::vector<EdgeEnds> ends_;
    std::vector<bool> reversed_edge_;
    std::vector<std::vector<std::size_t>> succ_, pred_;
    // rank_ is the layer along the flow. height_ is the length of the longest path from the node
    // to a node without successors.
    std::vector<std::size_t> rank_, height_;
    std::size_t max_rank_ = 0;
    // The enclosing group's index, or root_ at top level. A group's parent has a smaller index
    // than the group, so counting groups down visits the inner ones first and counting up visits
    // the outer ones first.
    std::vector<std::size_t> parent_;
    std::vector<std::vector<std::size_t>> children_;
    // Sort order among siblings: a node's own index, or the smallest key inside a group.
    std::vector<std::size_t> key_;
    std::vector<Span> span_;
    // Per node, group and root: the size across the flow, the centre relative to the parent's
    // centre, and the absolute centre.
    std::vector<float> cross_, rel_, abs_;
    // Per rank: the thickest node, the wanted distance to the next rank, the room for group
    // borders before and after it, and the centre line. They describe the unreversed flow;
    // node_rects() does the mirroring.
    std::vector<float> thick_, gap_, head_, tail_, centre_;
    float along_extent_ = 0;
    std::vector<Rect> rects_; // nodes, then group boxes

    bool is_self_loop(std::size_t e) const { return ends_[e].first == ends_[e].second; }
    // The edge in its final orientation.
    EdgeEnds oriented(std::size_t e) const {
        return reversed_edge_[e] ? EdgeEnds{ends_[e].second, ends_[e].first} : ends_[e];
    }

    // Resolves edge ends to node indexes, returning an error text for an unknown id. With
    // duplicate ids emplace keeps the first node, and containment() resolves them the same way.
    std::optional<std::string> index() {
        std::unordered_map<std::string_view, std::size_t> ids;
        for (std::size_t i = 0; i < n_; ++i)
            ids.emplace(graph_.nodes[i].id, i);
        for (const parse::FlowEdge& edge : graph_.edges) {
            auto from = ids.find(edge.from);
            if (from == ids.end())
                return "edge source is missing";
            auto to = ids.find(edge.to);
            if (to == ids.end())
                return "edge target is missing";
            ends_.emplace_back(from->second, to->second);
        }
        return std::nullopt;
    }

    // Builds the tree of groups and nodes. A node listed in several groups ends up in the last of
    // them, as later groups overwrite parent_; unknown ids are ignored.
    void containment() {
        parent_.assign(n_ + g_, root_);
        std::unordered_map<std::string_view, std::size_t> ids;
        for (std::size_t i = 0; i < n_; ++i)
            ids.emplace(graph_.nodes[i].id, i);
        for (std::size_t g = 0; g < g_; ++g) {
            const parse::Subgraph& group = graph_.subgraphs[g];
            // A parent always comes first; anything else would make the tree a cycle.
            if (group.parent && *group.parent < g)
                parent_[n_ + g] = n_ + *group.parent;
            for (const std::string& id : group.nodes)
                if (auto it = ids.find(id); it != ids.end())
                    parent_[it->second] = n_ + g;
        }
        children_.assign(root_ + 1, {});
        for (std::size_t i = 0; i < n_ + g_; ++i)
            children_[parent_[i]].push_back(i);
    }

    // Reversing an edge whose source is reachable from its target never makes an earlier
    // candidate's source reachable from its target (any such new path would already have existed
    // through the reversed edge's own cycle), so one pass in candidate order reaches the same
    // fixed point as restarting after every reversal.
    void break_cycles() {
        // Any cycle must contain an edge that goes to a lower index, so only those are candidates,
        // the longest jump first. A candidate is turned round if its target can reach its source.
        // With edges 0→1, 1→2 and 2→0, the candidate 2→0 finds 2 reachable from 0 and counts as
        // 0→2 from then on, leaving the graph acyclic.
        const std::size_t m = ends_.size();
        reversed_edge_.assign(m, false);
        std::vector<std::size_t> candidates;
        for (std::size_t e = 0; e < m; ++e)
            if (ends_[e].second < ends_[e].first)
                candidates.push_back(e);
        std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
            // The subtraction is unsigned but cannot wrap, since a candidate's source index is
            // larger than its target index.
            return ends_[a].first - ends_[a].second > ends_[b].first - ends_[b].second;
        });
        // Each edge is listed at both ends, so a later reversal needs no update here: the search
        // asks oriented() which way the edge runs at that moment.
        std::vector<std::vector<std::size_t>> incident(n_);
        for (std::size_t e = 0; e < m; ++e)
            if (!is_self_loop(e)) {
                incident[ends_[e].first].push_back(e);
                incident[ends_[e].second].push_back(e);
            }
        // A node counts as visited when its entry equals the current stamp, which saves clearing
        // the array for each candidate.
        std::vector<std::uint32_t> seen(n_, 0);
        std::uint32_t stamp = 0;
        std::vector<std::size_t> stack;
        for (std::size_t c : candidates) {
            auto [f, t] = ends_[c];
            ++stamp;
            stack.assign(1, t);
            seen[t] = stamp;
            bool reached = false;
            while (!stack.empty() && !reached) {
                std::size_t x = stack.back();
                stack.pop_back();
                for (std::size_t e : incident[x]) {
                    EdgeEnds o = oriented(e);
                    if (o.first != x)
                        continue;
                    if (o.second == f) {
                        reached = true;
                        break;
                    }
                    if (seen[o.second] != stamp) {
                        seen[o.second] = stamp;
                        stack.push_back(o.second);
                    }
                }
            }
            if (reached)
                reversed_edge_[c] = true;
        }
    }

    // Gives each node the length of the longest path leading to it, by visiting nodes in
    // topological order. Every non-loop edge then goes to a strictly higher rank. This relies on
    // break_cycles(): nodes on a cycle would never reach indegree 0.
    void layer() {
        succ_.assign(n_, {});
        pred_.assign(n_, {});
        for (std::size_t e = 0; e < ends_.size(); ++e) {
            if (is_self_loop(e))
                continue;
            auto [a, b] = oriented(e);
            succ_[a].push_back(b);
            pred_[b].push_back(a);
        }
        rank_.assign(n_, 0);
        std::vector<std::size_t> indegree(n_);
        std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> heap;
        for (std::size_t i = 0; i < n_; ++i) {
            // Parallel edges are counted as often as they occur in succ_, so the decrements below
            // match exactly.
            indegree[i] = pred_[i].size();
            if (indegree[i] == 0)
                heap.push(i);
        }
        while (!heap.empty()) {
            std::size_t x = heap.top();
            heap.pop();
            for (std::size_t y : succ_[x]) {
                rank_[y] = std::max(rank_[y], rank_[x] + 1);
                if (--indegree[y] == 0)
                    heap.push(y);
            }
        }
        // Pulls a node without predecessors down to just before its nearest successor. With A→B→C
        // and D→C, D first gets rank 0 and moves to 1, next to C at 2. The successors all have
        // predecessors, so they are not moved in this loop and its order does not matter.
        for (std::size_t i = 0; i < n_; ++i)
            if (pred_[i].empty() && !succ_[i].empty()) {
                std::size_t lowest = std::numeric_limits<std::size_t>::max();
                for (std::size_t y : succ_[i])
                    lowest = std::min(lowest, rank_[y]);
                rank_[i] = lowest > 0 ? lowest - 1 : 0;
            }
        max_rank_ = 0;
        for (std::size_t r : rank_)
            max_rank_ = std::max(max_rank_, r);
    }

    void heights_and_keys() {
        std::vector<std::size_t> order(n_);
        for (std::size_t i = 0; i < n_; ++i)
            order[i] = i;
        // Descending rank puts successors first, so their heights are final when a node reads
        // them.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return rank_[a] > rank_[b]; });
        height_.assign(n_, 0);
        for (std::size_t v : order)
            for (std::size_t y : succ_[v])
                height_[v] = std::max(height_[v], height_[y] + 1);
        key_.assign(root_ + 1, 0);
        for (std::size_t i = 0; i < n_; ++i)
            key_[i] = i;
        // Counting down finishes inner groups before the groups that hold them. An empty group
        // keeps its own index as key, which sorts it after siblings whose key is a node index.
        for (std::size_t c = n_ + g_; c-- > n_;) {
            key_[c] = c;
            if (!children_[c].empty()) {
                std::size_t lowest = std::numeric_limits<std::size_t>::max();
                for (std::size_t child : children_[c])
                    lowest = std::min(lowest, key_[child]);
                key_[c] = lowest;
            }
        }
    }

    float node_across(std::size_t i) const { return horizontal_ ? sizes_[i].h : sizes_[i].w; }
    float node_along(std::size_t i) const { return horizontal_ ? sizes_[i].w : sizes_[i].h; }
    std::size_t degree(std::size_t i) const { return pred_[i].size() + succ_[i].size(); }

    void pack() {
        const std::size_t count = root_ + 1;
        span_.assign(count, Span{});
        cross_.assign(count, 0);
        rel_.assign(count, 0);
        thick_.assign(max_rank_ + 1, 0);
        for (std::size_t i = 0; i < n_; ++i) {
            cross_[i] = node_across(i);
            thick_[rank_[i]] = std::max(thick_[rank_[i]], node_along(i));
            span_[i] = {rank_[i], rank_[i]};
        }
        // A container's size depends on the sizes of its children, so inner groups come first and
        // the root last.
        std::vector<std::size_t> containers;
        for (std::size_t c = n_ + g_; c-- > n_;)
            containers.push_back(c);
        containers.push_back(root_);
        for (std::size_t c : containers)
            pack_container(c);
    }

    // Places the children of one container across the flow, then sets the container's own cross_
    // and span_. Children whose ranks do not overlap may sit at the same position, as they are
    // apart along the flow.
    void pack_container(std::size_t c) {
        std::vector<std::size_t> kids = children_[c];
        std::vector<float> offset(root_ + 1, 0);
        if (!kids.empty()) {
            std::stable_sort(kids.begin(), kids.end(), [&](std::size_t a, std::size_t b) {
                return span_[a].first != span_[b].first ? span_[a].first < span_[b].first : a < b;
            });
            Span whole{span_[kids.front()].first, span_[kids.front()].last};
            for (std::size_t k : kids) {
                whole.first = std::min(whole.first, span_[k].first);
                whole.last = std::max(whole.last, span_[k].last);
            }
            span_[c] = whole;
            // Splits the children into runs linked by overlapping ranks. Spans {0,1}, {1,2} and
            // {3,3} make two clusters, the first two spans and the last, because 3 lies beyond the
            // reach of 2. Each cluster is centred on its own. The sort by first rank above is what
            // makes one pass enough.
            std::vector<std::vector<std::size_t>> clusters;
            std::size_t reach = 0;
            for (std::size_t k : kids) {
                if (clusters.empty() || span_[k].first > reach) {
                    clusters.emplace_back();
                    reach = span_[k].last;
                }
                clusters.back().push_back(k);
                reach = std::max(reach, span_[k].last);
            }
            for (std::vector<std::size_t>& cluster : clusters) {
                std::stable_sort(cluster.begin(), cluster.end(),
                                 [&](std::size_t a, std::size_t b) { return key_[a] < key_[b]; });
                float extent = 0;
                for (std::size_t i = 0; i < cluster.size(); ++i) {
                    std::size_t a = cluster[i];
                    float off = 0;
                    // A child has to clear only those earlier siblings that share a rank with it.
                    // Sizes 100 and 60 on one rank get offsets 0 and 134, an extent of 194, and
                    // centres at -47 and 67 around the middle.
                    for (std::size_t j = 0; j < i; ++j) {
                        std::size_t b = cluster[j];
                        if (span_[a].first <= span_[b].last && span_[b].first <= span_[a].last)
                            off = std::max(off, offset[b] + cross_[b] + SIBLING_GAP);
                    }
                    offset[a] = off;
                    extent = std::max(extent, off + cross_[a]);
                }
                float centre = extent / 2;
                // If the container covers several ranks, putting the spine node at 0 instead of
                // the middle of the extent lines it up with the centres of the other clusters.
                if (whole.last > whole.first) {
                    if (auto spine = unique_spine(cluster))
                        centre = offset[*spine] + cross_[*spine] / 2;
                }
                for (std::size_t k : cluster)
                    rel_[k] = offset[k] + cross_[k] / 2 - centre;
            }
        }
        // Centring on a spine can leave the content lopsided, so everything is shifted to make the
        // container's centre the middle of its content. The parent relies on this when it reserves
        // cross_ / 2 on each side.
        float lo = 0, hi = 0;
        for (std::size_t k : kids) {
            lo = std::min(lo, rel_[k] - cross_[k] / 2);
            hi = std::max(hi, rel_[k] + cross_[k] / 2);
        }
        float content = hi - lo;
        for (std::size_t k : kids)
            rel_[k] -= (lo + hi) / 2;
        // The root has no title, border or padding entry, so it must leave before paddings_ is
        // read.
        if (c == root_) {
            cross_[c] = content;
            return;
        }
        const Padding& pad = paddings_[c - n_];
        float before = horizontal_ ? pad.top : pad.left;
        float after = horizontal_ ? pad.bottom : pad.right;
        // These must match the borders group_boxes() draws. In vertical flow there are 16 on each
        // side, and a long title can set the width. In horizontal flow there are 54 above and 16
        // below, so the content's centre lies (54 - 16) / 2 = 19 below the box's centre.
        float size = 0, shift = 0;
        if (!horizontal_) {
            size = std::max(content, titles_[c - n_] + 8) + 32;
        } else {
            size = content + 54 + 16;
            shift = 19;
        }
        cross_[c] = before + after + size;
        for (std::size_t k : kids)
            rel_[k] += (before - after) / 2 + shift;
        // A group without children is treated as standing on rank 0, so that its parent and
        // along() can use its span like any other.
        if (is_empty(span_[c]))
            span_[c] = {0, 0};
    }

    // The node a cluster is centred on: the highest, then the best connected, a tie going to the
    // later one in key order; only when no other node matches it in both.
    std::optional<std::size_t> unique_spine(const std::vector<std::size_t>& cluster) const {
        for (std::size_t k : cluster)
            if (k >= n_)
                return std::nullopt;
        std::optional<std::size_t> spine;
        for (std::size_t k : cluster)
            if (!spine || height_[k] > height_[*spine] ||
                (height_[k] == height_[*spine] && degree(k) >= degree(*spine)))
                spine = k;
        // Height 0 means the best node has no successors, so there is no chain to line up.
        if (!spine || height_[*spine] == 0)
            return std::nullopt;
        for (std::size_t k : cluster)
            if (k != *spine && height_[k] == height_[*spine] && degree(k) == degree(*spine))
                return std::nullopt;
        return spine;
    }

    // Computes the centre line of each rank and the total length. Room for group borders is
    // gathered first, then room for labels, and then one walk over the ranks adds it all up.
    void along() {
        // The title band of 54 is at the top of a group. In reversed vertical flow the top is the
        // far end, so the band moves to the tail; padding_head and padding_tail swap sides for the
        // same reason.
        const float head_constant = horizontal_ ? 16 : reversed_ ? 16 : 54;
        const float tail_constant = horizontal_ ? 16 : reversed_ ? 54 : 16;
        auto padding_head = [&](std::size_t c) {
            const Padding& p = paddings_[c - n_];
            float head = horizontal_ ? p.left : p.top, tail = horizontal_ ? p.right : p.bottom;
            return reversed_ ? tail : head;
        };
        auto padding_tail = [&](std::size_t c) {
            const Padding& p = paddings_[c - n_];
            float head = horizontal_ ? p.left : p.top, tail = horizontal_ ? p.right : p.bottom;
            return reversed_ ? head : tail;
        };
        head_.assign(max_rank_ + 1, 0);
        tail_.assign(max_rank_ + 1, 0);
        for (std::size_t g = n_; g < n_ + g_; ++g) {
            float head = 0, tail = 0;
            // Adds up the borders of all enclosing groups that begin or end on the same rank as
            // this one, since they stack there. Two nested groups that both start on rank 2 in
            // unreversed vertical flow need 54 + 54 = 108 before it, plus their padding.
            for (std::size_t a = g; a != root_; a = parent_[a]) {
                if (span_[a].first == span_[g].first)
                    head += padding_head(a) + head_constant;
                if (span_[a].last == span_[g].last)
                    tail += padding_tail(a) + tail_constant;
            }
            std::size_t first = std::min(span_[g].first, max_rank_);
            std::size_t last = std::min(span_[g].last, max_rank_);
            head_[first] = std::max(head_[first], head);
            tail_[last] = std::max(tail_[last], tail);
        }
        gap_.assign(max_rank_ + 1, RANK_GAP);
        for (std::size_t e = 0; e < ends_.size(); ++e) {
            std::size_t ra = rank_[ends_[e].first], rb = rank_[ends_[e].second];
            if (ra == rb)
                continue;
            // A label needs its size along the flow plus 36, reserved just after the edge's lower
            // rank, even if the edge crosses several. A label 30 high widens the gap from 54 to
            // 66.
            float extent = horizontal_ ? labels_[e].w : labels_[e].h;
            std::size_t r = std::min(ra, rb);
            gap_[r] = std::max(gap_[r], extent + 36);
        }
        centre_.assign(max_rank_ + 1, 0);
        float pos = head_[0] + MARGIN;
        for (std::size_t r = 0; r <= max_rank_; ++r) {
            centre_[r] = pos + thick_[r] / 2;
            pos += thick_[r];
            // Edge labels and group borders may share the space, so the larger demand counts, not
            // their sum.
            if (r < max_rank_)
                pos += std::max(gap_[r], tail_[r] + head_[r + 1] + SIBLING_GAP);
        }
        // With two ranks 40 thick and no groups or labels, the centres are 48 and 142 and the
        // extent is 190. Mirroring as 190 - centre swaps them exactly, with the margins kept.
        along_extent_ = pos + tail_[max_rank_] + MARGIN;
    }

    void across() {
        abs_.assign(root_ + 1, 0);
        abs_[root_] = cross_[root_] / 2 + MARGIN;
        // Ascending order guarantees that the parent's position is already set; nodes follow once
        // all groups are done.
        for (std::size_t g = n_; g < n_ + g_; ++g)
            abs_[g] = abs_[parent_[g]] + rel_[g];
        for (std::size_t i = 0; i < n_; ++i)
            abs_[i] = abs_[parent_[i]] + rel_[i];
    }

    void node_rects() {
        rects_.assign(n_ + g_, Rect{});
        for (std::size_t i = 0; i < n_; ++i) {
            float a = reversed_ ? along_extent_ - centre_[rank_[i]] : centre_[rank_[i]];
            const float w = sizes_[i].w, h = sizes_[i].h;
            if (!horizontal_)
                rects_[i] = {abs_[i] - w / 2, a - h / 2, w, h};
            else
                rects_[i] = {a - w / 2, abs_[i] - h / 2, w, h};
        }
    }

    // Derives the boxes from the current child rectangles, not from cross_, so it can be run again
    // after a node has moved. Inner groups must be done first because outer ones read their boxes
    // from rects_.
    void group_boxes() {
        for (std::size_t c = n_ + g_; c-- > n_;) {
            float minx, miny, maxx, maxy;
            if (children_[c].empty()) {
                if (!horizontal_) {
                    minx = maxx = abs_[c];
                    miny = maxy = MARGIN;
                } else {
                    minx = maxx = MARGIN;
                    miny = maxy = abs_[c];
                }
            } else {
                minx = miny = std::numeric_limits<float>::infinity();
                maxx = maxy = -std::numeric_limits<float>::infinity();
                for (std::size_t k : children_[c]) {
                    const Rect& r = rects_[k];
                    minx = std::min(minx, r.x);
                    miny = std::min(miny, r.y);
                    maxx = std::max(maxx, r.right());
                    maxy = std::max(maxy, r.bottom());
                }
            }
            float cx = (minx + maxx) / 2;
            const std::size_t g = c - n_;
            const Padding& p = paddings_[g];
            // A title wider than the content widens the box evenly around the content's centre.
            // The 32 is 16 on each side; padding is added per side and may be uneven.
            float width = std::max(titles_[g] + 8, maxx - minx);
            rects_[c] = {cx - (width + 32) / 2 - p.left, miny - 54 - p.top,
                         width + 32 + p.left + p.right, (maxy - miny) + 54 + 16 + p.top + p.bottom};
        }
    }

    float across_centre(std::size_t i) const {
        return horizontal_ ? rects_[i].cy() : rects_[i].cx();
    }
    float along_centre(std::size_t i) const {
        return horizontal_ ? rects_[i].cx() : rects_[i].cy();
    }

    std::size_t conflicts() const {
        return group_conflicts(rects_, parent_, n_, titles_, horizontal_);
    }

    // Shifts node a by s across the flow if nothing gets worse. On success rects_ holds the moved
    // node and updated group boxes; on failure both are as they were.
    bool try_move(std::size_t a, float s) {
        float band_lo = std::numeric_limits<float>::infinity();
        float band_hi = -std::numeric_limits<float>::infinity();
        for (std::size_t i = 0; i < n_; ++i) {
            band_lo = std::min(band_lo, horizontal_ ? rects_[i].y : rects_[i].x);
            band_hi = std::max(band_hi, horizontal_ ? rects_[i].bottom() : rects_[i].right());
        }
        band_lo -= 0.01f;
        band_hi += 0.01f;
        Rect moved = rects_[a];
        (horizontal_ ? moved.y : moved.x) += s;
        float lo = horizontal_ ? moved.y : moved.x;
        float hi = horizontal_ ? moved.bottom() : moved.right();
        // Shifts of up to 48 may go past the range the nodes now occupy; larger ones must stay
        // inside it, so straightening does not make the drawing much wider.
        if (std::abs(s) > 48 && !(lo >= band_lo && hi <= band_hi))
            return false;
        // The other nodes are grown by slightly less than SIBLING_GAP and the moved one is shrunk
        // a little, so neighbours exactly 34 apart do not clash through rounding.
        Rect shrunk = moved.grown(-0.01f);
        for (std::size_t i = 0; i < n_; ++i)
            if (i != a && overlaps(shrunk, rects_[i].grown(33.99f)))
                return false;
        // The move is tried on the real rectangles, because group boxes depend on their children.
        // Conflicts that existed before are tolerated; only an increase undoes the move, and the
        // boxes are then rebuilt from the restored node.
        std::size_t before = conflicts();
        Rect old = rects_[a];
        rects_[a] = moved;
        group_boxes();
        if (conflicts() > before) {
            rects_[a] = old;
            group_boxes();
            return false;
        }
        return true;
    }

    // Shifts nodes sideways so that an edge from a single predecessor runs straight. Invisible and
    // reversed edges are left out. out_of lists targets at any later rank, whereas into lists only
    // sources on the rank just before.
    void straighten() {
        std::vector<std::size_t> forward;
        for (std::size_t e = 0; e < ends_.size(); ++e)
            if (!reversed_edge_[e] && rank_[ends_[e].first] < rank_[ends_[e].second] &&
                graph_.edges[e].style != EdgeStyle::Invisible)
                forward.push_back(e);
        std::vector<std::vector<std::size_t>> into(n_), out_of(n_);
        for (std::size_t e : forward) {
            out_of[ends_[e].first].push_back(ends_[e].second);
            if (rank_[ends_[e].first] + 1 == rank_[ends_[e].second])
                into[ends_[e].second].push_back(ends_[e].first);
        }
        std::vector<std::size_t> order(n_);
        for (std::size_t i = 0; i < n_; ++i)
            order[i] = i;
        // Lower ranks go first, so a node aligns with a predecessor that has already had its turn.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return rank_[a] < rank_[b]; });
        for (std::size_t v : order) {
            // With several sources there is no single line to follow; parallel edges also count
            // separately here.
            if (into[v].size() != 1)
                continue;
            const std::size_t u = into[v].front();
            std::vector<std::size_t> fan;
            for (std::size_t t : out_of[u])
                if (fan.empty() || fan.back() != t)
                    fan.push_back(t);
            if (fan.size() > 2)
                continue;
            // Puts the two targets in their order across the flow, so that the ports below do not
            // cross.
            if (fan.size() == 2 && across_centre(fan[1]) < across_centre(fan[0]))
                std::swap(fan[0], fan[1]);
            const std::size_t k = fan.size();
            const float side = horizontal_ ? rects_[u].h : rects_[u].w;
            // Distance between the points where edges leave u, at most 22 and keeping 12 clear at
            // each end of the side. The inner max avoids dividing by zero for a single target. A
            // side of 100 with two targets gives ports at -11 and 11.
            const float step =
                std::min(22.0f, std::max(0.0f, side - 24) /
                                    static_cast<float>(std::max<std::size_t>(k - 1, 1)));
            std::vector<float> port(k);
            for (std::size_t j = 0; j < k; ++j)
                port[j] = (static_cast<float>(j) - static_cast<float>(k - 1) / 2) * step;
            const float uc = across_centre(u);
            auto along_distance = [&](std::size_t m) {
                return std::abs(along_centre(m) - along_centre(u));
            };
            std::size_t preferred = 0;
            for (std::size_t j = 1; j < k; ++j)
                if (along_distance(fan[j]) < along_distance(fan[preferred]))
                    preferred = j;
            // Picks the target that gets the straight line from u's centre: one already within 1
            // of it, the nearest along the flow if both are, or else v if it is the preferred one.
            std::optional<std::size_t> aligned;
            for (std::size_t j = 0; j < k; ++j)
                if (std::abs(across_centre(fan[j]) - uc) < 1 &&
                    (!aligned || along_distance(fan[j]) < along_distance(fan[*aligned])))
                    aligned = j;
            if (!aligned && fan[preferred] == v)
                aligned = preferred;
            if (aligned) {
                // Re-bases the ports so that the chosen one is at 0, if the others still fit on
                // the side. For a side of 100 the reach is 38, so -11 and 11 become 0 and 22. For
                // a side of 40 the ports are -8 and 8 and the reach is 8; their distance of 16 is
                // too much, and they stay.
                float reach = std::max(side / 2 - 12, 0.0f);
                bool close = true;
                for (std::size_t j = 0; j < k; ++j)
                    close = close && std::abs(port[j] - port[*aligned]) <= reach;
                if (close) {
                    float base = port[*aligned];
                    for (float& p : port)
                        p -= base;
                }
            }
            std::size_t vj = fan[0] == v ? 0 : 1;
            float shift = (uc + port[vj]) - across_centre(v);
            if (std::abs(shift) < 0.5f)
                continue;
            if (try_move(v, shift))
                continue;
            // If v cannot move, u may move to v instead, but only when v is its sole target and u
            // is not already in line with its own predecessor, as that would bend an edge that is
            // straight.
            bool u_aligned =
                into[u].size() == 1 && std::abs(across_centre(into[u].front()) - uc) < 0.5f;
            if (k == 1 && !u_aligned)
                try_move(u, -shift);
        }
    }

    Scene assemble() const {
        Scene scene;
        scene.nodes.assign(rects_.begin(), rects_.begin() + static_cast<std::ptrdiff_t>(n_));
        scene.groups.assign(rects_.begin() + static_cast<std::ptrdiff_t>(n_), rects_.end());
        for (std::size_t g = 0; g < g_; ++g) {
            const Rect& box = scene.groups[g];
            scene.labels.push_back({box.x + 8, box.y + 7, titles_[g] + 12, 16});
        }
        // One slot per edge, so a route has the same index as its edge.
        scene.routes.resize(ends_.size());
        for (const Rect& r : rects_) {
            scene.size.w = std::max(scene.size.w, r.right() + MARGIN);
            scene.size.h = std::max(scene.size.h, r.bottom() + MARGIN);
        }
        return scene;
    }
};

} // namespace

// Counts crowding around groups: rectangles that come within 6 of a group they are not nested
// with, and node approaches that cross a group's title. Two unrelated groups are tested from both
// sides and can count twice, which does not matter to try_move as it compares totals.
std::size_t group_conflicts(std::span<const Rect> rects, std::span<const std::size_t> parent,
                            std::size_t first_group, std::span<const float> title_widths,
                            bool horizontal) {
    // The groups enclosing every rectangle (itself included), as bit sets over group numbers.
    const std::size_t groups = rects.size() > first_group ? rects.size() - first_group : 0;
    const std::size_t words = (groups + 63) / 64;
    std::vector<std::uint64_t> enclosing(rects.size() * words, 0);
    // Climbs from each rectangle through its parents, setting one bit per group met. A parent
    // index at or beyond rects.size() is the root and ends the climb, and the step limit ends it
    // if the parents form a loop.
    for (std::size_t j = 0; j < rects.size(); ++j)
        for (std::size_t c = j, steps = 0; c < rects.size() && steps <= rects.size();
             c = c < parent.size() ? parent[c] : rects.size(), ++steps)
            if (c >= first_group)
                enclosing[j * words + (c - first_group) / 64] |= std::uint64_t{1}
                                                                 << ((c - first_group) % 64);
    auto contains = [&](std::size_t outer, std::size_t inner) {
        if (outer < first_group)
            return false;
        std::size_t bit = outer - first_group;
        return (enclosing[inner * words + bit / 64] >> (bit % 64) & 1) != 0;
    };
    std::size_t count = 0;
    for (std::size_t i = first_group; i < rects.size(); ++i) {
        const Rect grown = rects[i].grown(6);
        for (std::size_t j = 0; j < rects.size(); ++j) {
            if (j == i || contains(i, j) || contains(j, i))
                continue;
            if (overlaps(rects[j], grown, 0.01f))
                ++count;
        }
        const std::size_t g = i - first_group;
        float title = g < title_widths.size() ? title_widths[g] : 0;
        // The title area is tested against every node, including the group's own, since an edge
        // entering a node near the top of its group would run through the title. Each node is
        // extended by 28 at both ends along the flow, in a strip 44 wide around its centre.
        const Rect zone{rects[i].x + 3, rects[i].y + 2, title + 22, 26};
        for (std::size_t v = 0; v < first_group; ++v) {
            const Rect& r = rects[v];
            Rect port = horizontal ? Rect{r.x - 28, r.cy() - 22, r.w + 56, 44}
                                   : Rect{r.cx() - 22, r.y - 28, 44, r.h + 56};
            if (overlaps(zone, port, 0.01f))
                ++count;
        }
    }
    return count;
}

std::expected<Placement, std::string> place(const parse::FlowGraph& graph,
                                            std::span<const Size> node_sizes,
                                            std::span<const Size> label_sizes,
                                            std::span<const float> title_widths,
                                            std::span<const Padding> paddings) {
    return Placer(graph, node_sizes, label_sizes, title_widths, paddings).run();
}

} // namespace kiv::markdown::diagram::ovalis
