/*
 * Keeps the syntax colours of one document current while it is edited. Edits first shift the
 * existing tree and injections, so old colours stay usable, and a reparse then replaces them,
 * either in short slices on the calling thread or, for large documents, through a worker that
 * trades requests and results by mailbox. `edit_revision_` ties a worker result to the text it was
 * parsed from, `dirty_` says a parse is still owed, and `generation_` moves whenever the spans may
 * differ. Reads work from whichever tree is installed at that moment and do no parsing of the host
 * document.
 */
#include "syntax/highlighter.h"

#include "base/utf8.h"
#include "instrument/trace.h"
#include "syntax/cache.h"
#include "syntax/invariant.h"
#include "syntax/log.h"
#include "syntax/memory.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace kiv::syntax::highlighter {

namespace {

// Tree-sitter counts bytes in 32 bits, so the document's offsets are narrowed here. The row and
// column points are passed through as the delta recorded them.
TSInputEdit to_input_edit(const EditDelta& d) {
    TSInputEdit e{};
    e.start_byte = static_cast<uint32_t>(d.start);
    e.old_end_byte = static_cast<uint32_t>(d.old_end);
    e.new_end_byte = static_cast<uint32_t>(d.new_end);
    e.start_point = d.start_point;
    e.old_end_point = d.old_end_point;
    e.new_end_point = d.new_end_point;
    return e;
}

bool is_kind(TSNode node, const char* kind) {
    return std::strcmp(ts_node_type(node), kind) == 0;
}

// Must name the same hosts as `injection_candidates`: a language handled there but absent here
// would never get an injection pass in `parse_slice`.
bool has_injections(LanguageId id) {
    return id == LanguageId::Php || id == LanguageId::PhpOnly || id == LanguageId::Markdown;
}

} // namespace

// Does not wait for the grammar. While the cache still answers Pending, `layer_` stays empty and
// `update` asks again through `poll_layer`.
Highlighter::Highlighter(LanguageId language)
    : language_(language), stream_(instrument::trace::next_stream()) {
    memory::count_allocations();
    auto answer = cache::poll_grammar(language);
    if (auto* ready = std::get_if<cache::Ready>(&answer))
        layer_ = Layer::create(ready->grammar);
}

// Waits for the grammar instead of polling. `blocking_` also makes `update` skip the memory
// admission and the background worker, so parsing happens on the calling thread.
Highlighter::Highlighter(LanguageId language, Blocking)
    : language_(language), stream_(instrument::trace::next_stream()), blocking_(true) {
    memory::count_allocations();
    layer_ = Layer::create(cache::grammar(language));
}

Highlighter Highlighter::new_blocking(LanguageId language) {
    return Highlighter(language, Blocking{});
}

Highlighter::Highlighter(Highlighter&&) noexcept = default;

// The old tree and injections are retired before the old worker is dropped, because retiring hands
// them to that worker. Reversing the two calls would leave them to be freed on this thread.
Highlighter& Highlighter::operator=(Highlighter&& other) noexcept {
    if (this != &other) {
        retire_syntax();
        drop_worker();
        layer_ = std::move(other.layer_);
        injections_ = std::move(other.injections_);
        worker_ = std::move(other.worker_);
        // Moving from an optional leaves it engaged, so the source is emptied by hand; otherwise
        // its `if (worker_)` tests would still pass on a moved-out worker.
        other.worker_.reset();
        sent_revision_ = other.sent_revision_;
        json_preview_ = std::move(other.json_preview_);
        preview_revision_ = other.preview_revision_;
        generation_ = other.generation_;
        edit_revision_ = other.edit_revision_;
        buffer_revision_ = other.buffer_revision_;
        stream_ = other.stream_;
        dirty_ = other.dirty_;
        worker_failed_ = other.worker_failed_;
        blocking_ = other.blocking_;
        edits_unpainted_ = other.edits_unpainted_;
        language_ = other.language_;
        changed_ranges_ = std::move(other.changed_ranges_);
        changed_from_ = std::move(other.changed_from_);
        changed_to_ = std::move(other.changed_to_);
        wake_ = std::move(other.wake_);
        interrupt_ = std::move(other.interrupt_);
        bounded_runs_ = std::move(other.bounded_runs_);
        reservation_ = std::move(other.reservation_);
        too_large_ = other.too_large_;
    }
    return *this;
}

