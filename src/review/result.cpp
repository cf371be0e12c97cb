/*
 * Rebuilds the whole old and new text of a changed file from its old text and its hunks, and
 * translates line positions between the two sides. file_texts does this for one file and
 * files_texts for many with a single blob read; both decide what to read with old_read and check
 * and build with texts_from, while a snapshot source supplies its texts directly. A diff that does
 * not fit the old text exactly gives no texts, not a guess. Line positions passed in and out are
 * zero-based, whereas hunk starts and the line numbers in diff lines are one-based.
 */
#include "review/result.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "git/command.h"
#include "git/blobs.h"
#include "git/object_id.h"
#include "sys/process.h"

#include <algorithm>
#include <cctype>

namespace kiv::review::diff_view::result {

using git::diff::DiffLine;
using git::diff::FileDiff;
using git::diff::LineKind;

namespace {

// Restores the line end that the diff keeps as flags, so the result can be compared byte for byte
// with a line split off with its line feed kept. "a" with crlf becomes "a\r\n", and with
// no_newline as well just "a\r".
std::string line_text(const DiffLine& line) {
    std::string out = line.text;
    if (line.crlf)
        out += '\r';
    if (!line.no_newline)
        out += '\n';
    return out;
}

// A range of zero lines names the line before the gap, so its start is already the zero-based
// index: start 3 with count 0 gives 3, but start 3 with count 2 gives 2. Start 0 with a nonzero
// count would wrap around, which apply_hunks rules out before calling.
std::size_t start_index(std::uint64_t start, std::uint64_t count) {
    return count != 0 ? static_cast<std::size_t>(start) - 1 : static_cast<std::size_t>(start);
}

} // namespace

std::optional<std::string> apply_hunks(std::string_view old_text, const FileDiff& file) {
    std::vector<std::string_view> old_lines = split_lines(old_text, LineEnds::keep_lf);
    std::string out;
    std::size_t p = 0;
    for (const auto& hunk : file.hunks) {
        if (hunk.old_count != 0 && hunk.old_start == 0)
            return std::nullopt;
        const std::size_t start = start_index(hunk.old_start, hunk.old_count);
        // A start before `p` means hunks that overlap or are out of order. A start equal to the
        // line count is allowed, since lines may be added after the last one.
        if (start < p || start > old_lines.size())
            return std::nullopt;
        for (; p < start; ++p)
            out.append(old_lines[p]);
        std::uint64_t consumed = 0, produced = 0;
        for (const DiffLine& line : hunk.lines) {
            std::string text = line_text(line);
            if (line.kind != LineKind::Added) {
                // Context and removed lines must both equal the old text, line end included; one
                // mismatch gives up the whole file.
                if (p >= old_lines.size() || old_lines[p] != text)
                    return std::nullopt;
                ++p;
                ++consumed;
            }
            if (line.kind != LineKind::Removed) {
                out += text;
                ++produced;
            }
        }
        // The lines walked must agree with the counts in the hunk's header, so a truncated hunk is
        // refused too.
        if (consumed != hunk.old_count || produced != hunk.new_count)
            return std::nullopt;
    }
    for (; p < old_lines.size(); ++p)
        out.append(old_lines[p]);
    return out;
}

namespace {

// Where the old text of `file` comes from: nowhere (an added file), an object name to read, or
// nothing usable (the texts are unknown).
struct OldRead {
    bool usable = true;
    std::optional<std::string> name;
};

OldRead old_read(const FileDiff& file, std::string_view revision) {
    // Usable without a name: the old text is absent, and nothing has to be read.
    if (file.added)
        return {};
    const std::string_view id = trim(revision);
    // Revisions reach git only as plain object ids: a request's commit ids come from the host.
    if (!file.old_path || !git::is_object_id(id))
        return {false, std::nullopt};
    return {true, std::string(id) + ":" + *file.old_path};
}

// The texts from the old file's bytes as git gave them (none when it had none to give).
std::optional<TextPair> texts_from(const FileDiff& file, const OldRead& read,
                                   std::optional<std::string> old_bytes) {
    if (!read.usable)
        return std::nullopt;
    std::optional<std::string> old_text;
    if (read.name) {
        // Bytes that are not valid UTF-8 count as unknown text, just like a blob that could not be
        // read.
        if (!old_bytes || text::utf8::first_invalid(*old_bytes))
            return std::nullopt;
        old_text = std::move(old_bytes);
    }
    std::optional<std::string> rebuilt = apply_hunks(old_text.value_or(""), file);
    if (!rebuilt)
        return std::nullopt;
    // A deletion must use up the whole old text. If the hunks remove two lines of a three-line
    // file, one line is left over and the texts are unknown.
    if (file.deleted) {
        if (!rebuilt->empty())
            return std::nullopt;
        return TextPair{std::move(old_text), std::nullopt};
    }
    return TextPair{std::move(old_text), std::move(rebuilt)};
}

} // namespace

std::optional<TextPair> file_texts(const std::filesystem::path& dir, const DiffSource& source,
                                   const FileDiff& file, std::string_view revision) {
    if (file.binary)
        return std::nullopt;
    if (const auto* snapshot = std::get_if<SnapshotSource>(&source))
        return TextPair{snapshot->old_text, snapshot->new_text};
    const OldRead read = old_read(file, revision);
    std::optional<std::string> old_bytes;
    if (read.name)
        old_bytes = std::move(git::read_blobs(dir, std::span(&*read.name, 1)).front());
    return texts_from(file, read, std::move(old_bytes));
}

std::vector<std::optional<TextPair>> files_texts(const std::filesystem::path& dir,
                                                 const DiffSource& source,
                                                 std::span<const FileDiff> files,
                                                 std::string_view revision) {
    std::vector<std::optional<TextPair>> out(files.size());
    if (const auto* snapshot = std::get_if<SnapshotSource>(&source)) {
        for (std::size_t i = 0; i < files.size(); ++i)
            if (!files[i].binary)
                out[i] = TextPair{snapshot->old_text, snapshot->new_text};
        return out;
    }
    std::vector<OldRead> reads(files.size());
    std::vector<std::string> names;
    // named[k] is the file that names[k] belongs to, as binary and added files ask for no blob. If
    // only files 1 and 3 need one, `named` is {1, 3} and blobs[1] goes to old_bytes[3].
    std::vector<std::size_t> named;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].binary)
            continue;
        reads[i] = old_read(files[i], revision);
        if (reads[i].name) {
            names.push_back(*reads[i].name);
            named.push_back(i);
        }
    }
    std::vector<std::optional<std::string>> blobs = git::read_blobs(dir, names);
    std::vector<std::optional<std::string>> old_bytes(files.size());
    for (std::size_t k = 0; k < named.size(); ++k)
        old_bytes[named[k]] = std::move(blobs[k]);
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!files[i].binary)
            out[i] = texts_from(files[i], reads[i], std::move(old_bytes[i]));
    return out;
}

