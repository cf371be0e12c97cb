// The editing commands: line breaks and indentation, comments, deletion and line commands, undo,
// redo and clipboard, caret motion, occurrence and syntax-node selection.
#include "editor/editor.h"
#include "editor/json.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "base/word.h"
#include "syntax/corvane.h"
#include "syntax/language.h"
#include "text/movement.h"

#include <tree_sitter/api.h>

#include <algorithm>

namespace kiv::editor {

namespace {

using text::Selection;

// For events that carry nothing but their kind; the remaining fields are null, zero or empty.
void emit(gui::Context<Editor>& cx, EditorEvent::Kind kind) {
    cx.emit(EditorEvent{kind, nullptr, 0, 0, {}});
}

using text::utf8::trim_end;
using text::utf8::trim_start;

bool is_blank(std::string_view text) {
    return trim_end(text).empty();
}

std::optional<char32_t> char_at(const text::Buffer& b, std::size_t offset) {
    return b.text.char_at(offset);
}

// Indent after a line by the first `cut` bytes of `before`: a Corvane block header, or a line
// ending with one of the language's indent-after entries.
bool indents_after(const syntax::Language& row, bool corvane, std::string_view before,
                   std::size_t cut) {
    // Trims after cutting, so blanks before the caret do not hide a trigger: with ":" as an entry,
    // "a:  " still indents the next line.
    std::string_view t = trim_end(before.substr(0, cut));
    if (t.empty())
        return false;
    if (corvane && syntax::corvane_block_header(trim_start(t)))
        return true;
    for (auto trigger : row.indent_after)
        if (t.ends_with(trigger))
            return true;
    return false;
}

} // namespace

// The result is never empty: a tab size of 0 is raised to 1, so an indent command inserts at least
// one space.
std::string Editor::indent_unit(gui::App& app) const {
    const auto& config = settings_of(app).config;
    if (config.indent_with_tabs())
        return "\t";
    return std::string(std::max<std::uint64_t>(config.tab_size, 1), ' ');
}

// ---------------------------------------------------------------------------------------------
// Line blocks, undo, redo and clipboard

std::vector<LineBlock> Editor::selected_lines() const {
    std::vector<LineBlock> blocks;
    std::size_t len = doc_.buffer_.len();
    for (const auto& s : selections.selections) {
        std::size_t start = std::min(s.start(), len), end = std::min(s.end(), len);
        std::size_t first = doc_.buffer_.text.line_of_offset(start);
        std::size_t last = doc_.buffer_.text.line_of_offset(end);
        if (!s.is_caret() && last > first && end == doc_.buffer_.line_start(last))
            --last;
        if (!blocks.empty() && first <= blocks.back().end)
            blocks.back().end = std::max(blocks.back().end, last + 1);
        else
            blocks.push_back({first, last + 1});
    }
    return blocks;
}

namespace {
// The start becomes the anchor and the end the head, so a range that was selected backwards comes
// back pointing forwards, without a goal column.
std::vector<Selection> selections_from(const std::vector<Range>& ranges) {
    std::vector<Selection> list;
    for (const Range& r : ranges)
        list.push_back({r.start, r.end, std::nullopt});
    return list;
}
} // namespace

void Editor::undo(gui::Context<Editor>& cx) {
    // A read-only view must not have its text changed by anything, history included.
    if (refuses_edits())
        return;
    auto restored = doc_.buffer_.undo();
    if (!restored)
        return;
    // History does not pass through apply_edits, so the selections are installed here and
    // after_edit is called by hand once they are in place. The last restored range becomes the
    // primary one, and an empty list falls back to index 0.
    auto list = selections_from(*restored);
    std::size_t primary = list.empty() ? 0 : list.size() - 1;
    install(std::move(list), primary);
    after_edit(cx);
}

void Editor::redo(gui::Context<Editor>& cx) {
    if (refuses_edits())
        return;
    // Same path as undo, with the ranges coming from the redo side; when the buffer has nothing to
    // restore, selections stay as they are and after_edit is not run.
    auto restored = doc_.buffer_.redo();
    if (!restored)
        return;
    auto list = selections_from(*restored);
    std::size_t primary = list.empty() ? 0 : list.size() - 1;
    install(std::move(list), primary);
    after_edit(cx);
}

void Editor::copy(gui::App& app) const {
    std::size_t len = doc_.buffer_.len();
    // With nothing but carets, copy takes whole lines and tags the clipboard entry "kiv:lines",
    // which paste looks for to insert above the line instead of at the caret. One real range among
    // the selections turns the tag off, though the carets still contribute their lines.
    bool line_wise = std::all_of(selections.selections.begin(), selections.selections.end(),
                                 [](const Selection& s) { return s.is_caret(); });
    std::string out;
    bool first = true;
    for (const auto& s : selections.selections) {
        std::string piece;
        if (s.is_caret()) {
            std::size_t line = doc_.buffer_.text.line_of_offset(std::min(s.head, len));
            piece = doc_.buffer_.text.text_in(doc_.buffer_.line_start(line),
                                              doc_.buffer_.line_start(line + 1));
            // The last line of a document may have no break. One is added so that the piece is
            // still a complete line when pasted elsewhere.
            if (piece.empty() || piece.back() != '\n')
                piece.push_back('\n');
        } else {
            piece = doc_.buffer_.text.text_in(std::min(s.start(), len), std::min(s.end(), len));
        }
        // Line-wise pieces already end in a break, so a separator between them would add blank
        // lines: carets on "a" and "b" give "a\nb\n".
        if (!first && !line_wise)
            out.push_back('\n');
        out += piece;
        first = false;
    }
    if (out.empty())
        return;
    app.write_clipboard(gui::ClipboardContent::plain(
        std::move(out), line_wise ? std::optional<std::string>("kiv:lines") : std::nullopt));
}

void Editor::cut(gui::Context<Editor>& cx) {
    // The copy has to come first, while the text to be removed is still in the buffer.
    copy(cx.app());
    std::size_t len = doc_.buffer_.len();
    std::vector<Edit> edits;
    std::vector<std::size_t> sources;
    for (std::size_t i = 0; i < selections.size(); ++i) {
        const auto& s = selections.selections[i];
        if (s.is_caret()) {
            // A caret cuts its whole line together with the break, matching what copy has just put
            // on the clipboard for it.
            std::size_t line = doc_.buffer_.text.line_of_offset(std::min(s.head, len));
            edits.push_back(
                {{doc_.buffer_.line_start(line), doc_.buffer_.line_start(line + 1)}, ""});
        } else {
            edits.push_back({{std::min(s.start(), len), std::min(s.end(), len)}, ""});
        }
        // sources runs parallel to edits and holds the index of the selection that each edit
        // belongs to, which is how apply_per_selection pairs them.
        sources.push_back(i);
    }
    apply_per_selection(std::move(edits), std::move(sources), EditKind::Other, cx);
}

void Editor::paste(gui::Context<Editor>& cx) {
    auto item = cx->read_clipboard();
    if (!item)
        return;
    auto content = item->text();
    if (!content)
        return;
    std::string text = *content;
    // A single-line editor must not receive breaks, so they become spaces before anything else
    // looks at the text. As a result there are no separate lines left to hand out to several
    // selections below.
    bool single = doc_.mode_.is_single_line();
    if (single)
        std::replace(text.begin(), text.end(), '\n', ' ');
    bool line_wise = false;
    // The tag counts just when the clipboard holds exactly one entry and it is text; with several
    // entries the paste is treated as ordinary text.
    if (item->entries.size() == 1) {
        if (auto* entry = std::get_if<gui::ClipboardText>(&item->entries[0]))
            line_wise = entry->metadata && *entry->metadata == "kiv:lines";
    }
    std::vector<std::string> lines;
    for (std::string_view line : split_lines(text, LineEnds::drop_lf_or_crlf))
        lines.emplace_back(line);
    // When the line count equals the selection count, selections get one line apiece in order:
    // "a\nb" over two carets puts "a" at the first and "b" at the second. With three carets, the
    // whole text goes to all three.
    bool distribute = selections.size() >= 2 && lines.size() == selections.size();
    // Conflict blocks brought in from elsewhere are tracked like those of a loaded file.
    if (!doc_.has_conflicts_ && text.find("<<<<<<< ") != std::string::npos)
        doc_.has_conflicts_ = true;
    std::size_t len = doc_.buffer_.len();
    std::vector<Edit> edits;
    std::vector<std::size_t> sources;
    for (std::size_t i = 0; i < selections.size(); ++i) {
        const auto& s = selections.selections[i];
        std::string t = distribute ? lines[i] : text;
        // Line-wise text goes in at the start of the caret's line, whatever the caret's column, so
        // it lands above that line without splitting it. A distributed piece lost its break in the
        // split, so it is put back here. A selected range is replaced in place even when the text
        // is line-wise.
        if (line_wise && s.is_caret() && !single) {
            if (t.empty() || t.back() != '\n')
                t.push_back('\n');
            std::size_t line = doc_.buffer_.text.line_of_offset(std::min(s.head, len));
            std::size_t at = doc_.buffer_.line_start(line);
            edits.push_back({{at, at}, std::move(t)});
        } else {
            edits.push_back({{std::min(s.start(), len), std::min(s.end(), len)}, std::move(t)});
        }
        sources.push_back(i);
    }
    apply_per_selection(std::move(edits), std::move(sources), EditKind::Other, cx);
}

void Editor::paste_primary_at(std::size_t offset, gui::Context<Editor>& cx) {
    if (refuses_edits())
        return;
    // The text is read before the selection is touched, so an absent or empty one leaves the
    // carets where they were.
    auto text = cx->read_primary_selection();
    if (!text || text->empty())
        return;
    if (doc_.mode_.is_single_line())
        std::replace(text->begin(), text->end(), '\n', ' ');
    offset = std::min(offset, doc_.buffer_.len());
    // The existing selections collapse to one caret at the target first, because the edit below
    // names source 0 and must find that caret there.
    selections.set_single(text::Selection::caret(offset));
    apply_per_selection({{{offset, offset}, std::move(*text)}}, {0}, EditKind::Other, cx);
}

// ---------------------------------------------------------------------------------------------
// Line breaks and indentation

void Editor::newline(gui::Context<Editor>& cx) {
    // In a single-line editor the key submits the content instead of changing it.
    if (doc_.mode_.is_single_line()) {
        emit(cx, EditorEvent::Submitted);
        return;
    }
    const auto& row = syntax::language(language());
    // Corvane reads a copy of a current tree, or else scans the whole text.
    bool corvane = language() == syntax::LanguageId::Corvane;
    // The deleter frees the copy on every way out. Whether this pointer is set also decides, for
    // each selection below, between the tree and the scan of scan_text.
    std::unique_ptr<TSTree, decltype(&ts_tree_delete)> tree(nullptr, &ts_tree_delete);
    std::string scan_text;
    if (corvane) {
        if (doc_.highlighter_.update(doc_.buffer_) && doc_.highlighter_.tree())
            tree.reset(ts_tree_copy(doc_.highlighter_.tree()));
        else
            scan_text = doc_.buffer_.text.to_string();
    }
    std::string unit = indent_unit(cx.app());
    // Cleared here and again after the edit, so this edit does not see the time of the one before
    // it and the next one does not see the time of this one.
    doc_.buffer_.last_edit_at.reset();
    std::size_t len = doc_.buffer_.len();
    std::vector<Edit> edits;
    std::vector<std::size_t> sources;
    // For each selection, how many inserted bytes must end up after the caret. It stays 0 unless a
    // closing bracket is pushed to a line of its own.
    std::vector<std::size_t> back_by(selections.size(), 0);
    for (std::size_t i = 0; i < selections.size(); ++i) {
        const auto& s = selections.selections[i];
        std::size_t start = std::min(s.start(), len), end = std::min(s.end(), len);
        std::size_t line = doc_.buffer_.text.line_of_offset(start);
        std::size_t line_start = doc_.buffer_.line_start(line);
        // The whole indent of the line where the selection starts is copied, even when the caret
        // sits inside that indent.
        std::string indent =
            doc_.buffer_.text.text_in(line_start, doc_.buffer_.line_indent_end(line));
        std::string before = doc_.buffer_.text.text_in(line_start, start);
        auto next = char_at(doc_.buffer_, end);
        std::string_view t = trim_end(before);
        bool extra = false, split = true;
        if (corvane) {
            auto decision =
                tree ? syntax::corvane_break_with_tree(tree.get(), start, line_start, before)
                     : syntax::corvane_break_by_scan(scan_text, start, line_start, before);
            // A plain decision means copying the indent and nothing more. Otherwise the text up to
            // cut decides about extra indent, and brackets are split just when cut reaches the
            // caret, that is, when nothing before the caret was left out.
            split = !decision.plain && decision.cut == before.size();
            if (!decision.plain)
                extra = indents_after(row, true, before, decision.cut);
        } else {
            extra = indents_after(row, false, before, before.size());
        }
        std::string text = "\n" + indent + (extra ? unit : "");
        // Marks where the caret belongs: after the first break and its indent, before whatever the
        // pair handling appends.
        std::size_t first = text.size();
        // Splits an empty pair over three lines. With "{" as an indent trigger, four spaces as the
        // unit and the caret in "{}", text is "\n    " of 5 bytes, then "\n" makes it 6. back_by
        // is 1, so the caret rests after the four spaces and "}" starts the line below.
        if (split && next && !row.pairs.empty()) {
            for (const auto& pair : row.pairs) {
                // Pairs such as quotes, with the same text on both sides, are skipped, since the
                // text before the caret cannot tell an opening one from a closing one.
                if (pair.open == pair.close)
                    continue;
                if (!t.ends_with(pair.open))
                    continue;
                std::string closer(pair.close);
                // The closer must be one character of the same encoded size as the next one, so
                // the slice compared here starts and ends on character boundaries and stays inside
                // the buffer.
                if (text::utf8::count(closer) == 1 &&
                    closer.size() == text::utf8::encoded_length(*next) &&
                    doc_.buffer_.text.text_in(end, end + closer.size()) == closer) {
                    text += "\n" + indent;
                }
                // The first pair whose opener ends the line settles the matter, even if its closer
                // does not follow.
                break;
            }
        }
        back_by[i] = text.size() - first;
        edits.push_back({{start, end}, std::move(text)});
        sources.push_back(i);
    }
    std::size_t old_primary = std::min(selections.primary_index, selections.size() - 1);
    auto ranges = apply_edits(std::move(edits), EditKind::Other, cx);
    // Carets can be placed just when each edit reported a range. Otherwise, as when nothing was
    // applied, the selections are left as apply_edits left them.
    if (!ranges.empty() && ranges.size() == sources.size()) {
        std::vector<Selection> carets;
        for (std::size_t i = 0; i < ranges.size(); ++i)
            carets.push_back(Selection::caret(ranges[i].end - back_by[sources[i]]));
        install(std::move(carets), old_primary);
    }
    doc_.buffer_.last_edit_at.reset();
}

void Editor::newline_below(gui::Context<Editor>& cx) {
    // Outside a full editor this submits, whereas newline does so just for the single-line mode.
    if (!doc_.mode_.is_full()) {
        emit(cx, EditorEvent::Submitted);
        return;
    }
    doc_.buffer_.last_edit_at.reset();
    std::size_t len = doc_.buffer_.len();
    std::vector<Edit> edits;
    std::vector<std::size_t> sources;
    for (std::size_t i = 0; i < selections.size(); ++i) {
        std::size_t line =
            doc_.buffer_.text.line_of_offset(std::min(selections.selections[i].head, len));
        std::string indent = doc_.buffer_.text.text_in(doc_.buffer_.line_start(line),
                                                       doc_.buffer_.line_indent_end(line));
        // Inserting at the end of the line's content keeps the line whole: with the caret inside "
        // ab", the result is "  ab" followed by a new line holding two spaces.
        std::size_t at = doc_.buffer_.text.line_content_end(line);
        edits.push_back({{at, at}, "\n" + indent});
        sources.push_back(i);
    }
    apply_per_selection(std::move(edits), std::move(sources), EditKind::Other, cx);
}

void Editor::newline_above(gui::Context<Editor>& cx) {
    doc_.buffer_.last_edit_at.reset();
    std::size_t len = doc_.buffer_.len();
    std::vector<Edit> edits;
    std::vector<std::size_t> sources;
    for (std::size_t i = 0; i < selections.size(); ++i) {
        std::size_t line =
            doc_.buffer_.text.line_of_offset(std::min(selections.selections[i].head, len));
        // The indent and a break go in before the line, which pushes it down: "  ab" becomes "  \n
        // ab". The carets then have to be moved up onto the new line, which is done after the
        // edit.
        std::size_t at = doc_.buffer_.line_start(line);
        std::string indent = doc_.buffer_.text.text_in(at, doc_.buffer_.line_indent_end(line));
        edits.push_back({{at, at}, indent + "\n"});
        sources.push_back(i);
    }
    auto ranges = apply_per_selection(std::move(edits), std::move(sources), EditKind::Other, cx);
    // If nothing was inserted there is no new line above, and moving the carets up would put them
    // on the wrong one.
    if (ranges.empty())
        return;
    auto list = selections.selections;
    for (auto& s : list) {
        // After the edit the caret is on the line that was pushed down, so the new line is the one
        // before it. The offsets are read from the updated selections and buffer, not from those
        // before the edit.
        std::size_t line = doc_.buffer_.text.line_of_offset(s.head);
        std::size_t target = line == 0 ? 0 : line - 1;
        s = Selection::caret(doc_.buffer_.text.line_content_end(target));
    }
    install(std::move(list), selections.primary_index);
}

void Editor::tab(gui::Context<Editor>& cx) {
    std::size_t len = doc_.buffer_.len();
    // One selection that spans lines is enough to turn the key into a block indent for all
    // selections; none of them is then replaced by blanks.
    for (const auto& s : selections.selections) {
        if (doc_.buffer_.text.line_of_offset(std::min(s.start(), len)) !=
            doc_.buffer_.text.line_of_offset(std::min(s.end(), len))) {
            indent_lines(cx);
            return;
        }
    }
    std::string unit = indent_unit(cx.app());
    // At least 1, because the column is taken modulo this width below.
    std::size_t w = std::max<std::uint64_t>(settings_of(cx.app()).config.tab_size, 1);
    std::vector<Edit> edits;
    std::vector<std::size_t> sources;
    for (std::size_t i = 0; i < selections.size(); ++i) {
        const auto& s = selections.selections[i];
        std::size_t start = std::min(s.start(), len), end = std::min(s.end(), len);
        std::string text;
        if (unit == "\t") {
            text = "\t";
        } else {
            // From the nearest line-column checkpoint, not a walk over a long line's prefix.
            std::size_t c = column_at(doc_.buffer_.text.line_of_offset(start), start, w);
            // Fills up to the next tab stop instead of adding a fixed amount. With a width of 4,
            // column 5 gets 3 spaces and column 4 gets a full 4.
            text = std::string(w - c % w, ' ');
        }
        edits.push_back({{start, end}, std::move(text)});
        sources.push_back(i);
    }
    apply_per_selection(std::move(edits), std::move(sources), EditKind::Typing, cx);
}

void Editor::indent_lines(gui::Context<Editor>& cx) {
    doc_.buffer_.last_edit_at.reset();
    std::string unit = indent_unit(cx.app());
    std::vector<Edit> edits;
    for (const auto& block : selected_lines())
        for (std::size_t line = block.first; line < block.end; ++line) {
            std::size_t start = doc_.buffer_.line_start(line);
            // Empty lines are passed over so that no trailing blanks appear on them. A line that
            // already holds blanks is not empty and is indented like the rest.
            if (doc_.buffer_.text.line_content_end(line) == start)
                continue;
            edits.push_back({{start, start}, unit});
        }
    edit_remapped(std::move(edits), cx);
}

void Editor::outdent_lines(gui::Context<Editor>& cx) {
    doc_.buffer_.last_edit_at.reset();
    std::size_t w = std::max<std::uint64_t>(settings_of(cx.app()).config.tab_size, 1);
    std::vector<Edit> edits;
    for (const auto& block : selected_lines())
        for (std::size_t line = block.first; line < block.end; ++line) {
            std::size_t start = doc_.buffer_.line_start(line);
            std::size_t indent_end = doc_.buffer_.line_indent_end(line);
            if (indent_end == start)
                continue;
            // A leading tab counts as one level by itself, whatever the tab size.
            if (doc_.buffer_.text.byte_at(start) == '\t') {
                edits.push_back({{start, start + 1}, ""});
                continue;
            }
            std::size_t n = 0;
            while (start + n < indent_end && doc_.buffer_.text.byte_at(start + n) == ' ')
                ++n;
            // Removes back to the previous tab stop. With a width of 4, six spaces lose 2, eight
            // lose 4 and three lose all 3. The count stops at the first character that is not a
            // space, so n may be 0 and the line is then left alone.
            std::size_t r = n % w;
            std::size_t remove = r > 0 ? r : std::min(w, n);
            if (remove > 0)
                edits.push_back({{start, start + remove}, ""});
        }
    if (edits.empty())
        return;
    edit_remapped(std::move(edits), cx);
}

// ---------------------------------------------------------------------------------------------
// Comments and JSON

void Editor::toggle_comment(gui::Context<Editor>& cx) {
    const auto& row = syntax::language(language());
    if (!row.line_comment)
        return;
    // Lines are recognised by the token without its trailing blanks, so with "// " as the token a
    // line starting "//x" also counts as commented.
    std::string token(*row.line_comment);
    std::string trimmed(trim_end(token));
    bool token_has_space = token.size() > trimmed.size() && token.back() == ' ';
    doc_.buffer_.last_edit_at.reset();
    std::vector<Edit> edits;
    // Each block is judged separately, so one command may comment one block and uncomment another.
    for (const auto& block : selected_lines()) {
        std::vector<std::size_t> lines;
        for (std::size_t line = block.first; line < block.end; ++line)
            if (!is_blank(doc_.buffer_.line_text(line)))
                lines.push_back(line);
        if (lines.empty())
            continue;
        // One line without the token makes the whole block count as uncommented, and lines that
        // already had a token get a second one. Toggling again takes off one token from each, so
        // "// a" and "b" return to what they were.
        bool commented = true;
        for (std::size_t line : lines) {
            std::size_t p = doc_.buffer_.line_indent_end(line);
            if (doc_.buffer_.text.text_in(p, p + trimmed.size()) != trimmed) {
                commented = false;
                break;
            }
        }
        if (commented) {
            for (std::size_t line : lines) {
                std::size_t p = doc_.buffer_.line_indent_end(line);
                // At most one space goes along with the token, and just when the language's token
                // ends in one; further spaces belong to the commented text and stay.
                std::size_t end = p + trimmed.size();
                if (token_has_space && doc_.buffer_.text.byte_at(end) == ' ' &&
                    end < doc_.buffer_.len())
                    ++end;
                edits.push_back({{p, end}, ""});
            }
        } else {
            // Tokens line up at the smallest indent in the block: with indents of 4 and 8 bytes,
            // both go in at 4. Blank lines were filtered out before, so they cannot pull this down
            // to zero. The measure is bytes, so a tab counts as one.
            std::size_t m = SIZE_MAX;
            for (std::size_t line : lines)
                m = std::min(m, doc_.buffer_.line_indent_end(line) - doc_.buffer_.line_start(line));
            for (std::size_t line : lines) {
                std::size_t at = doc_.buffer_.line_start(line) + m;
                edits.push_back({{at, at}, token});
            }
        }
    }
    if (edits.empty())
        return;
    edit_remapped(std::move(edits), cx);
}

void Editor::prettify_json(gui::Context<Editor>& cx) {
    if (refuses_edits() || !doc_.mode_.is_full())
        return;
    std::string unit = indent_unit(cx.app());
    struct Piece {
        Range range;
        std::string base;
    };
    // What to format: the selected ranges, or the whole document when there are just carets. base
    // is the indent of the line where a range starts, handed to the formatter for that piece.
    std::vector<Piece> pieces;
    for (const auto& s : selections.selections)
        if (!s.is_caret()) {
            std::size_t line = doc_.buffer_.text.line_of_offset(s.start());
            pieces.push_back({{s.start(), s.end()},
                              doc_.buffer_.text.text_in(doc_.buffer_.line_start(line),
                                                        doc_.buffer_.line_indent_end(line))});
        }
    if (pieces.empty())
        pieces.push_back({{0, doc_.buffer_.len()}, ""});
    std::vector<Edit> whole;
    std::vector<Edit> gaps;
    for (const auto& piece : pieces) {
        std::string source = doc_.buffer_.text.text_in(piece.range.start, piece.range.end);
        // Every piece is formatted before the buffer is touched. If one of them fails to parse,
        // the message is sent and the text stays as it was, including the pieces that succeeded.
        auto formatted = json::reindent(source, piece.base, unit);
        if (!formatted) {
            cx.emit(EditorEvent{EditorEvent::Message, nullptr, 0, 0,
                                "Could not prettify JSON: " + formatted.error().message()});
            return;
        }
        // No gaps means that the piece is already in the wanted form, so it adds no edit.
        if (formatted->gaps.empty())
            continue;
        // Gap offsets count from the start of the piece and are shifted to document offsets here:
        // a gap at 3 to 5 in a piece that starts at 100 becomes 103 to 105.
        for (auto& g : formatted->gaps)
            gaps.push_back(
                {{g.range.start + piece.range.start, g.range.end + piece.range.start}, g.text});
        whole.push_back({piece.range, std::move(formatted->text)});
    }
    if (whole.empty())
        return;
    // Must run before the edit, since the gaps are in old offsets. The selections are mapped
    // through the small gaps, not through the edits applied, because those replace whole pieces
    // and would lose a position inside them.
    auto mapped = map_selections(selections.selections, gaps);
    std::size_t primary = selections.primary_index;
    doc_.buffer_.last_edit_at.reset();
    auto ranges = apply_edits(std::move(whole), EditKind::Other, cx);
    if (ranges.empty())
        return;
    install(std::move(mapped), primary);
    // The undo entry was filled in before the mapped selections were installed, so its closing
    // selections are overwritten with these. They are read back from the installed set, as the
    // mapped list has been moved away.
    if (!doc_.buffer_.undo_stack.empty()) {
        std::vector<Range> after;
        for (const auto& s : selections.selections)
            after.push_back({s.start(), s.end()});
        doc_.buffer_.undo_stack.back().selections_after = std::move(after);
    }
    doc_.buffer_.last_edit_at.reset();
}

// ---------------------------------------------------------------------------------------------
// Deletion and line commands

void Editor::delete_by(Deletion kind, gui::Context<Editor>& cx) {
    std::size_t len = doc_.buffer_.len();
    const auto& config = settings_of(cx.app()).config;
    const auto& row = syntax::language(language());
    std::vector<Edit> edits;
    std::vector<std::size_t> sources;
    for (std::size_t i = 0; i < selections.size(); ++i) {
        const auto& s = selections.selections[i];
        std::size_t a = std::min(s.head, len);
        std::optional<Range> range;
        // A selected range is simply removed, except by the two line-edge deletions, which work
        // from the head even when something is selected.
        bool range_deletes =
            kind != Deletion::BeginningOfLine && kind != Deletion::EndOfLine && !s.is_caret();
        if (range_deletes) {
            range = Range{std::min(s.start(), len), std::min(s.end(), len)};
        } else {
            switch (kind) {
            case Deletion::Backspace: {
                // Leaving the switch without a range means that this caret contributes no edit,
                // while the others still do.
                if (a == 0)
                    break;
                std::size_t p = text::movement::left(doc_.buffer_, a);
                auto c1 = char_at(doc_.buffer_, p);
                auto c2 = char_at(doc_.buffer_, a);
                // Deletes both halves of an empty pair: with the caret in "()" at offset 1, p is 0
                // and the range is 0 to 2. The opener is rebuilt from a single byte, hence the
                // ASCII test. The character after the caret need just begin the closer.
                if (!row.pairs.empty() && c1 && c2 && *c1 < 0x80) {
                    bool pair = false;
                    std::string opener(1, static_cast<char>(*c1));
                    std::string second =
                        doc_.buffer_.text.text_in(a, a + text::utf8::encoded_length(*c2));
                    for (const auto& pr : row.pairs)
                        if (pr.open == opener && std::string_view(pr.close).starts_with(second)) {
                            pair = true;
                            break;
                        }
                    if (pair) {
                        range = Range{p, a + text::utf8::encoded_length(*c2)};
                        break;
                    }
                }
                std::size_t line = doc_.buffer_.text.line_of_offset(a);
                std::size_t k = doc_.buffer_.line_start(line),
                            w = doc_.buffer_.line_indent_end(line);
                // Within an indent made of spaces, one press goes back to the previous tab stop.
                // With a tab size of 4, six spaces before the caret lose 2 and eight lose 4. A tab
                // in the indent, or a setup that indents with tabs, falls through to deleting one
                // character.
                if (k < a && a <= w && !config.indent_with_tabs()) {
                    std::string lead = doc_.buffer_.text.text_in(k, a);
                    if (lead.find_first_not_of(' ') == std::string::npos) {
                        std::size_t t = std::max<std::uint64_t>(config.tab_size, 1);
                        std::size_t n = a - k;
                        std::size_t r = n % t == 0 ? t : n % t;
                        range = Range{a - r, a};
                        break;
                    }
                }
                range = Range{p, a};
                break;
            }
            case Deletion::Delete:
                if (a < len)
                    range = Range{a, text::movement::right(doc_.buffer_, a)};
                break;
            case Deletion::NextWordEnd:
                range = Range{a, text::movement::next_word_end(doc_.buffer_, a)};
                break;
            case Deletion::PreviousWordStart:
                range = Range{text::movement::previous_word_start(doc_.buffer_, a), a};
                break;
            case Deletion::EndOfLine: {
                if (a >= len)
                    break;
                std::size_t e = text::movement::line_end(doc_.buffer_, a);
                // At the end of a line there is nothing left to clear, so the step to the right
                // removes the break and joins the next line.
                range = Range{a, e == a ? text::movement::right(doc_.buffer_, a) : e};
                break;
            }
            case Deletion::BeginningOfLine: {
                std::size_t line_start =
                    doc_.buffer_.line_start(doc_.buffer_.text.line_of_offset(a));
                std::size_t b = text::movement::line_beginning(doc_.buffer_, a);
                // When line_beginning returns the caret's own offset, the true line start is used
                // instead, so the command still has something to delete. At column zero both are
                // equal and no range results.
                if (b == a)
                    b = line_start;
                if (b < a)
                    range = Range{b, a};
                break;
            }
            }
        }
        // Carets with nothing to delete are left out, so positions in edits no longer match
        // positions in the selections; sources keeps the original index.
        if (range && range->start < range->end) {
            edits.push_back({*range, ""});
            sources.push_back(i);
        }
    }
    // Single-character deletions carry their own kind, apart from the word and line deletions.
    EditKind edit_kind = kind == Deletion::Backspace || kind == Deletion::Delete
                             ? EditKind::Deleting
                             : EditKind::Other;
    if (edits.empty())
        return;
    apply_per_selection(std::move(edits), std::move(sources), edit_kind, cx);
}

void Editor::delete_line(gui::Context<Editor>& cx) {
    std::size_t n = doc_.buffer_.line_count(), len = doc_.buffer_.len();
    std::vector<Edit> edits;
    for (const auto& block : selected_lines()) {
        std::size_t s = doc_.buffer_.line_start(block.first);
        std::size_t e = block.end < n ? doc_.buffer_.line_start(block.end) : len;
        if (block.first > 0 && block.end >= n)
            s = doc_.buffer_.text.line_content_end(block.first - 1);
        else
            e = std::max(s, e);
        edits.push_back({{s, e}, ""});
    }
    auto ranges = apply_edits(std::move(edits), EditKind::Other, cx);
    if (ranges.empty())
        return;
    // Carets go to the end of the indent of the line that has moved into the gap, looked up in the
    // changed buffer.
    std::vector<Selection> carets;
    for (const Range& r : ranges)
        carets.push_back(Selection::caret(
            doc_.buffer_.line_indent_end(doc_.buffer_.text.line_of_offset(r.start))));
    std::size_t last = carets.size() - 1;
    install(std::move(carets), last);
}

void Editor::duplicate_line(gui::Context<Editor>& cx) {
    std::size_t len = doc_.buffer_.len();
    std::vector<Edit> edits;
    for (const auto& s : selections.selections) {
        if (s.is_caret()) {
            std::size_t line = doc_.buffer_.text.line_of_offset(std::min(s.head, len));
            std::size_t at = doc_.buffer_.line_start(line);
            // The copy goes in at the line's start, above the original. Adding the break by hand
            // makes this work on a last line that has none.
            edits.push_back({{at, at}, doc_.buffer_.line_text(line) + "\n"});
        } else {
            // A range is repeated directly before itself, with no break added.
            std::size_t start = std::min(s.start(), len);
            edits.push_back(
                {{start, start}, doc_.buffer_.text.text_in(start, std::min(s.end(), len))});
        }
    }
    edit_remapped(std::move(edits), cx);
}

void Editor::move_lines(int direction, gui::Context<Editor>& cx) {
    std::size_t n = doc_.buffer_.line_count();
    // Offsets in [start, end) from before the move travel by this signed distance.
    struct Shift {
        std::size_t start, end;
        std::ptrdiff_t by;
    };
    std::vector<Edit> edits;
    std::vector<Shift> shifts;
    for (const auto& block : selected_lines()) {
        std::size_t c = doc_.buffer_.text.line_content_end(block.end - 1);
        std::size_t from = doc_.buffer_.line_start(block.first);
        std::string body = doc_.buffer_.text.text_in(from, c);
        if (direction < 0) {
            if (block.first == 0)
                continue;
            std::string t = doc_.buffer_.line_text(block.first - 1);
            edits.push_back({{doc_.buffer_.line_start(block.first - 1), c}, body + "\n" + t});
            shifts.push_back({from, c + 1, -static_cast<std::ptrdiff_t>(t.size() + 1)});
        } else {
            if (block.end >= n)
                continue;
            std::string t = doc_.buffer_.line_text(block.end);
            edits.push_back(
                {{from, doc_.buffer_.text.line_content_end(block.end)}, t + "\n" + body});
            shifts.push_back({from, c + 1, static_cast<std::ptrdiff_t>(t.size() + 1)});
        }
    }
    if (edits.empty())
        return;
    // Each swap replaces text with the same pieces in another order, so the length does not
    // change. That is why offsets outside a block can be returned untouched, with no correction
    // for the edits before them.
    auto move = [&](std::size_t p) {
        for (const auto& sh : shifts)
            if (sh.start <= p && p < sh.end)
                return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(p) + sh.by);
        return p;
    };
    auto list = selections.selections;
    for (auto& s : list) {
        s.anchor = move(s.anchor);
        s.head = move(s.head);
        // The remembered column belongs to the old place and would misdirect the next vertical
        // move.
        s.goal_x.reset();
    }
    std::size_t primary = selections.primary_index;
    auto ranges = apply_edits(std::move(edits), EditKind::Other, cx);
    if (ranges.empty())
        return;
    install(std::move(list), primary);
}