// Retiring comes first because it needs the worker alive; whatever is left in the layer is then
// released before the worker goes.
Highlighter::~Highlighter() {
    retire_syntax();
    layer_.reset();
    injections_.clear();
    worker_.reset();
    json_preview_.reset();
}

// `sent_revision_` describes what this worker was sent. Left in place, it could equal
// `edit_revision_` and keep the next worker from receiving the document.
void Highlighter::drop_worker() {
    worker_.reset();
    sent_revision_.reset();
}

// Detaches the host tree and the injections but keeps the layer with its parser, so the next parse
// starts from nothing. With a worker they are handed over to it; without one the two locals are
// destroyed here on return.
void Highlighter::retire_syntax() {
    TreePtr tree;
    if (layer_)
        tree = std::move(layer_->tree);
    std::vector<Injection> injections = std::move(injections_);
    injections_.clear();
    if (worker_)
        worker_->retire(std::move(tree), std::move(injections));
}

bool Highlighter::poll_layer() {
    // True when the grammar question is answered (layer created or no grammar).
    GrammarRef grammar;
    if (blocking_) {
        grammar = cache::grammar(language_);
    } else {
        auto answer = cache::poll_grammar(language_);
        // Pending leaves `layer_` and `dirty_` as they were, so a later update puts the question
        // again. An answer without a grammar also returns true, and the caller recognises it by
        // the layer still being empty.
        if (std::holds_alternative<cache::Pending>(answer))
            return false;
        grammar = std::get<cache::Ready>(answer).grammar;
    }
    if (grammar)
        layer_ = Layer::create(std::move(grammar));
    return true;
}

// Moves existing syntax to the new text without parsing. Deltas are applied in order, each in the
// coordinates left by the one before: inserting 3 bytes at 10 gives start 10, old end 10, new end
// 13, and a node at 20..25 moves to 23..28. Raising `edit_revision_` makes any worker result still
// under way stale.
void Highlighter::apply_deltas(const std::vector<EditDelta>& deltas) {
    ++edit_revision_;
    json_preview_.reset();
    preview_revision_.reset();
    dirty_ = true;
    // When the deltas remove more than the limit, or the amount cannot be told, the tree is given
    // up rather than edited. The code below then finds no tree and an empty injection list.
    if (worker_) {
        auto removed = worker::removed_bytes(deltas);
        if (!removed || *removed > REMOVED_BYTES_LIMIT)
            retire_syntax();
    }
    if (layer_) {
        // A parse stopped by its budget resumes inside the parser on the next call. After an edit
        // that half-done state belongs to the old text, so it has to be discarded.
        if (layer_->parser)
            ts_parser_reset(layer_->parser.get());
        if (layer_->tree)
            for (const EditDelta& d : deltas) {
                TSInputEdit edit = to_input_edit(d);
                ts_tree_edit(layer_->tree.get(), &edit);
            }
    }
    adjust_injections(injections_, deltas);
    ++generation_;
}

// Returns true when nothing more is owed for the host tree, which includes plain text without a
// grammar or too large to admit, and false when it must be called again. The order matters: edits
// are applied first, then the grammar is settled, then memory is admitted, and then a parser is
// chosen.
bool Highlighter::update(Document& document) {
    buffer_revision_ = document.revision();
    // Recorded on every return path when the span goes out of scope.
    instrument::trace::Span span(blocking_ ? "syntax.worker_slice" : "syntax.editor_update",
                                 stream_, buffer_revision_);
    // Kept in a local because the background path forwards the same list to the worker after it
    // has been applied here.
    std::vector<EditDelta> deltas = document.take_deltas();
    if (!deltas.empty())
        apply_deltas(deltas);

    if (!layer_) {
        if (!poll_layer())
            return false;
        if (!layer_) {
            dirty_ = false;
            return true;
        }
    }

    // Asked before any parsing starts. After a refusal `dirty_` is cleared, so frames stop asking
    // until the next edit sets it again and admission gets another try.
    if (!blocking_ && !admit(document.length())) {
        // Plain until it fits: nothing to parse for the edits either.
        dirty_ = false;
        return true;
    }

    // A worker that is already running is kept even when the document shrinks below the limit. An
    // empty answer means the worker cannot serve, and control falls through to a slice on this
    // thread.
    if (!blocking_ && !worker_failed_ && (document.length() > LARGE_DOCUMENT || worker_)) {
        if (auto settled = update_in_background(document, deltas))
            return *settled;
    }
    return parse_slice(document);
}

