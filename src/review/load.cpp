#include "review/load.h"

#include "base/strings.h"
#include "git/baseline.h"
#include "git/directories.h"
#include "git/repository.h"
#include "requests/records/forge.h"
#include "review/parallel.h"
#include "sys/files.h"
#include "text/diff.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace kiv::review::diff_view {

using git::diff::FileDiff;
using git::diff::LineKind;

namespace {

// Lines of unchanged text around each change.
constexpr std::size_t CONTEXT = 3;

// "@@ -a,b +c,d @@" in git's spelling: a count of 1 is left out, an empty side starts before.
std::string range_text(std::size_t start, std::size_t count) {
    std::size_t first = count == 0 ? start : start + 1;
    if (count == 1)
        return std::to_string(first);
    return std::to_string(first) + "," + std::to_string(count);
}

void append_line(std::string& out, char marker, std::string_view line) {
    out += marker;
    bool has_end = line.ends_with('\n');
    if (has_end)
        line.remove_suffix(1);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    out.append(line);
    out += '\n';
    if (!has_end)
        out += "\\ No newline at end of file\n";
}

// The hunks of a line diff of two texts, with CONTEXT lines around each change.
std::string unified_hunks(std::string_view old_text, std::string_view new_text) {
    std::vector<std::string_view> a = split_lines(old_text, LineEnds::keep_lf);
    std::vector<std::string_view> b = split_lines(new_text, LineEnds::keep_lf);
    text::Diff diff = text::diff_lines(a, b);
    // Changed steps; each hunk covers a run of them whose gaps are at most 2 * CONTEXT lines.
    std::vector<const text::DiffOp*> changes;
    for (const text::DiffOp& op : diff.ops)
        if (op.tag != text::DiffTag::Equal)
            changes.push_back(&op);
    std::string out;
    std::size_t i = 0;
    while (i < changes.size()) {
        std::size_t j = i;
        while (j + 1 < changes.size() &&
               changes[j + 1]->old_start - (changes[j]->old_start + changes[j]->old_len) <=
                   2 * CONTEXT)
            ++j;
        const std::size_t old_begin =
            changes[i]->old_start > CONTEXT ? changes[i]->old_start - CONTEXT : 0;
        const std::size_t new_begin = changes[i]->new_start - (changes[i]->old_start - old_begin);
        const std::size_t old_end =
            std::min(a.size(), changes[j]->old_start + changes[j]->old_len + CONTEXT);
        const std::size_t new_end = changes[j]->new_start + changes[j]->new_len +
                                    (old_end - (changes[j]->old_start + changes[j]->old_len));
        out += "@@ -" + range_text(old_begin, old_end - old_begin) + " +" +
               range_text(new_begin, new_end - new_begin) + " @@\n";
        std::size_t old_at = old_begin;
        for (std::size_t k = i; k <= j; ++k) {
            const text::DiffOp& op = *changes[k];
            for (; old_at < op.old_start; ++old_at)
                append_line(out, ' ', a[old_at]);
            for (std::size_t n = 0; n < op.old_len; ++n)
                append_line(out, '-', a[op.old_start + n]);
            for (std::size_t n = 0; n < op.new_len; ++n)
                append_line(out, '+', b[op.new_start + n]);
            old_at = op.old_start + op.old_len;
        }
        for (; old_at < old_end; ++old_at)
            append_line(out, ' ', a[old_at]);
        i = j + 1;
    }
    return out;
}

std::pair<std::uint64_t, std::uint64_t> line_counts(const FileDiff& file) {
    std::uint64_t added = 0, removed = 0;
    for (const auto& hunk : file.hunks)
        for (const auto& line : hunk.lines) {
            added += line.kind == LineKind::Added;
            removed += line.kind == LineKind::Removed;
        }
    return {added, removed};
}

Status check_complete(const std::vector<FileDiff>& files, const requests::gh::PrDetail& detail) {
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> counts;
    std::uint64_t added = 0, removed = 0;
    for (const FileDiff& file : files) {
        auto pair = line_counts(file);
        counts[progress::file_path(file)] = pair;
        added += pair.first;
        removed += pair.second;
    }
    bool complete = !(counts.empty() && !detail.files.empty());
    for (const requests::gh::PrFile& listed : detail.files) {
        auto found = counts.find(listed.path);
        if (found == counts.end() || found->second != std::pair(listed.additions, listed.deletions))
            complete = false;
    }
    if (detail.changedFiles != 0 && (files.size() != detail.changedFiles ||
                                     added != detail.additions || removed != detail.deletions))
        complete = false;
    if (!complete)
        return fail(std::string(INCOMPLETE_DIFF));
    return ok();
}

struct RequestFetch {
    requests::gh::PrDetail detail;
    std::string diff;
    std::vector<requests::gh::ReviewComment> comments;
    std::optional<std::string> repo;
};

Result<std::pair<requests::gh::PrDetail, std::string>>
fetch_detail(const RequestHost& host, const fs::path& root, const RequestSource& request) {
    const int attempts = request.gitlab ? 2 : 3;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        requests::gh::PrDetail detail = TRY(host.pr_detail(root, request.number));
        HostDiff diff = TRY(host.pr_diff(root, request.number, detail));
        if (std::holds_alternative<HostChanged>(diff))
            continue;
        if (!request.gitlab) {
            auto [head, base] = TRY(host.pr_refs(root, request.number));
            if (head != detail.headRefOid || base != detail.baseRefOid)
                continue;
        }
        return std::pair(std::move(detail), std::get<std::string>(std::move(diff)));
    }
    return fail(std::string(request.gitlab ? MR_KEEPS_CHANGING : PR_KEEPS_CHANGING));
}

