#include "text/rope.h"

#include "text/utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace kiv::text {

namespace rope_detail {

// Counts kept for every subtree; line breaks can be summed per chunk because no chunk boundary
// falls between CR and LF.
struct Summary {
    std::size_t bytes = 0;
    std::size_t breaks = 0;
    std::size_t utf16 = 0;
};

inline constexpr std::size_t max_children = 16;

struct Node {
    Summary sum;
    unsigned height = 0; // 0 for leaves; every leaf sits at the same depth
    bool is_leaf() const { return height == 0; }
};

// A leaf and its break table and text share one allocation, so a lookup that reaches the leaf
// finds the table (and the start of the text) in the lines it has just loaded.
struct Leaf : Node {
    std::string_view text;
    bool has_cr = false; // whether the text holds a CR
    // Where each line break ends (the offset just past it), ascending; sum.breaks entries. A
    // lookup by offset or by line is then a binary search instead of a scan of the chunk.
    const std::uint16_t* break_ends = nullptr;
    std::span<const std::uint16_t> ends() const { return {break_ends, sum.breaks}; }
};

// Children and their summaries sit inline, so a descent reads one node per level; each count
// of the children is an array of its own, so a scan reads the few lines of the counts it needs.
struct Inner : Node {
    std::size_t count = 0;
    std::array<std::size_t, max_children> bytes;
    std::array<std::size_t, max_children> breaks;
    std::array<NodePtr, max_children> kids;
    std::array<std::size_t, max_children> utf16;
    std::span<const NodePtr> children() const { return {kids.data(), count}; }
};

inline const Leaf& leaf(const Node* n) {
    return *static_cast<const Leaf*>(n);
}
inline const Inner& inner(const Node* n) {
    return *static_cast<const Inner*>(n);
}

} // namespace rope_detail

using rope_detail::inner;
using rope_detail::Inner;
using rope_detail::leaf;
using rope_detail::Leaf;
using rope_detail::max_children;
using rope_detail::Node;
using rope_detail::NodePtr;
using rope_detail::Summary;

namespace {

constexpr std::size_t max_leaf = Rope::max_chunk;
constexpr std::size_t min_leaf = max_leaf / 2;
static_assert(max_leaf + 4 <= UINT16_MAX, "break tables hold 16-bit chunk offsets");
constexpr std::size_t min_children = max_children / 2;

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

std::uint64_t load_word(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// Number of high bits set in `mask` (only bits 7, 15, ... may be set); no popcount instruction
// is assumed on the target.
unsigned count_highs(std::uint64_t mask) {
    return static_cast<unsigned>(((mask >> 7) * ones) >> 56);
}

// Number of bytes of `w` equal to `byte` (exact: no false positives from borrows).
unsigned count_byte(std::uint64_t w, unsigned char byte) {
    std::uint64_t x = w ^ (ones * byte);
    std::uint64_t t = ((x & ~highs) + ~highs) | x;
    return count_highs(~t & highs);
}

// Line breaks, UTF-16 units and whether a CR occurs, for a whole chunk.
Summary summarize(std::string_view t, bool* has_cr) {
    Summary s;
    s.bytes = t.size();
    const char* p = t.data();
    const std::size_t n = t.size();
    std::size_t lf = 0, cr = 0, continuation = 0, four_byte = 0, i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w = load_word(p + i);
        lf += count_byte(w, '\n');
        cr += count_byte(w, '\r');
        if (w & highs) {
            continuation += count_highs(w & ~(w << 1) & highs);
            four_byte += count_highs(w & (w << 1) & (w << 2) & (w << 3) & highs);
        }
    }
    for (; i < n; ++i) {
        auto c = static_cast<unsigned char>(p[i]);
        lf += c == '\n';
        cr += c == '\r';
        continuation += (c & 0xC0) == 0x80;
        four_byte += c >= 0xF0;
    }
    s.utf16 = n - continuation + four_byte;
    s.breaks = lf;
    *has_cr = cr > 0;
    if (cr > 0) {
        // A CR ends a line unless an LF follows it; pairs never straddle chunks.
        for (std::size_t k = 0; k < n; ++k)
            if (p[k] == '\r' && (k + 1 == n || p[k + 1] != '\n'))
                ++s.breaks;
    }
    return s;
}

// Breaks that end at or before `k` in a chunk; a CR right before `k` with an LF after it has
// not ended yet.
std::size_t breaks_before(const Leaf& leaf, std::size_t k) {
    auto ends = leaf.ends();
    return static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), k) - ends.begin());
}

// Position just after the last line break that ends at or before `k`, or npos.
std::size_t last_break_end(const Leaf& leaf, std::size_t k) {
    std::size_t n = breaks_before(leaf, k);
    return n ? leaf.ends()[n - 1] : std::string_view::npos;
}

// Position just after the k-th (k >= 1) line break of a chunk, or npos.
std::size_t after_break(const Leaf& leaf, std::size_t k) {
    return k >= 1 && k <= leaf.sum.breaks ? leaf.ends()[k - 1] : std::string_view::npos;
}

