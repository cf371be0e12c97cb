/*
 * Turns a fence's info string and body into one of three blocks: linked file code, Mermaid or
 * plain highlighted code. code_block splits the info string into a language word and further
 * words, which fence_words reads for a file and a line range. With a file, linked_code finds it
 * under the context's roots, cuts out the excerpt and compares it with the fence's own text;
 * otherwise the body itself is shown.
 */
#include "markdown/code.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "markdown/words.h"
#include "syntax/language.h"

namespace kiv::markdown::render {

namespace fs = std::filesystem;
namespace utf8 = text::utf8;

namespace {

std::string collapse_space(std::string_view text) {
    std::string out;
    append_words(out, text);
    return out;
}

std::optional<fs::path> resolve_linked(const CodeContext& ctx, std::string_view reference) {
    if (!acceptable_reference(reference, ctx.origin))
        return std::nullopt;
    fs::path p{std::string(reference)};
    if (p.is_absolute()) {
        // Absolute references name one file and nothing else is tried; it must still lie in the
        // project.
        for (const std::string& root : ctx.roots)
            if (auto found = file_inside(root, p))
                return found;
        // An absolute path outside the roots ends here and never reaches the relative search
        // below.
        return std::nullopt;
    }
    return find_in_roots(ctx.roots, {p});
}

} // namespace

std::optional<LineRange> parse_line_range(std::string_view text) {
    std::size_t sep = text.find_first_of(":-");
    std::string_view first = text.substr(0, sep);
    // Without a separator the one number serves as both ends, so "7" gives {7, 7}.
    std::string_view second = sep == std::string_view::npos ? first : text.substr(sep + 1);
    auto a = read_decimal(first);
    auto b = read_decimal(second);
    if (!a || !b)
        return std::nullopt;
    std::uint64_t lo = std::max<std::uint64_t>(*a, 1);
    return LineRange{lo, std::max(*b, lo)};
}

FenceWords fence_words(std::string_view meta) {
    FenceWords out;
    for (std::string_view w : split_words(meta)) {
        if (w.starts_with("file=")) {
            std::string_view f = w.substr(5);
            if (f.size() >= 2 && f.front() == '"' && f.back() == '"')
                f = f.substr(1, f.size() - 2);
            else if (f.starts_with('"'))
                f.remove_prefix(1);
            else if (f.ends_with('"'))
                f.remove_suffix(1);
            out.file = std::string(f);
        } else if (w.starts_with("lines=")) {
            // A word that does not parse leaves an earlier range in place.
            if (auto r = parse_line_range(w.substr(6)))
                out.range = r;
        } else if (w.starts_with('L')) {
            // Ordinary words starting with L also arrive here; they count only if the rest is a
            // range, as in "L10-20".
            if (auto r = parse_line_range(w.substr(1)))
                out.range = r;
        }
    }
    return out;
}

LinkedCode linked_code(const CodeContext& ctx, std::string_view reference,
                       std::optional<LineRange> range, std::optional<std::string> lang,
                       std::string_view code, std::uint64_t line) {
    LinkedCode block;
    block.line = line;
    block.path = std::string(reference);
    block.range = range;
    std::optional<fs::path> file = resolve_linked(ctx, reference);
    std::optional<std::string> content = file ? read_limited(*file) : std::nullopt;
    // A file that is not found and one that cannot be read end alike, with no excerpt, spans or
    // resolved path.
    if (!content) {
        block.missing = true;
        block.lang = std::move(lang);
        return block;
    }
    std::string text = utf8::sanitize(*content);
    std::string normalized;
    normalized.reserve(text.size());
    // Only the CR of a CRLF pair is dropped; a lone CR stays in the text.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            normalized += text[i];
    if (!range) {
        std::size_t end = normalized.find_last_not_of("\r\n");
        block.excerpt = end == std::string::npos ? std::string() : normalized.substr(0, end + 1);
    } else {
        std::vector<std::string_view> lines = split_lines(normalized, LineEnds::drop_lf);
        for (std::uint64_t n = range->first; n <= range->second && n <= lines.size(); ++n) {
            if (n > range->first)
                block.excerpt += '\n';
            block.excerpt += lines[n - 1];
        }
    }
    // A blank fence body makes no claim about the file, so it never counts as changed.
    block.changed = !trim(code).empty() && collapse_space(code) != collapse_space(block.excerpt);
    // A language named on the fence wins over the one derived from the path.
    if (!lang) {
        syntax::LanguageId id = syntax::language_for_path(*file);
        const syntax::Language& row = syntax::language(id);
        if (id != syntax::LanguageId::PlainText && id != syntax::LanguageId::PhpOnly &&
            !row.aliases.empty())
            lang = std::string(row.aliases.front());
    }
    block.lang = std::move(lang);
    block.resolved = std::move(file);
    block.spans = highlight(ctx.highlights, block.lang, block.excerpt);
    return block;
}

Block code_block(const CodeContext& ctx, std::string_view info, std::string code,
                 std::uint64_t line) {
    info = trim(info);
    std::size_t space = info.find_first_of(kAsciiSpace);
    std::string_view lang_word = info.substr(0, space);
    std::string_view meta = space == std::string_view::npos ? "" : info.substr(space + 1);
    // A fence that starts with its file word has no language: it comes from the file.
    if (lang_word.starts_with("file=")) {
        meta = info;
        lang_word = {};
    }
    std::optional<std::string> lang;
    if (!lang_word.empty())
        lang = std::string(lang_word);
    FenceWords fence = fence_words(meta);
    // The file is tested before Mermaid, so "mermaid file=a.mmd" becomes linked code.
    if (fence.file)
        return linked_code(ctx, *fence.file, fence.range, std::move(lang), code, line);
    if (lang && ascii_iequals(*lang, "mermaid"))
        return Mermaid{line, std::move(code)};
    // Highlighting must come before the return, which moves the code and language away.
    SpanList spans = highlight(ctx.highlights, lang, code);
    return render::Code{line, std::move(code), std::move(lang), std::move(spans)};
}

} // namespace kiv::markdown::render