// The detail and the comments, fetched on two threads that are both joined before it returns.
Result<RequestFetch> fetch_request(const RequestHost& host, const fs::path& root,
                                   const RequestSource& request) {
    std::optional<Result<std::pair<requests::gh::PrDetail, std::string>>> detail;
    std::optional<Result<std::vector<requests::gh::ReviewComment>>> comments;
    std::optional<std::string> repo;
    bool detail_panicked = false, comments_panicked = false;
    {
        std::jthread detail_thread([&] {
            try {
                detail = fetch_detail(host, root, request);
            } catch (...) {
                detail_panicked = true;
            }
        });
        std::jthread comment_thread([&] {
            try {
                auto name = host.repository() ? Result<std::string>(*host.repository())
                                              : host.repo_name(root);
                if (!name) {
                    comments = fail(name.error());
                    return;
                }
                repo = *name;
                comments = host.review_comments(root, *name, request.number);
            } catch (...) {
                comments_panicked = true;
            }
        });
    }
    if (comments_panicked)
        return fail("code host call panicked");
    if (!*comments)
        return fail(std::move(comments->error()).context("Could not load the review's comments"));
    if (detail_panicked)
        return fail("code host call panicked");
    if (!*detail)
        return fail(std::move(detail->error()));
    RequestFetch out;
    out.detail = std::move((*detail)->first);
    out.diff = std::move((*detail)->second);
    out.comments = std::move(**comments);
    out.repo = std::move(repo);
    for (requests::gh::ReviewComment& comment : out.comments) {
        if (!comment.line && comment.original_line)
            comment.outdated = true;
        else if (!comment.diff_refs)
            comment.outdated = false;
        else
            comment.outdated = comment.diff_refs->base != out.detail.baseRefOid ||
                               comment.diff_refs->start != out.detail.start_sha ||
                               comment.diff_refs->head != out.detail.headRefOid;
    }
    return out;
}

std::string request_scope(const RequestSource& request, const std::optional<std::string>& host,
                          const std::optional<std::string>& project) {
    std::string scope = (request.gitlab ? "mr:" : "pr:") + std::to_string(request.number);
    if (host && project)
        return scope + "@" + *host + "/" + *project;
    if (request.remote)
        if (auto remote = requests::forge::parse_remote(*request.remote))
            return scope + "@" + remote->host + "/" + remote->path;
    return scope;
}

} // namespace

const std::string* Loaded::hunk_key(std::size_t file, std::size_t hunk) const {
    if (file >= hunk_keys.size() || hunk >= hunk_keys[file].size())
        return nullptr;
    return &hunk_keys[file][hunk];
}

std::span<const LineKind> Loaded::hunk_kinds(std::size_t file, std::size_t hunk) const {
    if (file >= kind_starts.size() || hunk >= kind_starts[file].size() || file >= files.size() ||
        hunk >= files[file].hunks.size())
        return {};
    const std::size_t start = kind_starts[file][hunk];
    const std::size_t count = files[file].hunks[hunk].lines.size();
    if (start + count > line_kinds.size())
        return {};
    return std::span<const LineKind>(line_kinds).subspan(start, count);
}

