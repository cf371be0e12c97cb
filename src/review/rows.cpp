#include "review/rows.h"

#include "base/strings.h"
#include "syntax/language.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace kiv::review::diff_view {

using git::diff::DiffLine;
using git::diff::FileDiff;
using git::diff::LineKind;

namespace {

using Comments = std::vector<std::size_t>;

struct Tables {
    std::unordered_map<Anchor, Comments, AnchorHash> threads;
    std::unordered_map<Anchor, Comments, AnchorHash> drafts;
    const std::optional<Composing>* composing = nullptr;
};

class Builder {
public:
    Builder(const RowInputs& in, Tables& tables, std::vector<Row>& rows)
        : in_(in), tables_(tables), rows_(rows) {
        for (const auto& [anchor, drafts] : tables_.drafts)
            if (!anchor_kind(anchor.side))
                noted_paths_.insert(anchor.path);
        if (*tables_.composing && !anchor_kind((*tables_.composing)->anchor.side))
            noted_paths_.insert((*tables_.composing)->anchor.path);
    }

    // Pushes the thread and the comment editor that belong at `anchor`. While notes are listed
    // (their lines are not shown), only an anchor with a pending note or the open editor gets
    // rows: those count, a pull waits for them and the export takes them, so they stay in sight.
    void place(const Anchor& anchor, const Comments* comments) {
        auto drafts = tables_.drafts.find(anchor);
        const bool has_comments = comments && !comments->empty();
        const bool has_drafts = drafts != tables_.drafts.end() && !drafts->second.empty();
        const bool editing = *tables_.composing && (*tables_.composing)->anchor == anchor;
        if (listing_ && !has_drafts && !editing)
            return;
        if (has_comments || has_drafts) {
            Row::Thread thread{anchor, has_comments ? *comments : Comments{},
                               has_drafts ? drafts->second : Comments{}};
            thread.listed = listing_ && !anchor_kind(anchor.side);
            rows_.emplace_back(Row{std::move(thread)});
        }
        if (editing)
            rows_.emplace_back(Row{Row::CommentEditor{(*tables_.composing)->reply_to, anchor}});
    }

    // From here on only pending notes and the open editor get rows, or every thread again.
    void listing(bool on) { listing_ = on; }

    // The pending notes and the open editor on the lines of `hunk`, whose line rows are not shown.
    void list_hunk_notes(const std::string& path, const git::diff::Hunk& hunk) {
        if (!noted_paths_.contains(path))
            return;
        const bool was = std::exchange(listing_, true);
        for (const DiffLine& line : hunk.lines)
            place_line(path, line);
        listing_ = was;
    }

    // The threads of one line: its new-side anchor, then its old-side one. A context line has an
    // old side too, so a host comment on the old side of unchanged text lands on its line.
    void place_line(const std::string& path, const DiffLine& line) {
        if (line.new_line)
            place_at(path, "RIGHT", *line.new_line);
        if (line.old_line && line.kind != LineKind::Added)
            place_at(path, "LEFT", *line.old_line);
    }

    void line_rows(std::size_t f, std::size_t h, const std::string& path,
                   const git::diff::Hunk& hunk) {
        const auto& lines = hunk.lines;
        // The packed kinds when the load has them: the lines themselves are large and cold.
        std::span<const LineKind> packed = in_.loaded->hunk_kinds(f, h);
        std::vector<LineKind> own;
        if (packed.size() != lines.size()) {
            own.reserve(lines.size());
            for (const DiffLine& line : lines)
                own.push_back(line.kind);
            packed = own;
        }
        const std::size_t count = packed.size();
        const bool threads =
            !tables_.threads.empty() || !tables_.drafts.empty() || *tables_.composing;
        if (in_.unified) {
            for (std::size_t k = 0; k < count; ++k) {
                rows_.emplace_back(Row{Row::Line{k, std::nullopt, f, h}});
                if (threads)
                    place_line(path, lines[k]);
            }
            return;
        }
        std::size_t k = 0;
        while (k < count) {
            if (packed[k] == LineKind::Context) {
                rows_.emplace_back(Row{Row::Line{k, k, f, h}});
                if (threads)
                    place_line(path, lines[k]);
                ++k;
            } else if (packed[k] == LineKind::Added) {
                rows_.emplace_back(Row{Row::Line{std::nullopt, k, f, h}});
                if (threads)
                    place_line(path, lines[k]);
                ++k;
            } else {
                std::size_t a = k;
                while (a < count && packed[a] == LineKind::Removed)
                    ++a;
                std::size_t b = a;
                while (b < count && packed[b] == LineKind::Added)
                    ++b;
                for (std::size_t n = 0; n < std::max(a - k, b - a); ++n) {
                    std::optional<std::size_t> left, right;
                    if (n < a - k)
                        left = k + n;
                    if (n < b - a)
                        right = a + n;
                    rows_.emplace_back(Row{Row::Line{left, right, f, h}});
                    if (threads && left)
                        place_line(path, lines[*left]);
                    if (threads && right)
                        place_line(path, lines[*right]);
                }
                k = b;
            }
        }
    }

private:
    void place_at(const std::string& path, const char* side, std::uint64_t line) {
        probe_.path = path;
        probe_.side = side;
        probe_.line = line;
        auto found = tables_.threads.find(probe_);
        const bool drafted = tables_.drafts.contains(probe_);
        const bool editing = *tables_.composing && (*tables_.composing)->anchor == probe_;
        if (found != tables_.threads.end() || drafted || editing)
            place(probe_, found == tables_.threads.end() ? nullptr : &found->second);
    }