// Holds a reservation that covers the expected cost of the document. With a cost of 100 it asks
// for 125, so growth to 120 needs no new request; at 126 the old share is given up and 157 is
// asked for. A shrinking document keeps its larger share.
bool Highlighter::admit(std::size_t length) {
    const std::uint64_t cost = memory::expected_cost(language_, length);
    if (reservation_ && cost <= reservation_->cost())
        return true;
    reservation_.reset();
    // Room to grow, so that typing does not ask again at every keystroke.
    std::optional<memory::Reservation> share = memory::Reservation::take(cost + cost / 4);
    // When the extra quarter does not fit, the bare cost may still do; the next growth then has to
    // ask again.
    if (!share)
        share = memory::Reservation::take(cost);
    if (share) {
        reservation_ = std::make_unique<memory::Reservation>(std::move(*share));
        // Coming back from plain text: `leave_plain` discarded the tree, so a parse is owed even
        // if the text has not changed since.
        if (too_large_) {
            too_large_ = false;
            dirty_ = true;
            ++generation_;
        }
        return true;
    }
    // The flag limits the warning and the teardown to the first refusal; later refusals just
    // return false. Shifting the cost by 20 turns bytes into units of 1,048,576, so 52,428,800 is
    // logged as 50.
    if (!too_large_) {
        logger("kiv::syntax::highlighter")
            ->warn("not highlighting a document of {} bytes: it would hold about {} MB, past the "
                   "memory highlighting may use",
                   length, cost >> 20);
        leave_plain();
    }
    return false;
}

// Drops everything derived from parsing but keeps the layer, so highlighting can resume once
// `admit` succeeds. The syntax is retired while the worker still exists, and the parser is reset
// so that no half-finished parse lingers.
void Highlighter::leave_plain() {
    too_large_ = true;
    retire_syntax();
    drop_worker();
    json_preview_.reset();
    changed_from_.reset();
    changed_to_.reset();
    changed_ranges_.clear();
    if (layer_ && layer_->parser)
        ts_parser_reset(layer_->parser.get());
    reservation_.reset();
    dirty_ = false;
    ++generation_;
}

bool Highlighter::update(text::Buffer& buffer) {
    BufferDocument document(buffer);
    return update(document);
}

// Takes edits in without parsing on this thread in the common case: the tree is shifted and
// `edits_unpainted_` makes the next `update_frame` draw before it parses. Blocking highlighters
// and those served by a worker go through the full `update`, which in the worker's case posts the
// request at once.
void Highlighter::take_edits(Document& document) {
    bool background =
        !blocking_ && !worker_failed_ && layer_ && (document.length() > LARGE_DOCUMENT || worker_);
    if (background || blocking_) {
        (void)update(document);
        return;
    }
    buffer_revision_ = document.revision();
    std::vector<EditDelta> deltas = document.take_deltas();
    if (deltas.empty())
        return;
    apply_deltas(deltas);
    edits_unpainted_ = true;
}

void Highlighter::take_edits(text::Buffer& buffer) {
    BufferDocument document(buffer);
    take_edits(document);
}

// Returns true while another frame is wanted.
bool Highlighter::update_frame(text::Buffer& buffer) {
    // The edit is drawn with the edited tree's colours first; parsing starts on the next frame.
    if (std::exchange(edits_unpainted_, false))
        return true;
    bool pending = dirty_ && !update(buffer);
    // `continue_injections` stands on the left so that it runs even when the host parse is
    // pending; with the operands swapped, short-circuiting would skip it.
    return continue_injections() || pending;
}

// The read side never takes deltas, so a view of a const buffer is safe.
std::vector<HighlightSpan> Highlighter::highlights(Range range, const text::Buffer& buffer) const {
    return highlights(range, BufferDocument(const_cast<text::Buffer&>(buffer)));
}

