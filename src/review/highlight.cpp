#include "review/highlight.h"

#include "base/hash.h"
#include "review/load.h"
#include "review/parallel.h"
#include "review/progress.h"
#include "syntax/cache.h"
#include "syntax/document.h"
#include "syntax/highlighter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace kiv::review::diff_view {

using git::diff::LineKind;

namespace {

// Bounds the time one side may take: a side still unsettled then keeps the spans it has.
constexpr int UPDATE_LIMIT = 10;

// Cuts sorted, disjoint spans of a joined text into one entry per line
// [line_starts[k], line_ends[k]).
LineSpans cut_into_lines(const std::vector<HighlightSpan>& spans,
                         std::span<const std::size_t> line_starts,
                         std::span<const std::size_t> line_ends) {
    LineSpans out;
    out.starts.reserve(line_starts.size() + 1);
    // One walk serves every line, a span over several lines staying current until the line
    // past its end.
    std::size_t at = 0;
    for (std::size_t k = 0; k < line_starts.size(); ++k) {
        const std::size_t s = line_starts[k], e = line_ends[k];
        while (at < spans.size() && spans[at].range.end <= s)
            ++at;
        for (std::size_t i = at; i < spans.size() && spans[i].range.start < e; ++i) {
            const std::size_t a = std::max(spans[i].range.start, s);
            const std::size_t b = std::min(spans[i].range.end, e);
            if (a < b)
                out.spans.push_back({{a - s, b - s}, spans[i].key});
        }
        out.end_line();
    }
    return out;
}

LineSpans empty_lines(std::size_t count) {
    LineSpans out;
    out.starts.resize(count + 1, 0);
    return out;
}

// With a fresh highlighter, as an editor would colour the text.
LineSpans highlight_text(std::string text, std::span<const std::size_t> line_starts,
                         std::span<const std::size_t> line_ends, syntax::LanguageId language) {
    if (line_starts.empty() || language == syntax::LanguageId::PlainText)
        return empty_lines(line_starts.size());
    const std::size_t length = text.size();
    syntax::StringDocument document(std::move(text));
    auto highlighter = syntax::highlighter::Highlighter::new_blocking(language);
    for (int call = 0; call < UPDATE_LIMIT; ++call)
        if (highlighter.update(document) && !highlighter.continue_injections())
            break;
    return cut_into_lines(highlighter.highlights({0, length}, document), line_starts, line_ends);
}

// Languages whose highlighting parses embedded regions of other languages: only the full
// highlighter does that.
bool embeds_languages(syntax::LanguageId language) {
    using syntax::LanguageId;
    return language == LanguageId::Php || language == LanguageId::PhpOnly ||
           language == LanguageId::Markdown;
}

// One side of a hunk: the joined text of the lines `on_side` accepts, and where each begins.
struct Side {
    std::string text;
    std::vector<std::size_t> starts, ends;
};

Side side_of(const git::diff::Hunk& hunk, LineKind skipped) {
    Side side;
    std::size_t size = 0;
    for (const auto& line : hunk.lines)
        if (line.kind != skipped)
            size += line.text.size() + 1;
    side.text.reserve(size);
    for (const auto& line : hunk.lines) {
        if (line.kind == skipped)
            continue;
        if (!side.starts.empty())
            side.text += '\n';
        side.starts.push_back(side.text.size());
        side.text += line.text;
        side.ends.push_back(side.text.size());
    }
    return side;
}

Side side_of(std::span<const std::string_view> lines) {
    Side side;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (k > 0)
            side.text += '\n';
        side.starts.push_back(side.text.size());
        side.text.append(lines[k]);
        side.ends.push_back(side.text.size());
    }
    return side;
}

// Lays the two sides out by hunk line: a line missing from a side gets an empty entry there.
// The spans stay where they are.
HunkHighlights lay_out(const git::diff::Hunk& hunk, LineSpans old_side, LineSpans new_side) {
    auto spread = [&](LineSpans& side, LineKind missing) {
        std::vector<std::uint32_t> starts;
        starts.reserve(hunk.lines.size() + 1);
        std::size_t k = 0;
        for (const auto& line : hunk.lines) {
            starts.push_back(side.starts[k]);
            if (line.kind != missing)
                ++k;
        }
        starts.push_back(side.starts[k]);
        side.starts = std::move(starts);
    };
    spread(old_side, LineKind::Added);
    spread(new_side, LineKind::Removed);
    return {std::move(old_side), std::move(new_side)};
}

} // namespace