std::optional<bool> index_side(const DiffSource& source) {
    if (const auto* index = std::get_if<IndexSource>(&source))
        return index->staged;
    return std::nullopt;
}

requests::glab::DiffRefs request_refs(const requests::gh::PrDetail& detail) {
    return {detail.baseRefOid, detail.start_sha, detail.headRefOid};
}

std::string snapshot_diff(const SnapshotSource& source) {
    const std::string old_label = source.old_text ? "a/" + source.path : "/dev/null";
    const std::string new_label = source.new_text ? "b/" + source.path : "/dev/null";
    return "diff --git a/" + source.path + " b/" + source.path + "\n--- " + old_label + "\n+++ " +
           new_label + "\n" +
           unified_hunks(source.old_text.value_or(""), source.new_text.value_or(""));
}

namespace {

// The diff text cut into one chunk per file: a line that begins with "diff --git " starts a new
// chunk; lines before the first such line belong to no chunk.
std::vector<std::string_view> file_chunks(std::string_view diff_text) {
    std::vector<std::string_view> chunks;
    std::size_t chunk_start = std::string_view::npos;
    std::size_t at = 0;
    while (at < diff_text.size()) {
        std::size_t end = diff_text.find('\n', at);
        end = end == std::string_view::npos ? diff_text.size() : end + 1;
        if (diff_text.substr(at).starts_with("diff --git ")) {
            if (chunk_start != std::string_view::npos)
                chunks.push_back(diff_text.substr(chunk_start, at - chunk_start));
            chunk_start = at;
        }
        at = end;
    }
    if (chunk_start != std::string_view::npos)
        chunks.push_back(diff_text.substr(chunk_start));
    return chunks;
}

// The path and review key of one chunk; none when it names no file. A review of the working
// tree keys it as its other sides do.
std::optional<std::pair<std::string, std::string>> chunk_key(std::string_view chunk,
                                                             bool worktree = false) {
    if (chunk.empty())
        return std::nullopt;
    // The path is in the headers: parsing them alone skips the hunks' word emphasis.
    std::string_view headers = chunk;
    if (auto hunk = chunk.find("\n@@"); hunk != std::string_view::npos)
        headers = chunk.substr(0, hunk + 1);
    std::vector<FileDiff> parsed = git::diff::parse_unified(headers);
    if (parsed.empty())
        return std::nullopt;
    return std::pair{progress::file_path(parsed.front()),
                     worktree ? progress::worktree_file_key(chunk) : progress::digest(chunk)};
}

// The review key of each hunk of `file`.
std::vector<std::string> hunk_keys_of(const FileDiff& file) {
    const std::string& path = progress::file_path(file);
    std::vector<std::string> keys;
    keys.reserve(file.hunks.size());
    for (const auto& hunk : file.hunks)
        keys.push_back(progress::hunk_key_at(path, hunk.lines, hunk.old_start));
    return keys;
}

// Fills `loaded.line_kinds` and `loaded.kind_starts` from its files.
void fill_line_kinds(Loaded& loaded) {
    loaded.kind_starts.assign(loaded.files.size(), {});
    loaded.line_kinds.clear();
    for (std::size_t i = 0; i < loaded.files.size(); ++i) {
        const FileDiff& file = loaded.files[i];
        loaded.kind_starts[i].reserve(file.hunks.size());
        for (const auto& hunk : file.hunks) {
            loaded.kind_starts[i].push_back(loaded.line_kinds.size());
            for (const auto& line : hunk.lines)
                loaded.line_kinds.push_back(line.kind);
        }
    }
}

// Files per thread below which threads cost more than they save.
constexpr std::size_t FILES_PER_THREAD = 32;

// Which hunks of each next file the first frame can show, as `first_screen_hunks` takes them
// from the whole list: FIRST_SCREEN_LINES hunk lines from the top, and as many from the hunk of
// the focus on.
class FirstScreen {
public:
    explicit FirstScreen(std::optional<LoadContext::Focus> focus) : focus_(std::move(focus)) {}

