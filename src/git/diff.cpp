#include "git/diff.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "base/word.h"
#include "git/command.h"

#include <algorithm>
#include <charconv>

namespace kiv::git::diff {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string strip_prefix(std::string name, std::string_view prefix) {
    if (name.size() >= prefix.size() && starts_with(name, prefix))
        name.erase(0, prefix.size());
    return name;
}

// --- Myers' difference over tokens, in linear space -------------------------------------------

enum class Op : std::uint8_t { Equal, Delete, Insert };

using Tokens = std::vector<std::string_view>;

class Differ {
    const Tokens& a;
    const Tokens& b;
    std::vector<Op>& ops;
    std::vector<std::ptrdiff_t> forward, backward;

public:
    // Writes the ops that turn old_tokens into new_tokens to out.
    Differ(const Tokens& old_tokens, const Tokens& new_tokens, std::vector<Op>& out)
        : a(old_tokens), b(new_tokens), ops(out) {}

    void emit(Op op, std::ptrdiff_t count) {
        for (std::ptrdiff_t i = 0; i < count; ++i)
            ops.push_back(op);
    }

    struct Snake {
        std::ptrdiff_t x, y, u, v;
    };

    Snake middle_snake(std::ptrdiff_t a0, std::ptrdiff_t a1, std::ptrdiff_t b0, std::ptrdiff_t b1) {
        const std::ptrdiff_t n = a1 - a0, m = b1 - b0, delta = n - m;
        const bool odd = (delta & 1) != 0;
        const std::ptrdiff_t max = (n + m + 1) / 2 + 1;
        const std::ptrdiff_t offset = max + 1;
        forward.assign(static_cast<std::size_t>(2 * max + 3), 0);
        backward.assign(static_cast<std::size_t>(2 * max + 3), 0);
        auto vf = [&](std::ptrdiff_t k) -> std::ptrdiff_t& {
            return forward[static_cast<std::size_t>(k + offset)];
        };
        auto vb = [&](std::ptrdiff_t k) -> std::ptrdiff_t& {
            return backward[static_cast<std::size_t>(k + offset)];
        };
        for (std::ptrdiff_t d = 0; d < max; ++d) {
            for (std::ptrdiff_t k = -d; k <= d; k += 2) {
                std::ptrdiff_t x =
                    (k == -d || (k != d && vf(k - 1) < vf(k + 1))) ? vf(k + 1) : vf(k - 1) + 1;
                std::ptrdiff_t y = x - k;
                const std::ptrdiff_t x0 = x, y0 = y;
                while (x < n && y < m &&
                       a[static_cast<std::size_t>(a0 + x)] == b[static_cast<std::size_t>(b0 + y)]) {
                    ++x;
                    ++y;
                }
                vf(k) = x;
                std::ptrdiff_t kb = delta - k;
                if (odd && kb >= -(d - 1) && kb <= d - 1 && vf(k) + vb(kb) >= n)
                    return {a0 + x0, b0 + y0, a0 + x, b0 + y};
            }
            for (std::ptrdiff_t k = -d; k <= d; k += 2) {
                std::ptrdiff_t x =
                    (k == -d || (k != d && vb(k - 1) < vb(k + 1))) ? vb(k + 1) : vb(k - 1) + 1;
                std::ptrdiff_t y = x - k;
                const std::ptrdiff_t x0 = x, y0 = y;
                while (x < n && y < m &&
                       a[static_cast<std::size_t>(a1 - 1 - x)] ==
                           b[static_cast<std::size_t>(b1 - 1 - y)]) {
                    ++x;
                    ++y;
                }
                vb(k) = x;
                std::ptrdiff_t kf = delta - k;
                if (!odd && kf >= -d && kf <= d && vb(k) + vf(kf) >= n)
                    return {a0 + n - x, b0 + m - y, a0 + n - x0, b0 + m - y0};
            }
        }
        // Not reached for non-empty inputs; fall back to replacing everything.
        return {a1, b0, a1, b0};
    }