// Writes the break table of a chunk whose summary is known into `ends` (room for `breaks`).
void fill_break_table(std::string_view t, std::size_t breaks, bool has_cr, std::uint16_t* ends) {
    std::size_t n = 0;
    if (!has_cr) {
        for (const char* p = t.data(); n < breaks; ++p) {
            p = static_cast<const char*>(std::memchr(p, '\n', t.size() - (p - t.data())));
            ends[n++] = static_cast<std::uint16_t>(p - t.data() + 1);
        }
        return;
    }
    for (std::size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (c == '\n' || (c == '\r' && (i + 1 == t.size() || t[i + 1] != '\n')))
            ends[n++] = static_cast<std::uint16_t>(i + 1);
    }
}

// The break table of a chunk whose summary is known.
std::unique_ptr<std::uint16_t[]> break_table(std::string_view t, std::size_t breaks, bool has_cr) {
    if (breaks == 0)
        return nullptr;
    auto ends = std::make_unique_for_overwrite<std::uint16_t[]>(breaks);
    fill_break_table(t, breaks, has_cr, ends.get());
    return ends;
}

std::size_t utf16_before(std::string_view t, std::size_t k) {
    std::size_t continuation = 0, four_byte = 0, i = 0;
    const char* p = t.data();
    for (; i + 8 <= k; i += 8) {
        std::uint64_t w = load_word(p + i);
        if (w & highs) {
            continuation += count_highs(w & ~(w << 1) & highs);
            four_byte += count_highs(w & (w << 1) & (w << 2) & (w << 3) & highs);
        }
    }
    for (; i < k; ++i) {
        auto c = static_cast<unsigned char>(p[i]);
        continuation += (c & 0xC0) == 0x80;
        four_byte += c >= 0xF0;
    }
    return k - continuation + four_byte;
}

bool ok_child(const Node& n) {
    return n.is_leaf() ? n.sum.bytes >= min_leaf : inner(&n).count >= min_children;
}

// Bytes of one leaf's allocation: the node, its break table, its text.
std::size_t leaf_allocation(std::size_t breaks, std::size_t bytes) {
    return sizeof(Leaf) + breaks * sizeof(std::uint16_t) + bytes;
}

