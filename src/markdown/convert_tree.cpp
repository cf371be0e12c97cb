/*
 * Turns a cmark node tree into the document's blocks and styled text runs, with limits on nesting
 * and on how much one top-level block may show. convert_tree takes the top-level nodes in source
 * order and hands each to a Ctx, which renews its allowance, picks a step by node type and
 * recurses through containers. Inline content is flattened on the way: one style is switched on
 * and off around the children and copied into the runs. An HTML block with tags is rewritten as
 * Markdown, parsed again and converted by a second Ctx that draws on the same allowance.
 */
#include "markdown/convert_internal.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "markdown/code.h"
#include "markdown/references.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>

#include <algorithm>

namespace kiv::markdown::render {

namespace fs = std::filesystem;
namespace utf8 = text::utf8;

// The notices about hidden content below are built here. The italic flag also matters to quote(),
// which takes only a plain first run for a callout: a quote that holds nothing but a notice stays
// a quote.
Paragraph note(std::uint64_t line, std::string text) {
    InlineRun run;
    run.italic = true;
    run.text = std::move(text);
    return Paragraph{line, {std::move(run)}};
}

// Adds an "s" to any count but one, so `part` has to be a noun with a regular plural: 1 and "row"
// give "1 more row of this table not shown.", 3 give "3 more rows".
Paragraph parts_note(std::uint64_t line, std::size_t hidden, const char* part, const char* of) {
    return note(line, std::to_string(hidden) + " more " + part + (hidden == 1 ? "" : "s") +
                          " of this " + of + " not shown.");
}

// Gives the longest cut of at most `limit` bytes that splits no UTF-8 character, stepping back
// while the first byte left out is a continuation byte. For "aé", bytes 61 C3 A9, and a limit of
// 2, text[2] is A9 and text[1] is C3, so the cut is 1.
std::size_t within(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return text.size();
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

namespace {

// Keeps the first `limit` bytes of the runs' text; how many were dropped.
std::size_t cap_runs(Runs& runs, std::size_t limit) {
    // With a limit of 10 and ASCII runs of 6, 7 and 5 bytes, the first stays whole, the second is
    // cut to 4 and the third goes: 3 + 5 = 8 bytes dropped.
    std::size_t kept = 0, dropped = 0;
    std::size_t i = 0;
    for (; i < runs.size(); ++i) {
        std::string& t = runs[i].text;
        if (kept + t.size() > limit) {
            const std::size_t keep = within(t, limit - kept);
            dropped += t.size() - keep;
            t.resize(keep);
            ++i;
            break;
        }
        kept += t.size();
    }
    for (std::size_t j = i; j < runs.size(); ++j)
        dropped += runs[j].text.size();
    runs.erase(runs.begin() + std::ptrdiff_t(std::min(i, runs.size())), runs.end());
    // A cut that keeps no byte of its run would leave an empty run at the end, so that one goes
    // too. push_paragraph relies on this to see that nothing of its text was kept.
    if (dropped > 0 && !runs.empty() && runs.back().text.empty())
        runs.pop_back();
    return dropped;
}

// Neighbouring nodes from a first to a last one, or none: a walk over a node's children needs no
// list of them.
class Siblings {
public:
    static Siblings of(cmark_node* parent) {
        return {cmark_node_first_child(parent), cmark_node_last_child(parent)};
    }
    static Siblings one(cmark_node* n) { return {n, n}; }

    cmark_node* first() const { return first_; }
    bool single() const { return first_ && first_ == last_; }

    class iterator {
    public:
        iterator(cmark_node* at, cmark_node* last) : at_(at), last_(last) {}
        cmark_node* operator*() const { return at_; }
        iterator& operator++() {
            // Stops at `last_` and not at the end of the sibling chain, so one(n) visits n alone
            // even when siblings follow it. A parent without children gives a null first node,
            // which already equals end().
            at_ = at_ == last_ ? nullptr : cmark_node_next(at_);
            return *this;
        }
        bool operator!=(const iterator& other) const { return at_ != other.at_; }

    private:
        cmark_node* at_;
        cmark_node* last_;
    };
    iterator begin() const { return {first_, last_}; }
    iterator end() const { return {nullptr, last_}; }

private:
    Siblings(cmark_node* first, cmark_node* last) : first_(first), last_(last) {}
    cmark_node* first_;
    cmark_node* last_;
};

std::string kilobytes(std::size_t bytes) {
    return std::to_string((bytes + 1023) / 1024) + " KB";
}

class Ctx {
public:
    // Keeps a reference to `roots` and a view of `source`, so both have to outlive the converter.
    // The index of line starts serves label_at, which turns a node's line and column back into
    // bytes of `source`.
    Ctx(const std::vector<std::string>& roots, HighlightCache& highlights, TextOrigin origin,
        std::string_view source, std::uint64_t line_offset)
        : roots_(roots), code_{roots_, highlights, origin}, source_(source),
          line_offset_(line_offset) {
        line_starts_.push_back(0);
        for (std::size_t i = 0; i < source.size(); ++i)
            if (source[i] == '\n')
                line_starts_.push_back(i + 1);
    }

    std::uint64_t line_of(cmark_node* n) const {
        int l = cmark_node_get_start_line(n);
        return (l > 0 ? static_cast<std::uint64_t>(l - 1) : 0) + line_offset_;
    }

    void block(cmark_node* n, Blocks& out);
    // The rows of the table converted last that were not shown.
    std::size_t rows_not_shown() const { return rows_not_shown_; }
    Runs inlines(Siblings nodes);
    Runs inlines_of(cmark_node* parent) { return inlines(Siblings::of(parent)); }
    // Where a fragment converted on its own (an HTML block's) sits in the document.
    void nest_in(Ctx& outer) {
        // The depth is copied but the allowance is shared by pointer: nested HTML neither starts
        // the nesting count afresh nor gains more parts or text, and what it uses is gone for the
        // blocks after it. The outer converter has to outlive this one.
        block_depth_ = outer.block_depth_;
        budget_ = outer.budget_;
    }
    // Converts a top-level block, with the whole allowance of what one may show.
    void top_block(cmark_node* n, Blocks& out) {
        // Nested blocks go to block() directly and must not come through here: an allowance
        // renewed inside a container would lift the limit on the whole top-level block.
        own_budget_ = Budget{};
        budget_ = &own_budget_;
        block(n, out);
    }

private:
    void inline_nodes(Siblings nodes, InlineRun& style, Runs& out);
    void inline_node(cmark_node* n, InlineRun& style, Runs& out);
    void quote(cmark_node* n, Blocks& out);
    void list(cmark_node* n, Blocks& out);
    void table(cmark_node* n, Blocks& out);
    void paragraph(cmark_node* n, Blocks& out);
    void html_block(cmark_node* n, Blocks& out);
    // The footnote label written at a node's position ("[^label"), none when it cannot be read.
    std::optional<std::string> label_at(cmark_node* n) const;

    // A subtree past the nesting limit, as one paragraph of its plain text.
    void flat_block(cmark_node* n, Blocks& out);
    // Adds a paragraph with what of its text the allowance holds, and a note for the rest.
    void push_paragraph(Paragraph p, Blocks& out);
    // The child blocks of a container, as many as the allowance holds, and a note for the rest.
    Blocks child_blocks(cmark_node* n, const char* of);

    const std::vector<std::string>& roots_;
    CodeContext code_;
    std::string_view source_;
    std::vector<std::size_t> line_starts_;
    std::uint64_t line_offset_;
    // How many blocks, and inline spans, enclose the node being converted.
    std::size_t block_depth_ = 0;
    std::size_t inline_depth_ = 0;
    // What the top-level block being converted may still show: parts (blocks, list items, table
    // cells) and bytes of text. Shared with the converter of an HTML fragment inside it.
    struct Budget {
        std::size_t parts = MAX_BLOCK_PARTS;
        std::size_t text = MAX_BLOCK_TEXT;
        bool spent() const { return parts == 0 || text == 0; }
        // Keeps what of the runs the text allowance holds; the bytes dropped.
        std::size_t take(Runs& runs) {
            const std::size_t dropped = cap_runs(runs, text);
            for (const InlineRun& r : runs)
                text -= std::min(text, r.text.size());
            return dropped;
        }
    };
    Budget own_budget_;
    // Points at this converter's own allowance or, after nest_in, at the one the outer converter
    // uses. A copied Ctx would therefore charge the original's allowance until top_block sets the
    // pointer again.
    Budget* budget_ = &own_budget_;
    std::size_t rows_not_shown_ = 0;
};

// Counts one level for the time of a conversion step.
class Deeper {
public:
    explicit Deeper(std::size_t& depth) : depth_(depth) { ++depth_; }
    ~Deeper() { --depth_; }
    Deeper(const Deeper&) = delete;
    Deeper& operator=(const Deeper&) = delete;

private:
    std::size_t& depth_;
};

// Once the allowance is spent the walk goes on only to count, so the note can tell how many
// children are missing and sit on the line of the first. A child takes its part before it is
// converted: with 3 parts and enough text left, five paragraphs give three blocks and "2 more
// blocks".
Blocks Ctx::child_blocks(cmark_node* n, const char* of) {
    Blocks out;
    std::size_t hidden = 0;
    std::uint64_t hidden_line = 0;
    for (cmark_node* c = cmark_node_first_child(n); c; c = cmark_node_next(c)) {
        if (budget_->spent()) {
            if (hidden++ == 0)
                hidden_line = line_of(c);
            continue;
        }
        --budget_->parts;
        block(c, out);
    }
    if (hidden > 0)
        out.push_back(parts_note(hidden_line, hidden, "block", of));
    return out;
}

void Ctx::flat_block(cmark_node* n, Blocks& out) {
    std::string text = flat_text(n, '\n', true);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (text.empty())
        return;
    InlineRun run;
    run.text = std::move(text);
    push_paragraph(Paragraph{line_of(n), {std::move(run)}}, out);
}

void Ctx::push_paragraph(Paragraph p, Blocks& out) {
    // Tells a paragraph that was empty from the start, which is kept, from one whose runs the
    // allowance took away, of which only the note remains. With 1000 bytes left, 3048 bytes of
    // ASCII text keep 1000 and the note says 2 KB.
    const bool had_text = !p.runs.empty();
    const std::uint64_t line = p.line;
    const std::size_t hidden = budget_->take(p.runs);
    if (!p.runs.empty() || !had_text)
        out.push_back(std::move(p));
    if (hidden > 0)
        out.push_back(note(line, kilobytes(hidden) + " more of this paragraph not shown."));
}

std::optional<std::string> Ctx::label_at(cmark_node* n) const {
    int line = cmark_node_get_start_line(n);
    int column = cmark_node_get_start_column(n);
    if (line <= 0 || column <= 0 || static_cast<std::size_t>(line) > line_starts_.size())
        return std::nullopt;
    std::size_t line_start = line_starts_[line - 1];
    std::size_t eol = std::min(source_.find('\n', line_start), source_.size());
    std::string_view text = source_.substr(line_start, eol - line_start);
    // A reference starts at its "[^"; a definition's position is after its "[^label]:".
    std::size_t at = std::min(static_cast<std::size_t>(column - 1), text.size());
    // In "See [^note] now" a reference at column 5 gives `at` 4, where the search finds "[^" at
    // once. The label then runs from byte 6 up to the "]" at byte 10, four bytes.
    std::size_t open = text.rfind("[^", at);
    if (open == std::string_view::npos)
        return std::nullopt;
    std::size_t close = text.find(']', open + 2);
    if (close == std::string_view::npos)
        return std::nullopt;
    return std::string(text.substr(open + 2, close - open - 2));
}

void Ctx::inline_nodes(Siblings nodes, InlineRun& style, Runs& out) {
    // Neighbouring text nodes and soft breaks are joined first, so the wiki and callout
    // patterns see one text however the parser split it.
    std::string pending;
    bool has_pending = false;
    auto flush = [&] {
        if (has_pending)
            push_wiki_text(pending, style, out);
        pending.clear();
        has_pending = false;
    };
    for (cmark_node* n : nodes) {
        cmark_node_type t = cmark_node_get_type(n);
        if (t == CMARK_NODE_TEXT) {
            pending += literal(n);
            has_pending = true;
        } else if (t == CMARK_NODE_SOFTBREAK) {
            pending += '\n';
            has_pending = true;
        } else {
            flush();
            inline_node(n, style, out);
        }
    }
    flush();
}

void Ctx::inline_node(cmark_node* n, InlineRun& style, Runs& out) {
    cmark_node_type t = cmark_node_get_type(n);
    // Past the limit the whole subtree becomes one run in the current style, which ends the
    // recursion between inline_nodes and inline_node. Styles and links inside the subtree are
    // lost; what flat_text returns is kept.
    if (inline_depth_ >= MAX_INLINE_NESTING) {
        InlineRun run = style;
        run.text = flat_text(n, '\n', false);
        out.push_back(std::move(run));
        return;
    }
    const Deeper deeper(inline_depth_);
    // Puts the earlier value back instead of false: in emphasis nested within emphasis, the text
    // after the inner node still belongs to the outer one.
    auto with_flag = [&](bool InlineRun::*flag) {
        bool before = style.*flag;
        style.*flag = true;
        inline_nodes(Siblings::of(n), style, out);
        style.*flag = before;
    };
    auto single = [&](std::string text) {
        InlineRun run = style;
        run.text = std::move(text);
        return run;
    };
    if (t == CMARK_NODE_TEXT || t == CMARK_NODE_SOFTBREAK) {
        // inline_nodes handles these two types itself and does not come back here for them, so the
        // two methods cannot call each other forever.
        inline_nodes(Siblings::one(n), style, out);
    } else if (t == CMARK_NODE_EMPH) {
        with_flag(&InlineRun::italic);
    } else if (t == CMARK_NODE_STRONG) {
        with_flag(&InlineRun::bold);
    } else if (t == CMARK_NODE_STRIKETHROUGH) {
        with_flag(&InlineRun::strike);
    } else if (t == CMARK_NODE_CODE) {
        InlineRun code = style;
        code.code = true;
        push_refs(literal(n), code, out);
    } else if (t == CMARK_NODE_LINEBREAK) {
        InlineRun run = single("\n");
        run.line_break = true;
        out.push_back(std::move(run));
    } else if (t == CMARK_NODE_FOOTNOTE_REFERENCE) {
        std::string label = label_at(n).value_or(std::string(literal(n)));
        InlineRun run = single("[" + label + "]");
        run.footnote_ref = true;
        out.push_back(std::move(run));
    } else if (t == CMARK_NODE_HTML_INLINE) {
        std::string_view value = literal(n);
        std::string_view trim_value = trim(value);
        if (ascii_iequals(trim_value, "<br>") || ascii_iequals(trim_value, "<br/>") ||
            ascii_iequals(trim_value, "<br />")) {
            InlineRun run = single("\n");
            run.line_break = true;
            out.push_back(std::move(run));
        } else if (trim_value.size() > 3 && trim_value.starts_with("<!--") &&
                   trim_value.ends_with("-->")) {
        } else {
            InlineRun run = single(std::string(value));
            run.code = true;
            out.push_back(std::move(run));
        }
    } else if (t == CMARK_NODE_IMAGE) {
        std::string alt;
        plain_text(n, alt);
        // An image within other text is shown as its alt text in brackets, "[image]" when it has
        // none, and linked to the image's URL. One that stands alone in its paragraph becomes an
        // Image block in paragraph() instead.
        InlineRun run = single("[" + (alt.empty() ? std::string("image") : alt) + "]");
        run.link = std::string(cmark_node_get_url(n) ? cmark_node_get_url(n) : "");
        out.push_back(std::move(run));
    } else if (t == CMARK_NODE_LINK) {
        // The link is set for the children and the enclosing one put back after them. `first`
        // marks where this link's runs begin in `out`, so that link_ref can tell them from the
        // runs already there.
        std::optional<std::string> before = style.link;
        const char* url = cmark_node_get_url(n);
        std::string target = url ? url : "";
        style.link = target;
        std::size_t first = out.size();
        inline_nodes(Siblings::of(n), style, out);
        link_ref(target, out, first);
        style.link = std::move(before);
    } else if (t == CMARK_NODE_PARAGRAPH || t == CMARK_NODE_HEADING || t == CMARK_NODE_TABLE ||
               t == CMARK_NODE_TABLE_ROW || t == CMARK_NODE_TABLE_CELL || t == CMARK_NODE_LIST ||
               t == CMARK_NODE_ITEM || t == CMARK_NODE_BLOCK_QUOTE ||
               t == CMARK_NODE_FOOTNOTE_DEFINITION || t == CMARK_NODE_DOCUMENT) {
        inline_nodes(Siblings::of(n), style, out);
    }
}

Runs Ctx::inlines(Siblings nodes) {
    InlineRun style;
    Runs scratch;
    inline_nodes(nodes, style, scratch);
    return merge_runs(std::move(scratch));
}

void Ctx::quote(cmark_node* n, Blocks& out) {
    std::uint64_t line = line_of(n);
    Blocks blocks = child_blocks(n, "quote");
    // Moves the blocks out, so it may run only once and nothing may use `blocks` after it; each
    // call is therefore a return.
    auto as_quote = [&] { out.push_back(Quote{line, std::move(blocks)}); };
    if (blocks.empty())
        return as_quote();
    Paragraph* first = blocks.front().get<Paragraph>();
    if (!first || first->runs.empty())
        return as_quote();
    InlineRun& run = first->runs.front();
    if (run.bold || run.italic || run.code || run.link)
        return as_quote();
    std::optional<Match> m = CALLOUT_RE().find(run.text);
    if (!m)
        return as_quote();
    std::string kind = ascii_lower(m->text(run.text, 1));
    std::string title = std::string(utf8::trim(m->text(run.text, 2)));
    std::string rest = run.text.substr(m->end());
    rest.erase(0, std::min(rest.find_first_not_of('\n'), rest.size()));
    run.text = std::move(rest);
    // A callout with no text after its title would otherwise open with an empty paragraph. The
    // emptied run goes first, then the paragraph if no run is left; `run` and `first` must not be
    // used from there on.
    if (run.text.empty()) {
        first->runs.erase(first->runs.begin());
        if (first->runs.empty())
            blocks.erase(blocks.begin());
    }
    out.push_back(Callout{line, std::move(kind), std::move(title), std::move(blocks)});
}

void Ctx::list(cmark_node* n, Blocks& out) {
    static cmark_syntax_extension* const tasks = extension("tasklist");
    List list;
    list.line = line_of(n);
    list.ordered = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
    list.start =
        list.ordered ? static_cast<std::uint32_t>(std::max(0, cmark_node_get_list_start(n))) : 1;
    std::size_t hidden = 0;
    std::uint64_t hidden_line = 0;
    for (cmark_node* c : Siblings::of(n)) {
        if (cmark_node_get_type(c) != CMARK_NODE_ITEM)
            continue;
        if (budget_->spent()) {
            if (hidden++ == 0)
                hidden_line = line_of(c);
            continue;
        }
        // An item takes one part here and another for each block in it. With a single part left,
        // the item appears without its paragraph and holds the note "1 more block of this item not
        // shown."
        --budget_->parts;
        ListItem item;
        item.line = line_of(c);
        item.blocks = child_blocks(c, "item");
        // Ordinary items have a null extension, so without the test of `tasks` a failed lookup
        // would make each of them a task.
        if (tasks && cmark_node_get_syntax_extension(c) == tasks) {
            item.ticked = cmark_gfm_extensions_get_tasklist_item_checked(c);
            for (const Block& b : item.blocks)
                if (const Paragraph* p = b.get<Paragraph>()) {
                    item.refs = task_refs_in(p->runs);
                    break;
                }
        }
        list.items.push_back(std::move(item));
    }
    out.push_back(std::move(list));
    if (hidden > 0)
        out.push_back(parts_note(hidden_line, hidden, "item", "list"));
}

void Ctx::table(cmark_node* n, Blocks& out) {
    Table table;
    table.line = line_of(n);
    std::uint16_t columns = cmark_gfm_extensions_get_table_columns(n);
    const std::uint8_t* aligns = cmark_gfm_extensions_get_table_alignments(n);
    for (std::uint16_t i = 0; i < columns; ++i) {
        std::uint8_t a = aligns ? aligns[i] : 0;
        table.aligns.push_back(a == 'l'   ? ColumnAlign::Left
                               : a == 'r' ? ColumnAlign::Right
                               : a == 'c' ? ColumnAlign::Center
                                          : ColumnAlign::None);
    }
    std::size_t hidden = 0;
    std::uint64_t hidden_line = 0;
    for (cmark_node* row : Siblings::of(n)) {
        if (cmark_node_get_type(row) != CMARK_NODE_TABLE_ROW)
            continue;
        // The header, the first of `rows` until the end, is always shown; a row takes a part
        // for each of its cells.
        if (!table.rows.empty()) {
            if (budget_->spent()) {
                if (hidden++ == 0)
                    hidden_line = line_of(row);
                continue;
            }
            // With 3 parts left, a row of 5 columns is still shown and brings the count to 0;
            // without the minimum the unsigned count would wrap. The next row is the first one
            // hidden.
            budget_->parts -=
                std::min<std::size_t>(budget_->parts, std::max<std::uint16_t>(columns, 1));
        }
        std::vector<Cell> cells;
        for (cmark_node* cell : Siblings::of(row)) {
            cells.push_back(cmark_node_get_type(cell) == CMARK_NODE_TABLE_CELL
                                ? inlines_of(cell)
                                : inlines(Siblings::one(cell)));
            if (budget_->take(cells.back()) > 0)
                cells.back().back().text += "…";
        }
        table.rows.push_back(std::move(cells));
    }
    if (!table.rows.empty()) {
        table.header = std::move(table.rows.front());
        table.rows.erase(table.rows.begin());
    }
    out.push_back(std::move(table));
    // Stored even when it is zero, so a table shown in full clears the count left by a shortened
    // one before it.
    rows_not_shown_ = hidden;
    if (hidden > 0)
        out.push_back(parts_note(hidden_line, hidden, "row", "table"));
}

void Ctx::paragraph(cmark_node* n, Blocks& out) {
    std::uint64_t line = line_of(n);
    const Siblings kids = Siblings::of(n);
    if (kids.single() && cmark_node_get_type(kids.first()) == CMARK_NODE_IMAGE) {
        std::string alt;
        plain_text(kids.first(), alt);
        const char* url = cmark_node_get_url(kids.first());
        out.push_back(Image{line, url ? url : "", std::move(alt)});
        return;
    }
    bool text_like = kids.first() != nullptr;
    for (cmark_node* k : kids)
        text_like = text_like && is_text_like(k);
    if (text_like && cmark_node_get_type(kids.first()) == CMARK_NODE_TEXT) {
        // The parser may split "![[name]]" into several text nodes, so the pattern is tried on all
        // of them joined.
        std::string text;
        for (cmark_node* k : kids)
            text += cmark_node_get_type(k) == CMARK_NODE_TEXT ? literal(k) : "\n";
        std::string_view value = utf8::trim(text);
        if (value.size() > 4 && value.starts_with("![[")) {
            if (std::optional<Match> m = EMBED_IMAGE_RE().find(value)) {
                std::string name = std::string(utf8::trim(m->text(value, 1)));
                std::optional<fs::path> file = resolve_embed(roots_, name);
                out.push_back(Image{line, file ? file->string() : name, name});
                return;
            }
        }
    }
    push_paragraph(Paragraph{line, inlines(kids)}, out);
}

void Ctx::html_block(cmark_node* n, Blocks& out) {
    std::uint64_t line = line_of(n);
    std::string_view value = literal(n);
    std::string_view t = trim(value);
    if (t.size() > 3 && t.starts_with("<!--") && t.ends_with("-->"))
        return;
    bool saw_tag = false;
    std::string markdown = html_to_markdown(value, saw_tag);
    if (saw_tag) {
        std::string cleaned;
        cleaned.reserve(markdown.size());
        for (std::size_t i = 0; i < markdown.size();) {
            if (std::string_view(markdown).substr(i, MARKER.size()) == MARKER) {
                i += MARKER.size();
                continue;
            }
            cleaned += markdown[i++];
        }
        // A failed parse, like a block without tags, falls through to the raw Html block at the
        // end. `root` and `cleaned` have to live until the loops are done: the nodes belong to the
        // one, and the inner converter holds a view of the other.
        if (NodePtr root = parse_markdown(cleaned)) {
            // Nested blocks and list items keep lines offset from the fragment's, so a task box
            // inside maps to a line of its own fragment rather than to the top of the file.
            Ctx inner(roots_, code_.highlights, code_.origin, cleaned, line);
            inner.nest_in(*this);
            std::size_t first = out.size();
            for (cmark_node* c : children(root.get()))
                if (cmark_node_get_type(c) != CMARK_NODE_HTML_BLOCK)
                    inner.block(c, out);
            for (std::size_t i = first; i < out.size(); ++i)
                out[i].set_line(line);
            return;
        }
    }
    out.push_back(Html{line, std::string(value)});
}

void Ctx::block(cmark_node* n, Blocks& out) {
    // Tested before the node's type, so a container at the limit is flattened and not entered.
    // Together with the depth nest_in hands on, this bounds the recursion through nested HTML too.
    if (block_depth_ >= MAX_BLOCK_NESTING)
        return flat_block(n, out);
    const Deeper deeper(block_depth_);
    cmark_node_type t = cmark_node_get_type(n);
    std::uint64_t line = line_of(n);
    if (t == CMARK_NODE_BLOCK_QUOTE) {
        quote(n, out);
    } else if (t == CMARK_NODE_FOOTNOTE_DEFINITION) {
        Blocks kids = child_blocks(n, "footnote");
        out.push_back(
            Footnote{line, label_at(n).value_or(std::string(literal(n))), std::move(kids)});
    } else if (t == CMARK_NODE_LIST) {
        list(n, out);
    } else if (t == CMARK_NODE_HTML_BLOCK) {
        html_block(n, out);
    } else if (t == CMARK_NODE_CODE_BLOCK) {
        const char* info = cmark_node_get_fence_info(n);
        std::string_view code = literal(n);
        std::size_t shown = code.size();
        if (code.size() > budget_->text) {
            // Prefers to cut after the last line break the allowance holds: with 100 bytes left
            // and that break at byte 79, 80 bytes are shown. If no break fits, the cut falls
            // inside the line, at a character boundary. In both cases `shown` is at most the
            // allowance, so the subtraction below cannot wrap.
            const std::size_t eol =
                budget_->text > 0 ? code.rfind('\n', budget_->text - 1) : std::string_view::npos;
            shown = eol != std::string_view::npos ? eol + 1 : within(code, budget_->text);
        }
        budget_->text -= shown;
        out.push_back(
            code_block(code_, info ? info : "", std::string(code.substr(0, shown)), line));
        if (shown < code.size()) {
            const std::string_view rest = code.substr(shown);
            const std::size_t lines = std::size_t(std::count(rest.begin(), rest.end(), '\n')) +
                                      (rest.ends_with('\n') ? 0 : 1);
            int fence_length = 0, fence_offset = 0;
            char fence_char = 0;
            const bool fenced =
                cmark_node_get_fenced(n, &fence_length, &fence_offset, &fence_char) != 0;
            const std::uint64_t first_hidden =
                line + (fenced ? 1 : 0) +
                std::uint64_t(std::count(code.begin(), code.begin() + std::ptrdiff_t(shown), '\n'));
            out.push_back(parts_note(first_hidden, lines, "line", "code block"));
        }
    } else if (t == CMARK_NODE_HEADING) {
        int level = std::clamp(cmark_node_get_heading_level(n), 1, 6);
        Heading h{line, static_cast<std::uint8_t>(level), inlines_of(n)};
        if (budget_->take(h.runs) > 0)
            h.runs.back().text += "…";
        out.push_back(std::move(h));
    } else if (t == CMARK_NODE_TABLE) {
        table(n, out);
    } else if (t == CMARK_NODE_THEMATIC_BREAK) {
        out.push_back(Rule{line});
    } else if (t == CMARK_NODE_PARAGRAPH) {
        paragraph(n, out);
    } else {
        Runs runs = inlines(Siblings::one(n));
        if (!runs.empty())
            out.push_back(Paragraph{line, std::move(runs)});
    }
}

} // namespace

// Converts the top-level nodes that start on a line in [line_from, line_limit), counted from 0 in
// `source`, even if they end later. A caller can so parse extra text around a region for its
// context without getting blocks from it. The blocks are appended to `doc`, and its title is left
// to set_title.
std::size_t convert_tree(cmark_node* root, std::string_view source, std::uint64_t line_offset,
                         std::uint64_t line_from, std::uint64_t line_limit,
                         HighlightCache& highlights, const std::vector<std::string>& roots,
                         TextOrigin origin, Doc& doc) {
    Ctx ctx(roots, highlights, origin, source, line_offset);
    // Footnote definitions are moved to the end by the parser; source order is restored.
    std::vector<cmark_node*> top = children(root);
    std::stable_sort(top.begin(), top.end(), [](cmark_node* a, cmark_node* b) {
        return cmark_node_get_start_line(a) < cmark_node_get_start_line(b);
    });
    for (cmark_node* child : top) {
        const auto [first, last] = lines_of(child);
        if (first < line_from || first >= line_limit)
            continue;
        std::size_t before = doc.blocks.size();
        ctx.top_block(child, doc.blocks);
        for (std::size_t i = before; i < doc.blocks.size(); ++i)
            doc.block_lines.push_back({first + line_offset, last + line_offset});
    }
    return ctx.rows_not_shown();
}

void set_title(Doc& doc) {
    doc.title.reset();
    // Looks at top-level blocks alone: a level-1 heading inside a quote or a list does not count.
    // The first match ends the search even when its text is empty.
    for (const Block& b : doc.blocks)
        if (const Heading* h = b.get<Heading>(); h && h->level == 1) {
            std::string title;
            for (const InlineRun& r : h->runs)
                title += r.text;
            doc.title = std::move(title);
            break;
        }
}

} // namespace kiv::markdown::render