    void diff(std::ptrdiff_t a0, std::ptrdiff_t a1, std::ptrdiff_t b0, std::ptrdiff_t b1) {
        while (a0 < a1 && b0 < b1 &&
               a[static_cast<std::size_t>(a0)] == b[static_cast<std::size_t>(b0)]) {
            ops.push_back(Op::Equal);
            ++a0;
            ++b0;
        }
        std::ptrdiff_t suffix = 0;
        while (a1 > a0 && b1 > b0 &&
               a[static_cast<std::size_t>(a1 - 1)] == b[static_cast<std::size_t>(b1 - 1)]) {
            --a1;
            --b1;
            ++suffix;
        }
        if (a0 == a1) {
            emit(Op::Insert, b1 - b0);
        } else if (b0 == b1) {
            emit(Op::Delete, a1 - a0);
        } else {
            Snake s = middle_snake(a0, a1, b0, b1);
            if ((s.x == a0 && s.y == b0 && s.u == a1 && s.v == b1) ||
                (s.x == a1 && s.u == a1 && s.y == b0)) {
                // Degenerate split: delete then insert keeps the script valid.
                emit(Op::Delete, a1 - a0);
                emit(Op::Insert, b1 - b0);
            } else {
                diff(a0, s.x, b0, s.y);
                emit(Op::Equal, s.u - s.x);
                diff(s.u, a1, s.v, b1);
            }
        }
        emit(Op::Equal, suffix);
    }
};

std::vector<Op> myers(const Tokens& a, const Tokens& b) {
    std::vector<Op> ops;
    Differ differ(a, b, ops);
    differ.diff(0, static_cast<std::ptrdiff_t>(a.size()), 0, static_cast<std::ptrdiff_t>(b.size()));
    return ops;
}

void add_range(std::vector<ByteRange>& ranges, std::size_t start, std::size_t end) {
    if (!ranges.empty() && ranges.back().end == start)
        ranges.back().end = end;
    else
        ranges.push_back({start, end});
}

void emphasize(DiffLine& removed, DiffLine& added) {
    Tokens old_tokens = tokenize(removed.text);
    Tokens new_tokens = tokenize(added.text);
    std::vector<Op> ops = myers(old_tokens, new_tokens);
    std::vector<ByteRange> old_ranges, new_ranges;
    std::size_t old_offset = 0, new_offset = 0, total = 0, changed = 0;
    std::size_t i = 0, j = 0;
    for (Op op : ops) {
        switch (op) {
        case Op::Equal: {
            std::size_t len = old_tokens[i].size();
            old_offset += len;
            new_offset += new_tokens[j].size();
            total += len;
            ++i;
            ++j;
            break;
        }
        case Op::Delete: {
            std::size_t len = old_tokens[i++].size();
            add_range(old_ranges, old_offset, old_offset + len);
            old_offset += len;
            total += len;
            changed += len;
            break;
        }
        case Op::Insert: {
            std::size_t len = new_tokens[j++].size();
            add_range(new_ranges, new_offset, new_offset + len);
            new_offset += len;
            total += len;
            changed += len;
            break;
        }
        }
    }
    if (changed * 10 <= total * 7) {
        removed.emphasis = std::move(old_ranges);
        added.emphasis = std::move(new_ranges);
    } else {
        removed.emphasis.clear();
        added.emphasis.clear();
    }
}

void add_emphasis(Hunk& hunk) {
    auto& lines = hunk.lines;
    std::size_t i = 0;
    while (i < lines.size()) {
        if (lines[i].kind != LineKind::Removed) {
            ++i;
            continue;
        }
        std::size_t r_end = i;
        while (r_end < lines.size() && lines[r_end].kind == LineKind::Removed)
            ++r_end;
        std::size_t a_end = r_end;
        while (a_end < lines.size() && lines[a_end].kind == LineKind::Added)
            ++a_end;
        std::size_t pairs = std::min(r_end - i, a_end - r_end);
        for (std::size_t k = 0; k < pairs; ++k)
            emphasize(lines[i + k], lines[r_end + k]);
        i = a_end;
    }
}

// Fills the names from the text after "diff --git "; true when the split between the two names
// is certain (a quoted old name, a single candidate, or two equal names).
bool parse_git_header(std::string_view rest, FileDiff& file) {
    std::string old_name, new_name;
    std::string_view remainder;
    bool have_remainder = false;
    bool certain = false;
    if (!rest.empty() && rest.front() == '"') {
        auto [name, after] = take_quoted(rest);
        old_name = std::move(name);
        remainder = after;
        have_remainder = true;
        certain = true;
    } else {
        std::vector<std::size_t> candidates;
        for (std::size_t at = rest.find(" b/"); at != std::string_view::npos;
             at = rest.find(" b/", at + 1))
            candidates.push_back(at);
        if (std::size_t quoted = rest.find(" \"b/"); quoted != std::string_view::npos)
            candidates.push_back(quoted);
        if (candidates.empty()) {
            std::size_t p = 0;
            auto word = [&]() {
                while (p < rest.size() && (rest[p] == ' ' || rest[p] == '\t'))
                    ++p;
                std::size_t start = p;
                while (p < rest.size() && rest[p] != ' ' && rest[p] != '\t')
                    ++p;
                return std::string(rest.substr(start, p - start));
            };
            old_name = word();
            new_name = word();
        } else {
            std::optional<std::size_t> split;
            for (std::size_t i : candidates) {
                if (i >= 2 && starts_with(rest, "a/") && rest.size() >= i + 3 &&
                    rest.size() - (i + 3) == i - 2 && rest.substr(2, i - 2) == rest.substr(i + 3)) {
                    split = i;
                    break;
                }
            }
            certain = split || candidates.size() == 1;
            std::size_t at =
                split ? *split : *std::min_element(candidates.begin(), candidates.end());
            old_name = std::string(rest.substr(0, at));
            remainder = rest.substr(at);
            have_remainder = true;
        }
    }
    if (have_remainder) {
        remainder = trim_start(remainder);
        if (remainder.empty())
            new_name.clear();
        else if (remainder.front() == '"')
            new_name = take_quoted(remainder).first;
        else
            new_name = std::string(remainder);
    }
    file.old_path = strip_prefix(std::move(old_name), "a/");
    file.new_path = strip_prefix(std::move(new_name), "b/");
    return certain;
}

// The name on a "--- " or "+++ " line. git ends an unquoted name that holds a blank with a TAB
// (and other tools put a timestamp after one); an unquoted name never holds a TAB itself.
std::string side_name(std::string_view rest) {
    if (!rest.empty() && rest.front() == '"')
        return take_quoted(rest).first;
    return std::string(rest.substr(0, rest.find('\t')));
}

class Parser {
    std::vector<FileDiff> files;
    std::optional<FileDiff> file;
    std::optional<Hunk> hunk;
    std::uint64_t old_line = 0, new_line = 0, old_left = 0, new_left = 0;
    // Whether the current file's old and new names came from a source that cannot be misread.
    bool old_named = false, new_named = false;

public:
    // The files parsed so far, taken.
    std::vector<FileDiff> take_files() { return std::move(files); }