std::optional<std::pair<Range, Range>>
Highlighter::bracket_ranges_at(std::size_t offset, const text::Buffer& buffer) const {
    return bracket_ranges_at(offset, BufferDocument(const_cast<text::Buffer&>(buffer)));
}

// Runs one time-limited piece of the host parse and returns false if it has to be called again.
// The tree is replaced only when a parse completes, so until then reads see the old tree with the
// edits applied.
bool Highlighter::parse_slice(Document& document) {
    if (!dirty_)
        return true;
    if (!layer_->parser)
        return false;
    auto started = Clock::now();
    Budget budget{started + SLICE_BUDGET, false};
    if (interrupt_)
        budget.interrupt = &interrupt_;
    TSInput input = document.input();
    if (language_ == LanguageId::Markdown) {
        if (!bounded_runs_)
            bounded_runs_ = std::make_unique<BoundedRuns>();
        input = bounded_runs_->input(document);
    }
    // The old tree already carries the edits, which lets the parser reuse unchanged nodes; a null
    // tree means a full parse. A null result means the parse stopped before the end.
    TSTree* tree = ts_parser_parse_with_options(layer_->parser.get(), layer_->tree.get(), input,
                                                budget.options());
    if (!tree) {
        if (budget.over_memory) {
            // All highlighting holds more than it may: this document goes plain, at once.
            logger("kiv::syntax::highlighter")
                ->warn("stopped highlighting a document of {} bytes: highlighting holds more "
                       "memory than it may",
                       document.length());
            leave_plain();
            return true;
        }
        // After a timeout the parser keeps its progress and the next slice resumes it. After any
        // other stop that progress is dropped and the next call starts over.
        if (!budget.timed_out)
            ts_parser_reset(layer_->parser.get());
        return false;
    }
    changed_ranges_.clear();
    changed_to_.reset();
    // Both trees are kept so that `changed_ranges` can compare them on demand. The old one has
    // been edited, so both speak in the coordinates of the new text. Without an old tree the whole
    // document counts as changed.
    if (layer_->tree) {
        // A tree copy shares its nodes, and editing the current tree copies the nodes it changes,
        // so the copy keeps the new tree exactly as parsed.
        changed_from_ = std::move(layer_->tree);
        changed_to_.reset(ts_tree_copy(tree));
    } else {
        changed_from_.reset();
        changed_ranges_.push_back({0, document.length()});
    }
    layer_->tree.reset(tree);
    json_preview_.reset();
    dirty_ = false;
    ++generation_;
    // Runs after the new tree is installed, because the pass reads its regions from `tree()`. It
    // is given the start of this slice, so time spent on the host parse counts against the
    // injections.
    if (has_injections(language_))
        run_injection_pass(document, started);
    return true;
}