void Editor::join_lines(gui::Context<Editor>& cx) {
    std::size_t n = doc_.buffer_.line_count();
    std::vector<Edit> edits;
    for (const auto& block : selected_lines()) {
        // A block of one line is joined with the line below it; a longer block is joined within
        // itself. The clamp makes a single last line yield no edit.
        std::size_t last = block.end - block.first >= 2 ? block.end - 1 : block.first + 1;
        last = std::min(last, n - 1);
        for (std::size_t j = block.first + 1; j <= last; ++j) {
            // Replaces the break and the next line's indent with one space, so "a\n  b" becomes "a
            // b". An empty line adds no space, which avoids a trailing blank.
            bool empty = doc_.buffer_.line_start(j) == doc_.buffer_.text.line_content_end(j);
            edits.push_back(
                {{doc_.buffer_.text.line_content_end(j - 1), doc_.buffer_.line_indent_end(j)},
                 empty ? "" : " "});
        }
    }
    if (edits.empty())
        return;
    edit_remapped(std::move(edits), cx);
}

// ---------------------------------------------------------------------------------------------
// Caret motion and selection commands

void Editor::move_by(Motion motion, bool extend, gui::Context<Editor>& cx) {
    namespace mv = text::movement;
    std::size_t len = doc_.buffer_.len();
    // Works on a copy, so the live selections stay unchanged until install takes the finished
    // list.
    auto list = selections.selections;
    for (auto& s : list) {
        std::size_t head = std::min(s.head, len);
        std::size_t target = head;
        switch (motion) {
        case Motion::Left:
            // Without extending, Left on a range drops the selection at its start and does not
            // step further; Right does the same at its end. The continue skips the shared ending,
            // since the caret is already set.
            if (!extend && !s.is_caret()) {
                s = Selection::caret(std::min(s.start(), len));
                continue;
            }
            target = mv::left(doc_.buffer_, head);
            break;
        case Motion::Right:
            if (!extend && !s.is_caret()) {
                s = Selection::caret(std::min(s.end(), len));
                continue;
            }
            target = mv::right(doc_.buffer_, head);
            break;
        case Motion::PreviousWordStart:
            target = mv::previous_word_start(doc_.buffer_, head);
            break;
        case Motion::NextWordEnd:
            target = mv::next_word_end(doc_.buffer_, head);
            break;
        case Motion::PreviousParagraph:
            target = mv::previous_paragraph(doc_.buffer_, head);
            break;
        case Motion::NextParagraph:
            target = mv::next_paragraph(doc_.buffer_, head);
            break;
        case Motion::BeginningOfLine:
            target = mv::line_beginning(doc_.buffer_, head);
            break;
        case Motion::EndOfLine:
            target = mv::line_end(doc_.buffer_, head);
            break;
        }
        // Either way the goal column is cleared, so the next vertical move measures its column
        // from the new place.
        if (extend)
            s = {s.anchor, target, std::nullopt};
        else
            s = Selection::caret(target);
    }
    install(std::move(list), selections.primary_index);
    selection_changed(cx);
}

