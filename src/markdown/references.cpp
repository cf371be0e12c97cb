/*
 * Finds request and commit references with regular expressions and attaches them to inline runs.
 * One scan per form gives raw byte ranges, which are then sorted and freed of overlaps before text
 * is cut into runs. Link targets are handled afterwards on runs already appended, so a link's text
 * must be pushed before its target is attached. Collecting the references of finished runs scans
 * again only where a run carries none.
 */
#include "markdown/references.h"

#include "base/strings.h"
#include "base/utf8.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace kiv::markdown::render {

namespace utf8 = text::utf8;

// Group 1 is the number after a sign, group 2 the one in a path; the scan tells the forms apart by
// which is set. The class before the sign refuses "a#12", "&#39;" and "##1", and the closing \b
// refuses an eighth digit or a letter.
const Regex& PR_RE() {
    static const Regex re(R"((?:^|[^\w/&=?#])#(\d{1,7})\b|/pull/(\d{1,7})\b)");
    return re;
}

const Regex& MR_RE() {
    static const Regex re(R"((?:^|[^\w/&!=?#])!(\d{1,7})\b|/-/merge_requests/(\d{1,7})\b)");
    return re;
}

// The boundaries at both ends make a run of 41 digits fail as a whole instead of matching its
// first 40.
const Regex& SHA_RE() {
    static const Regex re(R"(\b[0-9a-f]{7,40}\b)");
    return re;
}

namespace {

// Unicode \d also matches other scripts' digits, which from_chars does not read: such a match
// is dropped rather than guessed at.
std::optional<std::uint64_t> parse_number(std::string_view digits) {
    std::uint64_t n = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // from_chars stops at the first character it can't read, so the end is compared too: otherwise
    // an ASCII digit followed by another script's digit would give a shortened number.
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return n;
}

// The repository address that precedes a "/pull/" path, when it looks like one.
std::optional<std::string> address_before(std::string_view prefix) {
    std::string address;
    std::string_view host_part;
    bool scheme = false;
    if (prefix.starts_with("//")) {
        host_part = prefix.substr(2);
        address = "https://" + std::string(host_part);
        scheme = true;
    } else {
        address = std::string(prefix);
        std::size_t at = prefix.find("://");
        scheme = at != std::string_view::npos;
        host_part = scheme ? prefix.substr(at + 3) : prefix;
    }
    std::size_t slash = host_part.find('/');
    if (slash == std::string_view::npos || slash == 0)
        return std::nullopt;
    std::string_view host = host_part.substr(0, slash);
    if (host.starts_with('.') || host.ends_with('.'))
        return std::nullopt;
    if (slash + 1 >= host_part.size())
        return std::nullopt;
    // Without a scheme only a dot or colon marks a host, so "localhost:3000/o/r" is an address and
    // "docs/x" is a plain path.
    if (!scheme && host.find_first_of(".:") == std::string_view::npos)
        return std::nullopt;
    return address;
}

// Where the next match of a request pattern may start at or after `at`: at the character before
// the next `sign` (or the sign itself at the start), or at the next `path`; npos when neither
// follows.
std::size_t request_start(std::string_view text, std::size_t at, char sign, std::string_view path) {
    std::size_t from = text.find(sign, at);
    if (from != std::string_view::npos && from > at) {
        --from;
        // The pattern consumes the character before the sign, and matching must begin on a
        // character boundary, so continuation bytes are stepped over: in "é#5" the sign is at 2
        // and the start becomes 0.
        while (from > at && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80)
            --from;
    }
    return std::min(from, text.find(path, at));
}

// The next run of seven lower-case hex digits at or after `at`, where a commit's match may start;
// npos when none.
std::size_t hex_run(std::string_view text, std::size_t at) {
    std::size_t run = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        run = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ? run + 1 : 0;
        if (run == 7)
            return i - 6;
    }
    return std::string_view::npos;
}

