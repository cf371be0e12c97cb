#include "syntax/highlighter/worker.h"

#include "syntax/cache.h"
#include "syntax/highlighter.h"
#include "syntax/log.h"
#include "sys/process.h"

#include <malloc.h>

#include <mutex>
#include <system_error>
#include <thread>

namespace kiv::syntax::highlighter::worker {
namespace {

std::atomic<bool> fail_spawn{false};

// How long a first parse runs before newer edits wait for it instead of restarting it.
constexpr auto KEEP_FIRST_PARSE_AFTER = std::chrono::milliseconds(500);

// glibc grows a thread's arena heap one page at a time with an mprotect each, so a first parse of
// a large file made hundreds of thousands of those calls. A top pad as large as an arena heap (64
// MiB on 64-bit) maps each new heap writable when it is made; pages are still faulted in only
// when touched. The pad is process-wide and keeps up to that much freed memory mapped, so it is
// set only once a text this large is parsed: its tree takes far more than the pad.
constexpr int ARENA_TOP_PAD = 64 << 20;
constexpr std::size_t PAD_ARENA_FROM_BYTES = 16 << 20;

void pad_arena_growth() {
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_TOP_PAD, ARENA_TOP_PAD); });
}

void free_retired(std::vector<Retired> retired) {
    retired.clear();
}

// A first parse that has run long enough goes on for newer edits instead of starting over.
bool keeps_first_parse(const Highlighter& highlighter, Clock::time_point started) {
    return !highlighter.tree() && Clock::now() - started >= KEEP_FIRST_PARSE_AFTER;
}

// The body of "kiv-parse"; returns normally on stop, throws on a fault.
void run(Shared& shared, LanguageId language) {
    (void)cache::grammar(language);
    Highlighter highlighter = Highlighter::new_blocking(language);
    Clock::time_point started;
    // Whether the parse running gave way, as the mailbox stood when it was asked.
    bool yielded = false;
    // A parse runs through unless it must give way: the tree then never depends on where timed
    // slices happened to fall.
    auto interrupt = [&] {
        std::unique_lock guard(shared.lock, std::try_to_lock);
        if (!guard.owns_lock())
            return false;
        if (shared.mailbox.stop)
            return yielded = true;
        if (!shared.mailbox.request)
            return false;
        return yielded =
                   !(keeps_first_parse(highlighter, started) && !shared.mailbox.request->fresh);
    };
    auto make = [&] {
        Highlighter made = Highlighter::new_blocking(language);
        made.set_interrupt(interrupt);
        return made;
    };
    highlighter.set_interrupt(interrupt);

    std::unique_lock lock(shared.lock);
    for (;;) {
        // Wait for a request, freeing retired items on the way.
        while (!shared.mailbox.request) {
            if (!shared.mailbox.retired.empty()) {
                auto retired = std::move(shared.mailbox.retired);
                shared.mailbox.retired.clear();
                lock.unlock();
                free_retired(std::move(retired));
                lock.lock();
            } else if (shared.mailbox.stop) {
                return;
            } else {
                shared.signal.wait(lock);
            }
        }
        if (!shared.mailbox.retired.empty()) {
            auto retired = std::move(shared.mailbox.retired);
            shared.mailbox.retired.clear();
            lock.unlock();
            free_retired(std::move(retired));
            lock.lock();
            continue;
        }
        if (shared.mailbox.stop)
            return;
        Request request = std::move(*shared.mailbox.request);
        shared.mailbox.request.reset();
        lock.unlock();

        if (shared.fail_for_testing.load())
            throw std::runtime_error("parse thread fault requested by a test");
        if (request.fresh)
            highlighter = make();
        std::unique_ptr<Document> buffer =
            request.rope->for_syntax(std::move(request.deltas), request.buffer_revision);
        request.rope.reset();
        if (buffer->length() >= PAD_ARENA_FROM_BYTES)
            pad_arena_growth();
        started = Clock::now();

        for (;;) {
            std::optional<Parsed> prepared;
            // The tree before this parse, kept by the highlighter for changed ranges that this
            // thread never asks for: freed once the result is posted (on a large file freeing it
            // is a tenth of the re-parse), and never under the lock.
            std::pair<TreePtr, TreePtr> superseded;
            yielded = false;
            if (highlighter.update(*buffer) && !highlighter.continue_injections()) {
                superseded = highlighter.take_change_trees();
                Parsed parsed;
                if (const TSTree* tree = highlighter.tree())
                    parsed.tree.reset(ts_tree_copy(tree));
                for (const Injection& inj : highlighter.injections())
                    parsed.injections.push_back(inj.copy());
                parsed.revision = request.revision;
                prepared = std::move(parsed);
            }
            lock.lock();
            if (shared.mailbox.stop) {
                lock.unlock();
                return;
            }
            // A newer request is taken at once by the outer loop and the highlighter keeps its
            // state, except during a long first parse: that has no tree to reuse, so giving it up
            // would start over, and edits coming faster than it runs would starve it; its finished
            // tree takes the newer edits incrementally. A first parse only just begun loses less
            // by starting over than that incremental parse may cost.
            const bool keep_first_parse =
                !prepared && !yielded && keeps_first_parse(highlighter, started);
            if (shared.mailbox.request && !(keep_first_parse && !shared.mailbox.request->fresh)) {
                if (superseded.first || superseded.second) {
                    lock.unlock();
                    superseded = {};
                    lock.lock();
                }
                break;
            }
            if (prepared) {
                std::optional<Parsed> older =
                    std::exchange(shared.mailbox.parsed, std::move(prepared));
                auto retired = std::move(shared.mailbox.retired);
                shared.mailbox.retired.clear();
                std::function<void()> wake = shared.wake;
                lock.unlock();
                if (wake)
                    wake();
                older.reset();
                superseded = {};
                free_retired(std::move(retired));
                lock.lock();
                break;
            }
            lock.unlock();
        }
    }
}

} // namespace