    const RowInputs& in_;
    Tables& tables_;
    std::vector<Row>& rows_;
    Anchor probe_; // reused so that a look-up per line allocates nothing
    std::unordered_set<std::string> noted_paths_; // files with a note or the editor on a line
    bool listing_ = false;
};

// The anchors of every line of `file`'s hunks: a new-side one for each line that has a new
// number, an old-side one for each removed line.
void insert_line_anchors(const std::string& path, const FileDiff& file,
                         std::unordered_set<Anchor, AnchorHash>& out) {
    for (const auto& hunk : file.hunks)
        for (const DiffLine& line : hunk.lines) {
            if (line.new_line)
                out.insert({path, "RIGHT", *line.new_line});
            if (line.old_line && line.kind != LineKind::Added)
                out.insert({path, "LEFT", *line.old_line});
        }
}

std::size_t first_comment(const std::pair<Anchor, const Comments*>& thread) {
    return thread.second->empty() ? 0 : thread.second->front();
}

void sort_by_first_comment(std::vector<std::pair<Anchor, const Comments*>>& threads) {
    std::stable_sort(threads.begin(), threads.end(), [](const auto& a, const auto& b) {
        bool a_empty = a.second->empty(), b_empty = b.second->empty();
        if (a_empty != b_empty)
            return a_empty;
        return first_comment(a) < first_comment(b);
    });
}

} // namespace

Row::Row() : value(File{}) {}

bool operator==(const Row& a, const Row& b) {
    if (a.value.index() != b.value.index())
        return false;
    return std::visit(
        [&](const auto& x) {
            using X = std::decay_t<decltype(x)>;
            const X& y = std::get<X>(b.value);
            if constexpr (std::is_same_v<X, std::shared_ptr<const Row::Thread>> ||
                          std::is_same_v<X, std::shared_ptr<const Row::CommentEditor>>)
                return *x == *y;
            else
                return x == y;
        },
        a.value);
}

std::optional<HunkIndex> Row::hunk() const {
    if (const auto* h = as<Hunk>())
        return HunkIndex{h->file, h->hunk};
    if (const auto* h = as<ReviewedHunk>())
        return HunkIndex{h->file, h->hunk};
    if (const auto* l = as<Line>())
        return HunkIndex{l->file, l->hunk};
    return std::nullopt;
}

std::optional<std::string_view> anchor_kind(std::string_view side) {
    std::string_view kind = side.substr(0, side.find(':'));
    if (kind == "FILE" || kind == "BEYOND" || kind == "OUTDATED")
        return kind;
    return std::nullopt;
}

std::string file_level(std::string_view kind, const requests::gh::ReviewComment& comment) {
    return std::string(kind) + ":" +
           (comment.thread.empty() ? std::to_string(comment.id) : comment.thread);
}

std::vector<Row> build_rows(const RowInputs& in) {
    std::vector<Row> rows;
    build_rows_into(in, rows);
    return rows;
}