    void finish_hunk() {
        if (hunk && file) {
            add_emphasis(*hunk);
            file->hunks.push_back(std::move(*hunk));
        }
        hunk.reset();
    }

    void finish_file() {
        finish_hunk();
        if (file)
            files.push_back(std::move(*file));
        file.reset();
    }

    static void decrement(std::uint64_t& n) {
        if (n > 0)
            --n;
    }

    // A "--- " or "+++ " line naming the old or the new file. It names a side only when neither
    // the header nor a rename line did for certain: those never carry a trailing TAB or timestamp.
    bool file_name_line(std::string_view text) {
        FileDiff& f = *file;
        if (starts_with(text, "--- ")) {
            std::string name = side_name(text.substr(4));
            if (name == "/dev/null") {
                f.added = true;
                f.old_path.reset();
            } else if (!old_named) {
                f.old_path = strip_prefix(std::move(name), "a/");
            }
            return true;
        }
        if (starts_with(text, "+++ ")) {
            std::string name = side_name(text.substr(4));
            if (name == "/dev/null") {
                f.deleted = true;
                f.new_path.reset();
            } else if (!new_named) {
                f.new_path = strip_prefix(std::move(name), "b/");
            }
            return true;
        }
        return false;
    }

    // A "Binary files ... differ" or "GIT binary patch" line.
    static void binary_line(std::string_view text, FileDiff& f) {
        f.binary = true;
        constexpr std::string_view added_prefix = "Binary files /dev/null and ";
        constexpr std::string_view deleted_suffix = " and /dev/null differ";
        if (text.size() >= 27 && starts_with(text, added_prefix)) {
            f.added = true;
            f.old_path.reset();
        } else if (text.size() >= 21 &&
                   text.substr(text.size() - deleted_suffix.size()) == deleted_suffix) {
            f.deleted = true;
            f.new_path.reset();
        }
    }

