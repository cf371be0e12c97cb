#include "workspace/project_search/engine.h"

#include "base/utf8.h"
#include "sys/files.h"
#include "text/pattern.h"
#include "workspace/project_search/caseless_literal.h"

#include <algorithm>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <mutex>
#include <numeric>
#include <thread>

namespace kiv::workspace::project_search {

namespace {

// Files a worker claims at a time: consecutive entries of the sorted list, so that the files of
// one folder tend to go to one worker.
constexpr std::size_t BATCH = 8;

std::size_t floor_boundary(std::string_view s, std::size_t i) {
    while (i > 0 && i < s.size() && text::utf8::is_continuation(static_cast<unsigned char>(s[i])))
        --i;
    return i;
}

std::size_t ceil_boundary(std::string_view s, std::size_t i) {
    while (i < s.size() && text::utf8::is_continuation(static_cast<unsigned char>(s[i])))
        ++i;
    return i;
}

// Whether any of a few texts occurs in a text: one pass, each text looked for by two of its
// rarest bytes 32 start positions at a time, its bytes compared only where both agree. One
// memmem per text reads the whole file once per text, and slower; it remains for processors
// without AVX2 and for many texts.
class LiteralScan {
public:
    LiteralScan() = default;
    explicit LiteralScan(const std::vector<std::string>& texts) {
        for (const std::string& text : texts) {
            if (text.empty())
                continue;
            Needle n{text, 0, 0};
            // The rarest byte, then the rarest at another offset, the last of equals so that the
            // two lie apart (the same offset for a single byte).
            for (std::size_t i = 1; i < text.size(); ++i)
                if (commonness(text[i]) < commonness(text[n.first]))
                    n.first = i;
            n.second = n.first;
            for (std::size_t i = 0; i < text.size(); ++i)
                if (i != n.first &&
                    (n.second == n.first || commonness(text[i]) <= commonness(text[n.second])))
                    n.second = i;
            longest_ = std::max(longest_, text.size());
            needles_.push_back(std::move(n));
        }
#if defined(__x86_64__)
        blocks_ = needles_.size() <= MAX_BLOCK_NEEDLES && __builtin_cpu_supports("avx2");
#endif
    }

    bool empty() const {
        return needles_.empty();
    }

    bool found_in(std::string_view text) const {
        return first_at(text, 0).has_value();
    }

    // The first offset at or after `from` where one of the texts starts.
    std::optional<std::size_t> first_at(std::string_view text, std::size_t from) const {
#if defined(__x86_64__)
        if (blocks_) {
            if (auto found = first_in_blocks(text, from))
                return found;
            // The few starts too near the end for a whole block.
            for (std::size_t start = from; start < text.size(); ++start)
                for (const Needle& needle : needles_)
                    if (text[start] == needle.text[0] &&
                        text.substr(start).starts_with(needle.text))
                        return start;
            return std::nullopt;
        }
#endif
        std::optional<std::size_t> first;
        for (const Needle& needle : needles_) {
            const std::size_t m = needle.text.size();
            if (m > text.size() || from > text.size() - m)
                continue;
            // Only a start before the first found so far counts.
            const std::size_t end = first ? std::min(text.size(), *first + m) : text.size();
            const void* found = ::memmem(text.data() + from, end - from, needle.text.data(), m);
            if (found)
                first = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
        }
        return first;
    }

private:
    struct Needle {
        std::string text;
        std::size_t first, second; // offsets of the two bytes the blocks are tested with
    };
    static constexpr std::size_t MAX_BLOCK_NEEDLES = 8;