NodePtr make_leaf(std::string_view text) {
    bool has_cr = false;
    Summary sum = summarize(text, &has_cr);
    static_assert(alignof(Leaf) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    char* raw = static_cast<char*>(::operator new(leaf_allocation(sum.breaks, text.size())));
    auto* ends = reinterpret_cast<std::uint16_t*>(raw + sizeof(Leaf));
    char* bytes = reinterpret_cast<char*>(ends + sum.breaks);
    fill_break_table(text, sum.breaks, has_cr, ends);
    if (!text.empty())
        std::memcpy(bytes, text.data(), text.size());
    Leaf* node = new (raw) Leaf;
    node->sum = sum;
    node->text = std::string_view(bytes, text.size());
    node->has_cr = has_cr;
    node->break_ends = ends;
    return NodePtr(node, [](const Node* n) {
        const Leaf* l = static_cast<const Leaf*>(n);
        l->~Leaf();
        ::operator delete(const_cast<Leaf*>(l));
    });
}

NodePtr from_nodes(std::vector<NodePtr> children) {
    auto node = std::make_shared<Inner>();
    node->height = children.front()->height + 1;
    node->count = children.size();
    for (std::size_t i = 0; i < children.size(); ++i) {
        const Summary& c = children[i]->sum;
        node->sum.bytes += c.bytes;
        node->sum.breaks += c.breaks;
        node->sum.utf16 += c.utf16;
        node->bytes[i] = c.bytes;
        node->breaks[i] = c.breaks;
        node->utf16[i] = c.utf16;
        node->kids[i] = std::move(children[i]);
    }
    return node;
}

// A valid cut at or before `cut` (> from): never inside a UTF-8 sequence or a CR LF pair.
std::size_t adjust_cut(std::string_view t, std::size_t from, std::size_t cut) {
    while (cut > from + 1 && (utf8::is_continuation(static_cast<unsigned char>(t[cut])) ||
                              (t[cut] == '\n' && t[cut - 1] == '\r')))
        --cut;
    return cut;
}

// Cuts text into chunks of at most max_leaf bytes, each at least min_leaf where possible.
std::vector<std::string_view> cut_chunks(std::string_view t) {
    std::vector<std::string_view> pieces;
    pieces.reserve(t.size() / max_leaf + 1);
    std::size_t pos = 0;
    while (t.size() - pos > max_leaf) {
        std::size_t rest = t.size() - pos;
        std::size_t want = rest - max_leaf < min_leaf ? rest / 2 : max_leaf;
        std::size_t cut = adjust_cut(t, pos, pos + want);
        pieces.push_back(t.substr(pos, cut - pos));
        pos = cut;
    }
    if (pos < t.size())
        pieces.push_back(t.substr(pos));
    return pieces;
}

// The tree over `level`, leaves in text order, grouped evenly one level at a time.
NodePtr build_tree(std::vector<NodePtr> level) {
    if (level.empty())
        return nullptr;
    while (level.size() > 1) {
        // Even groups: with more than max_children nodes every group gets at least half of it.
        std::size_t groups = (level.size() + max_children - 1) / max_children;
        std::vector<NodePtr> up;
        up.reserve(groups);
        std::size_t at = 0;
        for (std::size_t g = 0; g < groups; ++g) {
            std::size_t size = level.size() / groups + (g < level.size() % groups ? 1 : 0);
            up.push_back(
                from_nodes(std::vector<NodePtr>(level.begin() + at, level.begin() + at + size)));
            at += size;
        }
        level = std::move(up);
    }
    return level.front();
}

NodePtr build(std::string_view text) {
    std::vector<NodePtr> leaves;
    for (auto piece : cut_chunks(text))
        leaves.push_back(make_leaf(piece));
    return build_tree(std::move(leaves));
}

NodePtr merge_nodes(std::span<const NodePtr> a, std::span<const NodePtr> b) {
    std::vector<NodePtr> all(a.begin(), a.end());
    all.insert(all.end(), b.begin(), b.end());
    if (all.size() <= max_children)
        return from_nodes(std::move(all));
    std::size_t split = std::min(max_children, all.size() - min_children);
    std::vector<NodePtr> right(all.begin() + split, all.end());
    all.resize(split);
    return from_nodes({from_nodes(std::move(all)), from_nodes(std::move(right))});
}

NodePtr merge_leaves(const NodePtr& a, const NodePtr& b) {
    if (ok_child(*a) && ok_child(*b))
        return from_nodes({a, b});
    std::string combined;
    combined.reserve(leaf(a.get()).text.size() + leaf(b.get()).text.size());
    combined += leaf(a.get()).text;
    combined += leaf(b.get()).text;
    if (combined.size() <= max_leaf)
        return make_leaf(combined);
    std::vector<NodePtr> leaves;
    for (auto piece : cut_chunks(combined))
        leaves.push_back(make_leaf(piece));
    return from_nodes(std::move(leaves));
}

// Joins two trees keeping every leaf at one depth; the result is at most one level taller.
NodePtr concat(const NodePtr& a, const NodePtr& b) {
    if (!a)
        return b;
    if (!b)
        return a;
    unsigned h1 = a->height, h2 = b->height;
    if (h1 < h2) {
        std::span<const NodePtr> c2 = inner(b.get()).children();
        if (h1 == h2 - 1 && ok_child(*a))
            return merge_nodes(std::span(&a, 1), c2);
        NodePtr joined = concat(a, c2[0]);
        if (joined->height == h2 - 1)
            return merge_nodes(std::span(&joined, 1), c2.subspan(1));
        return merge_nodes(inner(joined.get()).children(), c2.subspan(1));
    }
    if (h1 == h2) {
        if (ok_child(*a) && ok_child(*b))
            return from_nodes({a, b});
        if (h1 == 0)
            return merge_leaves(a, b);
        return merge_nodes(inner(a.get()).children(), inner(b.get()).children());
    }
    std::span<const NodePtr> c1 = inner(a.get()).children();
    if (h2 == h1 - 1 && ok_child(*b))
        return merge_nodes(c1, std::span(&b, 1));
    NodePtr joined = concat(c1.back(), b);
    if (joined->height == h1 - 1)
        return merge_nodes(c1.first(c1.size() - 1), std::span(&joined, 1));
    return merge_nodes(c1.first(c1.size() - 1), inner(joined.get()).children());
}

// The subtree of bytes s..e of `n`, sharing every whole child.
NodePtr subseq(const NodePtr& n, std::size_t s, std::size_t e) {
    if (s >= e)
        return nullptr;
    if (s == 0 && e == n->sum.bytes)
        return n;
    if (n->is_leaf())
        return make_leaf(std::string_view(leaf(n.get()).text).substr(s, e - s));
    std::span<const NodePtr> ch = inner(n.get()).children();
    std::size_t i = 0, off_i = 0;
    while (s >= off_i + ch[i]->sum.bytes) {
        off_i += ch[i]->sum.bytes;
        ++i;
    }
    std::size_t j = i, off_j = off_i;
    while (e > off_j + ch[j]->sum.bytes) {
        off_j += ch[j]->sum.bytes;
        ++j;
    }
    if (i == j)
        return subseq(ch[i], s - off_i, e - off_i);
    NodePtr left = subseq(ch[i], s - off_i, ch[i]->sum.bytes);
    NodePtr middle;
    if (j - i == 2)
        middle = ch[i + 1];
    else if (j - i > 2)
        middle = from_nodes(std::vector<NodePtr>(ch.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                                 ch.begin() + static_cast<std::ptrdiff_t>(j)));
    NodePtr right = subseq(ch[j], 0, e - off_j);
    return concat(concat(left, middle), right);
}

struct LeafAt {
    const Leaf* leaf = nullptr;
    std::size_t start = 0;
    std::size_t breaks = 0; // line breaks before the leaf
    std::size_t utf16 = 0;  // UTF-16 units before the leaf
};

// The leaf holding byte `offset` (the next leaf at a boundary, the last one at the end).
template <bool with_utf16 = false> LeafAt leaf_by_byte(const Node* n, std::size_t offset) {
    LeafAt at;
    while (!n->is_leaf()) {
        const Inner& in = inner(n);
        std::size_t i = 0;
        for (; i + 1 < in.count && offset >= in.bytes[i]; ++i) {
            offset -= in.bytes[i];
            at.start += in.bytes[i];
        }
        for (std::size_t j = 0; j < i; ++j) {
            at.breaks += in.breaks[j];
            if constexpr (with_utf16)
                at.utf16 += in.utf16[j];
        }
        n = in.kids[i].get();
    }
    at.leaf = &leaf(n);
    return at;
}

// The leaf holding the k-th line break (1 <= k <= total breaks); `*k` becomes the local index.
LeafAt leaf_by_break(const Node* n, std::size_t* k) {
    LeafAt at;
    while (!n->is_leaf()) {
        const Inner& in = inner(n);
        std::size_t i = 0;
        for (; i + 1 < in.count && *k > in.breaks[i]; ++i) {
            *k -= in.breaks[i];
            at.start += in.bytes[i];
        }
        n = in.kids[i].get();
    }
    at.leaf = &leaf(n);
    return at;
}

LeafAt leaf_by_utf16(const Node* n, std::size_t* units) {
    LeafAt at;
    while (!n->is_leaf()) {
        const Inner& in = inner(n);
        std::size_t i = 0;
        for (; i + 1 < in.count && *units >= in.utf16[i]; ++i) {
            *units -= in.utf16[i];
            at.start += in.bytes[i];
        }
        n = in.kids[i].get();
    }
    at.leaf = &leaf(n);
    return at;
}

void append_all(const Node* n, std::string& out) {
    if (n->is_leaf()) {
        out += leaf(n).text;
        return;
    }
    for (const auto& c : inner(n).children())
        append_all(c.get(), out);
}

std::size_t memory_of(const Node* n) {
    // make_shared places an inner node beside its control block (two counters and a vtable
    // pointer); a leaf's control block, with its deleter, is an allocation of its own.
    if (n->is_leaf())
        return leaf_allocation(n->sum.breaks, n->sum.bytes) + 24;
    std::size_t bytes = sizeof(Inner) + 16;
    for (const auto& c : inner(n).children())
        bytes += memory_of(c.get());
    return bytes;
}

Status check_node(const Node* n, unsigned depth, unsigned* leaf_depth) {
    if (n->is_leaf()) {
        const Leaf& l = leaf(n);
        if (l.text.empty())
            return fail("empty chunk");
        if (l.text.size() > max_leaf)
            return fail("chunk larger than the maximum");
        if (utf8::is_continuation(static_cast<unsigned char>(l.text[0])))
            return fail("chunk starts inside a UTF-8 sequence");
        bool has_cr = false;
        Summary s = summarize(l.text, &has_cr);
        if (has_cr != l.has_cr)
            return fail("stale CR flag");
        if (s.bytes != n->sum.bytes || s.breaks != n->sum.breaks || s.utf16 != n->sum.utf16)
            return fail("stale chunk summary");
        auto fresh = break_table(l.text, s.breaks, has_cr);
        if (!std::equal(l.ends().begin(), l.ends().end(), fresh.get()))
            return fail("stale break table");
        if (*leaf_depth == ~0u)
            *leaf_depth = depth;
        else if (*leaf_depth != depth)
            return fail("leaves at different depths");
        return ok();
    }
    const Inner& in = inner(n);
    if (in.count < 2 || in.count > max_children)
        return fail("bad child count");
    Summary s;
    for (std::size_t i = 0; i < in.count; ++i) {
        const NodePtr& c = in.kids[i];
        if (in.bytes[i] != c->sum.bytes || in.breaks[i] != c->sum.breaks ||
            in.utf16[i] != c->sum.utf16)
            return fail("stale child summary");
        if (c->height + 1 != n->height)
            return fail("bad height");
        TRY(check_node(c.get(), depth + 1, leaf_depth));
        s.bytes += c->sum.bytes;
        s.breaks += c->sum.breaks;
        s.utf16 += c->sum.utf16;
    }
    if (s.bytes != n->sum.bytes || s.breaks != n->sum.breaks || s.utf16 != n->sum.utf16)
        return fail("stale node summary");
    return ok();
}

} // namespace