// One round of exchange with the worker: start it if needed, post the newest text, collect a
// finished parse. An empty result tells the caller to parse on its own thread; otherwise the value
// says whether the installed tree matches the text.
std::optional<bool> Highlighter::update_in_background(Document& document,
                                                      const std::vector<EditDelta>& deltas) {
    if (!worker_) {
        auto spawned = worker::BackgroundParse::spawn(language_, stream_);
        if (!spawned) {
            logger("kiv::syntax::highlighter")
                ->warn("could not start syntax worker: {}", spawned.error().alternate());
            // Stays set until `set_language` clears it, so a failed start is not repeated on each
            // frame.
            worker_failed_ = true;
            return std::nullopt;
        }
        worker_.emplace(std::move(*spawned));
        if (wake_)
            worker_->set_wake(wake_);
        sent_revision_.reset();
    }

    // While a JSON document has no tree at all, a preview supplies colours. It is created at most
    // once per edit revision, as the revision is noted before the attempt, and each later call
    // advances it a little until a real tree arrives.
    if (language_ == LanguageId::Json) {
        if (!tree() && preview_revision_ != edit_revision_) {
            preview_revision_ = edit_revision_;
            json_preview_.reset();
            if (layer_)
                json_preview_ = preview::JsonPreview::create(document, *layer_);
        }
        if (json_preview_ && json_preview_->advance())
            ++generation_;
    }

    worker::Shared& shared = worker_->shared();
    // Posts once per edit revision; calls without a new edit go straight to looking for a result.
    if (!sent_revision_ || *sent_revision_ != edit_revision_) {
        sent_revision_ = edit_revision_;
        // The snapshot is taken before locking, so the worker is not held up while it is made.
        std::shared_ptr<const Document> rope = document.for_syntax({}, document.revision());
        std::optional<worker::Request> replaced;
        {
            std::lock_guard guard(shared.lock);
            worker::Request request;
            // A request still in the mailbox has not been picked up, so its deltas must travel
            // with the new ones. If 2 are waiting and 3 arrive, the worker gets 5 deltas with the
            // latest text. The superseded snapshot is moved aside for release after the lock.
            if (shared.mailbox.request) {
                request = std::move(*shared.mailbox.request);
                replaced.emplace();
                replaced->rope = std::move(request.rope);
            }
            request.rope = std::move(rope);
            request.revision = edit_revision_;
            request.buffer_revision = document.revision();
            auto removed = worker::removed_bytes(deltas);
            // Past these limits the worker is told to parse from scratch and the deltas are
            // dropped. `fresh` then sticks while the request waits: later deltas are not added,
            // since the ones before them are gone.
            if (request.deltas.size() + deltas.size() > worker::MAX_REQUEST_DELTAS || !removed ||
                *removed > worker::MAX_REMOVED_BYTES) {
                request.fresh = true;
                request.deltas.clear();
            } else if (!request.fresh) {
                request.deltas.insert(request.deltas.end(), deltas.begin(), deltas.end());
            }
            shared.mailbox.request = std::move(request);
        }
        // Signalled after the lock is released, so the woken thread does not immediately block on
        // it.
        shared.signal.notify_all();
        // The replaced snapshot is released here, outside the lock.
    }

    std::optional<worker::Parsed> result;
    {
        std::lock_guard guard(shared.lock);
        if (shared.mailbox.parsed)
            result = std::exchange(shared.mailbox.parsed, std::nullopt);
    }
    if (result) {
        // A result counts only for the text now shown. If revision 7 was sent and an edit has made
        // it 8, the tree for 7 is retired and the shifted old tree stays until 8 arrives.
        if (result->revision == edit_revision_) {
            if (KIV_INVARIANT(layer_.has_value(), "kiv::syntax::highlighter",
                              "a parse result arrived without a host layer")) {
                TreePtr previous = std::exchange(layer_->tree, std::move(result->tree));
                std::vector<Injection> old_injections =
                    std::exchange(injections_, std::move(result->injections));
                dirty_ = false;
                json_preview_.reset();
                ++generation_;
                // No pair of trees is kept for a worker result, so the whole document is reported
                // as changed.
                changed_ranges_.assign(1, Range{0, document.length()});
                changed_from_.reset();
                changed_to_.reset();
                worker_->retire(std::move(previous), std::move(old_injections));
            } else {
                worker_->retire(std::move(result->tree), std::move(result->injections));
            }
        } else {
            worker_->retire(std::move(result->tree), std::move(result->injections));
        }
    }

    // Checked after the mailbox, so a result posted before the worker stopped is still used. If it
    // was current, the fallback slice finds `dirty_` clear and returns at once.
    if (shared.stopped.load()) {
        logger("kiv::syntax::highlighter")->warn("syntax worker stopped; using budgeted parsing");
        drop_worker();
        worker_failed_ = true;
        return std::nullopt;
    }
    return !dirty_;
}

// The syntax is retired while the old layer and worker still exist. The layer is then emptied
// before the grammar is asked for, so a Pending answer cannot leave the old language's parser in
// use. The worker was spawned for the old language and is dropped, and an earlier worker failure
// is forgiven.
void Highlighter::set_language(LanguageId language) {
    if (language == language_)
        return;
    retire_syntax();
    json_preview_.reset();
    preview_revision_.reset();
    language_ = language;
    layer_.reset();
    auto answer = blocking_ ? cache::Poll(cache::Ready{cache::grammar(language)})
                            : cache::poll_grammar(language);
    if (auto* ready = std::get_if<cache::Ready>(&answer))
        layer_ = Layer::create(ready->grammar);
    injections_.clear();
    dirty_ = true;
    drop_worker();
    worker_failed_ = false;
    ++generation_;
    ++edit_revision_;
}