    // How often a byte tends to turn up in source text, roughly: a rare one fails sooner.
    static int commonness(char c) {
        const auto u = static_cast<unsigned char>(c);
        if (u == ' ' || u == '\n' || u == '\t')
            return 9;
        if (std::string_view("etaoinsr").find(c) != std::string_view::npos)
            return 8;
        if (u >= 'a' && u <= 'z')
            return 7;
        if (std::string_view("(),;.*/=-_:\"{}#<>").find(c) != std::string_view::npos)
            return 6;
        if (u >= '0' && u <= '9')
            return 5;
        if (u >= 'A' && u <= 'Z')
            return 4;
        return u >= 0x80 ? 2 : 3;
    }

#if defined(__x86_64__)
    // Tests the starts in blocks of 32 while every needle fits after the last of them: the first
    // start found, else none with `at` left at the first start not tested.
    std::optional<std::size_t> first_in_blocks(std::string_view text, std::size_t& at) const {
        switch (needles_.size()) {
        case 1:
            return first_in_blocks_of<1>(text, at);
        case 2:
            return first_in_blocks_of<2>(text, at);
        case 3:
        case 4:
            return first_in_blocks_of<4>(text, at);
        default:
            return first_in_blocks_of<MAX_BLOCK_NEEDLES>(text, at);
        }
    }

    // The block test for N needles, the first repeated to make up N: with N known the loop over
    // them is unrolled and their bytes stay in registers, several times as fast.
    template <std::size_t N>
    __attribute__((target("avx2"))) std::optional<std::size_t>
    first_in_blocks_of(std::string_view text, std::size_t& at) const {
        constexpr std::size_t WIDTH = 32;
        if (text.size() + 1 < WIDTH + longest_)
            return std::nullopt;
        const std::size_t last = text.size() + 1 - WIDTH - longest_; // the last block's start
        const char* p = text.data();
        const Needle* needle[N];
        const char *first_bytes[N], *second_bytes[N]; // where block 0 tests each needle
        __m256i first[N], second[N];
        for (std::size_t k = 0; k < N; ++k) {
            needle[k] = &needles_[k < needles_.size() ? k : 0];
            first_bytes[k] = p + needle[k]->first;
            second_bytes[k] = p + needle[k]->second;
            first[k] = _mm256_set1_epi8(needle[k]->text[needle[k]->first]);
            second[k] = _mm256_set1_epi8(needle[k]->text[needle[k]->second]);
        }
        std::size_t block = at;
        for (; block <= last; block += WIDTH) {
            unsigned lanes[N];
            unsigned any = 0;
#pragma GCC unroll 8
            for (std::size_t k = 0; k < N; ++k) {
                const auto* a = reinterpret_cast<const __m256i*>(first_bytes[k] + block);
                const auto* b = reinterpret_cast<const __m256i*>(second_bytes[k] + block);
                lanes[k] = static_cast<unsigned>(_mm256_movemask_epi8(
                    _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(a), first[k]),
                                     _mm256_cmpeq_epi8(_mm256_loadu_si256(b), second[k]))));
                any |= lanes[k];
            }
            if (__builtin_expect(any == 0, 1))
                continue;
            std::size_t found = WIDTH; // the first lane where a needle starts
            for (std::size_t k = 0; k < N; ++k) {
                const std::string& t = needle[k]->text;
                for (unsigned l = lanes[k]; l != 0; l &= l - 1) {
                    const auto lane = static_cast<std::size_t>(__builtin_ctz(l));
                    if (lane >= found)
                        break;
                    if (std::memcmp(p + block + lane, t.data(), t.size()) == 0) {
                        found = lane;
                        break;
                    }
                }
            }
            if (found < WIDTH)
                return block + found;
        }
        at = block;
        return std::nullopt;
    }
    bool blocks_ = false;
#endif

    std::vector<Needle> needles_;
    std::size_t longest_ = 0;
};

// The compiled query. A caseless literal that starts with a letter of three or more cases (s,
// k: U+017F and U+212A fold to them) would make the matcher test every byte for a start; such a
// query is searched from its first character of at most two cases instead, the characters
// before it checked by a lookbehind, and each found start is moved back over them.
struct Query {
    text::Pattern pattern;
    std::size_t lead_chars = 0;
    // Texts one of which every match holds, when the query is known to need them: a file with
    // none of them is passed over without running the pattern.
    LiteralScan literals;
    // The literals can be looked for in the bytes as read, before invalid UTF-8 is replaced and
    // CR LF turned into LF: none holds a line end or U+FFFD, so each occurrence in the searched
    // text is one in the bytes.
    bool literals_in_raw = false;
    // Every match starts with one of the literals (they are the whole query), so the pattern
    // is run from the next place one of them starts instead of from where the last match ended.
    bool starts_at_literals = false;
    // For a literal searched without case, or a caseless pattern that starts with one: a file
    // without its run is passed over, and the pattern is run only from where the run places a
    // possible start.
    std::optional<CaselessLiteral> caseless;
    // The literal is the whole query, so that the pattern need only be tried at that start.
    bool caseless_is_query = false;
};