    // An extended header line: modes, renames, similarity, binary content.
    bool extended_header_line(std::string_view text) {
        FileDiff& f = *file;
        if (starts_with(text, "old mode ")) {
            f.old_mode = std::string(trim(text.substr(9)));
        } else if (starts_with(text, "new mode ")) {
            f.new_mode = std::string(trim(text.substr(9)));
        } else if (starts_with(text, "new file mode ")) {
            // An empty new file has no "--- /dev/null" line to say its old side is absent.
            f.added = true;
            f.new_mode = std::string(trim(text.substr(14)));
            f.old_path.reset();
        } else if (starts_with(text, "deleted file mode ")) {
            f.deleted = true;
            f.old_mode = std::string(trim(text.substr(18)));
            f.new_path.reset();
        } else if (starts_with(text, "rename from ")) {
            f.rename = true;
            f.old_path = take_quoted(text.substr(12)).first;
            old_named = true;
        } else if (starts_with(text, "rename to ")) {
            f.rename = true;
            f.new_path = take_quoted(text.substr(10)).first;
            new_named = true;
        } else if (starts_with(text, "copy from ")) {
            // The similarity line before it took the file for a rename.
            f.copy = true;
            f.rename = false;
            f.old_path = take_quoted(text.substr(10)).first;
            old_named = true;
        } else if (starts_with(text, "copy to ")) {
            f.copy = true;
            f.rename = false;
            f.new_path = take_quoted(text.substr(8)).first;
            new_named = true;
        } else if (starts_with(text, "similarity index")) {
            f.rename = f.rename || !f.copy;
        } else if (starts_with(text, "Binary files") || starts_with(text, "GIT binary patch")) {
            binary_line(text, f);
        } else {
            return false;
        }
        return true;
    }

    void start_hunk(std::string_view text) {
        finish_hunk();
        HunkNumbers n = parse_hunk_header(text);
        old_line = n.old_start;
        old_left = n.old_count;
        new_line = n.new_start;
        new_left = n.new_count;
        Hunk h;
        h.old_start = n.old_start;
        h.old_count = n.old_count;
        h.new_start = n.new_start;
        h.new_count = n.new_count;
        std::size_t first = text.find("@@");
        std::size_t second = text.find("@@", first + 2);
        if (second != std::string_view::npos)
            h.header = std::string(trim(text.substr(second + 2)));
        hunk = std::move(h);
    }

    // A context, added or removed line of the open hunk, or its "no newline" marker.
    void hunk_line(std::string_view text, bool crlf) {
        if (text.size() == 27 && text == "\\ No newline at end of file") {
            if (!hunk->lines.empty())
                hunk->lines.back().no_newline = true;
            return;
        }
        DiffLine dl;
        dl.crlf = crlf;
        char prefix = text.empty() ? ' ' : text.front();
        if (prefix == ' ') {
            dl.kind = LineKind::Context;
            dl.old_line = old_line++;
            dl.new_line = new_line++;
            decrement(old_left);
            decrement(new_left);
        } else if (prefix == '+') {
            dl.kind = LineKind::Added;
            dl.new_line = new_line++;
            decrement(new_left);
        } else if (prefix == '-') {
            dl.kind = LineKind::Removed;
            dl.old_line = old_line++;
            decrement(old_left);
        } else {
            return;
        }
        if (!text.empty())
            dl.text = std::string(text.substr(1));
        hunk->lines.push_back(std::move(dl));
    }

    void line(std::string_view text, bool crlf) {
        if (text.size() >= 11 && starts_with(text, "diff --git ")) {
            finish_file();
            file.emplace();
            old_named = new_named = parse_git_header(text.substr(11), *file);
            return;
        }
        if (!file)
            return;
        // While a hunk still expects lines, "--- x" is a removed line, not a file name.
        if ((!hunk || (old_left == 0 && new_left == 0)) && file_name_line(text))
            return;
        if (extended_header_line(text))
            return;
        if (starts_with(text, "@@"))
            start_hunk(text);
        else if (hunk)
            hunk_line(text, crlf);
    }
};

template <class F> void for_each_line(std::string_view text, F&& f) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        std::string_view line = text.substr(start, end - start);
        bool crlf = !line.empty() && line.back() == '\r';
        if (crlf)
            line.remove_suffix(1);
        f(line, crlf);
        if (lf == std::string_view::npos)
            break;
        start = lf + 1;
    }
}