std::span<const HighlightSpan> LineSpans::line(std::size_t k) const {
    if (k + 1 >= starts.size())
        return {};
    return std::span<const HighlightSpan>(spans).subspan(starts[k], starts[k + 1] - starts[k]);
}

LineSpans highlight_side(std::span<const std::string_view> lines, syntax::LanguageId language) {
    Side side = side_of(lines);
    return highlight_text(std::move(side.text), side.starts, side.ends, language);
}

// A parser per language, made on first use; none for a language whose grammar is missing or
// unreadable.
struct SideHighlighter::Parsers {
    struct Entry {
        syntax::GrammarRef grammar;
        syntax::highlighter::ParserPtr parser;
    };
    std::array<std::optional<Entry>, syntax::LANGUAGE_ID_COUNT> entries;

    Entry* get(syntax::LanguageId language) {
        const auto slot = static_cast<std::size_t>(language);
        if (slot >= entries.size())
            return nullptr;
        if (!entries[slot]) {
            Entry entry;
            if (auto layer = syntax::highlighter::Layer::create(syntax::cache::grammar(language))) {
                entry.grammar = std::move(layer->grammar);
                entry.parser = std::move(layer->parser);
            }
            entries[slot] = std::move(entry);
        }
        return entries[slot]->parser ? &*entries[slot] : nullptr;
    }
};

SideHighlighter::SideHighlighter() : parsers_(std::make_unique<Parsers>()) {}
SideHighlighter::~SideHighlighter() = default;
SideHighlighter::SideHighlighter(SideHighlighter&&) noexcept = default;
SideHighlighter& SideHighlighter::operator=(SideHighlighter&&) noexcept = default;

LineSpans SideHighlighter::text(std::string text, std::span<const std::size_t> line_starts,
                                std::span<const std::size_t> line_ends,
                                syntax::LanguageId language) {
    namespace hl = syntax::highlighter;
    if (line_starts.empty() || language == syntax::LanguageId::PlainText)
        return empty_lines(line_starts.size());
    if (embeds_languages(language))
        return highlight_text(std::move(text), line_starts, line_ends, language);
    Parsers::Entry* entry = parsers_->get(language);
    if (!entry)
        return empty_lines(line_starts.size());
    // The highlighter's own steps: parse slices of its budget, resuming an interrupted parse,
    // at most UPDATE_LIMIT of them; then the captures of the whole text, flattened.
    TSParser* parser = entry->parser.get();
    const TSInput input = hl::string_input(text);
    hl::TreePtr tree;
    for (int call = 0; call < UPDATE_LIMIT && !tree; ++call) {
        hl::Budget budget{hl::Clock::now() + hl::SLICE_BUDGET, false};
        tree.reset(ts_parser_parse_with_options(parser, nullptr, input, budget.options()));
        if (!tree && !budget.timed_out)
            ts_parser_reset(parser);
    }
    if (!tree) {
        // The parser may hold the interrupted parse of this text; the next side starts afresh.
        ts_parser_reset(parser);
        return empty_lines(line_starts.size());
    }
    const hl::Range whole{0, text.size()};
    std::vector<hl::CaptureSpan> captures;
    hl::collect_captures_text(*entry->grammar, ts_tree_root_node(tree.get()), whole, 0, text, 0,
                              captures);
    return cut_into_lines(hl::flatten(std::move(captures), whole), line_starts, line_ends);
}

LineSpans SideHighlighter::side(std::span<const std::string_view> lines,
                                syntax::LanguageId language) {
    Side side = side_of(lines);
    return text(std::move(side.text), side.starts, side.ends, language);
}

HunkHighlights SideHighlighter::hunk(const git::diff::Hunk& hunk, syntax::LanguageId language) {
    Side old_text = side_of(hunk, LineKind::Added);
    Side new_text = side_of(hunk, LineKind::Removed);
    LineSpans old_side = text(std::move(old_text.text), old_text.starts, old_text.ends, language);
    LineSpans new_side = text(std::move(new_text.text), new_text.starts, new_text.ends, language);
    return lay_out(hunk, std::move(old_side), std::move(new_side));
}