// The texts a match must hold one of: the query itself for a literal matched with case, its
// alternatives for a pattern that is nothing but plain alternatives matched with case; none when
// that is not known (a caseless query, any other pattern, an empty alternative).
std::vector<std::string> required_literals(std::string_view query, bool match_case, bool regex) {
    if (!match_case || query.empty())
        return {};
    if (!regex)
        return {std::string(query)};
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= query.size(); ++i) {
        if (i < query.size() && query[i] != '|') {
            if (std::string_view("\\^$.?*+()[]{}#").find(query[i]) != std::string_view::npos)
                return {};
            continue;
        }
        if (i == start)
            return {};
        out.emplace_back(query.substr(start, i - start));
        start = i + 1;
    }
    return out;
}

bool found_in_raw_bytes(const std::vector<std::string>& literals) {
    return std::none_of(literals.begin(), literals.end(), [](const std::string& literal) {
        return literal.find_first_of("\r\n") != std::string::npos ||
               literal.find("\uFFFD") != std::string::npos;
    });
}

// Whether a pattern may hold an alternative at its top level: a '|' outside groups and classes,
// or anything that hides where they are (a quoted or commented part, an unclosed class).
bool may_alternate(std::string_view pattern) {
    int depth = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            if (i + 1 < pattern.size() && pattern[i + 1] == 'Q')
                return true;
            ++i;
        } else if (c == '[') {
            // A class: a ']' right after its start (or its '^') is a member.
            std::size_t j = i + 1;
            if (j < pattern.size() && pattern[j] == '^')
                ++j;
            if (j < pattern.size() && pattern[j] == ']')
                ++j;
            for (; j < pattern.size() && pattern[j] != ']'; ++j) {
                if (pattern[j] == '\\')
                    ++j;
                else if (pattern.substr(j).starts_with("[:"))
                    j = std::min(pattern.find(":]", j + 2), pattern.size()) + 1;
            }
            if (j >= pattern.size())
                return true;
            i = j;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth < 0)
                return true;
        } else if (c == '|' && depth == 0) {
            return true;
        }
    }
    return false;
}