void Editor::move_to_document_edge(bool end, bool extend, gui::Context<Editor>& cx) {
    std::size_t target = end ? doc_.buffer_.len() : 0;
    // Multiple selections reduce to one here. Extending keeps the primary's anchor and moves just
    // the head to the edge.
    if (extend)
        selections.set_single(
            {std::min(selections.primary().anchor, doc_.buffer_.len()), target, std::nullopt});
    else
        selections.set_single(Selection::caret(target));
    selection_changed(cx);
}

void Editor::select_all(gui::Context<Editor>& cx) {
    selections.set_single({0, doc_.buffer_.len(), std::nullopt});
    // Sends the event and the repaint itself instead of going through selection_changed, with
    // autoscroll off so that the view is not asked to follow the head to the end.
    autoscroll = false;
    emit(cx, EditorEvent::SelectionsChanged);
    cx.notify();
}

void Editor::move_vertically(long long delta, bool extend, gui::Context<Editor>& cx) {
    std::size_t lines = doc_.buffer_.line_count();
    auto list = selections.selections;
    for (auto& s : list) {
        auto pos = display_position(s.head, cx);
        // The first vertical move records its x position and later ones reuse it. Crossing a short
        // line therefore does not lose the column when a longer line follows.
        double goal = s.goal_x.value_or(pos.x);
        std::size_t line = pos.line, row = pos.row;
        std::optional<std::size_t> edge;
        if (delta < 0) {
            for (long long k = 0; k < -delta; ++k) {
                if (row > 0)
                    --row;
                else if (line == 0) {
                    edge = 0;
                    break;
                } else {
                    --line;
                    row = rows_in_line(line, cx) - 1;
                }
            }
        } else {
            for (long long k = 0; k < delta; ++k) {
                std::size_t count = rows_in_line(line, cx);
                ++row;
                if (row >= count) {
                    ++line;
                    row = 0;
                    if (line >= lines) {
                        edge = doc_.buffer_.len();
                        break;
                    }
                }
            }
        }
        // Past the first row the result is offset 0, past the last it is the end of the text. In
        // the latter case line has already run beyond the buffer, so it must not be used for a
        // lookup.
        std::size_t result = edge ? *edge : offset_for_x(line, row, goal, cx);
        s.head = result;
        if (!extend)
            s.anchor = result;
        // Kept even after hitting an edge, so moving back returns to the same column.
        s.goal_x = goal;
    }
    install(std::move(list), selections.primary_index);
    selection_changed(cx);
}