Rope::Rope(std::string_view text) : root_(build(text)) {}

void RopeBuilder::append(std::string_view piece) {
    std::string_view t = piece;
    if (!pending_.empty()) {
        pending_ += piece;
        t = pending_;
    }
    // While this much is left, cut_chunks would cut a full chunk here whatever follows, so the
    // cuts match those of the whole text; the rest waits for more text or for finish().
    std::size_t pos = 0;
    while (t.size() - pos >= max_leaf + min_leaf) {
        std::size_t cut = adjust_cut(t, pos, pos + max_leaf);
        leaves_.push_back(make_leaf(t.substr(pos, cut - pos)));
        pos = cut;
    }
    if (t.data() == pending_.data())
        pending_.erase(0, pos);
    else
        pending_.assign(t.substr(pos));
}

Rope RopeBuilder::finish() && {
    for (auto piece : cut_chunks(pending_))
        leaves_.push_back(make_leaf(piece));
    pending_.clear();
    return Rope(build_tree(std::move(leaves_)));
}

std::size_t Rope::len() const {
    return root_ ? root_->sum.bytes : 0;
}
std::size_t Rope::line_breaks() const {
    return root_ ? root_->sum.breaks : 0;
}
std::size_t Rope::utf16_len() const {
    return root_ ? root_->sum.utf16 : 0;
}

std::size_t Rope::line_of_offset(std::size_t offset) const {
    if (!root_)
        return 0;
    offset = std::min(offset, len());
    LeafAt at = leaf_by_byte(root_.get(), offset);
    return at.breaks + breaks_before(*at.leaf, offset - at.start);
}