// The plain characters every match of a pattern starts with: its leading letters, digits and
// punctuation that stand for themselves, less the last when a quantifier follows it. None for a
// pattern that may alternate at its top level, or that holds what makes a match depend on where
// the search began (\G, backtracking verbs) or hides its structure (comments, extended mode).
std::string_view literal_prefix(std::string_view pattern) {
    if (pattern.find("\\G") != std::string_view::npos ||
        pattern.find("(*") != std::string_view::npos ||
        pattern.find('#') != std::string_view::npos || may_alternate(pattern))
        return {};
    std::size_t n = 0;
    while (n < pattern.size()) {
        const auto c = static_cast<unsigned char>(pattern[n]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || std::strchr("_:;,-=<>!@%&~'\"/ `", c);
        if (c == 0 || !plain)
            break;
        ++n;
    }
    if (n < pattern.size() && std::strchr("*+?{", pattern[n]) && n > 0)
        --n;
    return pattern.substr(0, n);
}

Result<Query> compile_query(std::string_view query, bool match_case, bool whole_word, bool regex) {
    std::size_t lead_bytes = 0, lead_chars = 0;
    if (!regex && !match_case && text::utf8::is_valid(query)) {
        for (std::size_t i = 0; i < query.size(); ++lead_chars) {
            auto c = static_cast<unsigned char>(query[i]);
            if (c < 0x80 && c != 'k' && c != 'K' && c != 's' && c != 'S')
                break;
            i += text::utf8::sequence_length(c);
            lead_bytes = i;
        }
        if (lead_bytes >= query.size())
            lead_bytes = lead_chars = 0;
    }
    std::string pattern;
    if (lead_chars == 0) {
        pattern = text::build_pattern(query, whole_word, regex);
    } else {
        pattern = "(?<=";
        if (whole_word)
            pattern += text::word_boundary();
        pattern += text::escape_pattern(query.substr(0, lead_bytes));
        pattern += ")";
        pattern += text::escape_pattern(query.substr(lead_bytes));
        if (whole_word)
            pattern += text::word_boundary();
    }
    std::vector<std::string> literals = required_literals(query, match_case, regex);
    const bool in_raw = found_in_raw_bytes(literals);
    const bool whole_query = !literals.empty();
    Query out{TRY(text::Pattern::compile(pattern, match_case, true)),
              lead_chars,
              LiteralScan(literals),
              in_raw,
              whole_query,
              std::nullopt};
    if (!regex && !match_case && text::utf8::is_valid(query)) {
        out.caseless = CaselessLiteral::of(query);
        out.caseless_is_query = true;
    } else if (regex && !match_case) {
        if (std::string_view prefix = literal_prefix(query); !prefix.empty())
            out.caseless = CaselessLiteral::of(prefix);
    }
    return out;
}

// `offset` moved back over `chars` characters of valid UTF-8 `text`.
std::size_t back_chars(std::string_view text, std::size_t offset, std::size_t chars) {
    for (; chars > 0 && offset > 0; --chars) {
        --offset;
        while (offset > 0 && text::utf8::is_continuation(static_cast<unsigned char>(text[offset])))
            --offset;
    }
    return offset;
}

// `offset` moved on over `chars` characters of valid UTF-8 `text`.
std::size_t forward_chars(std::string_view text, std::size_t offset, std::size_t chars) {
    for (; chars > 0 && offset < text.size(); --chars)
        offset += text::utf8::sequence_length(static_cast<unsigned char>(text[offset]));
    return std::min(offset, text.size());
}

// The first match at or after `at` of a literal searched without case, in the matcher's terms
// (its start after the query's lead characters): at each place the literal's run puts a possible
// start, the pattern is run on the text up to the end of the longest match there and the
// character after it, which is all it reads of what follows, and must match at that start. A
// match further on is left to its own run.
text::PatternMatch find_caseless(std::string_view text, std::size_t at, text::Matcher& matcher,
                                 const Query& query) {
    const CaselessLiteral& literal = *query.caseless;
    std::size_t from = forward_chars(text, at, literal.chars_before());
    while (std::optional<std::size_t> run = literal.run_at(text, from)) {
        from = *run + 1;
        const std::size_t start = back_chars(text, *run, literal.chars_before());
        if (start < at)
            continue;
        // A pattern that goes on past the literal is run on from there to the end.
        if (!query.caseless_is_query)
            return matcher.find(text, start, true);
        const std::size_t shifted = forward_chars(text, start, query.lead_chars);
        const std::size_t end =
            ceil_boundary(text, std::min(text.size(), start + literal.reach_bytes()));
        text::PatternMatch m = matcher.find(text.substr(0, end), shifted, true);
        if (m.kind == text::PatternMatch::Found ? m.start == shifted
                                                : m.kind != text::PatternMatch::NoMatch)
            return m;
    }
    return {};
}

// A worker's read buffer, kept across its files: room for the largest file plus the byte that
// shows a file grew past it.
struct ReadBuffer {
    std::unique_ptr<char[]> bytes{new char[MAX_FILE_BYTES + 1]};
};

// Files up to this size are read in one call, the NUL probe done afterwards; a longer one is
// probed before the rest is read, so that a large binary file is not read whole.
constexpr std::size_t READ_WHOLE_BYTES = 64 * 1024;

// Reads the file into `buffer`, at most MAX_FILE_BYTES. A file whose size fstat gave is read to
// that size, in one call when it is short (one that grows meanwhile is searched as it was
// examined); one whose size is unknown (0, as /proc files say) is read to its end and skipped
// when that lies past the limit. None for a file that is skipped.
std::optional<std::string_view> read_for_search(const std::filesystem::path& path,
                                                ReadBuffer& buffer) {
    auto opened = sys::open_for_reading(path, {.max_bytes = MAX_FILE_BYTES});
    if (!opened || opened->kind != sys::FileRead::Read)
        return std::nullopt;
    const sys::Fd& file = opened->fd;
    char* b = buffer.bytes.get();
    const std::size_t upto =
        opened->size > 0 ? static_cast<std::size_t>(opened->size) : MAX_FILE_BYTES + 1;
    std::size_t total = 0;
    bool at_end = false;
    auto fill = [&](std::size_t bytes) {
        auto n = sys::read_into(file, total, std::span(b + total, bytes - total), path, {});
        if (!n)
            return false;
        total += *n;
        at_end = total < bytes;
        return true;
    };
    auto binary = [&] { return std::memchr(b, 0, std::min(total, NUL_PROBE_BYTES)) != nullptr; };
    if (upto > READ_WHOLE_BYTES && (!fill(NUL_PROBE_BYTES) || binary()))
        return std::nullopt;
    if (!at_end && !fill(upto))
        return std::nullopt;
    if (binary() || total > MAX_FILE_BYTES) // or grew past the limit while it was read
        return std::nullopt;
    return std::string_view(b, total);
}

// The text as it is searched: invalid UTF-8 replaced by U+FFFD and CR LF turned into LF. Points
// into `raw` when nothing needs to change, else into `owned`.
std::string_view searched_text(std::string_view raw, std::string& owned) {
    std::string_view text = raw;
    if (!text::utf8::is_valid(text)) {
        owned = text::utf8::sanitize(text);
        text = owned;
    }
    // memchr is much faster than a two-byte memmem, and CR is rare outside CR LF files.
    std::size_t crlf = 0;
    for (;;) {
        const void* cr = std::memchr(text.data() + crlf, '\r', text.size() - crlf);
        if (!cr)
            return text;
        crlf = static_cast<std::size_t>(static_cast<const char*>(cr) - text.data());
        if (crlf + 1 < text.size() && text[crlf + 1] == '\n')
            break;
        ++crlf;
    }
    if (text.data() != owned.data())
        owned.assign(text);
    std::size_t out = crlf;
    for (std::size_t in = out; in < owned.size(); ++in) {
        if (owned[in] == '\r' && in + 1 < owned.size() && owned[in + 1] == '\n')
            continue;
        owned[out++] = owned[in];
    }
    owned.resize(out);
    return owned;
}

// Scans one file's text and appends its matches, at most MAX_MATCHES_PER_FILE. False when a
// work limit ended the scan early.
bool scan_text(std::string_view text, const std::filesystem::path& full,
               const std::string& relative, text::Matcher& matcher, const Query& query,
               std::vector<Match>& out) {
    const std::size_t lead_chars = query.lead_chars;
    std::uint64_t line = 0;
    std::size_t line_start = 0;
    std::size_t line_end = std::string_view::npos; // of the line at line_start, once looked up
    std::optional<std::size_t> last_end;
    std::size_t at = 0;
    std::size_t kept = 0;
    while (at <= text.size()) {
        // A shifted query's lookbehind must not reach back into the previous match.
        std::size_t from = forward_chars(text, at, lead_chars);
        if (query.starts_at_literals) {
            std::optional<std::size_t> next = query.literals.first_at(text, from);
            if (!next)
                break;
            from = *next;
        }
        text::PatternMatch m = query.caseless ? find_caseless(text, at, matcher, query)
                                              : matcher.find(text, from, true);
        // A limit hit ends this file's scan with what it found so far.
        if (m.kind == text::PatternMatch::NoMatch)
            break;
        if (m.kind != text::PatternMatch::Found)
            return false;
        const std::size_t s = back_chars(text, m.start, lead_chars), e = m.end;
        const bool empty = s == e;
        // An empty match right where the previous match ended is not one of its own.
        if (empty && last_end == s) {
            if (s >= text.size())
                break;
            at = s + text::utf8::sequence_length(static_cast<unsigned char>(text[s]));
            continue;
        }
        while (line_start < s) {
            const void* nl = std::memchr(text.data() + line_start, '\n', s - line_start);
            if (!nl)
                break;
            line_start = static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1;
            line_end = std::string_view::npos;
            ++line;
        }
        if (line_end == std::string_view::npos) {
            const void* nl = std::memchr(text.data() + s, '\n', text.size() - s);
            line_end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data())
                          : text.size();
        }
        ClippedLine clipped = clip_line(text.substr(line_start, line_end - line_start),
                                        s - line_start, e - line_start);
        out.push_back(Match{
            full, relative, std::move(clipped.text), line, {clipped.start, clipped.end}, {s, e}});
        if (++kept == MAX_MATCHES_PER_FILE)
            break;
        last_end = e;
        if (!empty)
            at = e;
        else if (s >= text.size())
            break;
        else
            at = s + text::utf8::sequence_length(static_cast<unsigned char>(text[s]));
    }
    return true;
}