// `prefix` and `name` as git writes a name in a patch: C-quoted, the prefix inside the quotes,
// when the name holds a control byte, a double quote or a backslash, which git apply would
// otherwise cut at or misread. UTF-8 bytes stay as they are; git apply reads them unquoted.
std::string patch_name(std::string_view prefix, std::string_view name) {
    auto needs_escape = [](unsigned char c) {
        return c < 0x20 || c == 0x7f || c == '"' || c == '\\';
    };
    if (std::none_of(name.begin(), name.end(),
                     [&](char c) { return needs_escape(static_cast<unsigned char>(c)); }))
        return std::string(prefix) + std::string(name);
    std::string out = "\"" + std::string(prefix);
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (!needs_escape(byte)) {
            out += c;
            continue;
        }
        out += '\\';
        switch (c) {
        case '\a':
            out += 'a';
            break;
        case '\b':
            out += 'b';
            break;
        case '\f':
            out += 'f';
            break;
        case '\n':
            out += 'n';
            break;
        case '\r':
            out += 'r';
            break;
        case '\t':
            out += 't';
            break;
        case '\v':
            out += 'v';
            break;
        case '"':
        case '\\':
            out += c;
            break;
        default:
            out += static_cast<char>('0' + (byte >> 6));
            out += static_cast<char>('0' + ((byte >> 3) & 7));
            out += static_cast<char>('0' + (byte & 7));
        }
    }
    return out + '"';
}

// A "--- " or "+++ " line: git ends a name holding a blank with a TAB, so that git apply does
// not take trailing blanks for part of the name.
std::string side_line(std::string_view marker, std::string_view prefix, std::string_view name) {
    std::string line = std::string(marker) + patch_name(prefix, name);
    if (name.find(' ') != std::string_view::npos)
        line += '\t';
    return line + '\n';
}

enum class CharClass { Word, Space, Other };

CharClass classify(char32_t c) {
    if (text::is_word_char(c))
        return CharClass::Word;
    return text::utf8::is_white_space(c) ? CharClass::Space : CharClass::Other;
}

} // namespace

std::pair<std::string, std::string_view> take_quoted(std::string_view text) {
    if (text.empty() || text.front() != '"')
        return {std::string(text), std::string_view()};
    std::string bytes;
    std::size_t i = 1;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"')
            return {text::utf8::sanitize(bytes), text.substr(i + 1)};
        if (c == '\\') {
            if (i + 1 >= text.size()) {
                bytes += '\\';
                ++i;
                continue;
            }
            char e = text[i + 1];
            i += 2;
            switch (e) {
            case 'a':
                bytes += '\a';
                break;
            case 'b':
                bytes += '\b';
                break;
            case 'f':
                bytes += '\f';
                break;
            case 'n':
                bytes += '\n';
                break;
            case 'r':
                bytes += '\r';
                break;
            case 't':
                bytes += '\t';
                break;
            case 'v':
                bytes += '\v';
                break;
            default:
                if (e >= '0' && e <= '7') {
                    unsigned value = static_cast<unsigned>(e - '0');
                    for (int more = 0;
                         more < 2 && i < text.size() && text[i] >= '0' && text[i] <= '7';
                         ++more, ++i)
                        value = value * 8 + static_cast<unsigned>(text[i] - '0');
                    bytes += static_cast<char>(value % 256);
                } else {
                    bytes += e;
                }
            }
            continue;
        }
        bytes += c;
        ++i;
    }
    return {text::utf8::sanitize(bytes), std::string_view()};
}