std::size_t Rope::line_start(std::size_t line) const {
    if (line == 0)
        return 0;
    if (line > line_breaks())
        return len();
    std::size_t k = line;
    LeafAt at = leaf_by_break(root_.get(), &k);
    return at.start + after_break(*at.leaf, k);
}

std::size_t Rope::line_content_end(std::size_t line) const {
    if (line >= line_breaks())
        return len();
    std::size_t next = line_start(line + 1);
    // The break before `next` lies in one chunk, CR LF pairs included.
    LeafAt at = leaf_by_byte(root_.get(), next - 1);
    std::size_t local = next - 1 - at.start;
    if (at.leaf->text[local] == '\n' && local > 0 && at.leaf->text[local - 1] == '\r')
        return next - 2;
    return next - 1;
}

Point Rope::offset_to_point(std::size_t offset) const {
    if (!root_)
        return {};
    offset = std::min(offset, len());
    LeafAt at = leaf_by_byte(root_.get(), offset);
    std::size_t local = offset - at.start;
    std::size_t line = at.breaks + breaks_before(*at.leaf, local);
    // Usually the line starts in the same chunk; otherwise look it up.
    std::size_t start =
        line > at.breaks ? at.start + last_break_end(*at.leaf, local) : line_start(line);
    return {line, offset - start};
}

std::size_t Rope::point_to_offset(Point point) const {
    if (!root_)
        return 0;
    std::size_t line = std::min(point.line, line_breaks());
    LeafAt at;
    std::size_t local = 0;
    std::size_t k = 0; // the line's breaks before it in this chunk: its end is break k
    if (line == 0) {
        at = leaf_by_byte(root_.get(), 0);
    } else {
        k = line;
        at = leaf_by_break(root_.get(), &k);
        local = after_break(*at.leaf, k);
    }
    // Fast path: the line's end is in the break table when a break follows in this chunk, and
    // the column cannot pass one when it stays inside a chunk with no break after the start.
    const std::string_view t = at.leaf->text;
    if (local < t.size()) {
        if (k < at.leaf->sum.breaks) {
            std::size_t brk = at.leaf->ends()[k] - 1; // the LF or lone CR
            if (at.leaf->has_cr && brk > 0 && t[brk] == '\n' && t[brk - 1] == '\r')
                --brk;
            return at.start + std::min(local + point.column, brk);
        }
        if (point.column < t.size() - local)
            return at.start + local + point.column;
    }
    std::size_t start = line_start(line);
    std::size_t end = line_content_end(line);
    return point.column > end - start ? end : start + point.column;
}

std::size_t Rope::offset_to_utf16(std::size_t offset) const {
    if (!root_)
        return 0;
    offset = std::min(offset, len());
    LeafAt at = leaf_by_byte<true>(root_.get(), offset);
    return at.utf16 + utf16_before(at.leaf->text, offset - at.start);
}

std::size_t Rope::utf16_to_offset(std::size_t units) const {
    if (units >= utf16_len())
        return len();
    LeafAt at = leaf_by_utf16(root_.get(), &units);
    std::string_view t = at.leaf->text;
    std::size_t pos = 0, seen = 0;
    while (pos < t.size()) {
        auto lead = static_cast<unsigned char>(t[pos]);
        std::size_t width = lead >= 0xF0 ? 2 : 1;
        if (seen + width > units)
            break;
        seen += width;
        pos += utf8::sequence_length(lead);
    }
    return at.start + std::min(pos, t.size());
}

bool Rope::is_char_boundary(std::size_t offset) const {
    if (offset == 0 || offset == len())
        return true;
    if (offset > len())
        return false;
    return !utf8::is_continuation(byte_at(offset));
}

unsigned char Rope::byte_at(std::size_t offset) const {
    if (offset >= len())
        return 0;
    LeafAt at = leaf_by_byte(root_.get(), offset);
    return static_cast<unsigned char>(at.leaf->text[offset - at.start]);
}

std::optional<char32_t> Rope::char_at(std::size_t offset) const {
    if (offset >= len())
        return std::nullopt;
    LeafAt at = leaf_by_byte(root_.get(), offset);
    std::size_t local = offset - at.start;
    if (utf8::is_continuation(static_cast<unsigned char>(at.leaf->text[local])))
        return std::nullopt;
    return utf8::decode(at.leaf->text, local);
}

Status Rope::check_range(std::size_t start, std::size_t end) const {
    if (start > end || end > len())
        return fail("range " + std::to_string(start) + ".." + std::to_string(end) +
                    " is outside the text of " + std::to_string(len()) + " bytes");
    if (!is_char_boundary(start) || !is_char_boundary(end))
        return fail("range " + std::to_string(start) + ".." + std::to_string(end) +
                    " does not lie on character boundaries");
    return ok();
}

Result<Rope> Rope::slice(std::size_t start, std::size_t end) const {
    TRY(check_range(start, end));
    if (!root_)
        return Rope();
    return Rope(subseq(root_, start, end));
}

std::size_t Rope::char_count(std::size_t start, std::size_t end) const {
    end = std::min(end, len());
    if (start >= end)
        return 0;
    std::size_t count = 0;
    for (ChunkCursor c = chunks(start); c.valid() && c.chunk().start < end; c.next()) {
        Chunk chunk = c.chunk();
        std::size_t from = std::max(start, chunk.start) - chunk.start;
        std::size_t to = std::min(end, chunk.end()) - chunk.start;
        const char* p = chunk.text.data() + from;
        std::size_t n = to - from, continuation = 0, i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w = load_word(p + i);
            // A continuation byte is 10xxxxxx: its high bit set and the next one clear.
            if (w & highs)
                continuation += count_highs(w & ~(w << 1) & highs);
        }
        for (; i < n; ++i)
            continuation += (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80;
        count += n - continuation;
    }
    return count;
}