bool Editor::move_up_down(int direction, gui::Context<Editor>& cx) {
    // The false result tells the caller that the key was not used here.
    if (doc_.mode_.is_single_line())
        return false;
    bool any_range = std::any_of(selections.selections.begin(), selections.selections.end(),
                                 [](const Selection& s) { return !s.is_caret(); });
    // If anything is selected, this press just collapses: ranges become carets at their start or
    // end, and plain carets stay in place.
    if (any_range) {
        auto list = selections.selections;
        for (auto& s : list)
            s = Selection::caret(direction < 0 ? s.start() : s.end());
        install(std::move(list), selections.primary_index);
        selection_changed(cx);
        return true;
    }
    move_vertically(direction, false, cx);
    return true;
}

std::size_t Editor::page_size() const {
    std::size_t v = visible_rows();
    // Keeps two rows of the old page in view: 20 visible rows give 18. The test before subtracting
    // keeps the unsigned value from wrapping, and the result is at least 1.
    return std::max<std::size_t>(v > 2 ? v - 2 : 0, 1);
}

void Editor::page(int direction, bool extend, gui::Context<Editor>& cx) {
    long long page = static_cast<long long>(page_size());
    move_vertically(direction * page, extend, cx);
    if (extend)
        return;
    // Scrolls by as many rows as the carets moved, so they hold their place in the view. When
    // extending, the scroll is left to selection_changed.
    scroll_rows(direction * page, cx);
    if (direction > 0)
        clamp_scroll(cx);
}