// Kept as a member as well, because a worker spawned later has to be given the same callback.
void Highlighter::set_wake(std::function<void()> wake) {
    wake_ = std::move(wake);
    if (worker_)
        worker_->set_wake(wake_);
}

// True when the next progress can come only from the worker. An empty `sent_revision_` compares
// unequal to any revision, so an unposted edit counts as work for this thread.
bool Highlighter::waits_for_worker() const {
    // A JSON prefix preview still being parsed is work on this thread.
    bool preview_busy = json_preview_ && !json_preview_->has_tree();
    return worker_ && layer_ && dirty_ && sent_revision_ == edit_revision_ && !preview_busy;
}

// The comparison is put off until someone asks and is done once: the trees are released afterwards
// and repeated calls return the stored list until the next parse replaces it.
const std::vector<Range>& Highlighter::changed_ranges() const {
    if (changed_from_ && changed_to_) {
        uint32_t count = 0;
        TSRange* ranges =
            ts_tree_get_changed_ranges(changed_from_.get(), changed_to_.get(), &count);
        for (uint32_t i = 0; i < count; ++i)
            changed_ranges_.push_back({ranges[i].start_byte, ranges[i].end_byte});
        // Tree-sitter allocates this array and leaves it to the caller to free.
        free(ranges);
    }
    changed_from_.reset();
    changed_to_.reset();
    return changed_ranges_;
}

// The alternative to `changed_ranges` for a caller that wants to compare the trees itself. It uses
// up the change record, so `changed_ranges` is empty until the next parse. Both pointers are null
// after a first parse or a worker result.
std::pair<TreePtr, TreePtr> Highlighter::take_change_trees() {
    changed_ranges_.clear();
    return {std::move(changed_from_), std::move(changed_to_)};
}

// Stricter than `update` returning true, since injections may still be unfinished when the host
// tree is done.
bool Highlighter::is_settled() const {
    return !dirty_ && std::all_of(injections_.begin(), injections_.end(),
                                  [](const Injection& i) { return i.ready(); });
}

// With a worker, injections arrive together with its tree, so there is nothing to parse here and
// the answer is whether a result is still awaited. Otherwise all injections share one deadline,
// and each is called even after an earlier one reports more work.
bool Highlighter::continue_injections() {
    instrument::trace::Span span("syntax.injections", stream_, buffer_revision_);
    if (worker_)
        return dirty_;
    auto deadline = Clock::now() + SLICE_BUDGET;
    bool more = false;
    for (Injection& inj : injections_)
        if (inj.parse(deadline, generation_))
            more = true;
    return more;
}

// ---- injections ----

std::vector<InjectionCandidate> injection_candidates(LanguageId host, TSNode root,
                                                     const Document& document) {
    // Collects the regions of the host text to be parsed in another language, ordered by start.
    // Hosts without injections give an empty list.
    std::vector<InjectionCandidate> out;
    if (host == LanguageId::Php || host == LanguageId::PhpOnly) {
        for (Range r : php_text_ranges(root))
            out.push_back({r.start, r.end, LanguageId::Html});
    } else if (host == LanguageId::Markdown) {
        // An explicit stack replaces recursion, so deeply nested lists and quotes do not use up
        // the call stack. It visits later children first, which is why the result is sorted at the
        // end.
        std::vector<TSNode> stack{root};
        while (!stack.empty()) {
            TSNode node = stack.back();
            stack.pop_back();
            std::size_t start = ts_node_start_byte(node), end = ts_node_end_byte(node);
            if (is_kind(node, "inline")) {
                out.push_back({start, end, LanguageId::MarkdownInline});
            } else if (is_kind(node, "html_block")) {
                out.push_back({start, end, LanguageId::Html});
            } else if (is_kind(node, "plus_metadata")) {
                out.push_back({start, end, LanguageId::Toml});
            } else if (is_kind(node, "minus_metadata")) {
                out.push_back({start, end, LanguageId::Yaml});
            } else if (is_kind(node, "fenced_code_block")) {
                std::optional<LanguageId> language;
                std::optional<Range> content;
                uint32_t count = ts_node_child_count(node);
                for (uint32_t i = 0; i < count; ++i) {
                    TSNode child = ts_node_child(node, i);
                    if (is_kind(child, "info_string"))
                        language = language_for_name(
                            document.text_in(ts_node_start_byte(child), ts_node_end_byte(child)));
                    else if (is_kind(child, "code_fence_content"))
                        content = Range{ts_node_start_byte(child), ts_node_end_byte(child)};
                }
                // A fence needs both a recognised language name and some content; an unknown name
                // or an empty block yields no region.
                if (language && content)
                    out.push_back({content->start, content->end, *language});
            }
            // An `inline` node directly inside another `inline` is skipped, as the outer region
            // already covers its text and would otherwise be parsed twice.
            bool inline_node = is_kind(node, "inline");
            for_each_child(node, [&](TSNode child) {
                if (!(inline_node && is_kind(child, "inline")))
                    stack.push_back(child);
            });
        }
    }
    std::stable_sort(
        out.begin(), out.end(),
        [](const InjectionCandidate& a, const InjectionCandidate& b) { return a.start < b.start; });
    return out;
}