    std::vector<bool> next_file(const FileDiff& file) {
        std::vector<bool> shown(file.hunks.size(), false);
        for (std::size_t h = 0; h < file.hunks.size() && top_lines_ < FIRST_SCREEN_LINES; ++h) {
            shown[h] = true;
            top_lines_ += file.hunks[h].lines.size();
        }
        std::size_t from = file.hunks.size();
        if (focus_ && !focus_lines_ && progress::file_path(file) == focus_->path) {
            // The last hunk that starts at or before the place, else the file's first.
            from = 0;
            while (from + 1 < file.hunks.size() &&
                   file.hunks[from + 1].old_start <= focus_->old_start)
                ++from;
            focus_lines_ = 0;
        } else if (focus_lines_) {
            from = 0;
        }
        if (focus_lines_)
            for (std::size_t h = from; h < file.hunks.size() && *focus_lines_ < FIRST_SCREEN_LINES;
                 ++h) {
                shown[h] = true;
                *focus_lines_ += file.hunks[h].lines.size();
            }
        return shown;
    }

private:
    std::optional<LoadContext::Focus> focus_;
    std::size_t top_lines_ = 0;
    // Lines taken from the focus on, once its file came.
    std::optional<std::size_t> focus_lines_;
};

// `parse_diff` of a text that arrives in pieces of whole files while git writes it: each piece
// is parsed and keyed on a thread of its own as it comes, and its files' hunks go to the
// highlighting at once, so that little is left once the text is complete.
class StreamedParse {
public:
    StreamedParse(bool worktree, const LoadContext& context)
        : worktree_(worktree), first_(context.first_screen),
          with_first_(context.first_screen.has_value()), highlighting_(context.previous),
          thread_([this] { run(); }) {}
    ~StreamedParse() {
        put_end();
        if (thread_.joinable())
            thread_.join();
    }
    StreamedParse(const StreamedParse&) = delete;
    StreamedParse& operator=(const StreamedParse&) = delete;

    // A piece of whole files; called on git's reading thread.
    void put(std::string_view piece) {
        {
            std::lock_guard lock(mutex_);
            pieces_.emplace_back(piece);
        }
        more_.notify_one();
    }

    // The text is complete: the parse of what was put.
    ParsedDiff finish() {
        put_end();
        thread_.join();
        highlighting_.close();
        ParsedDiff out;
        out.files.reserve(files_.size());
        for (FileDiff& file : files_)
            out.files.push_back(std::move(file));
        out.file_keys = std::move(file_keys_);
        out.hunk_keys = std::move(hunk_keys_);
        return out;
    }

    // Highlighting the files parsed so far; valid until this is dropped.
    HighlightJob& highlighting() { return highlighting_; }

private:
    void put_end() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        more_.notify_one();
    }

    void run() {
        for (;;) {
            std::string piece;
            {
                std::unique_lock lock(mutex_);
                more_.wait(lock, [&] { return ended_ || !pieces_.empty(); });
                if (pieces_.empty())
                    return;
                piece = std::move(pieces_.front());
                pieces_.pop_front();
            }
            for (std::string_view chunk : file_chunks(piece))
                parse_chunk(chunk);
        }
    }

    void parse_chunk(std::string_view chunk) {
        // A later chunk with the same path replaces the earlier key.
        if (auto key = chunk_key(chunk, worktree_))
            file_keys_[std::move(key->first)] = std::move(key->second);
        for (FileDiff& file : git::diff::parse_unified(chunk)) {
            hunk_keys_.push_back(hunk_keys_of(file));
            // The deque keeps every file in place while later ones come.
            files_.push_back(std::move(file));
            std::vector<bool> shown;
            if (with_first_)
                shown = first_.next_file(files_.back());
            highlighting_.add_file(files_.size() - 1, files_.back(),
                                   with_first_ ? &shown : nullptr);
        }
    }

    const bool worktree_;
    FirstScreen first_;
    const bool with_first_;
    std::deque<FileDiff> files_;
    std::map<std::string, std::string> file_keys_;
    std::vector<std::vector<std::string>> hunk_keys_;
    HighlightJob highlighting_;
    std::mutex mutex_;
    std::condition_variable more_;
    std::deque<std::string> pieces_;
    bool ended_ = false;
    std::thread thread_;
};

} // namespace