// Grows from the outermost selection, the first when going up and the last when going down, so
// repeated presses keep extending the column. This depends on the selections being in order.
void Editor::add_selection_vertically(int direction, gui::Context<Editor>& cx) {
    const Selection source =
        direction < 0 ? selections.selections.front() : selections.selections.back();
    auto pos = display_position(source.head, cx);
    double goal = source.goal_x.value_or(pos.x);
    std::size_t line = pos.line, row = pos.row;
    if (direction < 0) {
        if (row > 0)
            --row;
        else if (line == 0)
            return;
        else {
            --line;
            row = rows_in_line(line, cx) - 1;
        }
    } else {
        ++row;
        if (row >= rows_in_line(line, cx)) {
            ++line;
            row = 0;
            if (line >= doc_.buffer_.line_count())
                return;
        }
    }
    std::size_t head = offset_for_x(line, row, goal, cx);
    // For a range, the anchor is placed on the new row at its own x position, so the new selection
    // covers the same columns. A row too short for both ends may give just a caret.
    std::size_t anchor = head;
    if (!source.is_caret())
        anchor = offset_for_x(line, row, display_position(source.anchor, cx).x, cx);
    add_primary_selection({anchor, head, goal});
    selection_changed(cx);
}

void Editor::select_line(gui::Context<Editor>& cx) {
    std::size_t len = doc_.buffer_.len(), n = doc_.buffer_.line_count();
    auto list = selections.selections;
    for (auto& s : list) {
        std::size_t first = doc_.buffer_.text.line_of_offset(std::min(s.start(), len));
        std::size_t last = doc_.buffer_.text.line_of_offset(std::min(s.end(), len));
        s = {doc_.buffer_.line_start(first), last + 1 < n ? doc_.buffer_.line_start(last + 1) : len,
             std::nullopt};
    }
    install(std::move(list), selections.primary_index);
    selection_changed(cx);
}

