// The highlighter of one document: its syntax tree kept in step with edits within time budgets,
// embedded-language layers, and the read-side queries (spans, brackets, node ancestry).
#pragma once

#include "syntax/buffer_document.h"
#include "syntax/document.h"
#include "syntax/highlighter/layer.h"
#include "syntax/highlighter/preview.h"
#include "syntax/highlighter/worker.h"
#include "syntax/language.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kiv::syntax::memory {
class Reservation;
}

namespace kiv::syntax::highlighter {

// Time and size limits of highlighting.
inline constexpr auto SLICE_BUDGET = std::chrono::milliseconds(6);
inline constexpr auto INJECTION_DEADLINE = std::chrono::milliseconds(18);
inline constexpr std::size_t LARGE_DOCUMENT = 262'144;
inline constexpr std::size_t REMOVED_BYTES_LIMIT = 262'144;

// Keeps a document's syntax tree current and answers what to colour. Used by one thread only.
class Highlighter {
public:
    // A highlighter for an editor: polls for its grammar and parses large documents on a thread.
    explicit Highlighter(LanguageId language);
    // A highlighter that obtains its grammar at once and always parses on the calling thread.
    static Highlighter new_blocking(LanguageId language);

    Highlighter(Highlighter&&) noexcept;
    Highlighter& operator=(Highlighter&&) noexcept;
    ~Highlighter();

    // Applies the document's pending edits and parses for one slice; true when the host tree is
    // settled (or the language has no grammar), false when the caller should call again.
    bool update(Document& document);
    // The same for an editor's buffer: takes its pending deltas and reads its rope chunk by chunk.
    bool update(text::Buffer& buffer);
    // Takes the pending edits without parsing on this thread, so that a keystroke's frame draws
    // the edit before its parse; the colours follow on later frames (see update_frame). A
    // document on the parse thread's path posts its request at once, which parses nothing here.
    void take_edits(Document& document);
    void take_edits(text::Buffer& buffer);
    // One frame's share of the work: a parse slice when the tree is out of date, then the
    // injections; true while more is pending. The first frame after take_edits only draws.
    bool update_frame(text::Buffer& buffer);
    // Switches language, dropping the tree, injections, preview and worker.
    void set_language(LanguageId language);
    // Drops the host tree and all injections (freed on the parse thread when there is one).
    void retire_syntax();
    // The host tree is current and every injection has its tree.
    bool is_settled() const;
    // Parses injections for about one slice; true while injections still have work.
    bool continue_injections();
    // Installs the callback the parse thread calls (on its own thread) when a result is ready or
    // it stopped, now and for any thread started later.
    void set_wake(std::function<void()> wake);
    bool has_wake() const { return bool(wake_); }
    // Whether the host tree is out of date only because the parse thread has not delivered yet:
    // nothing is left to do on this thread before the wake, so its owner need not poll.
    bool waits_for_worker() const;

    // Sorted, non-overlapping spans of [start, end) from the host layer and its injections.
    std::vector<HighlightSpan> highlights(Range range, const Document& document) const;
    std::vector<HighlightSpan> highlights(Range range, const text::Buffer& buffer) const;
    // The outermost bracket pair of the node whose bracket the offset is on or just after.
    std::optional<std::pair<Range, Range>> bracket_ranges_at(std::size_t offset,
                                                             const Document& document) const;
    std::optional<std::pair<Range, Range>> bracket_ranges_at(std::size_t offset,
                                                             const text::Buffer& buffer) const;
    // Byte ranges of the host nodes enclosing a range, innermost first.
    std::vector<Range> node_ancestry(Range range) const;