std::map<std::string, std::string> file_keys_of(std::string_view diff_text) {
    std::map<std::string, std::string> keys;
    for (std::string_view chunk : file_chunks(diff_text))
        if (auto key = chunk_key(chunk))
            keys[std::move(key->first)] = std::move(key->second);
    return keys;
}

ParsedDiff parse_diff(std::string_view diff_text, bool worktree) {
    // The parser keeps nothing from one "diff --git " line to the next, so the chunks parse on
    // their own: one file each, in the order of the text.
    const std::vector<std::string_view> chunks = file_chunks(diff_text);
    std::vector<std::vector<FileDiff>> files(chunks.size());
    std::vector<std::optional<std::pair<std::string, std::string>>> keys(chunks.size());
    std::vector<std::vector<std::vector<std::string>>> hunk_keys(chunks.size());
    for_each_index(chunks.size(), FILES_PER_THREAD, [&](std::size_t i) {
        files[i] = git::diff::parse_unified(chunks[i]);
        keys[i] = chunk_key(chunks[i], worktree);
        for (const FileDiff& file : files[i])
            hunk_keys[i].push_back(hunk_keys_of(file));
    });
    ParsedDiff out;
    out.files.reserve(chunks.size());
    out.hunk_keys.reserve(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        for (FileDiff& file : files[i])
            out.files.push_back(std::move(file));
        for (std::vector<std::string>& file_keys : hunk_keys[i])
            out.hunk_keys.push_back(std::move(file_keys));
        // A later chunk with the same path replaces the earlier key.
        if (keys[i])
            out.file_keys[std::move(keys[i]->first)] = std::move(keys[i]->second);
    }
    return out;
}