HunkNumbers parse_hunk_header(std::string_view line) {
    HunkNumbers n;
    std::vector<std::string_view> pieces;
    std::size_t p = 0;
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (pieces.size() < 3) {
        while (p < line.size() && space(line[p]))
            ++p;
        if (p >= line.size())
            break;
        std::size_t start = p;
        while (p < line.size() && !space(line[p]))
            ++p;
        pieces.push_back(line.substr(start, p - start));
    }
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        std::string_view piece = pieces[i];
        char sign = piece.front();
        if (sign != '-' && sign != '+')
            continue;
        std::string_view body = piece.substr(1);
        std::size_t comma = body.find(',');
        std::uint64_t start = read_decimal(body.substr(0, comma)).value_or(0);
        std::uint64_t count = 1;
        if (comma != std::string_view::npos) {
            std::string_view count_text = body.substr(comma + 1);
            // Only the second comma-separated part is the count.
            count_text = count_text.substr(0, count_text.find(','));
            count = read_decimal(count_text).value_or(1);
        }
        if (sign == '-') {
            n.old_start = start;
            n.old_count = count;
        } else {
            n.new_start = start;
            n.new_count = count;
        }
    }
    return n;
}

std::vector<std::string_view> tokenize(std::string_view line) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    std::optional<CharClass> run;
    std::size_t run_start = 0;
    while (i < line.size()) {
        std::size_t at = i;
        text::utf8::Decoded d = text::utf8::decode_lossy(line, i);
        i += d.length;
        CharClass cls = classify(d.code_point);
        if (run && *run == cls && cls != CharClass::Other)
            continue;
        if (run)
            tokens.push_back(line.substr(run_start, at - run_start));
        run = cls;
        run_start = at;
    }
    if (run)
        tokens.push_back(line.substr(run_start));
    return tokens;
}

std::vector<FileDiff> parse_unified(std::string_view text) {
    Parser parser;
    for_each_line(text, [&](std::string_view line, bool crlf) { parser.line(line, crlf); });
    parser.finish_file();
    return parser.take_files();
}

bool counts_match(const std::vector<FileDiff>& files) {
    for (const FileDiff& file : files) {
        for (const Hunk& hunk : file.hunks) {
            std::uint64_t old_lines = 0, new_lines = 0;
            for (const DiffLine& line : hunk.lines) {
                if (line.kind != LineKind::Added)
                    ++old_lines;
                if (line.kind != LineKind::Removed)
                    ++new_lines;
            }
            if (old_lines != hunk.old_count || new_lines != hunk.new_count)
                return false;
        }
    }
    return true;
}

std::vector<DiffHunk> gutter_hunks(std::string_view text) {
    std::vector<DiffHunk> records;
    auto row = [](std::uint64_t value) {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, UINT32_MAX));
    };
    for_each_line(text, [&](std::string_view line, bool) {
        if (line.size() < 2 || !starts_with(line, "@@"))
            return;
        HunkNumbers n = parse_hunk_header(line);
        DiffHunk record;
        if (n.new_count > 0) {
            std::uint64_t first = n.new_start == 0 ? 0 : n.new_start - 1;
            record.first_row = row(first);
            record.end_row = row(first + n.new_count);
            record.kind = n.old_count == 0 ? DiffHunk::Added : DiffHunk::Modified;
        } else {
            record.first_row = record.end_row = row(n.new_start);
            record.kind = DiffHunk::Deleted;
        }
        records.push_back(record);
    });
    return records;
}

namespace {

std::string patch_header(const FileDiff& file) {
    std::string path = file.new_path ? *file.new_path : file.old_path.value_or("");
    // A renamed or copied file's hunk changes the new file alone.
    std::string old_name = (file.rename || file.copy || !file.old_path) ? path : *file.old_path;
    std::string out =
        "diff --git " + patch_name("a/", old_name) + " " + patch_name("b/", path) + "\n";
    // The file's own mode: a symlink or an executable written as 100644 would not apply, or
    // would come back as a plain file.
    if (file.added)
        out += "new file mode " + file.new_mode.value_or("100644") + "\n--- /dev/null\n";
    else
        out += side_line("--- ", "a/", old_name);
    if (file.deleted)
        out += "deleted file mode " + file.old_mode.value_or("100644") + "\n+++ /dev/null\n";
    else
        out += side_line("+++ ", "b/", path);
    return out;
}

void append_hunk(const Hunk& hunk, std::string& out) {
    out += "@@ -" + std::to_string(hunk.old_start) + "," + std::to_string(hunk.old_count) + " +" +
           std::to_string(hunk.new_start) + "," + std::to_string(hunk.new_count) + " @@\n";
    for (const DiffLine& line : hunk.lines) {
        out += line.kind == LineKind::Added ? '+' : line.kind == LineKind::Removed ? '-' : ' ';
        out += line.text;
        if (line.crlf)
            out += '\r';
        out += '\n';
        if (line.no_newline)
            out += "\\ No newline at end of file\n";
    }
}

} // namespace