// Rebuilds the injection list for a new host tree. A region whose language and text are unchanged
// takes over its old injection, so inserting a paragraph above a code block moves the block's
// range without reparsing it.
void Highlighter::run_injection_pass(const Document& document, Clock::time_point started) {
    auto deadline = started + INJECTION_DEADLINE;
    std::vector<std::optional<Injection>> old;
    old.reserve(injections_.size());
    // Old injections by text hash, so long documents with many regions match in linear time.
    std::unordered_multimap<std::uint64_t, std::size_t> by_hash;
    for (Injection& inj : injections_) {
        // The size before the append is the index the injection is about to get. Entries in `old`
        // are optionals, so one that has been taken can be left empty without shifting the other
        // indices.
        by_hash.emplace(inj.hash, old.size());
        old.emplace_back(std::move(inj));
    }
    injections_.clear();
    for (const InjectionCandidate& c :
         injection_candidates(language_, ts_tree_root_node(tree()), document)) {
        if (c.start >= c.end)
            continue;
        // The injection holds its own copy of the text because `continue_injections` goes on
        // parsing in later frames without a document at hand.
        auto text = std::make_shared<const std::string>(document.text_in(c.start, c.end));
        LanguageId language = c.language;
        // The full PHP grammar expects an opening tag before code. A fence holding `echo 1;` is
        // therefore parsed as PhpOnly, while one starting with `<?php` stays Php.
        if (language == LanguageId::Php) {
            std::string_view rest = text::utf8::trim_start(*text);
            if (!rest.starts_with("<"))
                language = LanguageId::PhpOnly;
        }
        std::uint64_t hash = hash_text(*text);
        std::optional<Injection>* reuse = nullptr;
        // Equal hashes may be collisions, so language and full text are compared too. The matched
        // entry is erased so that two identical blocks do not claim the same old injection.
        auto [first, last] = by_hash.equal_range(hash);
        for (auto it = first; it != last; ++it) {
            std::optional<Injection>& candidate = old[it->second];
            if (candidate && candidate->language == language &&
                candidate->text->size() == text->size() && *candidate->text == *text) {
                reuse = &candidate;
                by_hash.erase(it);
                break;
            }
        }
        if (reuse) {
            Injection inj = std::move(**reuse);
            reuse->reset();
            inj.range = {c.start, c.end};
            injections_.push_back(std::move(inj));
            continue;
        }
        Injection inj = Injection::create(c.start, c.end, language, std::move(text), blocking_);
        // All new injections of the pass share one deadline, so a late one may end unfinished;
        // `is_settled` then stays false until it is ready.
        inj.parse(deadline, generation_);
        injections_.push_back(std::move(inj));
    }
    // Unused old injections are freed here, on the thread that parsed.
}

// ---- read side ----