void Editor::select_word(gui::Context<Editor>& cx) {
    auto list = selections.selections;
    for (auto& s : list) {
        // The word is looked up at the head; an existing range is replaced, not extended.
        auto r = text::movement::word_range(doc_.buffer_, std::min(s.head, doc_.buffer_.len()));
        s = {r.start, r.end, std::nullopt};
    }
    install(std::move(list), selections.primary_index);
    selection_changed(cx);
}

void Editor::split_selection_into_lines(gui::Context<Editor>& cx) {
    std::size_t len = doc_.buffer_.len();
    std::vector<Selection> list;
    for (const auto& s : selections.selections) {
        if (s.is_caret()) {
            list.push_back(s);
            continue;
        }
        std::size_t start = std::min(s.start(), len), end = std::min(s.end(), len);
        std::size_t first = doc_.buffer_.text.line_of_offset(start);
        std::size_t last = doc_.buffer_.text.line_of_offset(end);
        for (std::size_t l = first; l <= last; ++l) {
            // Carets go to the end of each covered line, and on the last line to where the
            // selection ended. In "ab\ncd", selecting 1 to 4 gives carets at 2 and 4.
            std::size_t at = l == last ? end : std::min(doc_.buffer_.text.line_content_end(l), end);
            list.push_back(Selection::caret(at));
        }
    }
    std::size_t primary = list.empty() ? 0 : list.size() - 1;
    install(std::move(list), primary);
    selection_changed(cx);
}

