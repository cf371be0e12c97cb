#include "workspace/trace_view/parse.h"

#include "base/strings.h"
#include "text/regex.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <tuple>
#include <vector>

namespace kiv::workspace::trace_view {

namespace {

// The traceback frame, the file address and the plain path, in the order they are tried.
constexpr std::array<std::string_view, 3> PATTERN_TEXTS = {
    R"re(File "(?P<path>[^"\n]+)", line (?P<line>\d+))re",
    R"re(file://(?P<path>/[^\s:()\[\]'"]+):(?P<line>\d+)(?::(?P<col>\d+))?)re",
    R"re((?P<path>(?:~|\.{0,2}/)?[\w@+.\-]*(?:/[\w@+.\-]+)*\.[A-Za-z0-9_]+|(?:~|\.{0,2}/)[\w@+.\-]+(?:/[\w@+.\-]+)*):(?P<line>\d+)(?::(?P<col>\d+))?)re",
};

// A pasted log may hold long runs that the plain-path pattern retries at every position; the
// limit turns such a run into the end of that pattern's search rather than a stall.
constexpr std::uint32_t MATCH_LIMIT = 20'000'000;

// A group the pattern lacks: never set in a match.
constexpr std::size_t NO_GROUP = SIZE_MAX;

struct Compiled {
    text::Regex re;
    std::size_t path = NO_GROUP, line = NO_GROUP, col = NO_GROUP;
};

struct Patterns {
    std::vector<Compiled> list;
};

const Patterns& patterns() {
    static const Patterns* shared = [] {
        auto* p = new Patterns;
        for (std::string_view text : PATTERN_TEXTS) {
            text::Regex re = text::Regex::builtin(text, {.subject = text::RegexSubject::AnyBytes,
                                                         .match_limit = MATCH_LIMIT,
                                                         .depth_limit = 0});
            auto group = [&](const char* name) {
                const std::size_t n = re.group(name);
                return n == 0 ? NO_GROUP : n;
            };
            const std::size_t path = group("path"), line = group("line"), col = group("col");
            p->list.push_back(Compiled{std::move(re), path, line, col});
        }
        return p;
    }();
    return *shared;
}

