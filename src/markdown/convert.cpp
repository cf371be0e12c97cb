#include "markdown/convert.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "markdown/code.h"
#include "markdown/parse_arena.h"
#include "markdown/references.h"
#include "markdown/table_guard.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>

// Node types the extensions register at run time; the library exports them without declaring
// them in a header.
extern "C" {
extern cmark_node_type CMARK_NODE_TABLE;
extern cmark_node_type CMARK_NODE_TABLE_ROW;
extern cmark_node_type CMARK_NODE_TABLE_CELL;
extern cmark_node_type CMARK_NODE_STRIKETHROUGH;
}

namespace kiv::markdown::render {

namespace fs = std::filesystem;
namespace utf8 = text::utf8;

const Regex& WIKI_RE() {
    static const Regex re(R"((?x)
        (?P<comment>%%[\s\S]*?%%)
        |(?P<embed>!?)\[\[(?P<target>[^\]|\#]+)(?:\#(?P<heading>[^\]|]*))?(?:\|(?P<alias>[^\]]*))?\]\]
        |==(?P<mark>[^=\n]+?)==
        |(?P<pre>^|[\s(])\#(?P<tag>[\p{L}_][\p{L}\p{N}_/-]*))");
    return re;
}

const Regex& EMBED_IMAGE_RE() {
    static const Regex re(
        R"((?i)^!\[\[([^\]|\#]+\.(?:png|jpe?g|gif|webp|bmp|svg))(?:\|[^\]]*)?\]\]$)");
    return re;
}

const Regex& CALLOUT_RE() {
    static const Regex re(R"(^\[!([A-Za-z][A-Za-z0-9_-]*)\][+-]?[ \t]*([^\n]*))");
    return re;
}

namespace {

// U+E000 brackets a link target while its text is still being converted.
constexpr std::string_view MARKER = "\xee\x80\x80";

// A tree parsed into an arena goes with the arena: freeing it node by node would only walk it.
struct NodeDeleter {
    void operator()(cmark_node* n) const {
        if (!ParseArena::in_arena(n))
            cmark_node_free(n);
    }
};
struct ParserDeleter {
    void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
using NodePtr = std::unique_ptr<cmark_node, NodeDeleter>;

cmark_syntax_extension* extension(const char* name) {
    static std::once_flag once;
    std::call_once(once, [] {
        cmark_gfm_core_extensions_ensure_registered();
        guard_table_extension(cmark_find_syntax_extension("table"));
    });
    return cmark_find_syntax_extension(name);
}

NodePtr parse_markdown(std::string_view text) {
    static cmark_syntax_extension* const table = extension("table");
    static cmark_syntax_extension* const strike = extension("strikethrough");
    static cmark_syntax_extension* const tasks = extension("tasklist");
    static cmark_syntax_extension* const autolink = extension("autolink");
    // The parser library keeps its table of special inline characters in one global that each
    // parser edits as extensions attach and detach: two parses at once lose each other's
    // strikethrough and the like. Parses are serialised; walking the finished tree is not.
    static std::mutex parse_lock;
    std::lock_guard guard(parse_lock);
    const TableGuard::Scope tables;
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new_with_mem(
        CMARK_OPT_SOURCEPOS | CMARK_OPT_FOOTNOTES | CMARK_OPT_VALIDATE_UTF8,
        ParseArena::allocator()));
    if (!parser)
        return nullptr;
    for (cmark_syntax_extension* e : {table, strike, tasks, autolink})
        if (e)
            cmark_parser_attach_syntax_extension(parser.get(), e);
    cmark_parser_feed(parser.get(), text.data(), text.size());
    NodePtr root(cmark_parser_finish(parser.get()));
    parser.reset();
    return root;
}

std::string_view literal(cmark_node* n) {
    const char* s = cmark_node_get_literal(n);
    return s ? std::string_view(s) : std::string_view();
}

// A node's first and last lines, 0-based.
std::pair<std::size_t, std::size_t> lines_of(cmark_node* n) {
    const int start = cmark_node_get_start_line(n);
    const int end = cmark_node_get_end_line(n);
    const std::size_t first = start > 0 ? std::size_t(start - 1) : 0;
    return {first, end > 0 ? std::max<std::size_t>(std::size_t(end - 1), first) : first};
}

std::vector<cmark_node*> children(cmark_node* n) {
    std::vector<cmark_node*> out;
    for (cmark_node* c = cmark_node_first_child(n); c; c = cmark_node_next(c))
        out.push_back(c);
    return out;
}

bool is_text_like(cmark_node* n) {
    cmark_node_type t = cmark_node_get_type(n);
    return t == CMARK_NODE_TEXT || t == CMARK_NODE_SOFTBREAK;
}

bool is_block(cmark_node* n) {
    return (cmark_node_get_type(n) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK;
}

// The text of a subtree with its markup dropped, walked without recursion (the parser nests
// without a limit). Breaks inside a paragraph become `line_break`; with `block_lines` each block
// ends a line, otherwise blocks run on as inlines do.
std::string flat_text(cmark_node* n, char line_break, bool block_lines) {
    std::string out;
    cmark_iter* it = cmark_iter_new(n);
    if (!it)
        return out;
    for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
        cmark_node* c = cmark_iter_get_node(it);
        cmark_node_type t = cmark_node_get_type(c);
        if (ev == CMARK_EVENT_ENTER) {
            if (t == CMARK_NODE_TEXT || t == CMARK_NODE_CODE || t == CMARK_NODE_HTML_INLINE ||
                t == CMARK_NODE_CODE_BLOCK || t == CMARK_NODE_HTML_BLOCK)
                out += literal(c);
            else if (t == CMARK_NODE_SOFTBREAK || t == CMARK_NODE_LINEBREAK)
                out += line_break;
        }
        if (block_lines && is_block(c) && (ev == CMARK_EVENT_EXIT || !cmark_node_first_child(c)) &&
            !out.empty() && out.back() != '\n')
            out += '\n';
    }
    cmark_iter_free(it);
    return out;
}

// The plain text of an inline subtree, as an image's alternative text.
void plain_text(cmark_node* n, std::string& out) {
    out += flat_text(n, ' ', false);
}

bool same_style(const InlineRun& a, const InlineRun& b) {
    return a.bold == b.bold && a.italic == b.italic && a.code == b.code && a.strike == b.strike &&
           a.footnote_ref == b.footnote_ref && a.mark == b.mark && a.tag == b.tag &&
           a.link == b.link && a.task == b.task;
}

// A paragraph that tells what the conversion left out.
Paragraph note(std::uint64_t line, std::string text) {
    InlineRun run;
    run.italic = true;
    run.text = std::move(text);
    return Paragraph{line, {std::move(run)}};
}

// The note after a block that shows only its first parts, `hidden` parts being left out.
Paragraph parts_note(std::uint64_t line, std::size_t hidden, const char* part, const char* of) {
    return note(line, std::to_string(hidden) + " more " + part + (hidden == 1 ? "" : "s") +
                          " of this " + of + " not shown.");
}

// The length of a text's first `limit` bytes, cut before a character rather than inside one.
std::size_t within(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return text.size();
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

// Keeps the first `limit` bytes of the runs' text; how many were dropped.
std::size_t cap_runs(Runs& runs, std::size_t limit) {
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
    if (dropped > 0 && !runs.empty() && runs.back().text.empty())
        runs.pop_back();
    return dropped;
}

std::string kilobytes(std::size_t bytes) {
    return std::to_string((bytes + 1023) / 1024) + " KB";
}

// A size in tenths of a megabyte: to the nearest, or rounded up or down.
enum class Round { Nearest, Up, Down };
std::uint64_t tenths_of_megabyte(std::size_t bytes, Round round) {
    constexpr std::uint64_t tenth = std::uint64_t{1} << 20;
    const std::uint64_t scaled = std::uint64_t(bytes) * 10;
    switch (round) {
    case Round::Up:
        return (scaled + tenth - 1) / tenth;
    case Round::Down:
        return scaled / tenth;
    case Round::Nearest:
        break;
    }
    return (scaled + tenth / 2) / tenth;
}

std::string megabytes(std::uint64_t tenths) {
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

// The note on a document cut to its first `shown` bytes of `whole`. Both sizes are rounded to
// the nearest tenth (a part under 0.05 MB up) unless that prints them equal: a document just over
// the limit must not read as the size of the part shown, so the whole then rounds up and, if still
// equal, the part down.
std::string first_part_note(std::size_t shown, std::size_t whole) {
    std::uint64_t part = tenths_of_megabyte(shown, Round::Nearest);
    if (part == 0) // a short line before a huge one: "0.0 MB" would read as nothing shown
        part = tenths_of_megabyte(shown, Round::Up);
    std::uint64_t all = tenths_of_megabyte(whole, Round::Nearest);
    if (all == part)
        all = tenths_of_megabyte(whole, Round::Up);
    if (all == part)
        part = tenths_of_megabyte(shown, Round::Down);
    return "Only the first " + megabytes(part) + " of this " + megabytes(all) +
           " document are shown: it is too large to preview whole.";
}

} // namespace

std::size_t converted_length(std::string_view text) {
    if (text.size() <= MAX_CONVERTED_BYTES)
        return text.size();
    const std::size_t eol = text.rfind('\n', MAX_CONVERTED_BYTES - 1);
    if (eol != std::string_view::npos)
        return eol + 1;
    return within(text, MAX_CONVERTED_BYTES);
}

namespace {

class Ctx {
public:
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
    Runs inlines(const std::vector<cmark_node*>& nodes);
    Runs inlines_of(cmark_node* parent) { return inlines(children(parent)); }
    // Where a fragment converted on its own (an HTML block's) sits in the document.
    void nest_in(Ctx& outer) {
        block_depth_ = outer.block_depth_;
        budget_ = outer.budget_;
    }
    // Converts a top-level block, with the whole allowance of what one may show.
    void top_block(cmark_node* n, Blocks& out) {
        own_budget_ = Budget{};
        budget_ = &own_budget_;
        block(n, out);
    }

private:
    void inline_nodes(const std::vector<cmark_node*>& nodes, InlineRun& style, Runs& out);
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
    std::size_t open = text.rfind("[^", at);
    if (open == std::string_view::npos)
        return std::nullopt;
    std::size_t close = text.find(']', open + 2);
    if (close == std::string_view::npos)
        return std::nullopt;
    return std::string(text.substr(open + 2, close - open - 2));
}

void Ctx::inline_nodes(const std::vector<cmark_node*>& nodes, InlineRun& style, Runs& out) {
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
    if (inline_depth_ >= MAX_INLINE_NESTING) {
        InlineRun run = style;
        run.text = flat_text(n, '\n', false);
        out.push_back(std::move(run));
        return;
    }
    const Deeper deeper(inline_depth_);
    auto with_flag = [&](bool InlineRun::*flag) {
        bool before = style.*flag;
        style.*flag = true;
        inline_nodes(children(n), style, out);
        style.*flag = before;
    };
    auto single = [&](std::string text) {
        InlineRun run = style;
        run.text = std::move(text);
        return run;
    };
    if (t == CMARK_NODE_TEXT || t == CMARK_NODE_SOFTBREAK) {
        inline_nodes({n}, style, out);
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
        InlineRun run = single("[" + (alt.empty() ? std::string("image") : alt) + "]");
        run.link = std::string(cmark_node_get_url(n) ? cmark_node_get_url(n) : "");
        out.push_back(std::move(run));
    } else if (t == CMARK_NODE_LINK) {
        std::optional<std::string> before = style.link;
        const char* url = cmark_node_get_url(n);
        std::string target = url ? url : "";
        style.link = target;
        std::size_t first = out.size();
        inline_nodes(children(n), style, out);
        link_ref(target, out, first);
        style.link = std::move(before);
    } else if (t == CMARK_NODE_PARAGRAPH || t == CMARK_NODE_HEADING || t == CMARK_NODE_TABLE ||
               t == CMARK_NODE_TABLE_ROW || t == CMARK_NODE_TABLE_CELL || t == CMARK_NODE_LIST ||
               t == CMARK_NODE_ITEM || t == CMARK_NODE_BLOCK_QUOTE ||
               t == CMARK_NODE_FOOTNOTE_DEFINITION || t == CMARK_NODE_DOCUMENT) {
        inline_nodes(children(n), style, out);
    }
}

Runs Ctx::inlines(const std::vector<cmark_node*>& nodes) {
    InlineRun style;
    Runs scratch;
    inline_nodes(nodes, style, scratch);
    return merge_runs(std::move(scratch));
}

void Ctx::quote(cmark_node* n, Blocks& out) {
    std::uint64_t line = line_of(n);
    Blocks blocks = child_blocks(n, "quote");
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
    for (cmark_node* c : children(n)) {
        if (cmark_node_get_type(c) != CMARK_NODE_ITEM)
            continue;
        if (budget_->spent()) {
            if (hidden++ == 0)
                hidden_line = line_of(c);
            continue;
        }
        --budget_->parts;
        ListItem item;
        item.line = line_of(c);
        item.blocks = child_blocks(c, "item");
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
    for (cmark_node* row : children(n)) {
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
            budget_->parts -=
                std::min<std::size_t>(budget_->parts, std::max<std::uint16_t>(columns, 1));
        }
        std::vector<Cell> cells;
        for (cmark_node* cell : children(row)) {
            cells.push_back(cmark_node_get_type(cell) == CMARK_NODE_TABLE_CELL ? inlines_of(cell)
                                                                               : inlines({cell}));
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
    rows_not_shown_ = hidden;
    if (hidden > 0)
        out.push_back(parts_note(hidden_line, hidden, "row", "table"));
}

void Ctx::paragraph(cmark_node* n, Blocks& out) {
    std::uint64_t line = line_of(n);
    std::vector<cmark_node*> kids = children(n);
    if (kids.size() == 1 && cmark_node_get_type(kids[0]) == CMARK_NODE_IMAGE) {
        std::string alt;
        plain_text(kids[0], alt);
        const char* url = cmark_node_get_url(kids[0]);
        out.push_back(Image{line, url ? url : "", std::move(alt)});
        return;
    }
    if (!kids.empty() && std::all_of(kids.begin(), kids.end(), is_text_like) &&
        cmark_node_get_type(kids[0]) == CMARK_NODE_TEXT) {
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
        Runs runs = inlines({n});
        if (!runs.empty())
            out.push_back(Paragraph{line, std::move(runs)});
    }
}

void trim_trailing_blank(std::string& out) {
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n'))
        out.pop_back();
}

void emit_tag(std::string& out, std::string_view name, bool closing, std::string_view attrs,
              std::vector<bool>& lists, bool& pre) {
    auto both = [&](std::string_view open, std::string_view close) {
        out += closing ? close : open;
    };
    if (name == "b" || name == "strong") {
        out += "**";
    } else if (name == "i" || name == "em") {
        out += "*";
    } else if (name == "p") {
        if (!closing)
            trim_trailing_blank(out);
        out += "\n\n";
    } else if (name == "br") {
        out += "\n";
    } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
        // h6 is drawn as level 5, as h5 is.
        int level = std::min(name[1] - '0', 5);
        both("\n\n" + std::string(static_cast<std::size_t>(level), '#') + " ", "\n\n");
    } else if (name == "pre") {
        if (!closing) {
            out += "\n\n```\n";
            pre = true;
        } else {
            trim_trailing_blank(out);
            out += "\n```\n\n";
            pre = false;
        }
    } else if (name == "code") {
        if (!pre)
            out += "`";
    } else if (name == "summary") {
        both("\n\n**", "**\n\n");
    } else if (name == "details" || name == "table") {
        out += "\n\n";
    } else if (name == "a") {
        if (!closing) {
            out += "[";
            if (auto href = attr_value(attrs, "href")) {
                out += MARKER;
                out += *href;
                out += MARKER;
            }
        } else {
            std::size_t last = out.rfind(MARKER);
            std::size_t prev = last == std::string::npos || last == 0 ? std::string::npos
                                                                      : out.rfind(MARKER, last - 1);
            if (last == std::string::npos || prev == std::string::npos) {
                out += "]";
            } else {
                std::string target = out.substr(prev + MARKER.size(), last - prev - MARKER.size());
                out.erase(prev, last + MARKER.size() - prev);
                out += "](" + target + ")";
            }
        }
    } else if (name == "ul" || name == "ol") {
        if (!closing) {
            lists.push_back(name == "ol");
            out += "\n";
        } else {
            if (!lists.empty())
                lists.pop_back();
            out += "\n\n";
        }
    } else if (name == "li") {
        if (!closing) {
            trim_trailing_blank(out);
            out += "\n";
            // Indented no deeper than the model nests: the indentation of each item would
            // otherwise grow with the depth, and the text with its square.
            for (std::size_t i = 1; i < std::min(lists.size(), MAX_BLOCK_NESTING + 1); ++i)
                out += "  ";
            out += !lists.empty() && lists.back() ? "1. " : "- ";
        } else {
            out += "\n";
        }
    } else if (name == "hr") {
        out += "\n\n---\n\n";
    } else if (name == "tr") {
        if (closing)
            out += "\n";
    } else if (name == "td" || name == "th") {
        both("| ", " ");
    } else if (name == "img") {
        if (auto src = attr_value(attrs, "src"))
            out += "![" + attr_value(attrs, "alt").value_or("") + "](" + *src + ")";
    } else if (name == "blockquote") {
        both("\n\n> ", "\n\n");
    }
}

} // namespace

Runs merge_runs(Runs scratch) {
    Runs out;
    out.reserve(scratch.size());
    for (InlineRun& run : scratch) {
        if (run.text.empty())
            continue;
        if (!out.empty() && !out.back().line_break && !run.line_break &&
            same_style(out.back(), run)) {
            out.back().text += run.text;
            continue;
        }
        out.push_back(std::move(run));
    }
    return out;
}

void push_wiki_text(std::string_view text, const InlineRun& style, Runs& out) {
    // Most text holds none of the characters the wiki syntax starts with.
    if (text.find_first_of("%[=#") == std::string_view::npos) {
        push_refs(text, style, out);
        return;
    }
    const Regex& re = WIKI_RE();
    static const std::size_t comment = re.group("comment"), target = re.group("target"),
                             heading = re.group("heading"), alias = re.group("alias"),
                             mark = re.group("mark"), pre = re.group("pre"), tag = re.group("tag");
    std::size_t end = 0;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::optional<Match> m = re.find(text, at);
        if (!m)
            break;
        std::size_t plain_end = m->has(pre) ? m->end(pre) : m->start();
        if (plain_end > end)
            push_refs(text.substr(end, plain_end - end), style, out);
        if (m->has(comment)) {
        } else if (m->has(target)) {
            std::string t = std::string(utf8::trim(m->text(text, target)));
            std::string h = std::string(utf8::trim(m->text(text, heading)));
            std::string a = std::string(utf8::trim(m->text(text, alias)));
            InlineRun run = style;
            run.text = !a.empty() ? a : !h.empty() ? t + " \u203a " + h : t;
            run.link = !h.empty() ? "wiki:" + t + "#" + h : "wiki:" + t;
            out.push_back(std::move(run));
        } else if (m->has(mark)) {
            InlineRun run = style;
            run.text = std::string(m->text(text, mark));
            run.mark = true;
            out.push_back(std::move(run));
        } else if (m->has(tag)) {
            InlineRun run = style;
            run.text = "#" + std::string(m->text(text, tag));
            run.tag = true;
            out.push_back(std::move(run));
        }
        end = m->end();
        at = m->end() > m->start() ? m->end() : m->end() + 1;
    }
    if (end < text.size())
        push_refs(text.substr(end), style, out);
}

std::string decode_entities(std::string_view text) {
    std::string out(text);
    if (out.find('&') == std::string::npos)
        return out;
    auto replace_all = [&](std::string_view from, std::string_view to) {
        std::string next;
        std::size_t pos = 0;
        while (true) {
            std::size_t at = out.find(from, pos);
            if (at == std::string::npos)
                break;
            next.append(out, pos, at - pos);
            next += to;
            pos = at + from.size();
        }
        next.append(out, pos);
        out = std::move(next);
    };
    replace_all("&nbsp;", " ");
    replace_all("&lt;", "<");
    replace_all("&gt;", ">");
    replace_all("&quot;", "\"");
    replace_all("&#39;", "'");
    replace_all("&amp;", "&");
    return out;
}

std::optional<std::string> attr_value(std::string_view attributes, std::string_view name) {
    std::string lowered = ascii_lower(attributes);
    std::string needle = ascii_lower(name) + "=";
    std::size_t at = 0;
    while ((at = lowered.find(needle, at)) != std::string::npos) {
        // The whole attribute name must match: "data-src" is not "src".
        if (at > 0 && !is_space(lowered[at - 1])) {
            ++at;
            continue;
        }
        std::size_t v = at + needle.size();
        if (v >= attributes.size())
            return std::nullopt;
        char q = attributes[v];
        if (q == '"' || q == '\'') {
            std::size_t close = attributes.find(q, v + 1);
            if (close == std::string_view::npos)
                return std::nullopt;
            return std::string(attributes.substr(v + 1, close - v - 1));
        }
        std::size_t stop = v;
        while (stop < attributes.size() && !is_space(attributes[stop]))
            ++stop;
        return std::string(attributes.substr(v, stop - v));
    }
    return std::nullopt;
}

std::string html_to_markdown(std::string_view html, bool& saw_tag) {
    std::string out;
    std::vector<bool> lists;
    bool pre = false;
    std::size_t pos = 0;
    while (true) {
        std::size_t lt = html.find('<', pos);
        if (lt == std::string_view::npos) {
            out += decode_entities(html.substr(pos));
            break;
        }
        out += decode_entities(html.substr(pos, lt - pos));
        std::size_t gt = html.find('>', lt);
        if (gt == std::string_view::npos) {
            out += html.substr(lt);
            break;
        }
        std::string_view body = html.substr(lt + 1, gt - lt - 1);
        if (body.starts_with("!--")) {
            std::size_t close = html.find("-->", lt + 4);
            if (close == std::string_view::npos) {
                out += decode_entities(html.substr(lt));
                break;
            }
            pos = close + 3;
            continue;
        }
        saw_tag = true;
        bool closing = body.starts_with('/');
        while (body.starts_with('/'))
            body.remove_prefix(1);
        while (body.ends_with('/'))
            body.remove_suffix(1);
        body = trim(body);
        std::size_t space = body.find_first_of(kAsciiSpace);
        std::string name = ascii_lower(body.substr(0, space));
        std::string_view attrs =
            space == std::string_view::npos ? std::string_view() : trim(body.substr(space));
        emit_tag(out, name, closing, attrs, lists, pre);
        pos = gt + 1;
    }
    return out;
}

std::optional<fs::path> resolve_embed(const std::vector<std::string>& roots,
                                      std::string_view name) {
    name = utf8::trim(name);
    if (!acceptable_reference(name, TextOrigin::Local) || fs::path(std::string(name)).is_absolute())
        return std::nullopt;
    fs::path n{std::string(name)};
    return find_in_roots(roots, {n, fs::path("attachments") / n, fs::path("assets") / n,
                                 fs::path("images") / n, fs::path("files") / n});
}

std::optional<FrontMatterSplit> split_front_matter(std::string_view text) {
    std::string_view fence;
    if (text.starts_with("---"))
        fence = "---";
    else if (text.starts_with("+++"))
        fence = "+++";
    else
        return std::nullopt;
    std::size_t first_end = text.find('\n');
    if (first_end == std::string_view::npos || trim_end(text.substr(0, first_end)) != fence)
        return std::nullopt;
    std::size_t pos = first_end + 1;
    std::uint64_t line = 1;
    while (pos <= text.size()) {
        std::size_t eol = text.find('\n', pos);
        std::size_t end = eol == std::string_view::npos ? text.size() : eol;
        if (trim_end(text.substr(pos, end - pos)) == fence) {
            FrontMatterSplit split;
            split.content = std::string(text.substr(first_end + 1, pos - first_end - 1));
            split.last_line = line;
            split.body_start = eol == std::string_view::npos ? text.size() : eol + 1;
            return split;
        }
        if (eol == std::string_view::npos)
            break;
        pos = eol + 1;
        ++line;
    }
    return std::nullopt;
}

namespace {

// The top-level nodes of a parsed source that start on lines [line_from, line_limit) (0-based in
// `source`) converted, their lines moved by `line_offset`; the rows of the last table converted
// that were not shown.
std::size_t convert_tree(cmark_node* root, std::string_view source, std::uint64_t line_offset,
                  std::uint64_t line_from, std::uint64_t line_limit, HighlightCache& highlights,
                  const std::vector<std::string>& roots, TextOrigin origin, Doc& doc) {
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
    for (const Block& b : doc.blocks)
        if (const Heading* h = b.get<Heading>(); h && h->level == 1) {
            std::string title;
            for (const InlineRun& r : h->runs)
                title += r.text;
            doc.title = std::move(title);
            break;
        }
}

} // namespace

} // namespace kiv::markdown::render

namespace kiv::markdown::render {

namespace {

// The parse of an edited text is confined to this many bytes; a larger change parses it all.
constexpr std::size_t MAX_REPARSE_REGION = 512 * 1024;
// How many handles ahead a walk that copies kept blocks asks for their reference counts.
constexpr std::size_t PREFETCH_AHEAD = 16;

std::size_t newlines(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Whether `text` holds the two bytes of `pair`, looked for by the second: "[" and "]" are common
// in Markdown, so a search that stops at each first byte is slow on a long text.
bool holds(std::string_view text, std::string_view pair) {
    for (std::size_t at = text.find(pair[1], 1); at != std::string_view::npos;
         at = text.find(pair[1], at + 1))
        if (text[at - 1] == pair[0])
            return true;
    return false;
}

// Whether a line outside the reparsed text could hold a link reference definition the parse of
// that text would need but cannot see: any "]:" outside code.
bool may_define(std::string_view line) {
    return holds(line, "]:");
}

} // namespace

namespace {

// Where each line of a text starts.
struct LineIndex {
    std::string_view text;
    std::vector<std::size_t> starts{0};

    // Eight bytes at a time: a search call per line costs more than the line's bytes on the
    // short lines of prose.
    explicit LineIndex(std::string_view t) : text(t) {
        static_assert(std::endian::native == std::endian::little);
        constexpr std::uint64_t LOW7 = 0x7f7f7f7f7f7f7f7fULL;
        constexpr std::uint64_t NEWLINES = 0x0a0a0a0a0a0a0a0aULL;
        starts.reserve(text.size() / 32 + 1);
        std::size_t i = 0;
        for (; i + 8 <= text.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, text.data() + i, 8);
            w ^= NEWLINES;
            // The high bit of each byte that was a line break, and of no other.
            std::uint64_t found = ~(((w & LOW7) + LOW7) | w | LOW7);
            while (found) {
                const int bit = __builtin_ctzll(found);
                starts.push_back(i + std::size_t(bit / 8) + 1);
                found &= found - 1;
            }
        }
        for (; i < text.size(); ++i)
            if (text[i] == '\n')
                starts.push_back(i + 1);
    }
    std::size_t count() const { return starts.size(); }
    std::size_t line_of(std::size_t byte) const {
        return std::size_t(std::upper_bound(starts.begin(), starts.end(), byte) - starts.begin()) -
               1;
    }
    std::string_view line(std::size_t l) const {
        const std::size_t b = starts[l];
        const std::size_t e = l + 1 < starts.size() ? starts[l + 1] : text.size();
        return text.substr(b, e - b);
    }
    // Appends lines [from, to), each ended by a line break.
    void append(std::size_t from, std::size_t to, std::string& out) const {
        for (std::size_t l = from; l < to; ++l) {
            out.append(line(l));
            if (!out.ends_with('\n'))
                out += '\n';
        }
    }
};

// Whether both texts have the same front matter, or neither has any; footnotes, numbered over
// the whole document, and unordered block lines rule a partial parse out as well.
bool reparse_allowed(const Doc& old_doc, std::string_view old_text, std::string_view new_text,
                     const std::optional<FrontMatterSplit>& old_front) {
    const auto& ranges = old_doc.block_lines;
    if (ranges.empty() || ranges.size() != old_doc.blocks.size())
        return false;
    if (holds(old_text, "[^") || holds(new_text, "[^"))
        return false;
    const std::optional<FrontMatterSplit> new_front = split_front_matter(new_text);
    if (old_front.has_value() != new_front.has_value())
        return false;
    if (old_front &&
        (old_front->content != new_front->content || old_front->last_line != new_front->last_line ||
         old_front->body_start != new_front->body_start))
        return false;
    for (std::size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first < ranges[i - 1].first)
            return false;
    return true;
}

// The old text's lines to parse again: [first_line, end_line), the top-level blocks
// [first_block, end_block) they replace, and their bytes.
struct Region {
    std::size_t first_block = 0, end_block = 0;
    std::size_t first_line = 0, end_line = 0;
    bool before_tail = false; // ends before the trailing definitions and blank lines
    bool to_end = false;
    std::size_t old_start = 0, old_end = 0;
};

std::optional<Region> find_region(const Doc& old_doc, const LineIndex& lines, std::size_t body_line,
                                  bool front, std::size_t prefix, std::size_t suffix) {
    const auto& ranges = old_doc.block_lines;
    const std::size_t first_changed = lines.line_of(prefix);
    const std::size_t last_changed = lines.line_of(lines.text.size() - suffix);
    Region r;
    // The region starts where a top-level node starts on an unchanged line (the parser's state is
    // fresh there in both texts), or right after the front matter.
    r.first_block = front ? 1 : 0;
    r.first_line = body_line;
    for (std::size_t i = r.first_block; i < ranges.size(); ++i) {
        const std::size_t l = ranges[i].first;
        if (l >= first_changed || l < body_line)
            break;
        if (i == r.first_block || l != ranges[i - 1].first) {
            r.first_line = l;
            r.first_block = i;
        }
    }
    // It ends before the first top-level node that starts after the last changed line.
    r.end_block = r.first_block;
    while (r.end_block < ranges.size() && ranges[r.end_block].first <= last_changed)
        ++r.end_block;
    // After the last block only definitions and blank lines follow: the region stops before
    // them unless the change lies there.
    r.end_line = lines.count();
    if (r.end_block < ranges.size()) {
        r.end_line = ranges[r.end_block].first;
        if (r.end_line >= lines.count())
            return std::nullopt;
    } else if (r.first_block < ranges.size()) {
        std::size_t tail = 0;
        for (std::size_t i = r.first_block; i < ranges.size(); ++i)
            tail = std::max<std::size_t>(tail, ranges[i].second + 1);
        if (tail > last_changed && tail < lines.count()) {
            r.end_line = tail;
            r.before_tail = true;
        }
    }
    r.to_end = r.end_line == lines.count();
    r.old_start = r.first_line < lines.count() ? lines.starts[r.first_line] : 0;
    r.old_end = r.to_end ? lines.text.size() : lines.starts[r.end_line];
    if (r.old_end < lines.text.size() - suffix || r.old_start > prefix)
        return std::nullopt;
    return r;
}

// The definitions outside the region, as the top-level gaps that hold them, for the region's
// parse to see; none when one may lie inside a block (a container or a paragraph), which is not
// taken apart here.
std::optional<std::string> outside_definitions(const Doc& old_doc, const LineIndex& lines,
                                               const Region& r, std::size_t body_line, bool front) {
    // Every line looked at below is one with "]:" in it: a text without any has nothing to add.
    if (!may_define(lines.text))
        return std::string();
    const auto& ranges = old_doc.block_lines;
    std::string source;
    auto in_region = [&](std::size_t l) { return l >= r.first_line && l < r.end_line; };
    auto add_gap = [&](std::size_t from, std::size_t to) {
        if (from >= to || in_region(from))
            return;
        bool defines = false;
        for (std::size_t l = from; l < to && !defines; ++l)
            defines = may_define(lines.line(l));
        if (!defines)
            return;
        lines.append(from, to, source);
        source += '\n';
    };
    std::size_t next_line = body_line;
    for (std::size_t i = front ? 1 : 0; i < ranges.size(); ++i) {
        if (i > 0 && ranges[i] == ranges[i - 1])
            continue;
        const std::size_t first = ranges[i].first;
        const std::size_t last = std::min<std::size_t>(ranges[i].second, lines.count() - 1);
        add_gap(next_line, std::min(first, lines.count()));
        const bool code = old_doc.blocks[i].is<Code>() || old_doc.blocks[i].is<Mermaid>() ||
                          old_doc.blocks[i].is<LinkedCode>();
        if (!in_region(first) && !code)
            for (std::size_t l = first; l <= last; ++l)
                if (may_define(lines.line(l)))
                    return std::nullopt;
        next_line = std::max(next_line, last + 1);
    }
    add_gap(next_line, lines.count());
    return source;
}

// Whether the parse of the region kept to it: no top-level node runs from the definitions into
// the region ([lead, limit)) or out of it, and one starts right after it, where the parser must
// be fresh again.
bool parse_kept_to_region(cmark_node* root, std::size_t lead, std::size_t limit,
                          bool starts_at_limit) {
    for (cmark_node* child = cmark_node_first_child(root); child; child = cmark_node_next(child)) {
        const auto [first, last] = lines_of(child);
        if ((first < lead && last >= lead) || (first < limit && last >= limit))
            return false;
        if (first == limit)
            starts_at_limit = true;
    }
    return starts_at_limit;
}

} // namespace

std::size_t common_prefix(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i + 64 <= n && std::memcmp(a.data() + i, b.data() + i, 64) == 0)
        i += 64;
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

std::size_t common_suffix(std::string_view a, std::string_view b, std::size_t limit) {
    std::size_t i = 0;
    const char* ea = a.data() + a.size();
    const char* eb = b.data() + b.size();
    while (i + 64 <= limit && std::memcmp(ea - i - 64, eb - i - 64, 64) == 0)
        i += 64;
    while (i < limit && ea[-std::ptrdiff_t(i) - 1] == eb[-std::ptrdiff_t(i) - 1])
        ++i;
    return i;
}

std::optional<Doc> reparse_with_roots(const Doc& old_doc, std::string_view old_text,
                                      std::string_view new_text, HighlightCache& highlights,
                                      const std::vector<std::string>& roots, TextOrigin origin) {
    if (old_text == new_text && !old_doc.block_lines.empty() &&
        old_doc.block_lines.size() == old_doc.blocks.size())
        return old_doc;
    // A document cut at the limit ends in a note no source line holds.
    if (old_text.size() > MAX_CONVERTED_BYTES || new_text.size() > MAX_CONVERTED_BYTES)
        return std::nullopt;
    const std::optional<FrontMatterSplit> old_front = split_front_matter(old_text);
    if (!reparse_allowed(old_doc, old_text, new_text, old_front))
        return std::nullopt;
    const auto& ranges = old_doc.block_lines;

    const std::size_t prefix = common_prefix(old_text, new_text);
    const std::size_t suffix =
        common_suffix(old_text, new_text, std::min(old_text.size(), new_text.size()) - prefix);
    const LineIndex lines(old_text);
    const std::size_t body_line = old_front ? old_front->last_line + 1 : 0;
    const std::optional<Region> r =
        find_region(old_doc, lines, body_line, old_front.has_value(), prefix, suffix);
    if (!r)
        return std::nullopt;
    const std::size_t new_end = r->old_end + new_text.size() - old_text.size();
    const std::string_view old_region = old_text.substr(r->old_start, r->old_end - r->old_start);
    const std::string_view new_region = new_text.substr(r->old_start, new_end - r->old_start);
    if (new_region.size() > MAX_REPARSE_REGION)
        return std::nullopt;
    // A definition made or dropped inside the region changes links anywhere.
    if (holds(old_region, "]:") || holds(new_region, "]:"))
        return std::nullopt;
    std::optional<std::string> source =
        outside_definitions(old_doc, lines, *r, body_line, old_front.has_value());
    if (!source)
        return std::nullopt;

    const std::size_t lead = newlines(*source);
    source->append(new_region);
    if (!source->empty() && !source->ends_with('\n'))
        *source += '\n';
    const std::size_t limit = newlines(*source);
    // The line after the region shows whether the region left the parser fresh there.
    if (r->before_tail) {
        source->append(new_text.substr(new_end));
    } else if (!r->to_end) {
        std::string_view next = new_text.substr(new_end);
        const std::size_t eol = next.find('\n');
        source->append(next.substr(0, eol == std::string_view::npos ? next.size() : eol + 1));
    }
    const ParseArena::Scope arena;
    NodePtr root = parse_markdown(*source);
    if (!root || !parse_kept_to_region(root.get(), lead, limit, r->to_end || r->before_tail))
        return std::nullopt;
    for (std::size_t i = 0; i < ranges.size(); ++i)
        // Kept as it is, a block made from files could miss a change on disk a new parse shows.
        if ((i < r->first_block || i >= r->end_block) && old_doc.blocks[i].reads_files())
            return std::nullopt;

    Doc doc;
    doc.blocks.reserve(old_doc.blocks.size());
    doc.block_lines.reserve(ranges.size());
    auto prefetch = [&](std::size_t i, std::size_t end) {
        if (i + PREFETCH_AHEAD < end)
            old_doc.blocks[i + PREFETCH_AHEAD].prefetch();
    };
    for (std::size_t i = 0; i < r->first_block; ++i) {
        prefetch(i, r->first_block);
        doc.blocks.push_back(old_doc.blocks[i]);
        doc.block_lines.push_back(ranges[i]);
    }
    // Unsigned arithmetic wraps, so the offset may stand for a negative one: the lines kept all
    // lie at or after `lead`.
    Doc region;
    convert_tree(root.get(), *source, std::uint64_t(r->first_line) - std::uint64_t(lead), lead,
                 limit, highlights, roots, origin, region);
    for (std::size_t i = 0; i < region.blocks.size(); ++i) {
        doc.blocks.push_back(std::move(region.blocks[i]));
        doc.block_lines.push_back(region.block_lines[i]);
    }
    const std::int64_t delta =
        std::int64_t(newlines(new_region)) - std::int64_t(newlines(old_region));
    for (std::size_t i = r->end_block; i < ranges.size(); ++i) {
        prefetch(i, ranges.size());
        Block b = old_doc.blocks[i];
        b.shift_lines(delta);
        doc.blocks.push_back(std::move(b));
        doc.block_lines.push_back(
            {ranges[i].first + std::uint64_t(delta), ranges[i].second + std::uint64_t(delta)});
    }
    set_title(doc);
    return doc;
}

} // namespace kiv::markdown::render

namespace kiv::markdown::render {

namespace {

// Finds lines where the parser may start afresh, seen from the top: a line at the margin after a
// blank line, outside any fence opened at the top level. Only a guess (an HTML block, a list or a
// fence inside a container can run on), so a parse that relies on it checks it.
class CutFinder {
public:
    explicit CutFinder(std::string_view text) : text_(text) {}

    // The first such line at or past `min_at` whose first byte `starts` accepts; npos when none
    // starts before `max_at`. Calls go forward through the text.
    template <class Starts>
    std::size_t next(std::size_t min_at, Starts starts,
                     std::size_t max_at = std::string_view::npos) {
        while (at_ < text_.size() && at_ < max_at) {
            const std::size_t eol = text_.find('\n', at_);
            if (eol == std::string_view::npos)
                break;
            const std::string_view line = text_.substr(at_, eol - at_);
            const std::size_t indent = line.find_first_not_of(' ');
            const bool blank = indent == std::string_view::npos || trim(line).empty();
            if (at_ >= min_at && !fence_ && blank_before_ && !blank && indent == 0 &&
                starts(line[0]))
                return at_;
            if (!blank && indent <= 3 && (line[indent] == '`' || line[indent] == '~'))
                follow_fence(line, indent);
            blank_before_ = blank;
            at_ = eol + 1;
        }
        return std::string_view::npos;
    }

    // The parser found a fence open where the scan did not (one inside an HTML block or a quote
    // fools it): the scan goes on inside it.
    void enter_fence(char c, std::size_t run) { fence_ = std::pair{c, run}; }

private:
    void follow_fence(std::string_view line, std::size_t indent) {
        const char c = line[indent];
        const std::size_t end = line.find_first_not_of(c, indent);
        const std::size_t run = (end == std::string_view::npos ? line.size() : end) - indent;
        if (run < 3)
            return;
        if (!fence_) {
            fence_ = std::pair{c, run};
            return;
        }
        // Read through a copy: g++ 12 takes the engaged optional's members for uninitialised here.
        const auto [open_char, open_run] = *fence_;
        if (open_char == c && run >= open_run && trim(line.substr(indent + run)).empty())
            fence_.reset();
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::optional<std::pair<char, std::size_t>> fence_;
    bool blank_before_ = false;
};

} // namespace

std::optional<FirstPart> parse_first_part(std::string_view text, std::size_t min_bytes,
                                          HighlightCache& highlights,
                                          const std::vector<std::string>& roots,
                                          TextOrigin origin) {
    if (text.size() < 2 * min_bytes || min_bytes > MAX_CONVERTED_BYTES)
        return std::nullopt;
    const std::size_t cut = CutFinder(text).next(min_bytes, [](char) { return true; });
    if (cut == std::string_view::npos || cut == 0 || cut > text.size() / 2 ||
        cut > MAX_CONVERTED_BYTES)
        return std::nullopt;
    // Link definitions further on are carried along so the first part's links resolve.
    std::string source(text.substr(0, cut));
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::count(source.begin(), source.end(), '\n'));
    // Only those the whole parse would see: a file of millions of definitions stays bounded.
    const std::size_t end = converted_length(text);
    for (std::size_t at = cut; at < end;) {
        std::size_t eol = std::min(text.find('\n', at), end);
        const std::string_view line = text.substr(at, eol - at);
        const std::size_t start = line.find_first_not_of(" >");
        if (start != std::string_view::npos && line[start] == '[' &&
            line.find("]:", start) != std::string_view::npos) {
            // The part ends with a blank line, so each definition starts a block of its own.
            source.append(line.substr(start));
            source += "\n\n";
        }
        at = eol + 1;
    }
    FirstPart out;
    out.bytes = cut;
    std::string body;
    std::string_view parsed = source;
    std::optional<FrontMatterSplit> front = split_front_matter(source);
    if (front) {
        body.assign(front->last_line + 1, '\n');
        body.append(source.substr(front->body_start));
        parsed = body;
        out.doc.blocks.push_back(FrontMatter{0, front->content});
        out.doc.block_lines.push_back({0, front->last_line});
    }
    const ParseArena::Scope arena;
    NodePtr root = parse_markdown(parsed);
    if (!root)
        return std::nullopt;
    convert_tree(root.get(), parsed, 0, 0, limit, highlights, roots, origin, out.doc);
    set_title(out.doc);
    return out;
}

} // namespace kiv::markdown::render

namespace kiv::markdown::render {

namespace {

// A long text is parsed a run of top-level blocks at a time: the parser's tree costs some fifty
// bytes for each byte of text, the model converted from it a fraction of that, so only one piece's
// tree is held at once.
constexpr std::size_t PIECE_BYTES = 64 * 1024;
// Without a fresh start within this many bytes a piece is cut at any line: a long table goes on
// in the next piece after its header and delimiter rows.
constexpr std::size_t MAX_PIECE_BYTES = 4 * PIECE_BYTES;
// A piece whose blocks run on past its cut is tried this many times with the next fresh start
// before the rest of the text is parsed as one.
constexpr int MAX_PIECE_TRIES = 4;
// Every piece is parsed after all the text's link definitions; past this many bytes of them the
// text is parsed whole instead.
constexpr std::size_t MAX_CARRIED_DEFINITIONS = 32 * 1024;

struct ConvertArgs {
    HighlightCache& highlights;
    const std::vector<std::string>& roots;
    TextOrigin origin;
};

// A piece parsed after `prefix` (the carried definitions, and for the rest of a table its header
// and delimiter rows) and followed by the line after it: its own lines are [lead, limit) of
// `source`.
struct ParsedPiece {
    std::string source;
    std::size_t lead = 0, limit = 0;
    bool to_end = false;
    NodePtr root;
};

ParsedPiece parse_piece(std::string_view prefix, std::string_view text, std::size_t start,
                        std::size_t end) {
    ParsedPiece out;
    out.to_end = end == text.size();
    out.source.reserve(prefix.size() + (end - start) + 256);
    out.source.append(prefix);
    out.lead = newlines(prefix);
    out.source.append(text.substr(start, end - start));
    if (!out.source.empty() && !out.source.ends_with('\n'))
        out.source += '\n';
    out.limit = newlines(out.source);
    if (!out.to_end) {
        const std::string_view next = text.substr(end);
        const std::size_t eol = next.find('\n');
        out.source.append(next.substr(0, eol == std::string_view::npos ? next.size() : eol + 1));
    }
    out.root = parse_markdown(out.source);
    return out;
}

// Whether the parse kept to the piece: no block runs on past the cut, and the line after it starts
// a top-level block of its own.
bool kept_to_piece(const ParsedPiece& p) {
    return p.root && parse_kept_to_region(p.root.get(), p.lead,
                                          p.to_end ? SIZE_MAX : p.limit, p.to_end);
}

// The table that runs on past the cut, when that alone keeps the parse from keeping to the piece.
cmark_node* table_past_cut(const ParsedPiece& p) {
    if (!p.root || p.to_end)
        return nullptr;
    cmark_node* last = nullptr;
    for (cmark_node* c = cmark_node_first_child(p.root.get()); c; c = cmark_node_next(c)) {
        const auto [first, end] = lines_of(c);
        if (first < p.lead && end >= p.lead)
            return nullptr;
        if (first >= p.lead)
            last = c;
    }
    if (!last || cmark_node_get_type(last) != CMARK_NODE_TABLE)
        return nullptr;
    const auto [first, end] = lines_of(last);
    return first < p.limit && end >= p.limit ? last : nullptr;
}

// The fence (its character and length) of a fenced code block that runs on past the cut.
std::optional<std::pair<char, std::size_t>> fence_past_cut(const ParsedPiece& p) {
    cmark_node* last = p.root ? cmark_node_last_child(p.root.get()) : nullptr;
    if (!last || cmark_node_get_type(last) != CMARK_NODE_CODE_BLOCK)
        return std::nullopt;
    int length = 0, offset = 0;
    char c = 0;
    const auto [first, end] = lines_of(last);
    if (first < p.lead || first >= p.limit || end < p.limit ||
        !cmark_node_get_fenced(last, &length, &offset, &c) || length < 3)
        return std::nullopt;
    return std::pair{c, std::size_t(length)};
}

// A table's header and delimiter rows: the two lines above its first body row.
std::optional<std::string> table_head(const ParsedPiece& p, cmark_node* table) {
    cmark_node* header = cmark_node_first_child(table);
    cmark_node* row = header ? cmark_node_next(header) : nullptr;
    if (!row)
        return std::nullopt;
    const std::size_t at = lines_of(row).first;
    if (at < p.lead + 2)
        return std::nullopt;
    std::string head;
    LineIndex(p.source).append(at - 2, at, head);
    return head;
}

// How a table that ran past a cut goes on in the piece after it (parsed after the table's head):
// its rows there, and the piece's line where it ends, when it ends before the piece does.
struct TableRest {
    std::size_t rows = 0;
    std::optional<std::size_t> last_line;
};

std::optional<TableRest> rest_of_table(const ParsedPiece& p) {
    if (!p.root)
        return std::nullopt;
    for (cmark_node* c = cmark_node_first_child(p.root.get()); c; c = cmark_node_next(c)) {
        const auto [first, end] = lines_of(c);
        if (end + 2 < p.lead)
            continue; // a carried definition
        if (first + 2 != p.lead || cmark_node_get_type(c) != CMARK_NODE_TABLE)
            return std::nullopt;
        TableRest rest;
        for (cmark_node* row = cmark_node_first_child(c); row; row = cmark_node_next(row))
            if (cmark_node_get_type(row) == CMARK_NODE_TABLE_ROW && lines_of(row).first >= p.lead &&
                lines_of(row).first < p.limit)
                ++rest.rows;
        if (end < p.limit)
            rest.last_line = end - p.lead;
        return rest;
    }
    return std::nullopt;
}

// Appends the piece's link definitions to `carried`: the gaps between its top-level nodes that
// hold "]:", each closed by a blank line. False when a definition may stand inside a node (at the
// start of a paragraph, in a quote or a list), which is not taken apart here, or when a gap is
// more than definitions (the parser's line ranges of some blocks fall short of their last line),
// or past the carried limit.
bool take_definitions(const ParsedPiece& piece, std::string& carried) {
    const LineIndex lines(piece.source);
    auto carry = [&](std::size_t from, std::size_t to) {
        bool defines = false;
        for (std::size_t l = from; l < to && !defines; ++l)
            defines = may_define(lines.line(l));
        if (!defines)
            return true;
        std::string gap;
        lines.append(from, to, gap);
        gap += '\n';
        // Only definitions leave no node.
        const NodePtr alone = parse_markdown(gap);
        if (!alone || cmark_node_first_child(alone.get()))
            return false;
        carried += gap;
        return true;
    };
    std::size_t next = piece.lead;
    for (cmark_node* child = cmark_node_first_child(piece.root.get()); child;
         child = cmark_node_next(child)) {
        const auto [first, end] = lines_of(child);
        const std::size_t last = std::min(end, piece.limit - 1);
        if (first >= piece.limit)
            break;
        // A table that began before the piece holds rows, never a definition.
        if (first >= piece.lead) {
            if (!carry(next, first))
                return false;
            const cmark_node_type type = cmark_node_get_type(child);
            if (type != CMARK_NODE_CODE_BLOCK && type != CMARK_NODE_HTML_BLOCK)
                for (std::size_t l = first; l <= last; ++l)
                    if (may_define(lines.line(l)))
                        return false;
        }
        next = std::max(next, last + 1);
    }
    return carry(next, piece.limit) && carried.size() <= MAX_CARRIED_DEFINITIONS;
}

// Whether a piece may start at a line after a blank line that begins with `c`: not at a list marker
// or a tab, which can still belong to a list item before.
bool opens_fresh(char c) {
    return c != '-' && c != '+' && c != '*' && c != '\t' && (c < '0' || c > '9');
}

// Where the next piece after `start` ends: at a fresh start past PIECE_BYTES, at the end when the
// rest is short, otherwise at the first line past PIECE_BYTES (`hard`).
std::size_t next_cut(CutFinder& finder, std::string_view text, std::size_t start, bool& hard) {
    hard = false;
    const std::size_t fresh = finder.next(start + PIECE_BYTES, opens_fresh, start + MAX_PIECE_BYTES);
    if (fresh != std::string_view::npos)
        return fresh;
    if (text.size() - start <= MAX_PIECE_BYTES)
        return text.size();
    const std::size_t eol = text.find('\n', start + PIECE_BYTES);
    if (eol == std::string_view::npos || eol + 1 >= text.size())
        return text.size();
    hard = true;
    return eol + 1;
}

// The byte after `count` more line breaks from `at`.
std::size_t after_lines(std::string_view text, std::size_t at, std::size_t count) {
    for (; count > 0 && at < text.size(); --count) {
        const std::size_t eol = text.find('\n', at);
        at = eol == std::string_view::npos ? text.size() : eol + 1;
    }
    return at;
}

// A table whose rows run on into the pieces after the one that began it: its head, its Table in
// the Doc and the rows not shown so far (the Table shows all it may, the note after it says how
// many more there are).
struct OpenTable {
    std::string head;
    std::size_t block = 0;
    std::size_t hidden = 0;
};

void close_table(const OpenTable& t, std::uint64_t last_line, Doc& doc) {
    Block& note = doc.blocks[t.block + 1];
    note = parts_note(note.line(), t.hidden, "row", "table");
    doc.block_lines[t.block].second = last_line;
    doc.block_lines[t.block + 1].second = last_line;
}

// One pass over the pieces of `text`, each parsed after `given`; with `gathered`, the pieces'
// definitions are gathered there and the conversion stops at the first one found.
bool convert_pass(std::string_view text, std::string_view given, std::string* gathered,
                  const ConvertArgs& args, Doc& doc) {
    CutFinder finder(text);
    std::size_t start = 0;
    std::uint64_t line = 0; // the piece's first line in `text`
    std::optional<OpenTable> table;
    while (start < text.size()) {
        // The tree and all it holds go with this scope: the model keeps copies.
        const ParseArena::Scope arena;
        bool hard = false;
        std::size_t end = next_cut(finder, text, start, hard);
        const bool converting = !gathered || gathered->empty();
        if (table) {
            const ParsedPiece p = parse_piece(std::string(given) + table->head, text, start, end);
            const std::optional<TableRest> rest = rest_of_table(p);
            if (!rest || (gathered && !take_definitions(p, *gathered)))
                return false;
            table->hidden += rest->rows;
            const std::size_t lines = rest->last_line ? *rest->last_line + 1 : p.limit - p.lead;
            if (rest->last_line) {
                if (converting)
                    close_table(*table, line + *rest->last_line, doc);
                table.reset();
                end = after_lines(text, start, lines);
            }
            start = end;
            line += lines;
            continue;
        }
        ParsedPiece p = parse_piece(given, text, start, end);
        cmark_node* open = nullptr;
        if (!kept_to_piece(p) && !(open = table_past_cut(p))) {
            // Something runs on past the cut (an HTML block or a fence with blank lines, a list
            // item): on to the next fresh starts, then the rest as one.
            for (int tries = 0; !kept_to_piece(p) && tries < MAX_PIECE_TRIES; ++tries) {
                if (const auto fence = fence_past_cut(p))
                    finder.enter_fence(fence->first, fence->second);
                end = finder.next(end + 1, opens_fresh);
                if (end == std::string_view::npos)
                    end = text.size();
                p = parse_piece(given, text, start, end);
            }
            if (!kept_to_piece(p)) {
                end = text.size();
                p = parse_piece(given, text, start, end);
                if (!kept_to_piece(p))
                    return false;
            }
        }
        if (gathered && !take_definitions(p, *gathered))
            return false;
        std::optional<std::string> head;
        if (open && !(head = table_head(p, open)))
            return false;
        if (converting) {
            // Unsigned arithmetic wraps, so the offset may stand for a negative one: the lines
            // converted all lie at or after `lead`.
            const std::size_t hidden = convert_tree(
                p.root.get(), p.source, line - p.lead, p.lead, p.to_end ? UINT64_MAX : p.limit,
                args.highlights, args.roots, args.origin, doc);
            // The table's rows on screen must all lie in this piece. The row after the cut was
            // parsed with it, and is counted with the next piece.
            if (open && hidden == 0)
                return false;
            if (open)
                table = OpenTable{std::move(*head), doc.blocks.size() - 2, hidden - 1};
        } else if (open) {
            table = OpenTable{std::move(*head), 0, 0};
        }
        line += p.limit - p.lead;
        start = end;
    }
    // The last piece always ends the table it goes on with.
    return !table;
}

// Converts `source` a piece at a time into `doc`. False when the text is to be parsed whole:
// footnotes are numbered over the whole document, many definitions cost every piece, and a table
// whose rows on screen reach past a piece is not taken apart.
bool convert_in_pieces(std::string_view source, HighlightCache& highlights,
                       const std::vector<std::string>& roots, TextOrigin origin, Doc& doc) {
    if (source.size() < 2 * PIECE_BYTES || holds(source, "[^"))
        return false;
    const ConvertArgs args{highlights, roots, origin};
    const std::size_t kept = doc.blocks.size();
    auto truncate = [&] {
        doc.blocks.erase(doc.blocks.begin() + std::ptrdiff_t(kept), doc.blocks.end());
        doc.block_lines.erase(doc.block_lines.begin() + std::ptrdiff_t(kept),
                              doc.block_lines.end());
    };
    // With definitions about, the first pass gathers them, and converts only until it meets one.
    std::string carried;
    bool converted = convert_pass(source, "", holds(source, "]:") ? &carried : nullptr, args, doc);
    if (converted && !carried.empty()) {
        truncate();
        converted = convert_pass(source, carried, nullptr, args, doc);
    }
    if (!converted)
        truncate();
    return converted;
}

// The conversion of a text within the size limit.
Doc parse_within_limit(std::string_view text, HighlightCache& highlights,
                       const std::vector<std::string>& roots, TextOrigin origin, bool in_pieces) {
    Doc doc;
    std::string source;
    std::optional<FrontMatterSplit> front = split_front_matter(text);
    if (front) {
        // The front matter's lines stay, blanked, so the parser's line numbers are the file's.
        source.assign(front->last_line + 1, '\n');
        source.append(text.substr(front->body_start));
        doc.blocks.push_back(FrontMatter{0, front->content});
        doc.block_lines.push_back({0, front->last_line});
    } else {
        source.assign(text);
    }
    if (in_pieces && convert_in_pieces(source, highlights, roots, origin, doc)) {
        set_title(doc);
        return doc;
    }
    const ParseArena::Scope arena;
    NodePtr root = parse_markdown(source);
    if (!root) {
        doc = Doc{};
        std::uint64_t lines =
            static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
        if (!text.empty() && !text.ends_with('\n'))
            ++lines;
        InlineRun run;
        run.text = std::string(text);
        doc.blocks.push_back(Paragraph{0, {run}});
        doc.block_lines.push_back({0, lines > 0 ? lines - 1 : 0});
        return doc;
    }
    convert_tree(root.get(), source, 0, 0, UINT64_MAX, highlights, roots, origin, doc);
    set_title(doc);
    return doc;
}

// The text up to the limit converted, with a note on what is not shown.
Doc parse_up_to_limit(std::string_view whole, HighlightCache& highlights,
                      const std::vector<std::string>& roots, TextOrigin origin, bool in_pieces) {
    const std::string_view text = whole.substr(0, converted_length(whole));
    Doc doc = parse_within_limit(text, highlights, roots, origin, in_pieces);
    if (text.size() < whole.size()) {
        const auto line = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
        doc.blocks.push_back(note(line, first_part_note(text.size(), whole.size())));
        doc.block_lines.push_back({line, line});
    }
    return doc;
}

} // namespace

Doc parse_with_roots(std::string_view whole, HighlightCache& highlights,
                     const std::vector<std::string>& roots, TextOrigin origin) {
    return parse_up_to_limit(whole, highlights, roots, origin, true);
}

Doc parse_whole_with_roots(std::string_view whole, HighlightCache& highlights,
                           const std::vector<std::string>& roots, TextOrigin origin) {
    return parse_up_to_limit(whole, highlights, roots, origin, false);
}

} // namespace kiv::markdown::render