namespace {

using Threads = std::vector<std::pair<Anchor, const Comments*>>;

// Each host comment under the anchor of its thread: a reply under its parent's.
void thread_comments(const std::vector<requests::gh::ReviewComment>& comments, Tables& tables) {
    std::unordered_map<std::uint64_t, Anchor> parents;
    for (std::size_t i = 0; i < comments.size(); ++i) {
        const requests::gh::ReviewComment& c = comments[i];
        Anchor anchor;
        auto parent = c.in_reply_to_id ? parents.find(*c.in_reply_to_id) : parents.end();
        if (parent != parents.end())
            anchor = parent->second;
        else if (c.outdated)
            anchor = {c.path, file_level("OUTDATED", c), 0};
        else if (!c.line && !c.original_line)
            anchor = {c.path, file_level("FILE", c), 0};
        else
            anchor = {c.path, c.side.value_or("RIGHT"), c.line ? *c.line : *c.original_line};
        parents[c.id] = anchor;
        tables.threads[anchor].push_back(i);
    }
}

// The notes under their anchors, and the open composer with its anchor as shown. A note whose
// line left the diff (its change was committed, staged or taken back) is listed beyond the
// changes shown rather than kept out of sight; so is the composer.
std::optional<Composing> place_notes(const RowInputs& in, Tables& tables) {
    std::unordered_set<std::string> noted;
    for (const requests::gh::DraftComment& d : in.drafts)
        if (!anchor_kind(d.side))
            noted.insert(d.path);
    if (in.composing && !anchor_kind(in.composing->anchor.side))
        noted.insert(in.composing->anchor.path);
    std::unordered_set<Anchor, AnchorHash> noted_lines;
    if (!noted.empty())
        for (const FileDiff& file : in.loaded->files)
            if (const std::string& path = progress::file_path(file); noted.contains(path))
                insert_line_anchors(path, file, noted_lines);
    auto shown_at = [&](Anchor anchor) {
        if (!anchor_kind(anchor.side) && !noted_lines.contains(anchor))
            anchor.side = "BEYOND:" + anchor.side;
        return anchor;
    };
    for (std::size_t j = 0; j < in.drafts.size(); ++j) {
        const requests::gh::DraftComment& d = in.drafts[j];
        tables.drafts[shown_at({d.path, d.side, d.line})].push_back(j);
    }
    std::optional<Composing> composing = in.composing;
    if (composing)
        composing->anchor = shown_at(composing->anchor);
    return composing;
}

// Threads by file path, so that each file looks only at its own, and the threads of files
// not in the diff (orphans), sorted by path.
struct ThreadsByFile {
    std::unordered_map<std::string, Threads> by_path;
    Threads orphans;
};

ThreadsByFile group_threads(const Loaded& loaded, const Tables& tables, const Comments& none) {
    std::unordered_set<std::string> paths;
    for (const FileDiff& file : loaded.files)
        paths.insert(progress::file_path(file));
    ThreadsByFile out;
    for (const auto& [anchor, comments] : tables.threads) {
        if (paths.contains(anchor.path))
            out.by_path[anchor.path].emplace_back(anchor, &comments);
        else if (anchor_kind(anchor.side))
            out.orphans.emplace_back(anchor, &comments);
    }
    // Notes (and the composer) at a kind of thread the host has no comment on.
    auto add_unthreaded = [&](const Anchor& anchor) {
        if (!anchor_kind(anchor.side) || tables.threads.contains(anchor))
            return;
        if (paths.contains(anchor.path))
            out.by_path[anchor.path].emplace_back(anchor, &none);
        else
            out.orphans.emplace_back(anchor, &none);
    };
    for (const auto& [anchor, drafts] : tables.drafts)
        add_unthreaded(anchor);
    if (*tables.composing && !tables.drafts.contains((*tables.composing)->anchor))
        add_unthreaded((*tables.composing)->anchor);
    sort_by_first_comment(out.orphans);
    std::stable_sort(out.orphans.begin(), out.orphans.end(),
                     [](const auto& a, const auto& b) { return a.first.path < b.first.path; });
    return out;
}

// A file's threads that sit above its hunks: file-level, outdated, then those beyond the
// changes shown, by line.
void place_file_threads(Builder& builder, const std::string& path, const FileDiff& file,
                        const Threads& threads) {
    for (const char* kind : {"FILE", "OUTDATED"}) {
        Threads of_kind;
        for (const auto& thread : threads)
            if (anchor_kind(thread.first.side) == std::string_view(kind))
                of_kind.push_back(thread);
        sort_by_first_comment(of_kind);
        for (const auto& [anchor, comments] : of_kind)
            builder.place(anchor, comments);
    }
    std::unordered_set<Anchor, AnchorHash> line_anchors;
    insert_line_anchors(path, file, line_anchors);
    Threads beyond;
    std::unordered_set<Anchor, AnchorHash> placed;
    for (const auto& thread : threads)
        if (!anchor_kind(thread.first.side) && !line_anchors.contains(thread.first)) {
            Anchor at{thread.first.path, "BEYOND:" + thread.first.side, thread.first.line};
            placed.insert(at);
            beyond.emplace_back(std::move(at), thread.second);
        }
    for (const auto& thread : threads)
        if (anchor_kind(thread.first.side) == std::string_view("BEYOND") &&
            !placed.contains(thread.first))
            beyond.push_back(thread);
    sort_by_first_comment(beyond);
    std::stable_sort(beyond.begin(), beyond.end(),
                     [](const auto& a, const auto& b) { return a.first.line < b.first.line; });
    for (const auto& [anchor, comments] : beyond)
        builder.place(anchor, comments);
}

// Whether file `f` shows as one rendered Markdown row: once every hunk is reviewed it folds to
// its reviewed hunks, as other files do.
bool shows_rendered(const RowInputs& in, std::size_t f, const std::string& path) {
    const Loaded& loaded = *in.loaded;
    if (!in.rendered_markdown || in.read_result || !loaded.texts.contains(f) ||
        syntax::language_for_path(path) != syntax::LanguageId::Markdown)
        return false;
    const FileDiff& file = loaded.files[f];
    bool reviewed = !file.hunks.empty() && in.reviewed_hunks;
    for (std::size_t h = 0; reviewed && h < file.hunks.size(); ++h) {
        const std::string* key = loaded.hunk_key(f, h);
        reviewed = key && in.reviewed_hunks->contains(*key);
    }
    return !reviewed;
}

// The rows under file `f`'s header after its threads: a note, its rendered row, or its hunks.
void file_body_rows(const RowInputs& in, std::size_t f, const std::string& path, Builder& builder,
                    std::vector<Row>& rows) {
    const Loaded& loaded = *in.loaded;
    const FileDiff& file = loaded.files[f];
    if (file.binary) {
        rows.push_back({Row::FileNote{f}});
        return;
    }
    if (file.mode_note()) {
        rows.push_back({Row::FileNote{f}});
        if (file.hunks.empty())
            return;
    }
    if (shows_rendered(in, f, path)) {
        // The rendered row shows no lines: the notes on them are listed above it.
        for (const auto& hunk : file.hunks)
            builder.list_hunk_notes(path, hunk);
        rows.push_back({Row::Rendered{f}});
        return;
    }
    for (std::size_t h = 0; h < file.hunks.size(); ++h) {
        const std::string* key = loaded.hunk_key(f, h);
        if (key && in.reviewed_hunks && in.reviewed_hunks->contains(*key)) {
            rows.push_back({Row::ReviewedHunk{f, h}});
            builder.list_hunk_notes(path, file.hunks[h]);
            continue;
        }
        rows.push_back({Row::Hunk{f, h}});
        builder.line_rows(f, h, path, file.hunks[h]);
    }
}

} // namespace

