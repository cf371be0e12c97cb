// Review notes as Markdown: the title of a source and the document of its drafts.
#include "review/notes.h"

#include "base/utf8.h"
#include "review/progress.h"

#include <algorithm>
#include <map>

namespace kiv::review::diff_view {

// The alternative held by the variant picks the text at compile time, and the last branch serves
// every type not named before it by reading its `title`. A new kind of source without a `title`
// member therefore fails to compile here until it gets a branch. Request number 7 gives "merge
// request !7" when `gitlab` is set and "pull request #7" otherwise.
std::string notes_title(const DiffSource& source) {
    return std::visit(
        [](const auto& s) -> std::string {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, RequestSource>)
                return s.gitlab ? "merge request !" + std::to_string(s.number)
                                : "pull request #" + std::to_string(s.number);
            else if constexpr (std::is_same_v<S, LocalSource>)
                return "uncommitted changes";
            else if constexpr (std::is_same_v<S, IndexSource>)
                return s.staged ? "staged changes" : "unstaged changes";
            else if constexpr (std::is_same_v<S, BaselineSource>)
                return "changes since the review baseline";
            else
                return s.title;
        },
        source);
}

std::string inline_code(std::string_view code) {
    std::size_t longest = 0, run = 0;
    for (char c : code) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    // A backtick run inside the code closes the span only if it is as long as the fence, so one
    // more than the longest run is enough: "a``b" has a longest run of 2 and gets a fence of 3.
    const std::string fence(longest + 1, '`');
    // A code span that starts or ends with a backtick needs a blank to keep it apart.
    const bool pad = !code.empty() && (code.front() == '`' || code.back() == '`');
    return fence + (pad ? " " : "") + std::string(code) + (pad ? " " : "") + fence;
}

namespace {

// Finds the diff line a draft is attached to. The result points into `loaded` and must not outlive
// it; null means there is no load, the file is gone from the diff, or the line is in none of its
// hunks.
const git::diff::DiffLine* code_line(const Loaded* loaded,
                                     const requests::gh::DraftComment& draft) {
    if (!loaded)
        return nullptr;
    for (const auto& file : loaded->files) {
        if (progress::file_path(file) != draft.path)
            continue;
        for (const auto& hunk : file.hunks)
            for (const auto& line : hunk.lines) {
                // The side decides which numbering counts: "LEFT" compares old numbers on removed
                // lines, anything else compares new numbers on lines that still exist in the new
                // text.
                if (draft.side == "LEFT") {
                    if (line.kind == git::diff::LineKind::Removed && line.old_line == draft.line)
                        return &line;
                } else if (line.kind != git::diff::LineKind::Removed &&
                           line.new_line == draft.line) {
                    return &line;
                }
            }
        // The first file with the path settles the search, so a miss in its hunks ends it without
        // looking at later files.
        return nullptr;
    }
    return nullptr;
}

// Splits the trimmed body at newlines. The views point into the draft's body, and there is at
// least one of them even for an empty body, which is why the caller may use `front()` unchecked.
std::vector<std::string_view> note_lines(std::string_view body) {
    std::vector<std::string_view> out;
    body = text::utf8::trim(body);
    std::size_t start = 0;
    while (true) {
        std::size_t end = body.find('\n', start);
        std::string_view line = body.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Bodies with CRLF line ends would otherwise carry a stray carriage return into the
        // document.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return out;
}

} // namespace

std::string notes_markdown(std::string_view title,
                           std::span<const requests::gh::DraftComment> drafts,
                           const Loaded* loaded) {
    std::string out = "# Review notes on " + std::string(title) + "\n";
    // The map puts the file sections in path order, and the pointers refer to the caller's drafts,
    // so no body is copied.
    std::map<std::string, std::vector<const requests::gh::DraftComment*>> by_path;
    for (const auto& draft : drafts)
        by_path[draft.path].push_back(&draft);
    for (auto& [path, group] : by_path) {
        // Stable, so several notes on one line keep the order in which the drafts came.
        std::stable_sort(group.begin(), group.end(),
                         [](const auto* a, const auto* b) { return a->line < b->line; });
        out += "\n## " + path + "\n\n";
        for (const requests::gh::DraftComment* draft : group) {
            std::vector<std::string_view> lines = note_lines(draft->body);
            const std::string number = std::to_string(draft->line);
            // With the code line at hand, the code takes the bullet and the note starts below it;
            // without it, the note itself takes the bullet.
            if (const git::diff::DiffLine* code = code_line(loaded, *draft))
                out += "- line " + number + ": " + inline_code(text::utf8::trim(code->text)) +
                       "\n  " + std::string(lines.front()) + "\n";
            else
                out += "- line " + number + ": " + std::string(lines.front()) + "\n";
            // The two blanks keep the further lines of a note inside its list item.
            for (std::size_t i = 1; i < lines.size(); ++i)
                out += "  " + std::string(lines[i]) + "\n";
        }
    }
    return out;
}

} // namespace kiv::review::diff_view