// The shared state of one search's workers. Files are taken in sorted order; `prefix` counts the
// sorted positions from the first on that are finished, and once those hold more than
// MAX_MATCHES the capped result is settled, so the workers stop.
struct Run {
    const std::filesystem::path& root;
    std::span<const std::string> files;
    std::vector<std::uint32_t> order; // sorted position -> index in files
    const Query& query;
    const std::atomic<bool>* cancelled;

    std::vector<std::vector<Match>> found; // by sorted position
    std::vector<char> partial;             // by sorted position: the scan hit a work limit
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<char> done;         // by sorted position, under mutex
    std::size_t prefix = 0;         // under mutex
    std::size_t prefix_matches = 0; // under mutex

    bool halted() const {
        return stop.load(std::memory_order_relaxed) ||
               (cancelled && cancelled->load(std::memory_order_relaxed));
    }

    const std::string& file_at(std::size_t position) const { return files[order[position]]; }

    void finish(std::size_t begin, std::size_t end) {
        std::lock_guard lock(mutex);
        std::fill(done.begin() + std::ptrdiff_t(begin), done.begin() + std::ptrdiff_t(end), 1);
        while (prefix < done.size() && done[prefix])
            prefix_matches += found[prefix++].size();
        // Never stop inside a run of equal paths: their matches interleave when sorted.
        if (prefix_matches > MAX_MATCHES &&
            (prefix == done.size() || file_at(prefix) != file_at(prefix - 1)))
            stop.store(true, std::memory_order_relaxed);
    }

