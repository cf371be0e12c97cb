// The process-wide grammar cache: each language compiled at most once, shared by every user.
#pragma once

#include "syntax/grammar.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <variant>

namespace kiv::syntax::cache {

// Answer of a non-blocking look-up that is still compiling.
struct Pending {};
// Answer of a look-up that is final: a grammar, or null when the language has none.
struct Ready {
    GrammarRef grammar;
};
using Poll = std::variant<Pending, Ready>;

// The compilation state of one language; lives as long as the program once created.
class Slot {
public:
    // True for exactly one caller: the one that must compile this language.
    bool request() { return !claimed_.exchange(true); }
    // Stores the result unless one is already stored.
    void set(GrammarRef grammar);
    // The stored result when set.
    std::optional<GrammarRef> get() const;
    // Waits until a result is stored.
    GrammarRef wait() const;

private:
    std::atomic<bool> claimed_{false};
    // Guards `cell_`; blocking callers sleep on `written_`.
    mutable std::mutex lock_;
    mutable std::condition_variable written_;
    std::optional<GrammarRef> cell_;
};

// Map from language to slot; the lock is held only for look-up and insertion.
class Cache {
public:
    std::shared_ptr<Slot> slot(LanguageId id);
    // Whether a slot exists, for tests.
    bool has_slot(LanguageId id);

private:
    std::mutex lock_;
    std::map<LanguageId, std::shared_ptr<Slot>> slots_;
};

// The process-wide cache, created on first use.
Cache& cache();

// The grammar of a language, compiling it on this thread if nobody has; blocks until it exists.
GrammarRef grammar(LanguageId id);

// The grammar if ready; otherwise starts a "grammar-compile" thread (once) and answers Pending.
Poll poll_grammar(LanguageId id);

// Compiles the listed languages, in order, on a detached "grammar-warmup" thread.
void warm_grammars(std::span<const LanguageId> ids);

// Replaces the compile step, for tests (null restores the real one). Not thread safe.
void set_compiler_for_testing(GrammarRef (*compiler)(LanguageId));

} // namespace kiv::syntax::cache
