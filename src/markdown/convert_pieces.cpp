#include "markdown/convert_internal.h"
#include "markdown/convert_scan.h"

#include <cmark-gfm-core-extensions.h>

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
    return p.root &&
           parse_kept_to_region(p.root.get(), p.lead, p.to_end ? SIZE_MAX : p.limit, p.to_end);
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
    const std::size_t fresh =
        finder.next(start + PIECE_BYTES, opens_fresh, start + MAX_PIECE_BYTES);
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

// Whether a line is blank to the parser: spaces and tabs at most.
bool blank_line(std::string_view line) {
    return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The link definitions a text seems to hold, as the passes gather them: each paragraph at the
// margin outside fences that begins with "[" and holds "]:", followed by a blank line. None when
// that is more than definitions.
std::string guess_definitions(std::string_view text) {
    const LineIndex lines(text);
    std::string out;
    std::optional<std::pair<char, std::size_t>> fence;
    std::size_t paragraph = std::string_view::npos;
    bool opens = false, defines = false; // the paragraph begins with "[", and holds "]:"
    auto close = [&](std::size_t end) {
        if (paragraph != std::string_view::npos && defines) {
            lines.append(paragraph, end, out);
            out += '\n';
        }
        paragraph = std::string_view::npos;
        opens = defines = false;
    };
    for (std::size_t l = 0; l < lines.count(); ++l) {
        const std::string_view line = lines.line(l);
        if (blank_line(line)) {
            close(l);
            continue;
        }
        const std::size_t indent = line.find_first_not_of(' ');
        const char c = line[indent];
        std::size_t run = 0;
        if (indent <= 3 && (c == '`' || c == '~'))
            run = std::min(line.find_first_not_of(c, indent), line.size()) - indent;
        if (fence) {
            const auto [open_char, open_run] = *fence;
            if (run >= 3 && c == open_char && run >= open_run &&
                blank_line(line.substr(indent + run)))
                fence.reset();
            continue;
        }
        if (run >= 3) {
            close(l);
            fence = std::pair{c, run};
            continue;
        }
        if (paragraph == std::string_view::npos) {
            paragraph = l;
            opens = indent <= 3 && c == '[';
        }
        defines = defines || (opens && may_define(line));
    }
    close(lines.count());
    if (out.size() > MAX_CARRIED_DEFINITIONS)
        return {};
    const NodePtr alone = parse_markdown(out);
    return alone && !cmark_node_first_child(alone.get()) ? out : std::string();
}

// Whether two texts hold the same lines that are not blank, in the same order.
bool same_lines(std::string_view a, std::string_view b) {
    const LineIndex la(a), lb(b);
    std::size_t i = 0, j = 0;
    for (;;) {
        while (i < la.count() && blank_line(la.line(i)))
            ++i;
        while (j < lb.count() && blank_line(lb.line(j)))
            ++j;
        if (i == la.count() || j == lb.count())
            return i == la.count() && j == lb.count();
        if (la.line(i) != lb.line(j))
            return false;
        ++i;
        ++j;
    }
}

// How a pass goes: with `gathered`, the pieces' definitions are gathered there and, unless
// `convert_all`, the conversion stops at the first one found. `hard_cut` tells whether a piece
// was cut at a line other than a fresh start.
struct Pass {
    std::string* gathered = nullptr;
    bool convert_all = false;
    bool hard_cut = false;
};

// One pass over the pieces of `text`, each parsed after `given`.
bool convert_pass(std::string_view text, std::string_view given, Pass& pass,
                  const ConvertArgs& args, Doc& doc) {
    std::string* const gathered = pass.gathered;
    CutFinder finder(text);
    std::size_t start = 0;
    std::uint64_t line = 0; // the piece's first line in `text`
    std::optional<OpenTable> table;
    while (start < text.size()) {
        // The tree and all it holds go with this scope: the model keeps copies.
        const ParseArena::Scope arena;
        bool hard = false;
        std::size_t end = next_cut(finder, text, start, hard);
        pass.hard_cut = pass.hard_cut || hard;
        const bool converting = pass.convert_all || !gathered || gathered->empty();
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
            const std::size_t hidden = convert_tree(p.root.get(), p.source, line - p.lead, p.lead,
                                                    p.to_end ? UINT64_MAX : p.limit,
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

} // namespace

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
    const bool defines = holds(source, "]:");
    // The definitions as the text seems to hold them, parsed before every piece in one pass; it
    // stands when that pass finds those very definitions, otherwise the text is converted as if
    // there had been no guess.
    if (const std::string guess = defines ? guess_definitions(source) : ""; !guess.empty()) {
        std::string found;
        Pass pass{&found, true};
        if (convert_pass(source, guess, pass, args, doc) && !pass.hard_cut &&
            same_lines(found, guess))
            return true;
        truncate();
    }
    // With definitions about, the first pass gathers them, and converts only until it meets one.
    std::string carried;
    Pass first{defines ? &carried : nullptr};
    bool converted = convert_pass(source, "", first, args, doc);
    if (converted && !carried.empty()) {
        truncate();
        Pass second;
        converted = convert_pass(source, carried, second, args, doc);
    }
    if (!converted)
        truncate();
    return converted;
}

} // namespace kiv::markdown::render