std::vector<HighlightSpan> Highlighter::highlights(Range range, const Document& document) const {
    // Gathers host captures first and injection captures after them, then flattens the overlaps
    // into one list for the range. A preview stands in only when there is no host tree, and its
    // spans are returned directly.
    std::vector<CaptureSpan> spans;
    if (const TSTree* host = tree()) {
        collect_captures_document(*layer_->grammar, ts_tree_root_node(host), range, document, 0,
                                  spans);
    } else if (json_preview_) {
        return json_preview_->highlights(range);
    }
    for (const Injection& inj : injections_)
        inj.collect_captures(range, 0, 1, spans);
    return flatten(std::move(spans), range);
}

std::optional<std::pair<Range, Range>>
Highlighter::bracket_ranges_at(std::size_t offset, const Document& document) const {
    // Tries the byte at the caret, then the one before it. In `f(a)` with the caret at 4, position
    // 4 is past the end, position 3 is `)`, and the result is 1..2 and 3..4 if the grammar makes
    // both brackets children of one node.
    const TSTree* host = tree();
    if (!host)
        return std::nullopt;
    std::size_t length = document.length();
    auto char_at = [&](std::size_t p) -> char {
        std::string_view chunk = document.chunk_at(p);
        return chunk.empty() ? '\0' : chunk[0];
    };
    std::size_t positions[2] = {offset, offset == 0 ? 0 : offset - 1};
    for (std::size_t p : positions) {
        // At the very end of the document there is no character under the caret; the bracket
        // before it may still be the one the caret stands after.
        if (p >= length)
            continue;
        char c = char_at(p);
        if (text::utf8::is_continuation(static_cast<unsigned char>(c)))
            return std::nullopt;
        // `strchr` also finds the terminating zero of the set, so a zero byte has to be ruled out
        // separately.
        if (!std::strchr("()[]{}", c) || c == '\0')
            continue;
        TSNode node = ts_node_descendant_for_byte_range(
            ts_tree_root_node(host), static_cast<uint32_t>(p), static_cast<uint32_t>(p + 1));
        if (ts_node_is_null(node))
            return std::nullopt;
        TSNode container = node;
        // A node one byte wide is the bracket token itself, and its partner is a sibling under the
        // parent. A wider node already spans the bracket and is searched directly.
        if (ts_node_end_byte(node) - ts_node_start_byte(node) == 1) {
            container = ts_node_parent(node);
            if (ts_node_is_null(container))
                return std::nullopt;
        }
        auto bracket_leaf = [&](TSNode child, const char* set) {
            std::size_t s = ts_node_start_byte(child);
            return ts_node_child_count(child) == 0 && ts_node_end_byte(child) - s == 1 &&
                   s < length && std::strchr(set, char_at(s)) && char_at(s) != '\0';
        };
        uint32_t count = ts_node_child_count(container);
        std::optional<Range> opener, closer;
        // The first opening leaf and the last closing leaf delimit the container, so brackets of
        // siblings between them are passed over.
        for (uint32_t i = 0; i < count && !opener; ++i) {
            TSNode child = ts_node_child(container, i);
            if (bracket_leaf(child, "([{"))
                opener = Range{ts_node_start_byte(child), ts_node_end_byte(child)};
        }
        for (uint32_t i = count; i > 0 && !closer; --i) {
            TSNode child = ts_node_child(container, i - 1);
            if (bracket_leaf(child, ")]}"))
                closer = Range{ts_node_start_byte(child), ts_node_end_byte(child)};
        }
        // The bracket at the caret must be one end of the pair; if it is neither, the next
        // position is tried.
        if (opener && closer && (p == opener->start || p == closer->start))
            return std::pair{*opener, *closer};
    }
    return std::nullopt;
}

std::vector<Range> Highlighter::node_ancestry(Range range) const {
    std::vector<Range> out;
    const TSTree* host = tree();
    if (!host)
        return out;
    TSNode node = ts_node_descendant_for_byte_range(ts_tree_root_node(host),
                                                    static_cast<uint32_t>(range.start),
                                                    static_cast<uint32_t>(range.end));
    while (!ts_node_is_null(node)) {
        Range r{ts_node_start_byte(node), ts_node_end_byte(node)};
        if (out.empty() || out.back() != r)
            out.push_back(r);
        node = ts_node_parent(node);
    }
    return out;
}

} // namespace kiv::syntax::highlighter