std::vector<HunkIndex> first_screen_hunks(const std::vector<FileDiff>& files,
                                          const std::optional<LoadContext::Focus>& focus) {
    std::vector<HunkIndex> out;
    auto take_from = [&](HunkIndex at) {
        std::size_t lines = 0;
        for (; at.file < files.size() && lines < FIRST_SCREEN_LINES; ++at.file, at.hunk = 0)
            for (; at.hunk < files[at.file].hunks.size() && lines < FIRST_SCREEN_LINES; ++at.hunk) {
                out.push_back(at);
                lines += files[at.file].hunks[at.hunk].lines.size();
            }
    };
    take_from({0, 0});
    if (focus)
        for (std::size_t f = 0; f < files.size(); ++f) {
            if (progress::file_path(files[f]) != focus->path)
                continue;
            // The last hunk that starts at or before the place, else the file's first.
            std::size_t h = 0;
            while (h + 1 < files[f].hunks.size() &&
                   files[f].hunks[h + 1].old_start <= focus->old_start)
                ++h;
            take_from({f, h});
            break;
        }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void fill_hunk_facts(Loaded& loaded) {
    loaded.hunk_keys.assign(loaded.files.size(), {});
    // The keys digest every line: files share them out over the cores.
    for_each_index(loaded.files.size(), FILES_PER_THREAD,
                   [&](std::size_t i) { loaded.hunk_keys[i] = hunk_keys_of(loaded.files[i]); });
    fill_line_kinds(loaded);
}

std::string progress_key(std::string_view scope, std::string_view revision) {
    std::string key(scope);
    key += '\n';
    key.append(revision);
    return key;
}

namespace {

// The marks of the other reviews of the working tree whose HEAD is `head`, read beside `own`.
Loaded::SharedMarks shared_marks(const fs::path& cwd, const progress::Store& own,
                                 const std::string& head,
                                 const std::shared_ptr<progress::SaveQueue>& saves) {
    // A mark this view made a moment ago may still wait in its queue.
    if (saves)
        (void)saves->write_queued();
    std::vector<std::string> keys = {progress_key("local", head), progress_key("index:false", head),
                                     progress_key("index:true", head)};
    if (std::optional<std::string> baseline = git::baseline(cwd))
        keys.push_back(progress_key("baseline", *baseline));
    Loaded::SharedMarks out;
    const fs::path folder = own.path.parent_path();
    for (const std::string& key : keys) {
        fs::path path = folder / (progress::digest(key) + ".json");
        if (path == own.path)
            continue;
        // An unreadable file of another side only hides that side's marks here.
        if (Result<progress::Store> other = progress::Store::read_at(path)) {
            out.hunks.insert(other->progress.hunks.begin(), other->progress.hunks.end());
            out.files.insert(other->progress.files.begin(), other->progress.files.end());
            out.stores.push_back(std::move(path));
        }
    }
    return out;
}

// Keys the unstaged side's hunks by their lines in HEAD, through the file's staged changes, so
// that they match the staged side and all changes wherever a staged change above moved them;
// a hunk that a staged change touches has no such line and is keyed in the index's text.
void key_unstaged_hunks(Loaded& loaded) {
    std::map<std::string_view, const FileDiff*> staged;
    for (const auto& entry : loaded.snapshot->staged)
        staged.emplace(progress::file_path(entry.diff), &entry.diff);
    for (std::size_t f = 0; f < loaded.files.size(); ++f) {
        const FileDiff& file = loaded.files[f];
        const std::string& path = progress::file_path(file);
        auto changes = staged.find(path);
        if (changes == staged.end())
            continue;
        for (std::size_t h = 0; h < file.hunks.size(); ++h) {
            const auto& hunk = file.hunks[h];
            std::optional<std::uint64_t> head =
                progress::head_line_of(*changes->second, hunk.old_start, hunk.old_count);
            loaded.hunk_keys[f][h] =
                head ? progress::hunk_key_at(path, hunk.lines, *head)
                     : progress::hunk_key_in("index", path, hunk.lines, hunk.old_start);
        }
    }
}

// The baseline's old text is not HEAD's: its lines name other places.
void key_baseline_hunks(Loaded& loaded) {
    for (std::size_t f = 0; f < loaded.files.size(); ++f) {
        const FileDiff& file = loaded.files[f];
        for (std::size_t h = 0; h < file.hunks.size(); ++h)
            loaded.hunk_keys[f][h] =
                progress::hunk_key_in("baseline", progress::file_path(file), file.hunks[h].lines,
                                      file.hunks[h].old_start);
    }
}

// The keys an older progress file gave this load's hunks and files (the place in the side's own
// old text; the digest of the whole chunk or patch), for those that changed since.
// `rekeyed`: the load's hunks were keyed otherwise than by hunk_key_at at their old start.
Loaded::KeyRenames key_renames(const Loaded& loaded, std::string_view diff_text, bool rekeyed) {
    Loaded::KeyRenames out;
    const progress::Progress& stored = loaded.store->progress;
    if (rekeyed && !stored.hunks.empty())
        for (std::size_t f = 0; f < loaded.files.size(); ++f) {
            const FileDiff& file = loaded.files[f];
            for (std::size_t h = 0; h < file.hunks.size(); ++h) {
                std::string earlier = progress::hunk_key_at(
                    progress::file_path(file), file.hunks[h].lines, file.hunks[h].old_start);
                if (stored.hunks.contains(earlier) && earlier != loaded.hunk_keys[f][h])
                    out.hunks.emplace(std::move(earlier), loaded.hunk_keys[f][h]);
            }
        }
    if (stored.files.empty())
        return out;
    auto rename = [&](const std::string& path, std::string earlier) {
        auto now = loaded.file_keys.find(path);
        auto marked = stored.files.find(path);
        if (now != loaded.file_keys.end() && marked != stored.files.end() &&
            marked->second == earlier && earlier != now->second)
            out.files.emplace(std::move(earlier), now->second);
    };
    if (loaded.snapshot) {
        for (const auto* list : {&loaded.snapshot->staged, &loaded.snapshot->unstaged})
            for (const auto& entry : *list)
                if (stored.files.contains(progress::file_path(entry.diff)))
                    rename(progress::file_path(entry.diff), entry.review_key());
    } else {
        for (std::string_view chunk : file_chunks(diff_text))
            if (auto key = chunk_key(chunk))
                rename(key->first, std::move(key->second));
    }
    return out;
}

} // namespace

namespace {

// The progress file of a load keyed `key` and the marks of the other sides beside it.
struct ProgressRead {
    std::optional<progress::Store> store;
    std::optional<std::string> error;
    Loaded::SharedMarks shared;
};

ProgressRead read_progress(const git::Location& location, const fs::path& cwd,
                           const std::string& key, bool worktree,
                           const std::shared_ptr<progress::SaveQueue>& saves) {
    ProgressRead out;
    if (auto store = location.git_dir ? progress::Store::load_in(*location.git_dir, key)
                                      : progress::Store::load(cwd, key))
        out.store = std::move(*store);
    else
        out.error = store.error().message();
    if (out.store && worktree)
        out.shared = shared_marks(cwd, *out.store, location.head.value_or(""), saves);
    return out;
}

// Where the repository lies and what it has checked out (the working directory of every git
// command after it), with the diff text `changes` gives for that directory.
struct Located {
    git::Location location;
    Result<std::string> changes;
};

// HEAD and the branch are read before the changes, so that the check after them sees any move.
// Read from the files of the git directory at `root`, they let the changes start beside git's
// answer for the top level instead of after it; whatever git does not confirm is done again the
// plain way, and changes made in another folder than the top level are made again there.
// `beside`, when given, runs on the location once git confirmed it, while the changes are read.
Located locate_with(const fs::path& root,
                    const std::function<Result<std::string>(const fs::path&)>& changes,
                    const std::function<void(const git::Location&)>& beside = {}) {
    if (std::optional<fs::path> git_dir = git::repository_git_dir(root))
        if (std::optional<git::HeadFiles> head = git::head_from_git_dir(*git_dir)) {
            auto confirmed = std::async(std::launch::async, [&] {
                std::optional<git::Location> location =
                    git::confirm_location(root, *git_dir, *head);
                if (location && beside)
                    beside(*location);
                return location;
            });
            Result<std::string> text = changes(root);
            if (std::optional<git::Location> location = confirmed.get()) {
                Result<fs::path> here = sys::real_path(root);
                if (!here || *here != *location->toplevel)
                    text = changes(*location->toplevel);
                return {std::move(*location), std::move(text)};
            }
        }
    git::Location location = git::locate(root);
    Result<std::string> text = changes(location.toplevel.value_or(root));
    return {std::move(location), std::move(text)};
}

} // namespace

Result<Loaded> load(const fs::path& root, const DiffSource& source, const LoadContext& context) {
    Loaded loaded;
    std::string diff_text;
    std::optional<Result<std::string>> changes;
    git::Location location;
    // The local changes are parsed and highlighted while git writes them, and their progress
    // is read meanwhile: it depends on HEAD alone.
    std::optional<StreamedParse> streamed;
    std::optional<ProgressRead> early_progress;
    if (std::holds_alternative<LocalSource>(source)) {
        auto read_early = [&](const git::Location& at) {
            early_progress =
                read_progress(at, at.toplevel.value_or(root),
                              progress_key("local", at.head.value_or("")), true, context.saves);
        };
        Located located = locate_with(
            root,
            [&](const fs::path& cwd) {
                streamed.emplace(true, context);
                return git::diff::run(cwd, "HEAD", std::nullopt, CONTEXT,
                                      [&](std::string_view piece) { streamed->put(piece); });
            },
            read_early);
        location = std::move(located.location);
        changes = std::move(located.changes);
    } else if (std::holds_alternative<BaselineSource>(source)) {
        Located located = locate_with(
            root, [](const fs::path& cwd) { return git::diff_since_baseline(cwd, CONTEXT); });
        location = std::move(located.location);
        changes = std::move(located.changes);
    } else {
        location = git::locate(root);
    }
    const fs::path cwd = location.toplevel.value_or(root);
    loaded.checkout = {location.head, location.branch};

    std::string scope;
    std::string revision;
    const std::optional<bool> staged = index_side(source);
    if (changes) {
        diff_text = TRY(std::move(*changes));
    } else if (staged) {
        git::staging::Snapshot snapshot = TRY(git::staging::Snapshot::load(cwd));
        const auto& list = *staged ? snapshot.staged : snapshot.unstaged;
        for (const auto& entry : list) {
            loaded.files.push_back(entry.diff);
            loaded.file_keys[progress::file_path(entry.diff)] =
                progress::worktree_file_key(entry.patch);
        }
        std::set<std::string> unstaged_paths;
        for (const auto& entry : snapshot.unstaged)
            unstaged_paths.insert(progress::file_path(entry.diff));
        for (const auto& entry : snapshot.staged)
            if (unstaged_paths.contains(progress::file_path(entry.diff)))
                loaded.partially_staged.insert(progress::file_path(entry.diff));
        loaded.snapshot = std::move(snapshot);
    } else if (const auto* snapshot = std::get_if<SnapshotSource>(&source)) {
        diff_text = snapshot_diff(*snapshot);
    } else {
        const auto& request = std::get<RequestSource>(source);
        std::shared_ptr<const RequestHost> host =
            context.request_hosts ? context.request_hosts(request, root) : nullptr;
        if (!host)
            return fail(std::string(NO_REQUEST_LAYER));
        loaded.host = host->host();
        auto project = host->project_path(root);
        if (!project)
            return fail(std::move(project.error()).context("Could not tell the request's project"));
        loaded.project = std::move(*project);
        RequestFetch fetched = TRY(fetch_request(*host, root, request));
        diff_text = std::move(fetched.diff);
        loaded.comments = std::move(fetched.comments);
        loaded.repo = std::move(fetched.repo);
        loaded.detail = std::move(fetched.detail);
    }

    // HEAD is read again once the changes are in, while they are parsed.
    std::future<Status> checked = std::async(
        std::launch::async, [&] { return loaded.checkout.check(cwd, location.git_dir); });
    const bool baseline = std::holds_alternative<BaselineSource>(source);
    const bool worktree = staged || baseline || std::holds_alternative<LocalSource>(source);
    if (!staged) {
        ParsedDiff parsed = streamed ? streamed->finish() : parse_diff(diff_text, worktree);
        loaded.files = std::move(parsed.files);
        loaded.file_keys = std::move(parsed.file_keys);
        loaded.hunk_keys = std::move(parsed.hunk_keys);
    }
    if (loaded.detail)
        TRY(check_complete(loaded.files, *loaded.detail));
    // The files are final: highlighting (begun while git wrote them when they were read so)
    // runs on while the progress and the checkout are read.
    std::optional<std::vector<HunkIndex>> first;
    if (context.first_screen && !streamed)
        first = first_screen_hunks(loaded.files, *context.first_screen);
    std::optional<HighlightJob> own_highlighting;
    HighlightJob& highlighting =
        streamed ? streamed->highlighting()
                 : own_highlighting.emplace(
                       loaded.files, context.previous, std::nullopt,
                       first ? std::optional<std::span<const HunkIndex>>(*first) : std::nullopt);
    // The staging snapshot's files come unparsed: their keys are made here.
    if (staged)
        fill_hunk_facts(loaded);
    else
        fill_line_kinds(loaded);
    if (staged && !*staged)
        key_unstaged_hunks(loaded);
    else if (baseline)
        key_baseline_hunks(loaded);

    // The progress key of the source.
    if (const auto* request = std::get_if<RequestSource>(&source)) {
        scope = request_scope(*request, loaded.host, loaded.project);
        revision = loaded.detail ? loaded.detail->baseRefOid : "";
    } else if (std::holds_alternative<LocalSource>(source) || staged) {
        scope = staged ? (*staged ? "index:true" : "index:false") : "local";
        // Kept as git printed it, line feed included: the key names the file on disk. HEAD as
        // read before the diff: the checkout check below fails the load when it moved since.
        revision = loaded.checkout.head.value_or("");
    } else if (std::holds_alternative<BaselineSource>(source)) {
        scope = "baseline";
        revision = git::baseline(cwd).value_or("");
    } else {
        const auto& snapshot = std::get<SnapshotSource>(source);
        scope = "snapshot:" + snapshot.path;
        revision = progress::digest(snapshot.old_text.value_or(""));
    }
    const std::string key = progress_key(scope, revision);
    ProgressRead progress_read = early_progress
                                     ? std::move(*early_progress)
                                     : read_progress(location, cwd, key, worktree, context.saves);
    loaded.store = std::move(progress_read.store);
    loaded.progress_error = std::move(progress_read.error);
    if (loaded.store && worktree)
        loaded.renamed = key_renames(loaded, diff_text, baseline || (staged && !*staged));
    loaded.shared = std::move(progress_read.shared);

    TRY(checked.get());
    HighlightJob::Done highlighted = highlighting.finish();
    loaded.highlights = std::move(highlighted.highlights);
    loaded.deferred_highlights = std::move(highlighted.deferred);
    if (staged || std::holds_alternative<BaselineSource>(source))
        loaded.baseline_age = git::baseline_age(cwd);
    if (staged && !*staged)
        loaded.revision = std::string(trim(loaded.snapshot->identity.index_tree));
    else
        loaded.revision = std::string(trim(revision));
    return loaded;
}

} // namespace kiv::review::diff_view
