#include "review/highlight.h"

#include "review/load.h"
#include "review/progress.h"
#include "syntax/document.h"
#include "syntax/highlighter.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace kiv::review::diff_view {

using git::diff::LineKind;

namespace {

// Bounds the time one side may take: a side still unsettled then keeps the spans it has.
constexpr int UPDATE_LIMIT = 10;

// The spans of `text` cut into one entry per line [line_starts[k], line_ends[k]).
LineSpans highlight_text(std::string text, std::span<const std::size_t> line_starts,
                         std::span<const std::size_t> line_ends, syntax::LanguageId language) {
    LineSpans out;
    out.starts.reserve(line_starts.size() + 1);
    if (line_starts.empty() || language == syntax::LanguageId::PlainText) {
        out.starts.resize(line_starts.size() + 1, 0);
        return out;
    }
    const std::size_t length = text.size();
    syntax::StringDocument document(std::move(text));
    auto highlighter = syntax::highlighter::Highlighter::new_blocking(language);
    for (int call = 0; call < UPDATE_LIMIT; ++call)
        if (highlighter.update(document) && !highlighter.continue_injections())
            break;
    std::vector<HighlightSpan> spans = highlighter.highlights({0, length}, document);
    // Spans are sorted and disjoint: one walk serves every line, a span over several lines
    // staying current until the line past its end.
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

// One side of a hunk: the joined text of the lines `on_side` accepts, and where each begins.
struct Side {
    std::string text;
    std::vector<std::size_t> starts, ends;
};

Side side_of(const git::diff::Hunk& hunk, LineKind skipped) {
    Side side;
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

} // namespace

std::span<const HighlightSpan> LineSpans::line(std::size_t k) const {
    if (k + 1 >= starts.size())
        return {};
    return std::span<const HighlightSpan>(spans).subspan(starts[k], starts[k + 1] - starts[k]);
}

LineSpans highlight_side(std::span<const std::string_view> lines, syntax::LanguageId language) {
    std::string text;
    std::vector<std::size_t> starts, ends;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (k > 0)
            text += '\n';
        starts.push_back(text.size());
        text.append(lines[k]);
        ends.push_back(text.size());
    }
    return highlight_text(std::move(text), starts, ends, language);
}

HunkHighlights highlight_hunk(const git::diff::Hunk& hunk, syntax::LanguageId language) {
    Side old_text = side_of(hunk, LineKind::Added);
    Side new_text = side_of(hunk, LineKind::Removed);
    HunkHighlights out;
    out.old_side =
        highlight_text(std::move(old_text.text), old_text.starts, old_text.ends, language);
    out.new_side =
        highlight_text(std::move(new_text.text), new_text.starts, new_text.ends, language);
    // The sides hold one entry per line of their own; laid out by hunk line, a line missing
    // from a side gets an empty entry there. The spans stay where they are.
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
    spread(out.old_side, LineKind::Added);
    spread(out.new_side, LineKind::Removed);
    return out;
}

struct HighlightJob::Shared {
    struct Job {
        HunkIndex at;
        syntax::LanguageId language;
    };
    explicit Shared(const std::vector<git::diff::FileDiff>& of) : files(of) {}
    const std::vector<git::diff::FileDiff>& files;
    std::vector<Job> jobs;
    std::vector<HunkHighlights> results;
    std::atomic<std::size_t> next{0};

    // Takes jobs until none is left; each result slot is written by the one taker of its job.
    void work() {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < jobs.size();)
            results[i] =
                highlight_hunk(files[jobs[i].at.file].hunks[jobs[i].at.hunk], jobs[i].language);
    }
};

HighlightJob::HighlightJob(const std::vector<git::diff::FileDiff>& files)
    : shared_(std::make_unique<Shared>(files)) {
    for (std::size_t f = 0; f < files.size(); ++f) {
        const auto& file = files[f];
        if (file.binary)
            continue;
        const syntax::LanguageId language = syntax::language_for_path(progress::file_path(file));
        if (language == syntax::LanguageId::PlainText)
            continue;
        for (std::size_t h = 0; h < file.hunks.size(); ++h)
            shared_->jobs.push_back({{f, h}, language});
    }
    shared_->results.resize(shared_->jobs.size());
    // Hunks are independent: a large diff spreads them over the cores, a small one stays on
    // the caller's thread.
    const std::size_t cores = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
    const std::size_t helpers = std::min(cores, shared_->jobs.size() / 64);
    for (std::size_t t = 0; t < helpers; ++t)
        threads_.emplace_back([shared = shared_.get()] { shared->work(); });
}

HighlightJob::~HighlightJob() {
    // A load that fails meanwhile wants no more highlights: the threads stop at their next job.
    shared_->next.store(shared_->jobs.size(), std::memory_order_relaxed);
    threads_.clear();
}

std::map<HunkIndex, HunkHighlights> HighlightJob::finish() {
    shared_->work();
    threads_.clear();
    std::map<HunkIndex, HunkHighlights> out;
    for (std::size_t i = 0; i < shared_->jobs.size(); ++i)
        out.emplace_hint(out.end(), shared_->jobs[i].at, std::move(shared_->results[i]));
    return out;
}

void fill_highlights(Loaded& loaded) {
    loaded.highlights = HighlightJob(loaded.files).finish();
}

} // namespace kiv::review::diff_view