HunkHighlights highlight_hunk(const git::diff::Hunk& hunk, syntax::LanguageId language) {
    Side old_text = side_of(hunk, LineKind::Added);
    Side new_text = side_of(hunk, LineKind::Removed);
    LineSpans old_side =
        highlight_text(std::move(old_text.text), old_text.starts, old_text.ends, language);
    LineSpans new_side =
        highlight_text(std::move(new_text.text), new_text.starts, new_text.ends, language);
    return lay_out(hunk, std::move(old_side), std::move(new_side));
}

namespace {

// Highlighting depends on the language and the kind and text of each line, nothing else.
std::uint64_t hunk_hash(const git::diff::Hunk& hunk, syntax::LanguageId language) {
    std::uint64_t h = static_cast<std::uint64_t>(language) * 0x9e3779b97f4a7c15ULL;
    for (const auto& line : hunk.lines) {
        const std::uint64_t line_hash = std::hash<std::string_view>{}(line.text);
        h = fnv1a_mix(h, line_hash + static_cast<std::uint64_t>(line.kind));
        h ^= h >> 29;
    }
    return h;
}

bool same_lines(const git::diff::Hunk& a, const git::diff::Hunk& b) {
    return std::equal(
        a.lines.begin(), a.lines.end(), b.lines.begin(), b.lines.end(),
        [](const auto& x, const auto& y) { return x.kind == y.kind && x.text == y.text; });
}

} // namespace

struct HighlightJob::Shared {
    struct Job {
        HunkIndex at;
        syntax::LanguageId language;
        // Left for later unless a previous load highlighted the same lines.
        bool deferred = false;
        const git::diff::Hunk* hunk = nullptr;
        std::optional<HunkHighlights> result;
    };
    struct Earlier {
        HunkIndex at;
        syntax::LanguageId language;
        const HunkHighlights* highlights;
    };
    explicit Shared(std::shared_ptr<const Loaded> before) : previous(std::move(before)) {}
    // Read only once the helpers run.
    std::shared_ptr<const Loaded> previous;
    std::once_flag previous_indexed;
    std::unordered_multimap<std::uint64_t, Earlier> earlier;
    // Jobs keep their place while more arrive: each result is written by the one taker of its
    // job, outside the lock.
    std::deque<Job> jobs;
    std::mutex mutex;
    std::condition_variable more;
    std::size_t next = 0;
    // No job comes after those queued; or no more are wanted.
    bool closed = false;
    bool stopped = false;

    void index_previous() {
        if (!previous)
            return;
        std::size_t file = SIZE_MAX;
        syntax::LanguageId language = syntax::LanguageId::PlainText;
        for (const auto& [at, highlights] : previous->highlights) {
            if (at.file >= previous->files.size() ||
                at.hunk >= previous->files[at.file].hunks.size())
                continue;
            if (at.file != file) {
                file = at.file;
                language = syntax::language_for_path(progress::file_path(previous->files[file]));
            }
            earlier.emplace(hunk_hash(previous->files[file].hunks[at.hunk], language),
                            Earlier{at, language, &highlights});
        }
    }

    const HunkHighlights* reusable(const git::diff::Hunk& hunk, syntax::LanguageId language) const {
        if (earlier.empty())
            return nullptr;
        auto [first, last] = earlier.equal_range(hunk_hash(hunk, language));
        for (auto it = first; it != last; ++it)
            if (it->second.language == language &&
                same_lines(previous->files[it->second.at.file].hunks[it->second.at.hunk], hunk))
                return it->second.highlights;
        return nullptr;
    }

    // The next job to take, waiting for one while more may come; none once all are taken.
    Job* take() {
        std::unique_lock lock(mutex);
        more.wait(lock, [&] { return stopped || closed || next < jobs.size(); });
        if (stopped || next == jobs.size())
            return nullptr;
        return &jobs[next++];
    }

    // Takes jobs until none is left.
    void work() {
        std::call_once(previous_indexed, [&] { index_previous(); });
        SideHighlighter highlighter;
        while (Job* job = take()) {
            if (const HunkHighlights* done = reusable(*job->hunk, job->language))
                job->result = *done;
            else if (!job->deferred)
                job->result = highlighter.hunk(*job->hunk, job->language);
        }
    }
};