// An ASCII decimal number of at least 1 that fits 64 bits.
std::optional<std::uint64_t> positive(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9')
            return std::nullopt;
        const std::uint64_t d = std::uint64_t(ch - '0');
        if (value > (UINT64_MAX - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    if (value == 0)
        return std::nullopt;
    return value;
}

constexpr std::string_view FRAMING = "\"'()[]<>,";

bool has_ascii_letter(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// The reference of one match, or none when the match does not count.
std::optional<RawRef> reference(std::string_view path_text, std::string_view line_text,
                                std::optional<std::string_view> col_text) {
    std::string_view path = trim(path_text, FRAMING);
    auto line = positive(line_text);
    if (!line)
        return std::nullopt;
    if (path.empty() || path.back() == '.')
        return std::nullopt;
    const bool slash = path.find('/') != std::string_view::npos;
    const std::size_t dot = path.rfind('.');
    if (!slash && dot == std::string_view::npos)
        return std::nullopt;
    if (path.starts_with("//"))
        return std::nullopt;
    std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
    if (!has_ascii_letter(extension) && !slash)
        return std::nullopt;
    RawRef ref{std::string(path), *line, std::nullopt};
    if (col_text)
        ref.column = positive(*col_text);
    return ref;
}

// Appends the references `p` finds in `subject`, whose first byte is at `base` in the text;
// answers where the last match ended in `subject`, or 0 when nothing matched.
std::size_t search(const Compiled& p, std::string_view subject, std::size_t base,
                   std::vector<std::pair<std::size_t, RawRef>>& found) {
    std::size_t at = 0;
    std::size_t last_end = 0;
    while (at <= subject.size()) {
        auto m = p.re.find(subject, at);
        if (!m)
            return last_end; // no further match, or the limit was hit
        last_end = m->end();
        auto group = [&](std::size_t n) -> std::optional<std::string_view> {
            if (!m->has(n))
                return std::nullopt;
            return m->text(subject, n);
        };
        auto path = group(p.path);
        auto line = group(p.line);
        if (path && line)
            if (auto ref = reference(*path, *line, group(p.col)))
                found.emplace_back(base + m->start(), std::move(*ref));
        at = m->end() > m->start() ? m->end() : m->end() + 1;
    }
    return last_end;
}

// A byte a plain reference can hold: the ASCII characters of its pattern, and every byte of a
// non-ASCII character (a superset of its Unicode letters and digits).
bool plain_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c >= 0x80 ||
           std::string_view("_@+.-/~:").find(static_cast<char>(c)) != std::string_view::npos;
}

bool ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t digits_end(std::string_view text, std::size_t i) {
    while (i < text.size() && ascii_digit(text[i]))
        ++i;
    return i;
}

// The plain references of one run of plain bytes. Every match ends in ':' and digits and its
// path holds no ':', so the run is searched whole when short, and a long run one colon at a
// time: each window reaches back from a ':' followed by a digit at most MAX_PATH_BYTES, never
// before the previous colon or match, which keeps the work linear in the run's length.
void search_plain_run(const Compiled& p, std::string_view text, std::size_t start, std::size_t end,
                      std::vector<std::pair<std::size_t, RawRef>>& found) {
    const std::string_view run = text.substr(start, end - start);
    if (run.find(':') == std::string_view::npos)
        return;
    if (run.size() <= MAX_PATH_BYTES) {
        search(p, run, start, found);
        return;
    }
    std::size_t floor = 0; // no window starts before this: a colon or the last match's end
    for (std::size_t colon = run.find(':'); colon != std::string_view::npos;
         colon = run.find(':', std::max(floor, colon + 1))) {
        if (colon + 1 >= run.size() || !ascii_digit(run[colon + 1])) {
            floor = std::max(floor, colon + 1);
            continue;
        }
        std::size_t stop = digits_end(run, colon + 1);
        if (stop + 1 < run.size() && run[stop] == ':' && ascii_digit(run[stop + 1]))
            stop = digits_end(run, stop + 1);
        std::size_t from = floor;
        bool cut = false;
        if (colon - from > MAX_PATH_BYTES) {
            from = colon - MAX_PATH_BYTES;
            while (from < colon && (static_cast<unsigned char>(run[from]) & 0xc0) == 0x80)
                ++from;
            cut = true;
        }
        const std::size_t before = found.size();
        const std::size_t end = search(p, run.substr(from, stop - from), start + from, found);
        // A match at a cut is the tail of a longer path: it is no reference of its own.
        if (cut && found.size() > before && found[before].first == start + from)
            found.erase(found.begin() + std::ptrdiff_t(before));
        floor = end > 0 ? from + end : colon + 1;
    }
}

} // namespace

std::vector<RawRef> parse_references(std::string_view text, const std::atomic<bool>* cancelled) {
    const Patterns& compiled = patterns();
    std::vector<std::pair<std::size_t, RawRef>> found;
    std::set<std::tuple<std::string, std::uint64_t, std::optional<std::uint64_t>>> taken;
    // No pattern reaches across a line feed: each line is searched alone, so the work of one
    // line never depends on the length of the text.
    for (std::size_t line_start = 0; line_start < text.size();) {
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            return {};
        std::size_t line_end = text.find('\n', line_start);
        if (line_end == std::string_view::npos)
            line_end = text.size();
        const std::string_view line = text.substr(line_start, line_end - line_start);
        const std::size_t first = found.size();
        if (line.find("File \"") != std::string_view::npos)
            search(compiled.list[0], line, line_start, found);
        if (line.find("file://") != std::string_view::npos)
            search(compiled.list[1], line, line_start, found);
        for (std::size_t i = 0; i < line.size();) {
            if (!plain_byte(static_cast<unsigned char>(line[i]))) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < line.size() && plain_byte(static_cast<unsigned char>(line[j])))
                ++j;
            search_plain_run(compiled.list[2], text, line_start + i, line_start + j, found);
            i = j;
        }
        for (std::size_t k = first; k < found.size(); ++k)
            taken.emplace(found[k].second.path, found[k].second.line, found[k].second.column);
        // Later lines only add later references.
        if (taken.size() >= MAX_REFERENCES)
            break;
        line_start = line_end + 1;
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<RawRef> out;
    taken.clear();
    for (auto& [offset, ref] : found) {
        if (out.size() >= MAX_REFERENCES)
            break;
        if (!taken.emplace(ref.path, ref.line, ref.column).second)
            continue;
        out.push_back(std::move(ref));
    }
    return out;
}

} // namespace kiv::workspace::trace_view
