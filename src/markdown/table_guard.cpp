#include "markdown/table_guard.h"

#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
// The installed library's own layouts: a paragraph's text so far, and the extension's functions.
#include <cmark-gfm/node.h>
#include <cmark-gfm/syntax_extension.h>

#include <mutex>
#include <optional>
#include <string_view>

namespace kiv::markdown::render {

namespace {

// A paragraph the extension has read in vain this many times after the guard let a line through
// is not handed to it again: a cause of failure the count below does not model would otherwise
// make every later line cost the whole paragraph.
constexpr int MAX_VAIN_READS = 2;

cmark_open_block_func original = nullptr;

thread_local bool active = false;
thread_local long passed_lines = 0;
// The paragraph last let through, and how often the extension read it in vain.
thread_local cmark_node* vain_paragraph = nullptr;
thread_local int vain_paragraph_line = 0;
thread_local int vain_reads = 0;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// The number of cells the extension reads in one line, as its scanners do: an optional leading
// pipe, then cells of anything but an unescaped pipe, each closed by a pipe and the spaces after
// it. None when the line holds a character that ends a row early, which the extension treats
// differently.
std::optional<int> cells(std::string_view line) {
    if (line.ends_with('\n'))
        line.remove_suffix(1);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    for (char c : line)
        if (c == '\r' || c == '\n' || c == '\0')
            return std::nullopt;
    std::size_t i = 0;
    const std::size_t n = line.size();
    auto after_pipe = [&] {
        ++i;
        while (i < n && is_space(line[i]))
            ++i;
    };
    if (i < n && line[i] == '|')
        after_pipe();
    int count = 0;
    while (i < n) {
        const std::size_t start = i;
        while (i < n && line[i] != '|')
            i += line[i] == '\\' && i + 1 < n && line[i + 1] == '|' ? 2 : 1;
        if (i < n)
            after_pipe();
        if (i > start)
            ++count;
    }
    return count;
}

// Whether a line is a table's delimiter row: markers of dashes with optional colons, between
// pipes. Only such a line makes the extension read the paragraph above it.
bool is_delimiter_row(std::string_view line) {
    if (line.ends_with('\n'))
        line.remove_suffix(1);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    std::size_t i = 0;
    const std::size_t n = line.size();
    auto spaces = [&] {
        while (i < n && is_space(line[i]))
            ++i;
    };
    auto marker = [&] {
        spaces();
        if (i < n && line[i] == ':')
            ++i;
        const std::size_t dashes = i;
        while (i < n && line[i] == '-')
            ++i;
        if (i == dashes)
            return false;
        if (i < n && line[i] == ':')
            ++i;
        spaces();
        return true;
    };
    if (i < n && line[i] == '|')
        ++i;
    if (!marker())
        return false;
    while (i < n && line[i] == '|') {
        ++i;
        spaces();
        if (i == n)
            return true;
        if (!marker())
            return false;
    }
    return i == n;
}

// The last line of a paragraph's text so far.
std::string_view last_line(const cmark_node* paragraph) {
    std::string_view text(reinterpret_cast<const char*>(paragraph->content.ptr),
                          paragraph->content.size > 0 ? std::size_t(paragraph->content.size) : 0);
    std::string_view body = text;
    if (body.ends_with('\n'))
        body.remove_suffix(1);
    const std::size_t eol = body.rfind('\n');
    return eol == std::string_view::npos ? text : text.substr(eol + 1);
}

cmark_node* open_block(cmark_syntax_extension* self, int indented, cmark_parser* parser,
                       cmark_node* parent, unsigned char* input, int len) {
    if (!active || indented || parent->type != CMARK_NODE_PARAGRAPH)
        return original(self, indented, parser, parent, input, len);
    // The extension answers the paragraph itself both when it turns it into a table and when
    // the line opens none.
    const int first = cmark_parser_get_first_nonspace(parser);
    const std::string_view line =
        first < len ? std::string_view(reinterpret_cast<const char*>(input) + first,
                                       std::size_t(len - first))
                    : std::string_view();
    // Any other line the extension turns down without reading the paragraph.
    if (!is_delimiter_row(line))
        return original(self, indented, parser, parent, input, len);
    const std::optional<int> header = cells(last_line(parent));
    const std::optional<int> delimiter = cells(line);
    if (header && delimiter && *header != *delimiter)
        return parent;
    const bool same = parent == vain_paragraph && parent->start_line == vain_paragraph_line;
    if (same && vain_reads >= MAX_VAIN_READS)
        return parent;
    ++passed_lines;
    cmark_node* opened = original(self, indented, parser, parent, input, len);
    if (opened == parent && parent->type == CMARK_NODE_PARAGRAPH) {
        vain_reads = same ? vain_reads + 1 : 1;
        vain_paragraph = parent;
        vain_paragraph_line = parent->start_line;
    }
    return opened;
}

} // namespace

void guard_table_extension(cmark_syntax_extension* table) {
    static std::once_flag once;
    if (!table)
        return;
    std::call_once(once, [table] {
        original = table->try_opening_block;
        if (original)
            table->try_opening_block = open_block;
    });
}

TableGuard::Scope::Scope() : outer_(active) {
    if (!outer_) {
        active = true;
        vain_paragraph = nullptr;
        vain_reads = 0;
    }
}

TableGuard::Scope::~Scope() {
    if (!outer_)
        active = false;
}

long TableGuard::passed() {
    return passed_lines;
}

} // namespace kiv::markdown::render