void Editor::jump_diff_hunk(bool next, gui::Context<Editor>& cx) {
    std::size_t current =
        doc_.buffer_.text.line_of_offset(std::min(selections.primary().head, doc_.buffer_.len()));
    std::optional<std::size_t> target;
    if (next) {
        // Takes the first hunk below the caret's line, which is the nearest one as long as the
        // hunks are sorted by start. There is no wrap-around. Going back from inside a hunk
        // reaches that hunk's own start first.
        for (const auto& h : doc_.diff_hunks_)
            if (h.start > current) {
                target = h.start;
                break;
            }
    } else {
        for (auto it = doc_.diff_hunks_.rbegin(); it != doc_.diff_hunks_.rend(); ++it)
            if (it->start < current) {
                target = it->start;
                break;
            }
    }
    // Hunk starts count lines from 0, while go_to_line expects them from 1.
    if (target)
        go_to_line(*target + 1, std::nullopt, cx);
}

void Editor::select_and_reveal(std::size_t start, std::size_t end, gui::Context<Editor>& cx) {
    std::size_t len = doc_.buffer_.len();
    start = std::min(start, len);
    end = std::min(end, len);
    // Offsets that fall inside a multi-byte character are moved back to its start, because the
    // selection must not cut a character in half.
    while (start > 0 && !doc_.buffer_.text.is_char_boundary(start))
        --start;
    while (end > 0 && !doc_.buffer_.text.is_char_boundary(end))
        --end;
    selections.set_single({start, end, std::nullopt});
    auto pos = display_position(start, cx);
    // Puts the target row at the top of the view and then scrolls back by half the visible rows,
    // which leaves it near the middle. With 20 rows visible, it ends up 10 rows down.
    scroll_line = pos.line;
    scroll_row = pos.row;
    scroll_offset = 0;
    scroll_rows(-static_cast<long long>(visible_rows() / 2), cx);
    selection_changed(cx);
    // Cleared after selection_changed, so that whatever the call set, the scroll position chosen
    // above stands.
    autoscroll = false;
}

// ---------------------------------------------------------------------------------------------
// Occurrence selection

std::optional<Range> Editor::find_occurrence(std::string_view needle, std::size_t from,
                                             bool whole_word) const {
    if (needle.empty())
        return std::nullopt;
    // The text is flattened so that a match may cross chunk borders; offsets in the string equal
    // offsets in the buffer.
    std::string hay = doc_.buffer_.text.to_string();
    auto scan = [&](std::size_t s, std::size_t e) -> std::optional<Range> {
        for (;;) {
            // e < s is tested first because the unsigned difference would wrap.
            if (e < s || e - s < needle.size())
                return std::nullopt;
            std::size_t at = hay.find(needle, s);
            if (at == std::string::npos || at + needle.size() > e)
                return std::nullopt;
            Range r{at, at + needle.size()};
            if (!whole_word)
                return r;
            bool reject = false;
            if (at > 0) {
                // Walks back over continuation bytes to the first byte of the character before the
                // match, so that a multi-byte letter is recognised as part of a word.
                std::size_t i = at - 1;
                while (i > 0 && text::utf8::is_continuation(static_cast<unsigned char>(hay[i])))
                    --i;
                auto c = doc_.buffer_.text.char_at(i);
                reject = c && text::is_word_char(*c);
            }
            if (!reject && r.end < hay.size()) {
                auto c = doc_.buffer_.text.char_at(r.end);
                reject = c && text::is_word_char(*c);
            }
            if (!reject)
                return r;
            // Moves on by one character, not by the needle's length, so a match that overlaps the
            // rejected one is still tried.
            auto first = doc_.buffer_.text.char_at(at);
            s = at + (first ? text::utf8::encoded_length(*first) : 1);
        }
    };
    if (auto r = scan(std::min(from, hay.size()), hay.size()))
        return r;
    // The second pass covers the whole text, not just the part before from, so a match that
    // straddles from is found as well.
    return scan(0, hay.size());
}

namespace {
// Compares the extents alone, so the direction of a selection does not matter.
bool already_selected(const text::SelectionSet& set, Range r) {
    return std::any_of(set.selections.begin(), set.selections.end(), [&](const Selection& s) {
        return s.start() == r.start && s.end() == r.end;
    });
}
} // namespace

void Editor::select_next(gui::Context<Editor>& cx) {
    bool all_carets = std::all_of(selections.selections.begin(), selections.selections.end(),
                                  [](const Selection& s) { return s.is_caret(); });
    // The first press turns carets into words; the search starts with the next one.
    if (all_carets) {
        select_word(cx);
        return;
    }
    Selection p = selections.primary();
    std::string needle = doc_.buffer_.text.text_in(p.start(), p.end());
    auto word = text::movement::word_range(doc_.buffer_, p.start());
    // If the primary covers exactly one word, the search accepts whole words alone, so "cat" does
    // not stop at "concat". A partial selection matches anywhere. If the primary is a caret, the
    // needle is empty and nothing is found.
    bool whole = word.start == p.start() && word.end == p.end();
    // Starts after the furthest selection, so repeated presses move forward before the search
    // wraps to the top.
    std::size_t from = 0;
    for (const auto& s : selections.selections)
        from = std::max(from, s.end());
    auto found = find_occurrence(needle, from, whole);
    if (!found)
        return;
    if (already_selected(selections, *found)) {
        if (found->end <= from)
            return;
        found = find_occurrence(needle, found->end, whole);
        if (!found || already_selected(selections, *found))
            return;
    }
    add_primary_selection({found->start, found->end, std::nullopt});
    selection_changed(cx);
}

