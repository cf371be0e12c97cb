#include "text/rope.h"

#include "base/utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>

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
static_assert(max_children <= 32, "Inner::cr_kids holds a bit per child");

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
// A node over leaves also holds its children's break tables end to end, right behind it in the
// same allocation: a conversion then finds the lines of a chunk without reaching the chunk, whose
// block lies somewhere in a text that may be far larger than the caches.
struct Inner : Node {
    std::size_t count = 0;
    std::uint32_t cr_kids = 0; // over leaves: bit i set when child i holds a CR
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
// Where a leaf's break table starts: right behind the node, its text right behind the table.
inline const std::uint16_t* table_of(const Leaf* l) {
    return reinterpret_cast<const std::uint16_t*>(l + 1);
}
// Where the break tables of a node over leaves start: right behind the node.
inline const std::uint16_t* tables_of(const Inner* n) {
    return reinterpret_cast<const std::uint16_t*>(n + 1);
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

// Bytes of one leaf's allocation besides its pointer's counts: the node, break table and text.
std::size_t leaf_allocation(std::size_t breaks, std::size_t bytes) {
    return sizeof(Leaf) + breaks * sizeof(std::uint16_t) + bytes;
}

// Typing at many carets copies every chunk it touches and soon drops those of an older text, a
// few thousand blocks of one to six kilobytes per keystroke. The general allocator serves blocks
// of that size from its sorted bins and hands their pages back and forth; a small cache of freed
// blocks per thread and size class serves them again, still warm. Sanitizer builds go straight
// to the allocator, so that a block used after its release is still caught.
namespace block_cache {

constexpr std::size_t granule = 64;
constexpr std::size_t classes = 128;                  // blocks up to 8 KiB
constexpr std::size_t max_bytes_per_thread = 8 << 20; // a keystroke's worth at 1,000s of carets

struct FreeBlock {
    FreeBlock* next;
};

// Trivially destructible, so that it can be reached at any time during its thread's exit;
// `Release` empties it first and marks it closed.
struct Cache {
    std::array<FreeBlock*, classes> heads;
    std::size_t bytes;
    bool closed;
};
thread_local Cache cache{};

struct Release {
    ~Release() {
        for (FreeBlock*& head : cache.heads)
            while (head) {
                FreeBlock* next = head->next;
                ::operator delete(head);
                head = next;
            }
        cache.bytes = 0;
        cache.closed = true;
    }
};
thread_local Release release;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool enabled = false;
#else
constexpr bool enabled = true;
#endif

void* take(std::size_t size) {
    const std::size_t c = (size + granule - 1) / granule;
    if (!enabled || c >= classes)
        return ::operator new(size);
    Cache& k = cache;
    if (FreeBlock* block = k.heads[c]) {
        k.heads[c] = block->next;
        k.bytes -= c * granule;
        return block;
    }
    (void)&release; // registers the thread's release on first use
    const std::size_t rounded = c * granule;
    return ::operator new(rounded);
}

void give(void* p, std::size_t size) {
    const std::size_t c = (size + granule - 1) / granule;
    Cache& k = cache;
    if (!enabled || c >= classes || k.closed || k.bytes + c * granule > max_bytes_per_thread) {
        ::operator delete(p);
        return;
    }
    (void)&release; // a thread that only drops blocks releases them at its exit too
    auto* block = static_cast<FreeBlock*>(p);
    block->next = k.heads[c];
    k.heads[c] = block;
    k.bytes += c * granule;
}

// The allocator of shared blocks that go through the cache.
template <class T> struct Allocator {
    using value_type = T;
    Allocator() = default;
    template <class U> Allocator(const Allocator<U>&) {}
    T* allocate(std::size_t n) {
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
        return static_cast<T*>(take(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) { give(p, n * sizeof(T)); }
    friend bool operator==(const Allocator&, const Allocator&) { return true; }
};

} // namespace block_cache

// The unit of a leaf's block; the pointer's counts sit in front of the block, in the same
// allocation, so a leaf costs one allocation.
struct alignas(16) LeafBlock {
    std::byte bytes[16];
};
static_assert(alignof(Leaf) <= alignof(LeafBlock));
static_assert(std::is_trivially_destructible_v<Leaf>, "blocks are released without a destructor");

// A leaf with room for `breaks` break ends and `bytes` bytes of text, to be filled in through
// `*text` and break_ends; its counts are left to the caller.
Leaf* new_leaf(std::size_t breaks, std::size_t bytes, NodePtr* out, char** text) {
    std::size_t units =
        (leaf_allocation(breaks, bytes) + sizeof(LeafBlock) - 1) / sizeof(LeafBlock);
    auto block =
        std::allocate_shared_for_overwrite<LeafBlock[]>(block_cache::Allocator<LeafBlock>{}, units);
    char* raw = reinterpret_cast<char*>(block.get());
    auto* ends = reinterpret_cast<std::uint16_t*>(raw + sizeof(Leaf));
    *text = reinterpret_cast<char*>(ends + breaks);
    Leaf* node = new (raw) Leaf;
    node->text = std::string_view(*text, bytes);
    node->break_ends = ends;
    *out = NodePtr(std::move(block), node);
    return node;
}

NodePtr make_leaf(std::string_view text) {
    bool has_cr = false;
    Summary sum = summarize(text, &has_cr);
    NodePtr out;
    char* bytes = nullptr;
    Leaf* node = new_leaf(sum.breaks, text.size(), &out, &bytes);
    fill_break_table(text, sum.breaks, has_cr, const_cast<std::uint16_t*>(node->break_ends));
    if (!text.empty())
        std::memcpy(bytes, text.data(), text.size());
    node->sum = sum;
    node->has_cr = has_cr;
    return out;
}

// One edit of a chunk in the chunk's own offsets.
struct LocalEdit {
    std::size_t start = 0, end = 0;
    std::string_view text;
};

// Edits carried over onto a chunk's old counts and break table instead of recounting them. Only
// for text without CR on both sides, where every LF is a break and no pair can form or split at
// an edit. Edits are ascending and within the chunk.

// The counts of `old` with `edits` applied, `size` bytes long.
Summary edited_summary(const Leaf& old, std::span<const LocalEdit> edits, std::size_t size) {
    Summary sum{size, old.sum.breaks, old.sum.utf16};
    for (const LocalEdit& e : edits) {
        sum.breaks += static_cast<std::size_t>(std::count(e.text.begin(), e.text.end(), '\n'));
        sum.utf16 += utf16_before(e.text, e.text.size());
        if (e.end > e.start) {
            sum.breaks -= breaks_before(old, e.end) - breaks_before(old, e.start);
            sum.utf16 -= utf16_before(old.text.substr(e.start, e.end - e.start), e.end - e.start);
        }
    }
    return sum;
}

// Writes the text of `old` with `edits` applied to `bytes` and its break ends to `ends`.
void write_edited(const Leaf& old, std::span<const LocalEdit> edits, char* bytes,
                  std::uint16_t* ends) {
    const auto old_ends = old.ends();
    std::size_t from = 0, written = 0, next_end = 0;
    // Copies old bytes from..to and the break ends inside them, shifted to where they land.
    auto keep = [&](std::size_t to) {
        std::memcpy(bytes + written, old.text.data() + from, to - from);
        for (; next_end < old_ends.size() && old_ends[next_end] <= to; ++next_end)
            if (old_ends[next_end] > from)
                *ends++ = static_cast<std::uint16_t>(old_ends[next_end] - from + written);
        written += to - from;
    };
    for (const LocalEdit& e : edits) {
        keep(e.start);
        std::memcpy(bytes + written, e.text.data(), e.text.size());
        for (std::size_t i = 0; i < e.text.size(); ++i)
            if (e.text[i] == '\n')
                *ends++ = static_cast<std::uint16_t>(written + i + 1);
        written += e.text.size();
        from = e.end;
    }
    keep(old.text.size());
}

// The leaf of `old` with `edits` applied, of `size` bytes (at most a chunk): one copy of the text.
NodePtr edited_leaf(const Leaf& old, std::span<const LocalEdit> edits, std::size_t size) {
    Summary sum = edited_summary(old, edits, size);
    NodePtr out;
    char* bytes = nullptr;
    Leaf* node = new_leaf(sum.breaks, size, &out, &bytes);
    write_edited(old, edits, bytes, const_cast<std::uint16_t*>(node->break_ends));
    node->sum = sum;
    node->has_cr = false;
    return out;
}

// Starts loading the lines a descent reads from a node: its header, counts and child pointers,
// or a leaf's header and break table. Otherwise each of them is a cache miss of its own, one
// after the other, on every level of a large text.
void prefetch_node(const Node* n, bool is_leaf) {
    const char* p = reinterpret_cast<const char*>(n);
    if (is_leaf) {
        // The header, then the break table behind it.
        __builtin_prefetch(p);
        __builtin_prefetch(p + 64);
        __builtin_prefetch(p + 128);
        return;
    }
    const auto& in = inner(n);
    __builtin_prefetch(p);
    for (const char* q = reinterpret_cast<const char*>(in.bytes.data());
         q < reinterpret_cast<const char*>(in.kids.data() + max_children); q += 64)
        __builtin_prefetch(q);
}

// Bytes of a node over leaves with room for `breaks` break ends behind it.
std::size_t with_tables_size(std::size_t breaks) {
    return sizeof(Inner) + breaks * sizeof(std::uint16_t);
}
// Releases a node over leaves; its summary gives the size it was made with.
struct InnerWithTablesDeleter {
    void operator()(const Inner* n) const {
        const std::size_t size = with_tables_size(n->sum.breaks);
        n->~Inner();
        block_cache::give(const_cast<Inner*>(n), size);
    }
};

// The node over `children`, which it takes from the span.
NodePtr from_nodes(std::span<NodePtr> children) {
    Inner* node = nullptr;
    NodePtr out;
    if (children.front()->is_leaf()) {
        // The leaves' headers and tables are mostly cold (kept leaves of an edited text): start
        // loading all of them before reading any, so that the misses overlap.
        for (const NodePtr& c : children)
            prefetch_node(c.get(), true);
        std::size_t breaks = 0;
        for (const NodePtr& c : children)
            breaks += c->sum.breaks;
        static_assert(alignof(Inner) >= alignof(std::uint16_t));
        node = new (block_cache::take(with_tables_size(breaks))) Inner;
        out = std::shared_ptr<const Inner>(node, InnerWithTablesDeleter{},
                                           block_cache::Allocator<Inner>{});
        auto* tables = const_cast<std::uint16_t*>(tables_of(node));
        for (const NodePtr& c : children) {
            const Leaf& l = leaf(c.get());
            if (l.sum.breaks > 0)
                std::memcpy(tables, l.break_ends, l.sum.breaks * sizeof(std::uint16_t));
            tables += l.sum.breaks;
        }
    } else {
        auto shared = std::allocate_shared<Inner>(block_cache::Allocator<Inner>{});
        node = shared.get();
        out = std::move(shared);
    }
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
        if (children[i]->is_leaf() && leaf(children[i].get()).has_cr)
            node->cr_kids |= 1u << i;
        node->kids[i] = std::move(children[i]);
    }
    return out;
}

NodePtr from_nodes(std::vector<NodePtr> children) {
    return from_nodes(std::span<NodePtr>(children));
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

// The chunks of `old` with `edits` applied when they outgrow one chunk (`size` bytes), cut as
// cut_chunks cuts the edited text; each chunk's break ends and counts come from the edited whole.
void edited_leaves(const Leaf& old, std::span<const LocalEdit> edits, std::size_t size,
                   std::string& text, std::vector<std::uint16_t>& ends, std::vector<NodePtr>& out) {
    Summary sum = edited_summary(old, edits, size);
    text.resize(size);
    ends.resize(sum.breaks);
    write_edited(old, edits, text.data(), ends.data());
    const auto pieces = cut_chunks(text);
    std::size_t first_end = 0, utf16_left = sum.utf16;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        std::string_view piece = pieces[p];
        const auto start = static_cast<std::size_t>(piece.data() - text.data());
        const auto last_end = static_cast<std::size_t>(
            std::upper_bound(ends.begin() + static_cast<std::ptrdiff_t>(first_end), ends.end(),
                             start + piece.size()) -
            ends.begin());
        std::size_t utf16 = p + 1 == pieces.size() ? utf16_left : utf16_before(piece, piece.size());
        utf16_left -= utf16;
        NodePtr node;
        char* bytes = nullptr;
        Leaf* l = new_leaf(last_end - first_end, piece.size(), &node, &bytes);
        std::memcpy(bytes, piece.data(), piece.size());
        auto* e = const_cast<std::uint16_t*>(l->break_ends);
        for (std::size_t i = first_end; i < last_end; ++i)
            *e++ = static_cast<std::uint16_t>(ends[i] - start);
        l->sum = {piece.size(), last_end - first_end, utf16};
        l->has_cr = false;
        out.push_back(std::move(node));
        first_end = last_end;
    }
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
            up.push_back(from_nodes(std::span<NodePtr>(level).subspan(at, size)));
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
    std::size_t breaks = 0;        // line breaks before the leaf
    std::size_t utf16 = 0;         // UTF-16 units before the leaf
    const Inner* parent = nullptr; // none for a rope of one leaf
    std::size_t index = 0;         // the leaf's place among the parent's children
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
        at.parent = &in;
        at.index = i;
        n = in.kids[i].get();
        prefetch_node(n, in.height == 1);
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

// A leaf as its parent describes it: its counts, and its break table among the parent's. A
// conversion then reads the table without reaching the leaf's own block, a cache miss and a
// page walk less on a text too large for the caches; the text is reached only where it must.
struct LeafRef {
    const std::uint16_t* ends = nullptr; // the break table
    std::size_t bytes = 0, breaks = 0;
    bool has_cr = false;
    std::size_t start = 0;         // the leaf's offset
    std::size_t breaks_before = 0; // line breaks before the leaf (lookups by byte only)
    const Inner* parent = nullptr; // none for a rope of one leaf, which is `single`
    const Leaf* single = nullptr;
    std::size_t index = 0;
    std::size_t breaks_upto(std::size_t k) const {
        return static_cast<std::size_t>(std::upper_bound(ends, ends + breaks, k) - ends);
    }
    const char* text() const {
        const Leaf& l = parent ? leaf(parent->kids[index].get()) : *single;
        return l.text.data();
    }
};

LeafRef ref_of(const Leaf& l) {
    LeafRef r;
    r.ends = l.break_ends;
    r.bytes = l.sum.bytes;
    r.breaks = l.sum.breaks;
    r.has_cr = l.has_cr;
    r.single = &l;
    return r;
}
// Child i of a node over leaves, whose tables before it hold `table_at` entries.
LeafRef ref_in(const Inner& parent, std::size_t i, std::size_t table_at) {
    LeafRef r;
    r.ends = tables_of(&parent) + table_at;
    r.bytes = parent.bytes[i];
    r.breaks = parent.breaks[i];
    r.has_cr = ((parent.cr_kids >> i) & 1) != 0;
    r.parent = &parent;
    r.index = i;
    return r;
}

// Starts loading what a lookup reads of a node over leaves: its header and counts, not its
// children.
void prefetch_counts(const Node* n) {
    const auto& in = inner(n);
    __builtin_prefetch(n);
    for (const char* q = reinterpret_cast<const char*>(in.bytes.data());
         q < reinterpret_cast<const char*>(in.breaks.data() + max_children); q += 64)
        __builtin_prefetch(q);
}

// Starts loading what a lookup's next step reads of `child`, a child of a node of `height` above
// leaves: a node over leaves is answered from its counts and tables alone.
void prefetch_step(const Node* child, std::size_t height) {
    if (height == 2)
        prefetch_counts(child);
    else
        prefetch_node(child, false);
}

// As leaf_by_byte.
LeafRef leaf_ref_by_byte(const Node* n, std::size_t offset) {
    if (n->is_leaf())
        return ref_of(leaf(n));
    std::size_t start = 0, breaks = 0;
    for (;;) {
        const Inner& in = inner(n);
        std::size_t i = 0;
        for (; i + 1 < in.count && offset >= in.bytes[i]; ++i) {
            offset -= in.bytes[i];
            start += in.bytes[i];
        }
        std::size_t before = 0;
        for (std::size_t j = 0; j < i; ++j)
            before += in.breaks[j];
        breaks += before;
        if (in.height == 1) {
            LeafRef r = ref_in(in, i, before);
            r.start = start;
            r.breaks_before = breaks;
            return r;
        }
        n = in.kids[i].get();
        prefetch_step(n, in.height);
    }
}

// The leaf holding the k-th line break (1 <= k <= total breaks); `*k` becomes the local index.
LeafRef leaf_ref_by_break(const Node* n, std::size_t* k) {
    if (n->is_leaf())
        return ref_of(leaf(n));
    std::size_t start = 0;
    for (;;) {
        const Inner& in = inner(n);
        std::size_t i = 0, before = 0;
        for (; i + 1 < in.count && *k > in.breaks[i]; ++i) {
            *k -= in.breaks[i];
            before += in.breaks[i];
            start += in.bytes[i];
        }
        if (in.height == 1) {
            LeafRef r = ref_in(in, i, before);
            r.start = start;
            return r;
        }
        n = in.kids[i].get();
        prefetch_step(n, in.height);
    }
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
    // Blocks come from the block cache in whole 64-byte granules. A leaf's block holds 48 bytes
    // of counts in front of its 16-byte units; a node's block 16 bytes of counts behind it; a node
    // over leaves has its break tables behind it and its counts in a block of their own.
    auto granules = [](std::size_t bytes) { return (bytes + 63) / 64 * 64; };
    if (n->is_leaf())
        return granules((leaf_allocation(n->sum.breaks, n->sum.bytes) + 15) / 16 * 16 + 48);
    std::size_t bytes = n->height == 1 ? granules(with_tables_size(n->sum.breaks)) + 32
                                       : granules(sizeof(Inner) + 16);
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
        if (l.break_ends != table_of(&l) ||
            l.text.data() != reinterpret_cast<const char*>(table_of(&l) + s.breaks))
            return fail("leaf not laid out as node, break table, text");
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
    const std::uint16_t* tables = tables_of(&in);
    for (std::size_t i = 0; i < in.count; ++i) {
        const NodePtr& c = in.kids[i];
        if (c->is_leaf()) {
            auto own = leaf(c.get()).ends();
            if (!std::equal(own.begin(), own.end(), tables))
                return fail("stale break table in the parent");
            tables += own.size();
        }
        if (in.bytes[i] != c->sum.bytes || in.breaks[i] != c->sum.breaks ||
            in.utf16[i] != c->sum.utf16)
            return fail("stale child summary");
        if (c->height + 1 != n->height)
            return fail("bad height");
        if (((in.cr_kids >> i) & 1) != (c->is_leaf() && leaf(c.get()).has_cr))
            return fail("stale CR flag of a child");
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
    LeafRef at = leaf_ref_by_byte(root_.get(), offset);
    return at.breaks_before + at.breaks_upto(offset - at.start);
}

std::size_t Rope::line_start(std::size_t line) const {
    if (line == 0)
        return 0;
    if (line > line_breaks())
        return len();
    std::size_t k = line;
    LeafRef at = leaf_ref_by_break(root_.get(), &k);
    return at.start + at.ends[k - 1];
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
    LeafRef at = leaf_ref_by_byte(root_.get(), offset);
    std::size_t local = offset - at.start;
    std::size_t in_leaf = at.breaks_upto(local);
    std::size_t line = at.breaks_before + in_leaf;
    // Usually the line starts in the same chunk; otherwise look it up.
    std::size_t start = in_leaf > 0 ? at.start + at.ends[in_leaf - 1] : line_start(line);
    return {line, offset - start};
}

std::size_t Rope::point_to_offset(Point point) const {
    if (!root_)
        return 0;
    std::size_t line = std::min(point.line, line_breaks());
    LeafRef at;
    std::size_t local = 0;
    std::size_t k = 0; // the line's breaks before it in this chunk: its end is break k
    if (line == 0) {
        at = leaf_ref_by_byte(root_.get(), 0);
    } else {
        k = line;
        at = leaf_ref_by_break(root_.get(), &k);
        local = at.ends[k - 1];
    }
    // Fast path: the line's end is in the break table when a break follows in this chunk, and
    // the column cannot pass one when it stays inside a chunk with no break after the start.
    if (local < at.bytes) {
        if (k < at.breaks) {
            std::size_t brk = at.ends[k] - 1; // the LF or lone CR
            if (at.has_cr && brk > 0 && at.text()[brk] == '\n' && at.text()[brk - 1] == '\r')
                --brk;
            return at.start + std::min(local + point.column, brk);
        }
        if (point.column < at.bytes - local)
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
        // Chunks the two trees share are the same bytes: an edit leaves most of them shared, so
        // comparing an edited text with its saved one reads only what the edits made anew.
        if (ta.data() != tb.data() && std::memcmp(ta.data(), tb.data(), n) != 0)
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

// The leaves of `n` in text order and their ends (after a 0 already in `ends`), read from the
// parents' count arrays: neither a leaf nor its counts are touched until an edit needs it.
void collect_leaves(const NodePtr& n, std::vector<const NodePtr*>& out,
                    std::vector<std::size_t>& ends) {
    if (n->is_leaf()) {
        out.push_back(&n);
        ends.push_back(ends.back() + n->sum.bytes);
        return;
    }
    const Inner& in = inner(n.get());
    for (std::size_t i = 0; i < in.count; ++i) {
        if (in.height == 1) {
            out.push_back(&in.kids[i]);
            ends.push_back(ends.back() + in.bytes[i]);
        } else {
            collect_leaves(in.kids[i], out, ends);
        }
    }
}

} // namespace

Rope Rope::join(std::span<const Rope> parts) {
    std::vector<NodePtr> leaves;
    std::size_t bytes = 0;
    for (const Rope& part : parts)
        bytes += part.len();
    leaves.reserve(bytes / min_leaf + parts.size());
    std::vector<const NodePtr*> found;
    std::vector<std::size_t> ends{0};
    for (const Rope& part : parts) {
        if (!part.root_)
            continue;
        found.clear();
        collect_leaves(part.root_, found, ends);
        for (const NodePtr* leaf : found)
            leaves.push_back(*leaf);
    }
    return Rope(build_tree(std::move(leaves)));
}

Status Rope::replace_all(std::span<const Replacement> edits, bool ranges_checked) {
    OffsetCursor cursor(*this);
    auto boundary = [&](std::size_t o) { return cursor.is_char_boundary(o); };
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

    // The old tree stays alive until the new root replaces it, and with it these pointers.
    std::vector<const NodePtr*> leaves;
    std::vector<std::size_t> starts{0};
    leaves.reserve(chunks_estimate);
    starts.reserve(chunks_estimate + 1);
    collect_leaves(root_, leaves, starts);
    const std::size_t n = leaves.size();
    // The chunk holding an offset (the next one at a boundary), searched from `from` on.
    auto chunk_of = [&](std::size_t offset, std::size_t from) {
        auto i = static_cast<std::size_t>(
            std::upper_bound(starts.begin() + static_cast<std::ptrdiff_t>(from), starts.end() - 1,
                             offset) -
            starts.begin());
        return i == 0 ? 0 : std::min(i - 1, n - 1);
    };
    auto text_of = [&](std::size_t i) -> std::string_view { return leaf(leaves[i]->get()).text; };

    std::vector<NodePtr> out;
    out.reserve(n + edits.size() / 4 + 1);
    auto keep_leaves = [&](std::size_t from, std::size_t to) {
        // Each kept leaf's count is raised by a locked instruction on a line that is usually
        // cold; fetching the lines of the leaves a few ahead lets those misses overlap.
        constexpr std::size_t ahead = 8;
        for (std::size_t i = from; i < to; ++i) {
            if (i + ahead < to) {
                const char* next = reinterpret_cast<const char*>(leaves[i + ahead]->get());
                __builtin_prefetch(next - 64, 1);
                __builtin_prefetch(next, 1);
            }
            out.push_back(*leaves[i]);
        }
    };
    std::size_t next = 0; // first chunk not yet handed to `out`
    std::size_t k = 0;    // first edit not yet applied
    std::string mid;
    std::vector<LocalEdit> local;
    std::vector<std::uint16_t> split_ends;
    // The common case of typing with many carets: the edits of one chunk keep it CR-free and
    // within two chunks, so it is rebuilt on its own, cut as the general path below would cut it.
    auto edit_chunk = [&](std::size_t i) {
        const Leaf& old = leaf(leaves[i]->get());
        if (old.has_cr || (!out.empty() && leaf(out.back().get()).text.back() == '\r'))
            return false;
        local.clear();
        std::size_t size = old.text.size(), j = k;
        for (; j < edits.size() && edits[j].start <= starts[i + 1]; ++j) {
            const Replacement& e = edits[j];
            if (e.end > starts[i + 1] || e.text.find('\r') != std::string_view::npos)
                return false;
            local.push_back({e.start - starts[i], e.end - starts[i], e.text});
            size = size + e.text.size() - (e.end - e.start);
        }
        if (size < min_leaf || size > 2 * max_leaf)
            return false;
        if (size <= max_leaf)
            out.push_back(edited_leaf(old, local, size));
        else
            edited_leaves(old, local, size, mid, split_ends, out);
        k = j;
        next = i + 1;
        return true;
    };
    while (k < edits.size()) {
        // A region of whole chunks around one or more edits, rebuilt as one text: chunks
        // lo..hi-1 are in `mid` with their edits applied.
        std::size_t lo = std::max(next, chunk_of(edits[k].start, next));
        keep_leaves(next, lo);
        if (edit_chunk(lo))
            continue;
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
    keep_leaves(next, n);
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
    if (leaf_ && parent_ && offset > start_) {
        // Forward walks mostly land on a later sibling: step along the parent's counts.
        const Inner& in = inner(parent_);
        std::size_t i = index_, start = start_, breaks = breaks_;
        while (i + 1 < in.count && offset > start + in.bytes[i]) {
            start += in.bytes[i];
            breaks += in.breaks[i];
            ++i;
        }
        if (offset <= start + in.bytes[i]) {
            leaf_ = in.kids[i].get();
            index_ = i;
            start_ = start;
            breaks_ = breaks;
            return;
        }
    }
    LeafAt at = leaf_by_byte(rope_->root_.get(), offset);
    leaf_ = at.leaf;
    parent_ = at.parent;
    index_ = at.index;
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
    std::size_t in_leaf = breaks_before(l, offset - start_);
    std::size_t line = breaks_ + in_leaf;
    std::size_t start = in_leaf > 0 ? start_ + l.ends()[in_leaf - 1] : rope_->line_start(line);
    return {line, offset - start};
}

void OffsetCursor::reach_byte(std::size_t offset) {
    reach(offset);
    if (offset < start_ + leaf_->sum.bytes)
        return;
    // The leaf ends at `offset`: the byte is the next leaf's first.
    if (parent_ && index_ + 1 < inner(parent_).count) {
        start_ += leaf_->sum.bytes;
        breaks_ += leaf_->sum.breaks;
        leaf_ = inner(parent_).kids[++index_].get();
        return;
    }
    leaf_ = nullptr;
    reach(offset);
}

unsigned char OffsetCursor::byte(std::size_t offset) {
    if (offset >= rope_->len())
        return 0;
    reach_byte(offset);
    return static_cast<unsigned char>(leaf(leaf_).text[offset - start_]);
}

bool OffsetCursor::is_char_boundary(std::size_t offset) {
    const std::size_t len = rope_->len();
    if (offset == 0 || offset == len)
        return true;
    if (offset > len)
        return false;
    reach_byte(offset);
    // Valid UTF-8 has as many UTF-16 units as bytes only when every byte is ASCII.
    if (leaf_->sum.utf16 == leaf_->sum.bytes)
        return true;
    return !utf8::is_continuation(static_cast<unsigned char>(leaf(leaf_).text[offset - start_]));
}

bool OffsetCursor::is_cr(std::size_t offset) {
    if (offset >= rope_->len())
        return false;
    reach_byte(offset);
    return leaf(leaf_).has_cr && leaf(leaf_).text[offset - start_] == '\r';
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