void request_matches(std::string_view text, const Regex& re, bool merge, char sign,
                     std::string_view path, std::vector<RefSpan>& out) {
    std::size_t at = 0;
    // The patterns match only at a sign or a path; the search starts there, not at every byte.
    while ((at = std::max(at, request_start(text, at, sign, path))) != std::string_view::npos) {
        const std::optional<Match> m = re.find(text, at);
        if (!m)
            break;
        // Advanced before the number is parsed, so a dropped number can't bring the same match
        // back.
        at = m->end() > m->start() ? m->end() : m->start() + 1;
        if (m->has(1)) {
            auto n = parse_number(m->text(text, 1));
            if (!n)
                continue;
            // The range takes in the sign but not the character matched before it: in "see #12"
            // the match starts at 3, the group at 5 and the range is 4 to 7.
            out.push_back({m->start(1) - 1, m->end(1), merge ? TaskRef::Mr(*n) : TaskRef::Pr(*n)});
        } else if (m->has(2)) {
            auto n = parse_number(m->text(text, 2));
            if (!n)
                continue;
            // The path form covers the digits alone. What precedes the path decides the kind: an
            // address is kept with the number, nothing or a leading slash gives a bare number, and
            // any other prefix, as in "docs/x/pull/3", gives no reference.
            std::string_view prefix = run_before(text, m->start());
            std::optional<TaskRef> ref;
            if (auto address = address_before(prefix))
                ref = merge ? TaskRef::MrAt(*n, std::move(*address))
                            : TaskRef::PrAt(*n, std::move(*address));
            else if (prefix.empty() || prefix.starts_with('/'))
                ref = merge ? TaskRef::Mr(*n) : TaskRef::Pr(*n);
            if (ref)
                out.push_back({m->start(2), m->end(2), std::move(*ref)});
        }
        if (at > text.size())
            break;
    }
}

bool ends_with_commit_word(std::string_view before) {
    before = trim_end(utf8::trim_end(before));
    return before.size() >= 6 && ascii_iequals(before.substr(before.size() - 6), "commit");
}

} // namespace

std::string_view run_before(std::string_view text, std::size_t end) {
    end = std::min(end, text.size());
    std::size_t pos = end;
    // Steps back by whole code points, so that white space of several bytes also ends the run.
    while (pos > 0) {
        utf8::Decoded d = utf8::decode_before_lossy(text, pos);
        char32_t c = d.code_point;
        if (utf8::is_white_space(c) || c == '"' || c == '\'' || c == '(' || c == '<' || c == '[')
            break;
        pos -= d.length;
    }
    return text.substr(pos, end - pos);
}

std::vector<RefSpan> refs_in_text(std::string_view text, bool in_code) {
    std::vector<RefSpan> out;
    request_matches(text, PR_RE(), false, '#', "/pull/", out);
    request_matches(text, MR_RE(), true, '!', "/-/merge_requests/", out);
    // A commit's match begins a run of seven hex digits (and holds a digit): most text has none.
    for (std::size_t at = 0; (at = hex_run(text, at)) != std::string_view::npos;) {
        const std::optional<Match> m = SHA_RE().find(text, at);
        if (!m)
            break;
        at = m->end();
        std::string_view hex = m->text(text);
        bool digit = hex.find_first_of("0123456789") != std::string_view::npos;
        bool letter = hex.find_first_of("abcdef") != std::string_view::npos;
        // A digit is required, so words like "defaced" are passed over. Digits alone could be a
        // plain number: "1234567" counts only in code or after the word "commit", while "a1b2c3d"
        // counts anywhere.
        if (digit && (letter || in_code || ends_with_commit_word(text.substr(0, m->start()))))
            out.push_back({m->start(), m->end(), TaskRef::Commit(std::string(hex))});
    }
    return out;
}

std::vector<RefSpan> ref_spans(std::string_view text, bool in_code) {
    std::vector<RefSpan> all = refs_in_text(text, in_code);
    // The sort must be stable: at equal starts the request forms, found first, stay ahead of
    // commits. In code "#1234567" gives a request at 0 to 8 and a commit at 1 to 8, and only the
    // request is kept.
    std::stable_sort(all.begin(), all.end(),
                     [](const RefSpan& a, const RefSpan& b) { return a.start < b.start; });
    std::vector<RefSpan> kept;
    for (RefSpan& s : all)
        if (kept.empty() || s.start >= kept.back().end)
            kept.push_back(std::move(s));
    return kept;
}