std::vector<HunkIndex> highlightable_hunks(const std::vector<git::diff::FileDiff>& files) {
    std::vector<HunkIndex> out;
    for (std::size_t f = 0; f < files.size(); ++f) {
        const auto& file = files[f];
        if (file.binary || file.hunks.empty() ||
            syntax::language_for_path(progress::file_path(file)) == syntax::LanguageId::PlainText)
            continue;
        for (std::size_t h = 0; h < file.hunks.size(); ++h)
            out.push_back({f, h});
    }
    return out;
}

HighlightJob::HighlightJob(const std::vector<git::diff::FileDiff>& files,
                           std::shared_ptr<const Loaded> previous,
                           std::optional<std::span<const HunkIndex>> only,
                           std::optional<std::span<const HunkIndex>> first)
    : shared_(std::make_unique<Shared>(std::move(previous))) {
    std::vector<HunkIndex> every;
    if (!only)
        every = highlightable_hunks(files);
    std::size_t file = SIZE_MAX;
    syntax::LanguageId language = syntax::LanguageId::PlainText;
    for (const HunkIndex& at : only ? *only : std::span<const HunkIndex>(every)) {
        if (at.file >= files.size() || at.hunk >= files[at.file].hunks.size())
            continue;
        if (at.file != file) {
            file = at.file;
            language = syntax::language_for_path(progress::file_path(files[file]));
        }
        const bool deferred = first && !std::binary_search(first->begin(), first->end(), at);
        shared_->jobs.push_back({at, language, deferred, &files[at.file].hunks[at.hunk], {}});
    }
    shared_->closed = true;
    // Hunks are independent: a large diff spreads them over the cores, a small one stays on
    // the caller's thread.
    const std::size_t helpers = helper_threads(shared_->jobs.size(), 64);
    for (std::size_t t = 0; t < helpers; ++t)
        threads_.emplace_back([shared = shared_.get()] { shared->work(); });
}

HighlightJob::HighlightJob(std::shared_ptr<const Loaded> previous)
    : shared_(std::make_unique<Shared>(std::move(previous))) {}

void HighlightJob::add_file(std::size_t index, const git::diff::FileDiff& file,
                            const std::vector<bool>* first) {
    if (file.binary || file.hunks.empty())
        return;
    const syntax::LanguageId language = syntax::language_for_path(progress::file_path(file));
    if (language == syntax::LanguageId::PlainText)
        return;
    {
        std::lock_guard lock(shared_->mutex);
        for (std::size_t h = 0; h < file.hunks.size(); ++h) {
            const bool deferred = first && !(*first)[h];
            shared_->jobs.push_back({{index, h}, language, deferred, &file.hunks[h], {}});
            working_ += !deferred;
        }
    }
    shared_->more.notify_all();
    // The caller is still reading the rest: a helper starts with the first hunk to highlight,
    // and one more for every 64 after it, as far as the cores go.
    while (threads_.size() < helper_threads(SIZE_MAX, 1) && working_ > 64 * threads_.size())
        threads_.emplace_back([shared = shared_.get()] { shared->work(); });
}

void HighlightJob::close() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
    }
    shared_->more.notify_all();
}

HighlightJob::~HighlightJob() {
    // A load that fails meanwhile wants no more highlights: the threads stop at their next job.
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopped = true;
    }
    shared_->more.notify_all();
    threads_.clear();
}

HighlightJob::Done HighlightJob::finish() {
    close();
    shared_->work();
    threads_.clear();
    Done out;
    for (Shared::Job& job : shared_->jobs) {
        if (job.result)
            out.highlights.emplace_hint(out.highlights.end(), job.at, std::move(*job.result));
        else
            out.deferred.push_back(job.at);
    }
    return out;
}

void fill_highlights(Loaded& loaded) {
    loaded.highlights = HighlightJob(loaded.files).finish().highlights;
    loaded.deferred_highlights.clear();
}

std::shared_ptr<const Loaded> with_deferred_highlights(std::shared_ptr<const Loaded> record) {
    if (!record || record->deferred_highlights.empty())
        return record;
    auto next = std::make_shared<Loaded>(*record);
    HighlightJob::Done done =
        HighlightJob(next->files, nullptr, std::span<const HunkIndex>(record->deferred_highlights))
            .finish();
    next->highlights.merge(done.highlights);
    next->deferred_highlights.clear();
    return next;
}

} // namespace kiv::review::diff_view