std::string hunk_patch(const FileDiff& file, const Hunk& hunk) {
    std::string out = patch_header(file);
    append_hunk(hunk, out);
    return out;
}

std::string hunks_patch(const FileDiff& file) {
    std::string out = patch_header(file);
    for (const Hunk& hunk : file.hunks)
        append_hunk(hunk, out);
    return out;
}

std::optional<std::string> FileDiff::mode_note() const {
    if (!old_mode && new_mode && added && *new_mode != "100644")
        return "added with mode " + *new_mode;
    if (old_mode && !new_mode && deleted && *old_mode != "100644")
        return "removed with mode " + *old_mode;
    if (old_mode && new_mode && *old_mode != *new_mode)
        return "mode changed from " + *old_mode + " to " + *new_mode;
    return std::nullopt;
}

namespace {

// Hands git's output on in whole files as it arrives: what is read is kept until a later
// "diff --git " line shows that the files before it are complete. A cut before that line falls
// before an ASCII byte, so sanitizing the pieces apart gives the text sanitizing it whole gives.
class FileStream {
public:
    explicit FileStream(const std::function<void(std::string_view)>& on_files)
        : on_files_(on_files) {}

    void read(std::string_view piece) {
        pending_.append(piece);
        constexpr std::string_view START = "\ndiff --git ";
        std::size_t cut = 0;
        for (std::size_t at = scanned_; (at = pending_.find(START, at)) != std::string::npos;
             at += START.size())
            cut = at + 1;
        scanned_ = pending_.size() > START.size() ? pending_.size() - START.size() + 1 : 0;
        if (cut > 0)
            hand(cut);
    }

    // The whole text, once git is done: what waits is handed on as the last piece.
    std::string finish() {
        if (!pending_.empty())
            hand(pending_.size());
        return std::move(text_);
    }

private:
    void hand(std::size_t length) {
        const std::size_t start = text_.size();
        text_ += text::utf8::sanitize(std::string_view(pending_).substr(0, length));
        pending_.erase(0, length);
        scanned_ = scanned_ > length ? scanned_ - length : 0;
        on_files_(std::string_view(text_).substr(start));
    }

    const std::function<void(std::string_view)>& on_files_;
    std::string pending_;
    std::string text_;
    // Where the search for the next file's start goes on in `pending_`.
    std::size_t scanned_ = 0;
};

} // namespace

Result<std::string> run(const std::filesystem::path& repo, std::string_view first,
                        const std::optional<std::string>& second, unsigned context,
                        const std::function<void(std::string_view)>& on_files) {
    // A revision that looks like an option would change what git does.
    if (first.starts_with('-') || (second && second->starts_with('-')))
        return fail("invalid revision: " + std::string(second && second->starts_with('-')
                                                           ? std::string_view(*second)
                                                           : first));
    std::vector<std::string> args = {"diff",
                                     "--no-color",
                                     "--no-ext-diff",
                                     "--no-textconv",
                                     "--src-prefix=a/",
                                     "--dst-prefix=b/",
                                     "--submodule=short",
                                     "-U" + std::to_string(context),
                                     "--find-renames",
                                     std::string(first)};
    if (second)
        args.push_back(*second);
    sys::Command cmd = command::read_command(repo);
    cmd.args_from(args);
    sys::RunOptions options = sys::capped_read();
    std::optional<FileStream> stream;
    if (on_files) {
        stream.emplace(on_files);
        options.on_stdout = [&](std::string_view piece) { stream->read(piece); };
    }
    sys::Output out = TRY(sys::run(cmd, options));
    if (out.stdout_truncated)
        return fail("The diff is larger than " + std::string(sys::READ_OUTPUT_LIMIT_TEXT) +
                    "; git was stopped");
    if (!out.status.success())
        return fail(command::failure(args, out.stderr_bytes));
    if (stream)
        return stream->finish();
    return text::utf8::sanitize(out.stdout_bytes);
}

} // namespace kiv::git::diff