    LanguageId language() const { return language_; }
    std::uint64_t generation() const { return generation_; }
    std::uint64_t edit_revision() const { return edit_revision_; }
    std::uint64_t buffer_revision() const { return buffer_revision_; }
    std::uint64_t stream() const { return stream_; }
    bool dirty() const { return dirty_; }
    // The document is left plain: highlighting it would hold more memory than one document may,
    // or than is left of what all highlighting may hold.
    bool too_large() const { return too_large_; }
    bool worker_failed() const { return worker_failed_; }
    bool has_worker() const { return worker_.has_value(); }
    bool has_layer() const { return layer_.has_value(); }
    // The host tree, when there is one.
    const TSTree* tree() const { return layer_ && layer_->tree ? layer_->tree.get() : nullptr; }
    const std::vector<Injection>& injections() const { return injections_; }
    const std::optional<preview::JsonPreview>& json_preview() const { return json_preview_; }
    // Ranges whose syntax changed in the last tree replaced on this thread: what a view re-queries.
    // Worked out on the first call after a parse, so parses nobody asks about don't pay for it.
    const std::vector<Range>& changed_ranges() const;
    // Hands over the two trees kept for changed_ranges (which is then empty), so that an owner
    // that never asks for it frees them when it chooses instead of inside its next parse.
    std::pair<TreePtr, TreePtr> take_change_trees();
    // Makes host parses run until `interrupt` answers true instead of in timed slices. A parse
    // resumed after a stop can recover from syntax errors differently from one that ran through,
    // so an owner off the UI thread that can wait gets the same tree whatever the machine's load.
    void set_interrupt(std::function<bool()> interrupt) { interrupt_ = std::move(interrupt); }
    // The background worker's shared state, for tests.
    worker::Shared* worker_shared() const { return worker_ ? &worker_->shared() : nullptr; }

private:
    friend struct WorkerAccess;
    struct Blocking {};
    Highlighter(LanguageId language, Blocking);

    bool poll_layer();
    // Whether the document's highlighting fits the memory bounds, keeping a share for it; when it
    // does not, its syntax is dropped and it stays plain until it fits.
    bool admit(std::size_t length);
    void leave_plain();
    void apply_deltas(const std::vector<EditDelta>& deltas);
    // The background path; none when it fell back to parsing on this thread.
    std::optional<bool> update_in_background(Document& document,
                                             const std::vector<EditDelta>& deltas);
    bool parse_slice(Document& document);
    void run_injection_pass(const Document& document, Clock::time_point started);
    void drop_worker();

    LanguageId language_;
    std::optional<Layer> layer_;
    std::vector<Injection> injections_;
    std::optional<worker::BackgroundParse> worker_;
    // Send state of the worker: the edit revision last posted, none while idle.
    std::optional<std::uint64_t> sent_revision_;
    std::optional<preview::JsonPreview> json_preview_;
    std::optional<std::uint64_t> preview_revision_;
    std::uint64_t generation_ = 0;
    std::uint64_t edit_revision_ = 0;
    std::uint64_t buffer_revision_ = 0;
    std::uint64_t stream_ = 0;
    bool dirty_ = true;
    bool worker_failed_ = false;
    bool blocking_ = false;
    // Edits were taken without parsing and no frame has drawn them yet.
    bool edits_unpainted_ = false;
    // The two trees of the last replacement while its changed ranges are not yet worked out:
    // the old tree as edited, and a copy of the new one that later edits leave as it was.
    mutable TreePtr changed_from_, changed_to_;
    mutable std::vector<Range> changed_ranges_;
    std::function<void()> wake_;
    std::function<bool()> interrupt_;
    // What a Markdown parse reads the document through; kept while an interrupted parse may
    // still hold a chunk it handed out.
    std::unique_ptr<BoundedRuns> bounded_runs_;
    // This document's share of the memory bound, while it is highlighted.
    std::unique_ptr<memory::Reservation> reservation_;
    bool too_large_ = false;
};

// Candidate regions of other languages in a host tree: (start, end, language), sorted by start.
struct InjectionCandidate {
    std::size_t start;
    std::size_t end;
    LanguageId language;
};
std::vector<InjectionCandidate> injection_candidates(LanguageId host, TSNode root,
                                                     const Document& document);

} // namespace kiv::syntax::highlighter