void push_refs(std::string_view text, const InlineRun& style, Runs& out) {
    // Each piece is made in place in `out`, in the style with its own text.
    auto piece = [&](std::string_view t) -> InlineRun& {
        InlineRun& run = out.emplace_back(style);
        run.text.assign(t);
        return run;
    };
    std::size_t end = 0;
    // "see #12 now" becomes "see ", "#12" and " now"; an empty gap adds no run, and an empty text
    // adds nothing.
    for (RefSpan& s : ref_spans(text, style.code)) {
        if (s.start > end)
            piece(text.substr(end, s.start - end));
        piece(text.substr(s.start, s.end - s.start)).task = std::move(s.task);
        end = s.end;
    }
    if (end < text.size())
        piece(text.substr(end));
}

std::vector<TaskRef> task_refs_in(const Runs& runs) {
    std::vector<RefSpan> spans;
    // Positions count each run's text followed by its link target: a 3-byte text with a 10-byte
    // target puts the target's references from 3 on and the next run at 13.
    std::uint64_t pos = 0;
    for (const InlineRun& run : runs) {
        // A run that already carries a reference stands for that one alone; neither its text nor
        // its target is scanned.
        if (run.task) {
            spans.push_back({pos, pos + run.text.size(), *run.task});
        } else {
            for (RefSpan s : refs_in_text(run.text, run.code)) {
                s.start += pos;
                s.end += pos;
                spans.push_back(std::move(s));
            }
            if (run.link)
                for (RefSpan s : refs_in_text(*run.link, false)) {
                    s.start += pos + run.text.size();
                    s.end += pos + run.text.size();
                    spans.push_back(std::move(s));
                }
        }
        pos += run.text.size() + (run.link ? run.link->size() : 0);
    }
    std::stable_sort(spans.begin(), spans.end(),
                     [](const RefSpan& a, const RefSpan& b) { return a.start < b.start; });
    std::vector<TaskRef> out;
    // Keeps the first of equal references, which also covers a target repeated on several runs of
    // one link.
    for (RefSpan& s : spans)
        if (std::find(out.begin(), out.end(), s.task) == out.end())
            out.push_back(std::move(s.task));
    return out;
}

void link_ref(std::string_view target, Runs& runs, std::size_t first_run) {
    std::optional<TaskRef> ref;
    for (RefSpan& s : ref_spans(target, false)) {
        // Only commits and path forms count. A "#12" in the target is passed over, since its
        // pattern refuses a slash before the sign.
        if (s.task.kind == TaskRef::Kind::Commit || (s.start > 0 && target[s.start - 1] == '/')) {
            ref = std::move(s.task);
            break;
        }
    }
    if (!ref)
        return;
    if (target.starts_with('/') && !target.starts_with("//") &&
        (ref->kind == TaskRef::Kind::Pr || ref->kind == TaskRef::Kind::Mr)) {
        std::string_view marker = ref->kind == TaskRef::Kind::Pr ? "/pull/" : "/-/merge_requests/";
        std::size_t at = target.find(marker, 2);
        // A root-relative target came out as a bare number. With at least two segments before the
        // marker they become its address: "/o/r/pull/5" gives "/o/r", while "/r/pull/5" stays
        // bare.
        if (at != std::string_view::npos &&
            target.substr(1, at - 1).find('/') != std::string_view::npos) {
            std::string address(target.substr(0, at));
            ref = ref->kind == TaskRef::Kind::Pr ? TaskRef::PrAt(ref->number, std::move(address))
                                                 : TaskRef::MrAt(ref->number, std::move(address));
        }
    }
    if (ref->kind == TaskRef::Kind::PrAt || ref->kind == TaskRef::Kind::MrAt) {
        std::string_view rest = ref->text;
        if (std::size_t at = rest.find("://"); at != std::string_view::npos)
            rest = rest.substr(at + 3);
        // The addressed target is more exact than a bare "#12" in the link's text, so it replaces
        // the requests found there; commits keep theirs.
        if (rest.find('/') != std::string_view::npos)
            for (std::size_t i = first_run; i < runs.size(); ++i)
                if (runs[i].task && runs[i].task->is_request())
                    runs[i].task = *ref;
    }
    bool any = false;
    for (std::size_t i = first_run; i < runs.size(); ++i)
        any = any || runs[i].task.has_value();
    // Only the last run takes the reference, and only if no run of the link has one. The bound
    // keeps an empty link text from marking a run before the link.
    if (!any && first_run < runs.size())
        runs.back().task = std::move(ref);
}

} // namespace kiv::markdown::render