    void work() {
        // A worker that cannot set itself up claims no files; the others take them.
        std::optional<text::Matcher> matcher;
        std::optional<ReadBuffer> buffer;
        try {
            matcher.emplace(query.pattern);
            buffer.emplace();
        } catch (const std::exception&) {
            return;
        }
        std::string owned;
        while (!halted()) {
            std::size_t begin = next.fetch_add(BATCH, std::memory_order_relaxed);
            if (begin >= files.size())
                break;
            std::size_t end = std::min(files.size(), begin + BATCH);
            std::size_t k = begin;
            for (; k < end && !halted(); ++k) {
                const std::string& relative = file_at(k);
                std::filesystem::path full = root / relative;
                auto raw = read_for_search(full, *buffer);
                if (!raw)
                    continue;
                const bool prefilter = !query.literals.empty();
                if (prefilter && query.literals_in_raw && !query.literals.found_in(*raw))
                    continue;
                // The run holds no CR, LF nor byte outside ASCII: the bytes as read hold it
                // wherever the searched text does.
                if (query.caseless && !query.caseless->found_in(*raw))
                    continue;
                // A file whose scan fails (out of memory) contributes nothing; the search goes on.
                try {
                    std::string_view text = searched_text(*raw, owned);
                    if (prefilter && !query.literals_in_raw && !query.literals.found_in(text))
                        continue;
                    matcher->set_budget(std::chrono::steady_clock::now() + FILE_SCAN_LIMIT,
                                        cancelled);
                    partial[k] = !scan_text(text, full, relative, *matcher, query, found[k]);
                } catch (const std::exception&) {
                    found[k] = {};
                }
            }
            finish(begin, k);
        }
    }
};

} // namespace