std::string Rope::text_in(std::size_t start, std::size_t end) const {
    end = std::min(end, len());
    start = std::min(start, end);
    std::string out;
    if (start == end)
        return out;
    out.reserve(end - start);
    for (ChunkCursor c = chunks(start); c.valid() && c.chunk().start < end; c.next()) {
        Chunk chunk = c.chunk();
        std::size_t from = std::max(start, chunk.start) - chunk.start;
        std::size_t to = std::min(end, chunk.end()) - chunk.start;
        out.append(chunk.text.substr(from, to - from));
    }
    return out;
}

std::string Rope::to_string() const {
    std::string out;
    if (root_) {
        out.reserve(len());
        append_all(root_.get(), out);
    }
    return out;
}

Status Rope::replace(std::size_t start, std::size_t end, std::string_view text) {
    TRY(check_range(start, end));
    if (auto bad = utf8::first_invalid(text))
        return fail("inserted text is not valid UTF-8 at byte " + std::to_string(*bad));
    if (start == end && text.empty())
        return ok();
    if (!root_) {
        root_ = build(text);
        return ok();
    }
    // Rebuild whole chunks around the edit, so every new chunk is well sized and the seams with
    // the untouched parts are old chunk boundaries.
    const std::size_t total = len();
    std::size_t lo = chunk_at(start).start;
    std::size_t hi = chunk_at(end).end();
    auto middle = [&] {
        std::string m = text_in(lo, start);
        m += text;
        m += text_in(end, hi);
        return m;
    };
    std::string mid = middle();
    // A seam must not fall between CR and LF: take in the neighbouring chunk when it would.
    bool widened = true;
    while (widened) {
        widened = false;
        char first = mid.empty() ? (hi < total ? static_cast<char>(byte_at(hi)) : '\0') : mid[0];
        if (lo > 0 && byte_at(lo - 1) == '\r' && first == '\n') {
            lo = chunk_at(lo - 1).start;
            widened = true;
        }
        if (!mid.empty() && hi < total && mid.back() == '\r' && byte_at(hi) == '\n') {
            hi = chunk_at(hi).end();
            widened = true;
        }
        if (widened)
            mid = middle();
    }
    root_ = concat(concat(subseq(root_, 0, lo), build(mid)), subseq(root_, hi, total));
    return ok();
}

Chunk Rope::chunk_at(std::size_t offset) const {
    if (!root_)
        return {};
    LeafAt at = leaf_by_byte(root_.get(), std::min(offset, len()));
    return {at.leaf->text, at.start};
}

ChunkCursor Rope::chunks(std::size_t offset) const {
    ChunkCursor cursor;
    cursor.root_ = root_;
    cursor.seek(offset);
    return cursor;
}

CharCursor Rope::chars(std::size_t offset) const {
    CharCursor cursor;
    cursor.len_ = len();
    cursor.offset_ = std::min(offset, cursor.len_);
    cursor.chunks_ = chunks(cursor.offset_);
    return cursor;
}

bool Rope::equals(std::string_view text) const {
    if (text.size() != len())
        return false;
    for (ChunkCursor c = chunks(0); c.valid(); c.next()) {
        Chunk chunk = c.chunk();
        if (text.substr(chunk.start, chunk.text.size()) != chunk.text)
            return false;
    }
    return true;
}

bool Rope::equals(const Rope& other) const {
    if (root_ == other.root_)
        return true;
    if (len() != other.len())
        return false;
    ChunkCursor a = chunks(0), b = other.chunks(0);
    std::size_t ia = 0, ib = 0;
    while (a.valid() && b.valid()) {
        std::string_view ta = a.chunk().text.substr(ia), tb = b.chunk().text.substr(ib);
        std::size_t n = std::min(ta.size(), tb.size());
        if (std::memcmp(ta.data(), tb.data(), n) != 0)
            return false;
        ia += n;
        ib += n;
        if (ia == a.chunk().text.size()) {
            a.next();
            ia = 0;
        }
        if (ib == b.chunk().text.size()) {
            b.next();
            ib = 0;
        }
    }
    return true;
}

Status Rope::check_invariant() const {
    if (!root_)
        return ok();
    unsigned leaf_depth = ~0u;
    TRY(check_node(root_.get(), 0, &leaf_depth));
    char last = '\0';
    for (ChunkCursor c = chunks(0); c.valid(); c.next()) {
        std::string_view t = c.chunk().text;
        if (last == '\r' && t.front() == '\n')
            return fail("chunk boundary splits a CR LF pair at " + std::to_string(c.chunk().start));
        last = t.back();
    }
    return ok();
}

namespace {

void collect_leaves(const NodePtr& n, std::vector<NodePtr>& out) {
    if (n->is_leaf()) {
        out.push_back(n);
        return;
    }
    for (const auto& c : inner(n.get()).children())
        collect_leaves(c, out);
}

} // namespace

