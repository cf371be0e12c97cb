/*
 * Parses embedded regions of a document with tree-sitter and turns syntax trees into flat coloured
 * spans. An injection holds its own text and a layer (grammar, parser, tree); its parse is called
 * again until it reports no more work, with a budget callback stopping each attempt on time or
 * memory. Positions inside an injection count from the start of its own text, so captures are
 * shifted by the parents' offsets on the way out. Captures from the layers gather in one shared
 * list, and flattening must come last, since it resolves their overlaps. Markdown text gets extra
 * care before parsing: overlong delimiter runs and lines leaving too much emphasis open are kept
 * from the parser.
 */
#include "syntax/highlighter/layer.h"

#include "syntax/cache.h"
#include "syntax/log.h"
#include "syntax/memory.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>

namespace kiv::syntax::highlighter {

std::ostream& operator<<(std::ostream& out, const HighlightSpan& span) {
    return out << "HighlightSpan { range: " << span.range.start << ".." << span.range.end
               << ", key: \"" << span.key << "\" }";
}

// Called by tree-sitter during a parse; returning true stops it. Which flag was set tells the
// caller why, and that decides whether the half-done parse is kept or reset.
bool Budget::check(TSParseState* state) {
    auto* budget = static_cast<Budget*>(state->payload);
    // Memory is tested ahead of time, so a stop that has both causes is reported as over memory
    // and not as timed out.
    if (memory::over_total()) {
        budget->over_memory = true;
        return true;
    }
    bool over;
    // An interrupt replaces the deadline altogether: while one is set the clock is not read.
    if (budget->interrupt) {
        over = (*budget->interrupt)();
    } else {
        auto now = Clock::now();
        // With a deadline of 18 ms, a check at exactly 18 ms stops an inclusive budget but lets
        // the other kind run on.
        over = budget->inclusive ? now >= budget->deadline : now > budget->deadline;
    }
    if (over)
        budget->timed_out = true;
    return over;
}

// Gives a layer with a parser but no tree yet, or none when the grammar is absent, has an ABI
// outside 13 to 15, or is refused by the parser. The parser is owned from the moment it is made,
// so the early return frees it.
std::optional<Layer> Layer::create(GrammarRef grammar) {
    if (!grammar || !grammar->language)
        return std::nullopt;
    uint32_t abi = ts_language_abi_version(grammar->language);
    if (abi < 13 || abi > 15) {
        logger("kiv::syntax::highlighter")
            ->error("grammar for {} has unsupported ABI version {}", variant_name(grammar->id),
                    abi);
        return std::nullopt;
    }
    ParserPtr parser(ts_parser_new());
    if (!ts_parser_set_language(parser.get(), grammar->language))
        return std::nullopt;
    Layer layer;
    layer.grammar = std::move(grammar);
    layer.parser = std::move(parser);
    return layer;
}

// The copy has the tree but no parser, so it can be queried but cannot parse. Copying a tree is
// cheap, because tree-sitter shares the nodes by reference count.
Layer Layer::copy() const {
    Layer out;
    out.grammar = grammar;
    if (tree)
        out.tree.reset(ts_tree_copy(tree.get()));
    return out;
}

// ---- injections ----

namespace {

// An empty result has two meanings, told apart by `pending`: true means ask again later, false
// means that no usable grammar came back. The blocking path never reports pending.
std::optional<Layer> layer_for(LanguageId language, bool blocking, bool* pending) {
    GrammarRef grammar;
    if (blocking) {
        grammar = cache::grammar(language);
    } else {
        auto answer = cache::poll_grammar(language);
        if (std::holds_alternative<cache::Pending>(answer)) {
            if (pending)
                *pending = true;
            return std::nullopt;
        }
        grammar = std::get<cache::Ready>(answer).grammar;
    }
    if (pending)
        *pending = false;
    if (!grammar)
        return std::nullopt;
    return Layer::create(std::move(grammar));
}

} // namespace

namespace {

bool is_delimiter(char c) {
    return c == '*' || c == '_' || c == '~';
}

bool is_run_char(char c) {
    return is_delimiter(c) || c == '`';
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The cast matters: passing a negative char, as bytes from 0x80 up can be, to ispunct is
// undefined.
bool is_punctuation(char c) {
    return std::ispunct(static_cast<unsigned char>(c)) != 0;
}

// Emphasis delimiters left open, by delimiter.
struct OpenEmphasis {
    std::size_t star = 0, underscore = 0, tilde = 0;
};

// Anything but a star or underscore counts as a tilde, so callers must pass delimiters only;
// backticks are skipped before this is reached.
std::size_t& open_count(OpenEmphasis& open, char c) {
    return c == '*' ? open.star : c == '_' ? open.underscore : open.tilde;
}

std::size_t total_open(const OpenEmphasis& open) {
    return open.star + open.underscore + open.tilde;
}

} // namespace

// Finds what an inline Markdown parse should not see: runs longer than MAX_DELIMITER_RUN, and
// whole lines at whose end more than MAX_OPEN_EMPHASIS delimiters stand open. One forward pass
// yields the ranges sorted and apart from each other, which included_ranges relies on.
std::vector<Range> costly_inline_ranges(std::string_view text) {
    std::vector<Range> out;
    // Cheap first: most texts have no delimiter at all.
    if (std::none_of(text.begin(), text.end(), is_run_char))
        return out;
    // Joins a range that touches or overlaps the last one: {5, 8} followed by 8 to 10 becomes {5,
    // 10}. This works only because calls come in ascending order.
    auto leave_out = [&](std::size_t from, std::size_t to) {
        if (!out.empty() && out.back().end >= from)
            out.back().end = std::max(out.back().end, to);
        else
            out.push_back({from, to});
    };
    // Openers and closers as the flanking rules tell them apart, near enough to count what
    // stays open; a run that may do both closes when something of its kind is open.
    OpenEmphasis open, at_line;
    std::size_t line = 0;
    std::size_t runs_left_out_at_line = 0;
    // The index goes one past the last byte so that a final line without a newline is judged like
    // the others.
    for (std::size_t i = 0; i <= text.size();) {
        if (i == text.size() || text[i] == '\n') {
            if (total_open(open) > MAX_OPEN_EMPHASIS) {
                // The whole line goes, with the long runs already left out of it.
                out.resize(runs_left_out_at_line);
                // The newline at i stays outside the range, so two dropped lines in a row remain
                // two ranges and the parser still sees the line break between them.
                leave_out(line, i);
                // The dropped line's delimiters no longer count. Without this rollback the excess
                // would carry over and condemn the lines after it too.
                open = at_line;
            }
            line = i + 1;
            // Snapshot to return to if the coming line is dropped. The open count saved here is
            // never above the limit, since a line over it has just been rolled back.
            at_line = open;
            runs_left_out_at_line = out.size();
            ++i;
            continue;
        }
        const char c = text[i];
        if (!is_run_char(c)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && text[end] == c)
            ++end;
        // Backticks are not emphasis and leave the open counts alone; only their overlong runs
        // matter. An overlong run of another delimiter is left out and therefore opens and closes
        // nothing.
        if (end - i > MAX_DELIMITER_RUN || c == '`') {
            if (end - i > MAX_DELIMITER_RUN)
                leave_out(i, end);
            i = end;
            continue;
        }
        // The edges of the text act as blanks, so a delimiter at the very start can open and one
        // at the very end can close.
        const char before = i > 0 ? text[i - 1] : ' ';
        const char after = end < text.size() ? text[end] : ' ';
        const bool left = !is_blank(after) &&
                          (!is_punctuation(after) || is_blank(before) || is_punctuation(before));
        const bool right = !is_blank(before) &&
                           (!is_punctuation(before) || is_blank(after) || is_punctuation(after));
        // A run counts once whatever its length. In "a *b*" the first star has a blank before and
        // a letter after, so it opens (count 1); the second has them reversed and closes (count
        // 0). The underscore in "snake_case" could do both, and with nothing open it is not
        // counted as an opener.
        std::size_t& count = open_count(open, c);
        if (right && count > 0)
            --count;
        else if (left && !(c == '_' && right))
            ++count;
        i = end;
    }
    return out;
}

namespace {

// The ranges of `text` around `left_out`, with their points; none when nothing is left out.
std::shared_ptr<const std::vector<TSRange>> included_ranges(std::string_view text,
                                                            const std::vector<Range>& left_out) {
    if (left_out.empty())
        return nullptr;
    // Keeps its place between calls, so the whole text is scanned once, but offsets must never
    // decrease. Columns are bytes: in "ab\ncd" offset 4 gives row 1, column 1.
    auto point_at = [&, row = uint32_t(0), column = uint32_t(0),
                     at = std::size_t(0)](std::size_t offset) mutable {
        for (; at < offset; ++at) {
            if (text[at] == '\n') {
                ++row;
                column = 0;
            } else {
                ++column;
            }
        }
        return TSPoint{row, column};
    };
    auto ranges = std::make_shared<std::vector<TSRange>>();
    std::size_t from = 0;
    auto include = [&](std::size_t start, std::size_t end) {
        if (start >= end)
            return;
        TSPoint a = point_at(start);
        TSPoint b = point_at(end);
        ranges->push_back({a, b, uint32_t(start), uint32_t(end)});
    };
    // Emits the gaps between the ranges left out: for 10 bytes without {3, 5} that is 0 to 3 and 5
    // to 10. Empty gaps, as when a range starts at 0, are skipped.
    for (Range r : left_out) {
        include(from, r.start);
        from = r.end;
    }
    include(from, text.size());
    // A parser given no range at all would read the whole text.
    if (ranges->empty())
        ranges->push_back({point_at(0), point_at(0), 0, 0});
    return ranges;
}

// The parser keeps its own copy of the ranges and uses them for later parses, so one call after
// the layer is made is enough.
void include_only(Layer& layer, const std::vector<TSRange>& ranges) {
    if (layer.parser)
        ts_parser_set_included_ranges(layer.parser.get(), ranges.data(),
                                      static_cast<uint32_t>(ranges.size()));
}

} // namespace

// Prepares an injection without parsing it. If the grammar is not available yet the layer stays
// empty and parse asks for it again; the included ranges are kept so they can be applied then.
Injection Injection::create(std::size_t start, std::size_t end, LanguageId language,
                            std::shared_ptr<const std::string> text, bool blocking) {
    Injection inj;
    inj.range = {start, end};
    inj.language = language;
    // The hash has to be taken before the text is moved away on the next line.
    inj.hash = hash_text(*text);
    inj.text = std::move(text);
    inj.blocking = blocking;
    if (language == LanguageId::MarkdownInline)
        inj.included = included_ranges(*inj.text, costly_inline_ranges(*inj.text));
    inj.layer = layer_for(language, blocking, nullptr);
    if (inj.layer && inj.included)
        include_only(*inj.layer, *inj.included);
    return inj;
}

// Returns true while work remains, here or in a child, and false once done. A language without a
// usable grammar also gives false, because calling again for it would go on without end.
bool Injection::parse(Clock::time_point deadline, std::uint64_t& generation) {
    bool more = false;
    if (!layer) {
        bool pending = false;
        layer = layer_for(language, blocking, &pending);
        if (pending)
            return true;
        if (!layer)
            return false;
        if (included)
            include_only(*layer, *included);
    }
    if (!layer->tree) {
        // Past the deadline no new parse starts; reporting more work brings the caller back.
        if (Clock::now() >= deadline || !layer->parser)
            return true;
        // There is no old tree to reuse, as an injection's text does not change. When time runs
        // out the parser keeps its state and the next call resumes it, so the same text must be
        // passed again.
        Budget budget{deadline, true};
        TSTree* tree = ts_parser_parse_with_options(layer->parser.get(), nullptr,
                                                    string_input(*text), budget.options());
        // Held memory past the bound: the parse starts over once there is room again.
        if (!tree && budget.over_memory)
            ts_parser_reset(layer->parser.get());
        if (tree) {
            layer->tree.reset(tree);
            // Counted once per new tree, so a caller comparing generations can tell that the
            // colours may differ.
            ++generation;
            // PHP leaves the markup around its code as text nodes, so each becomes an HTML child.
            // A child's range is relative to this injection's text, not to the document.
            if (language == LanguageId::Php || language == LanguageId::PhpOnly) {
                children.clear();
                for (Range r : php_text_ranges(ts_tree_root_node(tree)))
                    children.push_back(Injection::create(
                        r.start, r.end, LanguageId::Html,
                        std::make_shared<const std::string>(text->substr(r.start, r.end - r.start)),
                        blocking));
            }
        } else {
            more = true;
        }
    }
    // Children share the deadline and run on later calls too, when this tree already exists. One
    // whose turn comes too late answers true at once, which keeps the parent reporting more work.
    for (Injection& child : children)
        if (child.parse(deadline, generation))
            more = true;
    return more;
}

bool Injection::ready() const {
    if (!layer || !layer->tree)
        return false;
    return std::all_of(children.begin(), children.end(),
                       [](const Injection& c) { return c.ready(); });
}

// `offset` is where the parent's text starts in the document, while `requested` is in document
// positions. With offset 100, range 20 to 50 and a request for 130 to 140, the injection covers
// 120 to 150 and its own tree is queried for 10 to 20.
void Injection::collect_captures(Range requested, std::size_t offset, std::uint8_t depth,
                                 std::vector<CaptureSpan>& out) const {
    std::size_t doc_start = offset + range.start;
    std::size_t doc_end = offset + range.end;
    if (doc_end <= requested.start || doc_start >= requested.end)
        return;
    if (!layer || !layer->tree)
        return;
    Range local{std::max(requested.start, doc_start) - doc_start,
                std::min(requested.end, doc_end) - doc_start};
    collect_captures_text(*layer->grammar, ts_tree_root_node(layer->tree.get()), local, doc_start,
                          *text, depth, out);
    // The greater depth makes a child's capture win over its parent's when both cover the same
    // range, see flatten.
    for (const Injection& child : children)
        child.collect_captures(requested, doc_start, static_cast<std::uint8_t>(depth + 1), out);
}

// Copies an injection for reading: layers come over without parsers, at each level of children.
Injection Injection::copy() const {
    Injection out;
    out.range = range;
    out.language = language;
    out.text = text;
    out.included = included;
    out.hash = hash;
    if (layer)
        out.layer = layer->copy();
    out.blocking = blocking;
    out.children.reserve(children.size());
    for (const Injection& child : children)
        out.children.push_back(child.copy());
    return out;
}

// The parser keeps pointers to this object and to the document, so both must stay in place until
// the parse has finished or been reset, including across an interruption.
TSInput BoundedRuns::input(const Document& document) {
    document_ = &document;
    TSInput in = document.input();
    in.payload = this;
    in.read = &BoundedRuns::read;
    return in;
}

// Hands out a chunk with the characters beyond MAX_DELIMITER_RUN in a run replaced one byte for
// one, so offsets in the tree still fit the document. A chunk needing no change is passed on
// uncopied.
const char* BoundedRuns::read(void* payload, uint32_t byte, TSPoint, uint32_t* read) {
    auto* self = static_cast<BoundedRuns*>(payload);
    const std::string_view view = self->document_->chunk_at(byte);
    *read = static_cast<uint32_t>(view.size());
    if (std::none_of(view.begin(), view.end(), is_run_char))
        return view.data();
    // The run the chunk may go on with.
    char current = 0;
    std::size_t run = 0;
    // A run may have begun in an earlier chunk. Looking back MAX_DELIMITER_RUN bytes suffices: if
    // they all match, the very next character is already over the limit. The view cannot be empty
    // here, since an empty one returned above.
    if (byte > 0 && is_run_char(view[0])) {
        const std::size_t from = byte > MAX_DELIMITER_RUN ? byte - MAX_DELIMITER_RUN : 0;
        const std::string before = self->document_->text_in(from, byte);
        current = view[0];
        for (auto it = before.rbegin(); it != before.rend() && *it == current; ++it)
            ++run;
    }
    bool copied = false;
    for (std::size_t i = 0; i < view.size(); ++i) {
        const char c = view[i];
        if (c != current) {
            current = c;
            run = 0;
        }
        if (!is_run_char(c) || ++run <= MAX_DELIMITER_RUN)
            continue;
        // The document's own bytes are never written to; the copy is made at the first replacement
        // and stays valid until a later read overwrites it.
        if (!copied) {
            self->chunk_.assign(view);
            copied = true;
        }
        // The filler is chosen by document offset and not by index in the chunk, so it does not
        // depend on where the chunk begins.
        self->chunk_[i] = filler(byte + i);
    }
    return copied ? self->chunk_.data() : view.data();
}

// Reads straight from the string without copying, so the string must outlive the parse. The first
// read returns everything from the asked byte on; a length of 0 marks the end.
TSInput string_input(const std::string& text) {
    TSInput in{};
    in.payload = const_cast<std::string*>(&text);
    in.read = [](void* payload, uint32_t byte, TSPoint, uint32_t* read) -> const char* {
        auto* s = static_cast<const std::string*>(payload);
        if (byte >= s->size()) {
            *read = 0;
            return "";
        }
        *read = static_cast<uint32_t>(s->size() - byte);
        return s->data() + byte;
    };
    in.encoding = TSInputEncodingUTF8;
    return in;
}

// Drops injections that an edit touches, even just at a border, and shifts those after it.
// Replacing 10 to 12 with text ending at 15 moves {20, 30} to {23, 33} but drops {5, 10}. Deltas
// are applied in order, each against positions the earlier ones have already moved.
void adjust_injections(std::vector<Injection>& injections, const std::vector<EditDelta>& deltas) {
    for (const EditDelta& d : deltas) {
        std::size_t s = d.start, e = d.old_end, n = d.new_end;
        std::vector<Injection> kept;
        kept.reserve(injections.size());
        for (Injection& inj : injections) {
            if (s <= inj.range.end && e >= inj.range.start)
                continue;
            auto move = [&](std::size_t p) {
                // Subtracting before adding keeps the unsigned arithmetic from wrapping when the
                // edit shortens the text.
                if (p >= e)
                    return p - e + n;
                if (p > s)
                    return n;
                return p;
            };
            inj.range.start = move(inj.range.start);
            inj.range.end = std::max(move(inj.range.end), inj.range.start);
            kept.push_back(std::move(inj));
        }
        injections = std::move(kept);
    }
}

// ---- hashing ----

std::uint64_t siphash(int c, int d, std::uint64_t k0, std::uint64_t k1, std::string_view m) {
    // SipHash with `c` rounds per 8-byte word and `d` at the end. The constants and rotations
    // belong to the algorithm; changing one changes all hashes.
    std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
    std::uint64_t v1 = k1 ^ 0x646f72616e646f6dULL;
    std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
    std::uint64_t v3 = k1 ^ 0x7465646279746573ULL;
    auto round = [&] {
        v0 += v1, v1 = std::rotl(v1, 13), v1 ^= v0, v0 = std::rotl(v0, 32);
        v2 += v3, v3 = std::rotl(v3, 16), v3 ^= v2;
        v0 += v3, v3 = std::rotl(v3, 21), v3 ^= v0;
        v2 += v1, v1 = std::rotl(v1, 17), v1 ^= v2, v2 = std::rotl(v2, 32);
    };
    std::size_t full = m.size() / 8 * 8;
    for (std::size_t i = 0; i < full; i += 8) {
        std::uint64_t word = 0;
        // Bytes are put together lowest first by hand, so the result is the same on any byte order
        // and needs no aligned input.
        for (int b = 0; b < 8; ++b)
            word |= std::uint64_t(static_cast<unsigned char>(m[i + b])) << (8 * b);
        v3 ^= word;
        for (int r = 0; r < c; ++r)
            round();
        v0 ^= word;
    }
    // The last word holds the leftover bytes, at most 7, below the length modulo 256. For 10 bytes
    // it is m[8], m[9] shifted by 8, and 10 in the top byte.
    std::uint64_t last = std::uint64_t(m.size() & 0xff) << 56;
    for (std::size_t i = full; i < m.size(); ++i)
        last |= std::uint64_t(static_cast<unsigned char>(m[i])) << (8 * (i - full));
    v3 ^= last;
    for (int r = 0; r < c; ++r)
        round();
    v0 ^= last;
    v2 ^= 0xff;
    for (int r = 0; r < d; ++r)
        round();
    return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t hash_text(std::string_view text) {
    std::string message;
    message.reserve(text.size() + 1);
    message.append(text);
    // A byte that valid UTF-8 never contains ends the message.
    message.push_back(static_cast<char>(0xFF));
    return siphash(1, 3, 0, 0, message);
}

// Walks named nodes with an explicit stack, so deep nesting cannot exhaust the call stack. The
// stack takes the last child first, hence the sort at the end.
std::vector<Range> php_text_ranges(TSNode root) {
    std::vector<Range> ranges;
    std::vector<TSNode> stack{root};
    while (!stack.empty()) {
        TSNode node = stack.back();
        stack.pop_back();
        if (std::strcmp(ts_node_type(node), "text") == 0) {
            ranges.push_back({ts_node_start_byte(node), ts_node_end_byte(node)});
            continue;
        }
        for_each_child(node, [&](TSNode child) {
            if (ts_node_is_named(child))
                stack.push_back(child);
        });
    }
    std::sort(ranges.begin(), ranges.end(), [](Range a, Range b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    return ranges;
}

// ---- captures ----

namespace {

struct CursorDeleter {
    void operator()(TSQueryCursor* cursor) const { ts_query_cursor_delete(cursor); }
};

// Whether `collect` may run the query on each child of `root` in turn: see
// `Grammar::matches_within_root_children`. An erroneous root is left to the plain walk.
bool runs_by_root_child(const Grammar& grammar, TSNode root) {
    if (!grammar.matches_within_root_children || ts_node_child_count(root) < 2 ||
        ts_node_is_error(root))
        return false;
    // Runs on the children never visit the root itself, so a root whose type is listed in
    // pattern_types needs the plain walk. The binary search requires that list to be sorted.
    return !std::binary_search(grammar.pattern_types.begin(), grammar.pattern_types.end(),
                               std::string_view(ts_node_type(root)));
}

template <class TextOf>
void collect(const Grammar& grammar, TSNode root, Range range, std::size_t offset,
             std::uint8_t depth, std::vector<CaptureSpan>& out, TextOf&& text_of) {
    if (!grammar.query || range.start >= range.end)
        return;
    // One cursor per thread, reset by every exec: a fresh one would grow its state and capture
    // arrays again on every query, which a frame's highlighting runs more than once.
    thread_local std::unique_ptr<TSQueryCursor, CursorDeleter> cursor(ts_query_cursor_new());
    // Tree-sitter offsets have 32 bits; larger ones are clamped rather than wrapped round to the
    // start.
    auto start = static_cast<uint32_t>(std::min<std::size_t>(range.start, UINT32_MAX));
    auto end = static_cast<uint32_t>(std::min<std::size_t>(range.end, UINT32_MAX));
    auto run = [&](TSNode node) {
        ts_query_cursor_set_byte_range(cursor.get(), start, end);
        ts_query_cursor_exec(cursor.get(), grammar.query, node);
        TSQueryMatch match;
        uint32_t capture_index = 0;
        while (ts_query_cursor_next_capture(cursor.get(), &match, &capture_index)) {
            if (!predicates_hold(grammar, match, text_of))
                continue;
            const TSQueryCapture& capture = match.captures[capture_index];
            if (capture.index >= grammar.theme_keys.size())
                continue;
            const auto& key = grammar.theme_keys[capture.index];
            if (!key)
                continue;
            // Signed, so that an offset predicate may push a position below zero and be caught
            // below. A node at 10 to 20 with deltas 1 and -1 becomes 11 to 19.
            long s = ts_node_start_byte(capture.node);
            long e = ts_node_end_byte(capture.node);
            if (match.pattern_index < grammar.predicates.size())
                for (const Predicate& p : grammar.predicates[match.pattern_index])
                    if (p.kind == Predicate::Kind::Offset && p.capture == capture.index) {
                        s += p.start_delta;
                        e += p.end_delta;
                    }
            if (s < 0 || s >= e)
                continue;
            // Among captures of the same range and depth flatten prefers the lowest order, so
            // normally the first one wins. Inverting the bits turns 0, 1 into 4294967295,
            // 4294967294, which lets the last one win.
            auto order = static_cast<std::uint32_t>(out.size());
            if (grammar.is_corvane)
                order = ~order;
            out.push_back({*key, offset + static_cast<std::size_t>(s),
                           offset + static_cast<std::size_t>(e), order, depth});
        }
    };
    if (!runs_by_root_child(grammar, root)) {
        run(root);
        return;
    }
    // The children that can hold a match: from the first one ending at or after the range's
    // start (an empty child there still meets the range) to the last one starting before its end.
    // The node lookup finds that child; the cursor, placed on it by its start, walks its siblings.
    // A tree cursor's own search for a byte misses a child after a gap of hidden nodes, hence the
    // check, which leaves anything unexpected to the plain walk.
    TSTreeCursor children = ts_tree_cursor_new(root);
    bool found = false, plain = false;
    // Handled apart because start - 1 would wrap round at 0. In the other branch, asking for byte
    // start - 1 also finds a child that ends exactly at start.
    if (start == 0) {
        found = ts_tree_cursor_goto_first_child(&children);
    } else if (TSNode first = ts_node_first_child_for_byte(root, start - 1);
               !ts_node_is_null(first)) {
        found =
            ts_node_end_byte(first) > ts_node_start_byte(first) &&
            ts_tree_cursor_goto_first_child_for_byte(&children, ts_node_start_byte(first)) >= 0 &&
            ts_node_eq(ts_tree_cursor_current_node(&children), first);
        plain = !found;
    }
    if (plain)
        run(root);
    // Does nothing after a plain walk, as `found` is false then; otherwise captures would be
    // listed twice.
    for (; found; found = ts_tree_cursor_goto_next_sibling(&children)) {
        TSNode child = ts_tree_cursor_current_node(&children);
        if (ts_node_start_byte(child) >= end)
            break;
        run(child);
    }
    ts_tree_cursor_delete(&children);
}

} // namespace

void collect_captures_text(const Grammar& grammar, TSNode root, Range range, std::size_t offset,
                           std::string_view text, std::uint8_t depth,
                           std::vector<CaptureSpan>& out) {
    // Node positions index this layer's own text, so predicates read it without `offset`, which is
    // added to the resulting spans only. Both ends are clamped to the text.
    collect(grammar, root, range, offset, depth, out, [&](TSNode node) {
        std::size_t s = std::min<std::size_t>(ts_node_start_byte(node), text.size());
        std::size_t e = std::min<std::size_t>(ts_node_end_byte(node), text.size());
        return std::string(text.substr(s, e > s ? e - s : 0));
    });
}

void collect_captures_document(const Grammar& grammar, TSNode root, Range range,
                               const Document& document, std::uint8_t depth,
                               std::vector<CaptureSpan>& out) {
    collect(grammar, root, range, 0, depth, out, [&](TSNode node) {
        return document.text_in(ts_node_start_byte(node), ts_node_end_byte(node));
    });
}

// Turns nested captures into sorted spans that do not overlap, the innermost colour showing. A
// over 0 to 10 with B over 3 to 5 gives A 0 to 3, B 3 to 5, A 5 to 10.
std::vector<HighlightSpan> flatten(std::vector<CaptureSpan> spans, Range range) {
    // At equal starts the longer span comes first, so that an outer span is on the stack before
    // the inner one. For identical ranges the deeper layer leads, then the lower order.
    auto before = [](const CaptureSpan& a, const CaptureSpan& b) {
        if (a.start != b.start)
            return a.start < b.start;
        if (a.end != b.end)
            return a.end > b.end;
        if (a.depth != b.depth)
            return a.depth > b.depth;
        return a.order < b.order;
    };
    // A query yields its captures almost always in this order already; the check is far cheaper
    // than a stable sort's buffer and merges.
    if (!std::is_sorted(spans.begin(), spans.end(), before))
        std::stable_sort(spans.begin(), spans.end(), before);
    // Identical ranges: the first after sorting wins.
    std::vector<CaptureSpan> unique;
    unique.reserve(spans.size());
    for (const CaptureSpan& s : spans)
        if (unique.empty() || unique.back().start != s.start || unique.back().end != s.end)
            unique.push_back(s);

    std::vector<HighlightSpan> result;
    // Clips to the requested range and joins a piece to the one before when they touch and share a
    // key.
    auto emit = [&](std::string_view key, std::size_t a, std::size_t b) {
        a = std::max(a, range.start);
        b = std::min(b, range.end);
        if (a >= b)
            return;
        if (!result.empty() && result.back().key == key && result.back().range.end == a) {
            result.back().range.end = b;
            return;
        }
        result.push_back({{a, b}, key});
    };
    struct Open {
        std::size_t end;
        std::string_view key;
    };
    // Spans open at the current position, outermost at the bottom; ends never grow towards the
    // top. Everything before `pos` has been dealt with.
    std::vector<Open> stack;
    std::size_t pos = range.start;
    for (CaptureSpan s : unique) {
        while (!stack.empty() && stack.back().end <= s.start) {
            emit(stack.back().key, pos, stack.back().end);
            pos = std::max(pos, stack.back().end);
            stack.pop_back();
        }
        if (!stack.empty()) {
            if (s.start > pos)
                emit(stack.back().key, pos, s.start);
            pos = std::max(pos, s.start);
            // A span that sticks out of its encloser is cut to fit: with one open until 8, a span
            // from 6 to 12 colours only 6 to 8. This keeps the ends on the stack in order.
            s.end = std::min(s.end, stack.back().end);
        } else {
            pos = std::max(pos, s.start);
        }
        // Drops spans that end before the requested range, as `pos` starts at its beginning.
        if (s.end > pos)
            stack.push_back({s.end, s.key});
    }
    while (!stack.empty()) {
        emit(stack.back().key, pos, stack.back().end);
        pos = std::max(pos, stack.back().end);
        stack.pop_back();
    }
    return result;
}

} // namespace kiv::syntax::highlighter