std::shared_ptr<const Results> empty_results() {
    static const auto empty = std::make_shared<const Results>();
    return empty;
}

ClippedLine clip_line(std::string_view line, std::size_t start, std::size_t end) {
    const std::size_t white = line.size() - text::utf8::trim_start(line).size();
    const std::size_t cut = std::min(white, start);
    std::string_view rest = line.substr(std::min(cut, line.size()));
    const std::size_t s = start - cut;
    const std::size_t e = end >= cut ? end - cut : 0;
    if (rest.size() <= CLIP_THRESHOLD)
        return {std::string(rest), s, std::min(e, rest.size())};
    const std::size_t window_start = s > CLIP_BEFORE ? floor_boundary(rest, s - CLIP_BEFORE) : 0;
    const std::size_t window_end = ceil_boundary(rest, std::min(e + CLIP_AFTER, rest.size()));
    ClippedLine out;
    const std::size_t lead = window_start > 0 ? ELLIPSIS.size() : 0;
    if (lead)
        out.text = ELLIPSIS;
    out.text.append(rest.substr(window_start, window_end - window_start));
    if (window_end < rest.size())
        out.text.append(ELLIPSIS);
    out.start = std::min(s - window_start + lead, out.text.size());
    out.end = std::min(e - window_start + lead, out.text.size());
    return out;
}

std::size_t worker_count() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 4 : std::min<std::size_t>(n, MAX_WORKERS);
}

Results search(const std::filesystem::path& root, std::span<const std::string> files,
               std::string_view query, bool match_case, bool whole_word, bool regex,
               const std::atomic<bool>* cancelled) {
    Results out;
    auto compiled = compile_query(query, match_case, whole_word, regex);
    if (!compiled) {
        out.error_message = compiled.error().message();
        return out;
    }
    if (files.empty())
        return out;

    Run run{root, files, {}, *compiled, cancelled};
    run.order.resize(files.size());
    std::iota(run.order.begin(), run.order.end(), 0u);
    // The index hands its list sorted; any other list is ordered here, equal paths kept in
    // list order.
    if (!std::is_sorted(files.begin(), files.end()))
        std::stable_sort(run.order.begin(), run.order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return files[a] < files[b]; });
    run.found.resize(files.size());
    run.partial.assign(files.size(), 0);
    run.done.assign(files.size(), 0);

    const std::size_t chunk = (files.size() + worker_count() - 1) / worker_count();
    const std::size_t workers = (files.size() + chunk - 1) / chunk;
    {
        std::vector<std::jthread> threads;
        threads.reserve(workers);
        for (std::size_t i = 0; i < workers; ++i) {
            try {
                threads.emplace_back([&run] { run.work(); });
            } catch (const std::system_error&) {
                break; // the threads that started, or this one below, do the work
            }
        }
        if (threads.empty())
            run.work();
    }

    std::vector<Match> all;
    all.reserve(std::min(run.prefix_matches, MAX_MATCHES + MAX_MATCHES_PER_FILE));
    for (std::size_t k = 0; k < run.prefix; ++k) {
        out.partly_searched += run.partial[k] ? 1 : 0;
        for (Match& m : run.found[k])
            all.push_back(std::move(m));
    }
    std::stable_sort(all.begin(), all.end(), [](const Match& a, const Match& b) {
        if (a.relative_path != b.relative_path)
            return a.relative_path < b.relative_path;
        if (a.line != b.line)
            return a.line < b.line;
        return a.range.start < b.range.start;
    });
    if (all.size() > MAX_MATCHES) {
        all.resize(MAX_MATCHES);
        out.truncated = true;
    }
    for (std::size_t i = 0; i < all.size(); ++i)
        if (i == 0 || all[i].relative_path != all[i - 1].relative_path)
            ++out.file_count;
    out.matches = std::move(all);
    return out;
}

} // namespace kiv::workspace::project_search