Rope Rope::join(std::span<const Rope> parts) {
    std::vector<NodePtr> leaves;
    std::size_t bytes = 0;
    for (const Rope& part : parts)
        bytes += part.len();
    leaves.reserve(bytes / min_leaf + parts.size());
    for (const Rope& part : parts)
        if (part.root_)
            collect_leaves(part.root_, leaves);
    return Rope(build_tree(std::move(leaves)));
}

Status Rope::replace_all(std::span<const Replacement> edits, bool ranges_checked) {
    OffsetCursor cursor(*this);
    auto boundary = [&](std::size_t o) {
        return o == 0 || o == len() || (o < len() && !utf8::is_continuation(cursor.byte(o)));
    };
    for (std::size_t i = 0; i < edits.size(); ++i) {
        const Replacement& e = edits[i];
        // Ascending ranges: the checks walk forward through the chunks.
        if (!ranges_checked && (e.start > e.end || !boundary(e.start) || !boundary(e.end)))
            TRY(check_range(e.start, e.end));
        if (i > 0 && e.start < edits[i - 1].end)
            return fail("replacements " + std::to_string(edits[i - 1].start) + ".." +
                        std::to_string(edits[i - 1].end) + " and " + std::to_string(e.start) +
                        ".." + std::to_string(e.end) + " overlap");
        if (auto bad = utf8::first_invalid(e.text))
            return fail("inserted text is not valid UTF-8 at byte " + std::to_string(*bad));
    }
    // One replace per edit copies a path and a chunk each; past about one edit per few hundred
    // chunks, rebuilding the touched chunks in one pass over all of them costs less.
    const std::size_t chunks_estimate = len() / (max_leaf * 3 / 4) + 1;
    if (!root_ || edits.size() < 2 || edits.size() * 256 < chunks_estimate) {
        std::ptrdiff_t shift = 0;
        for (const Replacement& e : edits) {
            auto s = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(e.start) + shift);
            auto end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(e.end) + shift);
            TRY(replace(s, end, e.text));
            shift += static_cast<std::ptrdiff_t>(e.text.size()) -
                     static_cast<std::ptrdiff_t>(e.end - e.start);
        }
        return ok();
    }

    std::vector<NodePtr> leaves;
    leaves.reserve(chunks_estimate);
    collect_leaves(root_, leaves);
    std::vector<std::size_t> starts(leaves.size() + 1, 0);
    for (std::size_t i = 0; i < leaves.size(); ++i)
        starts[i + 1] = starts[i] + leaves[i]->sum.bytes;
    const std::size_t n = leaves.size();
    // The chunk holding an offset (the next one at a boundary), searched from `from` on.
    auto chunk_of = [&](std::size_t offset, std::size_t from) {
        auto i = static_cast<std::size_t>(
            std::upper_bound(starts.begin() + static_cast<std::ptrdiff_t>(from), starts.end() - 1,
                             offset) -
            starts.begin());
        return i == 0 ? 0 : std::min(i - 1, n - 1);
    };
    auto text_of = [&](std::size_t i) -> std::string_view { return leaf(leaves[i].get()).text; };

    std::vector<NodePtr> out;
    out.reserve(n + edits.size() / 4 + 1);
    std::size_t next = 0; // first chunk not yet handed to `out`
    std::size_t k = 0;    // first edit not yet applied
    std::string mid;
    while (k < edits.size()) {
        // A region of whole chunks around one or more edits, rebuilt as one text: chunks
        // lo..hi-1 are in `mid` with their edits applied.
        std::size_t lo = std::max(next, chunk_of(edits[k].start, next));
        out.insert(out.end(), leaves.begin() + static_cast<std::ptrdiff_t>(next),
                   leaves.begin() + static_cast<std::ptrdiff_t>(lo));
        mid.clear();
        std::size_t hi = lo;
        auto take_chunk = [&] {
            // Edits that start in this chunk or right at its end are applied with it; one that
            // runs on into later chunks takes them in whole.
            std::size_t copied = starts[hi];
            while (k < edits.size() && edits[k].start <= starts[hi + 1]) {
                const Replacement& e = edits[k++];
                mid.append(text_of(hi).substr(copied - starts[hi], e.start - copied));
                mid += e.text;
                while (e.end > starts[hi + 1])
                    ++hi;
                copied = e.end;
            }
            mid.append(text_of(hi).substr(copied - starts[hi]));
            ++hi;
        };
        take_chunk();
        // Seams never fall between CR and LF, and a small rebuilt region takes in a neighbour.
        for (bool widened = true; widened;) {
            widened = false;
            char after = hi < n ? text_of(hi).front() : '\0';
            char first = mid.empty() ? after : mid.front();
            bool small = mid.size() < min_leaf;
            if (!out.empty() && ((leaf(out.back().get()).text.back() == '\r' && first == '\n') ||
                                 (small && hi == n))) {
                mid.insert(0, leaf(out.back().get()).text);
                out.pop_back();
                widened = true;
            } else if (hi < n && ((!mid.empty() && mid.back() == '\r' && after == '\n') || small)) {
                take_chunk();
                widened = true;
            }
        }
        for (auto piece : cut_chunks(mid))
            out.push_back(make_leaf(piece));
        next = hi;
    }
    out.insert(out.end(), leaves.begin() + static_cast<std::ptrdiff_t>(next), leaves.end());
    root_ = build_tree(std::move(out));
    return ok();
}