void Editor::skip_select_next(gui::Context<Editor>& cx) {
    if (selections.size() <= 1) {
        select_next(cx);
        return;
    }
    std::size_t pi = std::min(selections.primary_index, selections.size() - 1);
    Selection p = selections.selections[pi];
    std::string needle = doc_.buffer_.text.text_in(p.start(), p.end());
    auto list = selections.selections;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(pi));
    // The dropped selection's end still counts, so the search passes over the occurrence being
    // skipped and does not return it at once.
    std::size_t from = p.end();
    for (const auto& s : list)
        from = std::max(from, s.end());
    text::SelectionSet remaining;
    remaining.selections = list;
    auto found = find_occurrence(needle, from, false);
    // At least two selections existed, so one remains and this cannot wrap. It is the fallback
    // when no new occurrence is added.
    std::size_t primary = list.size() - 1;
    if (found && !already_selected(remaining, *found)) {
        list.push_back({found->start, found->end, std::nullopt});
        primary = list.size() - 1;
    }
    install(std::move(list), primary);
    // The found range is looked up again by its extents, as its place in the installed set may
    // differ from its place in the list. If it was selected already, it becomes the primary.
    if (found)
        for (std::size_t i = 0; i < selections.size(); ++i)
            if (selections.selections[i].start() == found->start &&
                selections.selections[i].end() == found->end)
                selections.primary_index = i;
    selection_changed(cx);
}

void Editor::select_previous(gui::Context<Editor>& cx) {
    bool all_carets = std::all_of(selections.selections.begin(), selections.selections.end(),
                                  [](const Selection& s) { return s.is_caret(); });
    if (all_carets) {
        select_word(cx);
        return;
    }
    Selection p = selections.primary();
    std::string needle = doc_.buffer_.text.text_in(p.start(), p.end());
    std::size_t m = SIZE_MAX;
    for (const auto& s : selections.selections)
        m = std::min(m, s.start());
    std::string hay = doc_.buffer_.text.to_string();
    std::optional<Range> found;
    if (m >= needle.size()) {
        // rfind limits where a match starts, so taking off the needle's length makes it end at or
        // before the first selection. With m at 10 and a needle of 3 bytes, the match starts at 7
        // or earlier.
        std::size_t at = hay.rfind(needle, m - needle.size());
        if (at != std::string::npos)
            found = Range{at, at + needle.size()};
    }
    // Nothing above, so the search wraps to the last occurrence in the document.
    if (!found) {
        std::size_t at = hay.rfind(needle);
        if (at != std::string::npos)
            found = Range{at, at + needle.size()};
    }
    if (!found || already_selected(selections, *found))
        return;
    add_primary_selection({found->start, found->end, std::nullopt});
    selection_changed(cx);
}

void Editor::select_all_matches(gui::Context<Editor>& cx) {
    bool all_carets = std::all_of(selections.selections.begin(), selections.selections.end(),
                                  [](const Selection& s) { return s.is_caret(); });
    if (all_carets)
        select_word(cx);
    Selection p = selections.primary();
    // A caret that found no word has nothing to search for. The loop below also depends on this:
    // an empty needle would match without advancing and never end.
    if (p.is_caret())
        return;
    std::string needle = doc_.buffer_.text.text_in(p.start(), p.end());
    auto word = text::movement::word_range(doc_.buffer_, p.start());
    bool whole = word.start == p.start() && word.end == p.end();
    std::string hay = doc_.buffer_.text.to_string();
    std::vector<Selection> list;
    std::size_t primary = 0;
    for (std::size_t at = hay.find(needle); at != std::string::npos;
         at = hay.find(needle, at + needle.size())) {
        Range r{at, at + needle.size()};
        if (whole) {
            auto w = text::movement::word_range(doc_.buffer_, at);
            if (w.start != r.start || w.end != r.end)
                continue;
        }
        // Keeps the primary on the occurrence that the command started from, instead of jumping to
        // the first match.
        if (r.start == p.start() && r.end == p.end())
            primary = list.size();
        list.push_back({r.start, r.end, std::nullopt});
    }
    if (list.empty())
        return;
    install(std::move(list), primary);
    // The view stays put, since selecting matches across the document should not scroll away from
    // the one in use.
    autoscroll = false;
    emit(cx, EditorEvent::SelectionsChanged);
    cx.notify();
}

// ---------------------------------------------------------------------------------------------
// Syntax-node selection

void Editor::select_larger_syntax_node(gui::Context<Editor>& cx) {
    auto list = selections.selections;
    for (auto& s : list) {
        std::size_t lo = s.start(), hi = s.end();
        // Takes the first ancestor that reaches outside the selection on either side, passing over
        // nodes with the same extent. For a selection of 4 to 7 with ancestors 4 to 7 and 4 to 12,
        // it picks 4 to 12. This is the smallest step as long as the list runs from the inside
        // out. With no such node the selection stays.
        for (const auto& r : doc_.highlighter_.node_ancestry({lo, hi}))
            if (r.start < lo || r.end > hi) {
                s = {r.start, r.end, std::nullopt};
                break;
            }
    }
    install(std::move(list), selections.primary_index);
    selection_changed(cx);
}

void Editor::select_smaller_syntax_node(gui::Context<Editor>& cx) {
    const TSTree* tree = doc_.highlighter_.tree();
    if (!tree)
        return;
    TSNode root = ts_tree_root_node(tree);
    auto list = selections.selections;
    for (auto& s : list) {
        if (s.is_caret())
            continue;
        std::size_t lo = s.start(), hi = s.end();
        // Starts from the smallest node that covers the selection and looks at its direct
        // children.
        TSNode node = ts_node_descendant_for_byte_range(root, static_cast<uint32_t>(lo),
                                                        static_cast<uint32_t>(hi));
        std::optional<Range> child_range;
        uint32_t count = ts_node_child_count(node);
        for (uint32_t i = 0; i < count; ++i) {
            TSNode child = ts_node_child(node, i);
            std::size_t cs = ts_node_start_byte(child), ce = ts_node_end_byte(child);
            // Picks the first child that lies inside the selection without filling it. For "f(x)"
            // selected as 0 to 4, with children at 0 to 1 and 1 to 4, the result is 0 to 1.
            // Earlier selections are not remembered, so this need not undo the last enlargement.
            if (cs >= lo && ce <= hi && !(cs == lo && ce == hi)) {
                child_range = Range{cs, ce};
                break;
            }
        }
        if (child_range)
            s = {child_range->start, child_range->end, std::nullopt};
        else
            s = Selection::caret(lo);
    }
    install(std::move(list), selections.primary_index);
    selection_changed(cx);
}

} // namespace kiv::editor