// Gives half-open line ranges on one side, one for each run of changed lines between context
// lines. For old start 5 and new start 5 with one context line, one removed and two added, the run
// is [5, 6) before and [5, 7) after. A run with no lines on the chosen side gives an empty range
// at the gap.
std::vector<Marker> markers(const FileDiff& file, bool before) {
    std::vector<Marker> out;
    for (const auto& hunk : file.hunks) {
        std::size_t o = start_index(hunk.old_start, hunk.old_count);
        std::size_t n = start_index(hunk.new_start, hunk.new_count);
        std::size_t k = 0;
        while (k < hunk.lines.size()) {
            if (hunk.lines[k].kind == LineKind::Context) {
                ++o, ++n, ++k;
                continue;
            }
            std::size_t a = 0, b = 0;
            for (; k < hunk.lines.size() && hunk.lines[k].kind != LineKind::Context; ++k)
                (hunk.lines[k].kind == LineKind::Removed ? a : b) += 1;
            if (before)
                out.push_back({o, o + a, a && b ? MarkerKind::Modified : MarkerKind::Removed});
            else
                out.push_back({n, n + b,
                               a == 0   ? MarkerKind::Added
                               : b == 0 ? MarkerKind::Removed
                                        : MarkerKind::Modified});
            o += a;
            n += b;
        }
    }
    return out;
}

std::size_t relocate_line(const text::Diff& diff, std::size_t new_count, std::size_t x) {
    for (const text::DiffOp& op : diff.ops) {
        if (op.tag == text::DiffTag::Insert || x < op.old_start || x >= op.old_start + op.old_len)
            continue;
        switch (op.tag) {
        case text::DiffTag::Equal:
            return op.new_start + (x - op.old_start);
        case text::DiffTag::Delete:
            return op.new_start;
        case text::DiffTag::Replace:
            return op.new_start + std::min(op.new_len - 1, x - op.old_start);
        case text::DiffTag::Insert:
            break;
        }
    }
    return new_count == 0 ? 0 : new_count - 1;
}

std::size_t line_count(std::string_view text) {
    if (text.empty())
        return 0;
    std::size_t breaks = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    // A last line without a line feed still counts: "a\nb" has two lines, "a\n" has one.
    return text.back() == '\n' ? breaks : breaks + 1;
}

std::size_t map_line(const FileDiff& file, std::size_t x, bool old_to_new) {
    std::size_t s = 0, t = 0;
    for (const auto& hunk : file.hunks)
        for (const DiffLine& line : hunk.lines) {
            const std::optional<std::uint64_t>& source = old_to_new ? line.old_line : line.new_line;
            const std::optional<std::uint64_t>& target = old_to_new ? line.new_line : line.old_line;
            if (!source) {
                if (target)
                    t = static_cast<std::size_t>(*target);
                continue;
            }
            const std::size_t a = static_cast<std::size_t>(*source) - 1;
            if (x < a)
                return t + (x > s ? x - s : 0);
            // A line with no counterpart lands on `t`, right after the last target line walked,
            // which is where its replacement begins if added lines follow.
            if (x == a)
                return target ? static_cast<std::size_t>(*target) - 1 : t;
            s = a + 1;
            if (target)
                t = static_cast<std::size_t>(*target);
        }
    return t + (x > s ? x - s : 0);
}

} // namespace kiv::review::diff_view::result