std::size_t Rope::memory_usage() const {
    return root_ ? memory_of(root_.get()) : 0;
}

// OffsetCursor

void OffsetCursor::reach(std::size_t offset) {
    if (leaf_ && offset >= start_ && offset <= start_ + leaf_->sum.bytes)
        return;
    LeafAt at = leaf_by_byte(rope_->root_.get(), offset);
    leaf_ = at.leaf;
    start_ = at.start;
    breaks_ = at.breaks;
}

std::size_t OffsetCursor::line(std::size_t offset) {
    if (!rope_->root_)
        return 0;
    offset = std::min(offset, rope_->len());
    reach(offset);
    // At the chunk's end this counts the breaks the next chunk would have before it: no pair
    // straddles chunks, so the two agree.
    return breaks_ + breaks_before(leaf(leaf_), offset - start_);
}

Point OffsetCursor::point(std::size_t offset) {
    if (!rope_->root_)
        return {};
    offset = std::min(offset, rope_->len());
    reach(offset);
    const Leaf& l = leaf(leaf_);
    std::size_t local = offset - start_;
    std::size_t line = breaks_ + breaks_before(l, local);
    std::size_t start =
        line > breaks_ ? start_ + last_break_end(l, local) : rope_->line_start(line);
    return {line, offset - start};
}

unsigned char OffsetCursor::byte(std::size_t offset) {
    if (offset >= rope_->len())
        return 0;
    reach(offset);
    if (offset == start_ + leaf_->sum.bytes) {
        leaf_ = nullptr;
        reach(offset);
    }
    return static_cast<unsigned char>(leaf(leaf_).text[offset - start_]);
}

// ChunkCursor

Chunk ChunkCursor::chunk() const {
    return leaf_ ? Chunk{leaf(leaf_).text, start_} : Chunk{};
}

void ChunkCursor::descend_leftmost(const Node* n) {
    while (!n->is_leaf()) {
        path_.push_back({n, 0});
        n = inner(n).kids[0].get();
    }
    leaf_ = n;
}

void ChunkCursor::descend_rightmost(const Node* n) {
    while (!n->is_leaf()) {
        path_.push_back({n, inner(n).count - 1});
        n = inner(n).kids[inner(n).count - 1].get();
    }
    leaf_ = n;
}

bool ChunkCursor::next() {
    if (!leaf_)
        return false;
    start_ += leaf_->sum.bytes;
    while (!path_.empty()) {
        Level& top = path_.back();
        if (top.index + 1 < inner(top.node).count) {
            ++top.index;
            descend_leftmost(inner(top.node).kids[top.index].get());
            return true;
        }
        path_.pop_back();
    }
    leaf_ = nullptr;
    return false;
}

bool ChunkCursor::prev() {
    if (!leaf_)
        return false;
    while (!path_.empty()) {
        Level& top = path_.back();
        if (top.index > 0) {
            --top.index;
            descend_rightmost(inner(top.node).kids[top.index].get());
            start_ -= leaf_->sum.bytes;
            return true;
        }
        path_.pop_back();
    }
    leaf_ = nullptr;
    return false;
}

void ChunkCursor::seek(std::size_t offset) {
    path_.clear();
    leaf_ = nullptr;
    start_ = 0;
    if (!root_)
        return;
    offset = std::min(offset, root_->sum.bytes);
    const Node* n = root_.get();
    while (!n->is_leaf()) {
        const Inner& in = inner(n);
        std::size_t i = 0;
        for (; i + 1 < in.count && offset >= in.bytes[i]; ++i) {
            offset -= in.bytes[i];
            start_ += in.bytes[i];
        }
        path_.push_back({n, i});
        n = in.kids[i].get();
    }
    leaf_ = n;
}

// CharCursor

bool CharCursor::at_chunk(std::size_t offset) {
    if (chunks_.valid()) {
        Chunk c = chunks_.chunk();
        if (offset >= c.start && offset < c.end())
            return true;
        if (offset == c.end() && chunks_.next())
            return true;
        if (offset + 1 == c.start && chunks_.prev())
            return true;
    }
    chunks_.seek(offset);
    return chunks_.valid();
}

std::optional<char32_t> CharCursor::next() {
    if (offset_ >= len_ || !at_chunk(offset_))
        return std::nullopt;
    Chunk c = chunks_.chunk();
    std::size_t length = 1;
    char32_t ch = utf8::decode(c.text, offset_ - c.start, &length);
    offset_ += length;
    return ch;
}

std::optional<char32_t> CharCursor::prev() {
    if (offset_ == 0 || !at_chunk(offset_ - 1))
        return std::nullopt;
    Chunk c = chunks_.chunk();
    std::size_t local = offset_ - 1 - c.start;
    while (local > 0 && utf8::is_continuation(static_cast<unsigned char>(c.text[local])))
        --local;
    char32_t ch = utf8::decode(c.text, local);
    offset_ = c.start + local;
    return ch;
}

std::optional<char32_t> CharCursor::peek_next() {
    std::size_t saved = offset_;
    auto ch = next();
    offset_ = saved;
    return ch;
}

std::optional<char32_t> CharCursor::peek_prev() {
    std::size_t saved = offset_;
    auto ch = prev();
    offset_ = saved;
    return ch;
}

} // namespace kiv::text