std::optional<std::size_t> removed_bytes(const std::vector<EditDelta>& deltas) {
    std::size_t sum = 0;
    for (const EditDelta& d : deltas) {
        std::size_t removed = d.old_end >= d.start ? d.old_end - d.start : 0;
        if (__builtin_add_overflow(sum, removed, &sum))
            return std::nullopt;
    }
    return sum;
}

void BackgroundParse::fail_next_spawn_for_testing() {
    fail_spawn = true;
}

Result<BackgroundParse> BackgroundParse::spawn(LanguageId language, std::uint64_t stream) {
    auto shared = std::make_shared<Shared>();
    shared->stream = stream;
    if (fail_spawn.exchange(false))
        return fail(Error::os(EAGAIN));
    try {
        std::thread thread([shared, language] {
            sys::name_this_thread("kiv-parse");
            try {
                run(*shared, language);
            } catch (...) {
                shared->stopped = true;
                std::function<void()> wake;
                {
                    std::lock_guard guard(shared->lock);
                    wake = shared->wake;
                }
                if (wake)
                    wake();
            }
        });
        thread.detach();
    } catch (const std::system_error& e) {
        return fail(Error::os(e.code().value()));
    }
    return BackgroundParse(std::move(shared));
}

BackgroundParse& BackgroundParse::operator=(BackgroundParse&& other) noexcept {
    if (this != &other) {
        stop();
        shared_ = std::move(other.shared_);
    }
    return *this;
}

BackgroundParse::~BackgroundParse() {
    stop();
}

void BackgroundParse::stop() {
    if (!shared_)
        return;
    std::optional<Request> unread;
    {
        std::lock_guard guard(shared_->lock);
        shared_->mailbox.stop = true;
        unread = std::exchange(shared_->mailbox.request, std::nullopt);
    }
    shared_->signal.notify_all();
    unread.reset();
    shared_.reset();
}

void BackgroundParse::set_wake(std::function<void()> wake) {
    std::lock_guard guard(shared_->lock);
    shared_->wake = std::move(wake);
}

void BackgroundParse::retire(TreePtr tree, std::vector<Injection> injections) {
    if (!shared_ || (!tree && injections.empty()))
        return;
    {
        std::lock_guard guard(shared_->lock);
        shared_->mailbox.retired.emplace_back(std::move(tree), std::move(injections));
    }
    shared_->signal.notify_all();
}

} // namespace kiv::syntax::highlighter::worker
