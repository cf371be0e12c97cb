/*
 * Splits text into styled runs at wiki links, highlights, tags and %% comments, and looks up the
 * files that embeds name. push_wiki_text walks the matches of WIKI_RE from left to right and hands
 * the text between them to push_refs, so both append to one list in reading order. merge_runs
 * tidies such a list by joining neighbours of equal style. The patterns are function-local
 * statics, built on first use and shared by later calls.
 */
#include "markdown/convert.h"

#include "base/utf8.h"
#include "markdown/references.h"

#include <algorithm>

namespace kiv::markdown::render {

namespace fs = std::filesystem;
namespace utf8 = text::utf8;

// `[[Note#Part|see]]` gives target "Note", heading "Part" and alias "see". A tag needs the start,
// a space or "(" before it, so `a#b` is none; `pre` captures that character. Under (?x) a bare #
// would begin a pattern comment, hence the escapes.
const Regex& WIKI_RE() {
    static const Regex re(R"((?x)
        (?P<comment>%%[\s\S]*?%%)
        |(?P<embed>!?)\[\[(?P<target>[^\]|\#]+)(?:\#(?P<heading>[^\]|]*))?(?:\|(?P<alias>[^\]]*))?\]\]
        |==(?P<mark>[^=\n]+?)==
        |(?P<pre>^|[\s(])\#(?P<tag>[\p{L}_][\p{L}\p{N}_/-]*))");
    return re;
}

// Anchored at both ends, so the whole text must be one embed: `![[cat.PNG|300]]` gives "cat.PNG"
// in group 1, while a heading after the name prevents a match.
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

// Compares all that merge_runs must not lose. A style field added to InlineRun belongs here too,
// or the second run's value would vanish in a join.
bool same_style(const InlineRun& a, const InlineRun& b) {
    return a.bold == b.bold && a.italic == b.italic && a.code == b.code && a.strike == b.strike &&
           a.footnote_ref == b.footnote_ref && a.mark == b.mark && a.tag == b.tag &&
           a.link == b.link && a.task == b.task;
}

// Whether `text` holds a character the wiki syntax starts with: find_first_of would search the
// set once for every byte.
bool holds_wiki_start(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return c == '%' || c == '[' || c == '=' || c == '#'; });
}

} // namespace

Runs merge_runs(Runs runs) {
    // In place: the runs kept are moved down over those dropped or joined.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        InlineRun& run = runs[i];
        if (run.text.empty())
            continue;
        // Line breaks stay runs of their own, even between equal styles.
        if (kept > 0 && !runs[kept - 1].line_break && !run.line_break &&
            same_style(runs[kept - 1], run)) {
            runs[kept - 1].text += run.text;
            continue;
        }
        // While nothing has been dropped, both indexes are equal, and moving a run onto itself
        // could empty it.
        if (kept != i)
            runs[kept] = std::move(run);
        ++kept;
    }
    runs.erase(runs.begin() + std::ptrdiff_t(kept), runs.end());
    return runs;
}

void push_wiki_text(std::string_view text, const InlineRun& style, Runs& out) {
    // Most text holds none of the characters the wiki syntax starts with.
    if (!holds_wiki_start(text)) {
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
        // Nothing is pushed for a comment, yet `end` still moves past it, so its text disappears.
        if (m->has(comment)) {
        } else if (m->has(target)) {
            std::string t = std::string(utf8::trim(m->text(text, target)));
            std::string h = std::string(utf8::trim(m->text(text, heading)));
            std::string a = std::string(utf8::trim(m->text(text, alias)));
            InlineRun run = style;
            // The alias wins as shown text, but the link is built from target and heading alone.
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

std::optional<fs::path> resolve_embed(const std::vector<std::string>& roots,
                                      std::string_view name) {
    name = utf8::trim(name);
    // Joining an absolute path to a folder with `/` would discard the folder, so such names are
    // refused first.
    if (!acceptable_reference(name, TextOrigin::Local) || fs::path(std::string(name)).is_absolute())
        return std::nullopt;
    fs::path n{std::string(name)};
    return find_in_roots(roots, {n, fs::path("attachments") / n, fs::path("assets") / n,
                                 fs::path("images") / n, fs::path("files") / n});
}

} // namespace kiv::markdown::render