void build_rows_into(const RowInputs& in, std::vector<Row>& rows) {
    rows.clear();
    if (!in.loaded)
        return;
    const Loaded& loaded = *in.loaded;
    // At most one row per line, hunk and file before threads: one allocation for large diffs.
    std::size_t expected = loaded.files.size() + 1;
    for (const FileDiff& file : loaded.files)
        for (const auto& hunk : file.hunks)
            expected += hunk.lines.size() + 1;
    rows.reserve(expected + 2 * loaded.comments.size() + in.drafts.size() + 1);
    if (loaded.detail && !trim(loaded.detail->body).empty())
        rows.push_back({Row::Description{}});

    Tables tables;
    thread_comments(loaded.comments, tables);
    const std::optional<Composing> composing = place_notes(in, tables);
    tables.composing = &composing;

    Builder builder(in, tables, rows);
    const Comments none;
    const ThreadsByFile threads = group_threads(loaded, tables, none);
    for (const auto& [anchor, comments] : threads.orphans)
        builder.place(anchor, comments);

    for (std::size_t f = 0; f < loaded.files.size(); ++f) {
        const std::string& path = progress::file_path(loaded.files[f]);
        rows.push_back({Row::File{f}});
        auto found = threads.by_path.find(path);
        if (in.collapsed && in.collapsed->contains(path)) {
            // A collapsed file keeps its pending notes in sight under its header.
            builder.listing(true);
            if (found != threads.by_path.end())
                place_file_threads(builder, path, loaded.files[f], found->second);
            for (const auto& hunk : loaded.files[f].hunks)
                builder.list_hunk_notes(path, hunk);
            builder.listing(false);
            continue;
        }
        if (found != threads.by_path.end())
            place_file_threads(builder, path, loaded.files[f], found->second);
        file_body_rows(in, f, path, builder, rows);
    }
}

} // namespace kiv::review::diff_view
