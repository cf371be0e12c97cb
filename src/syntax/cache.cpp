#include "syntax/cache.h"

#include "syntax/log.h"
#include "syntax/memory.h"
#include "sys/process.h"


#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace kiv::syntax::cache {
namespace {

GrammarRef (*compiler)(LanguageId) = nullptr;

bool has_grammar_id(LanguageId id) {
    auto value = static_cast<int>(id);
    return value >= 1 && value <= 23;
}

// Compiles with a guard: a fault never reaches the caller or a waiting thread.
GrammarRef compile_guarded(LanguageId id) {
    try {
        return compiler ? compiler(id) : compile(id);
    } catch (...) {
        logger("kiv::syntax::cache")->error("highlight grammar compilation panicked");
        return nullptr;
    }
}

// Starts a detached thread with a name; the error text when it cannot start.
template <class F> std::optional<std::string> spawn_detached(const char* name, F&& body) {
    try {
        std::thread thread([name, body = std::forward<F>(body)]() mutable {
            sys::name_this_thread(name);
            body();
        });
        thread.detach();
        return std::nullopt;
    } catch (const std::system_error& e) {
        return std::string(e.code().message());
    }
}

} // namespace

void Slot::set(GrammarRef grammar) {
    {
        std::lock_guard guard(lock_);
        if (cell_)
            return;
        cell_ = std::move(grammar);
    }
    written_.notify_all();
}

std::optional<GrammarRef> Slot::get() const {
    std::lock_guard guard(lock_);
    return cell_;
}

GrammarRef Slot::wait() const {
    std::unique_lock guard(lock_);
    written_.wait(guard, [&] { return cell_.has_value(); });
    return *cell_;
}

std::shared_ptr<Slot> Cache::slot(LanguageId id) {
    std::lock_guard guard(lock_);
    auto& slot = slots_[id];
    if (!slot)
        slot = std::make_shared<Slot>();
    return slot;
}

bool Cache::has_slot(LanguageId id) {
    std::lock_guard guard(lock_);
    return slots_.contains(id);
}

Cache& cache() {
    // Never destroyed: detached compile and parse threads may still reach it while the process
    // exits.
    // Counting starts before the first grammar, on whichever thread asks first.
    static Cache* CACHE = (memory::count_allocations(), new Cache);
    return *CACHE;
}

GrammarRef grammar(LanguageId id) {
    if (!has_grammar_id(id))
        return nullptr;
    auto slot = cache().slot(id);
    if (slot->request())
        slot->set(compile_guarded(id));
    return slot->wait();
}

Poll poll_grammar(LanguageId id) {
    if (!has_grammar_id(id))
        return Ready{nullptr};
    auto slot = cache().slot(id);
    if (slot->request()) {
        auto failed = spawn_detached("grammar-compile", [slot, id]() mutable {
            slot->set(compile_guarded(id));
            slot.reset();
        });
        if (failed) {
            slot->set(nullptr);
            logger("kiv::syntax::cache")
                ->error("could not start highlight grammar compilation: {}", *failed);
        }
    }
    if (auto value = slot->get())
        return Ready{*value};
    return Pending{};
}

void warm_grammars(std::span<const LanguageId> ids) {
    // Before the warm-up thread allocates anything, so the count sees every tree and query.
    memory::count_allocations();
    std::vector<LanguageId> list(ids.begin(), ids.end());
    auto failed = spawn_detached("grammar-warmup", [list = std::move(list)] {
        for (LanguageId id : list)
            (void)grammar(id);
    });
    if (failed)
        logger("kiv::syntax::cache")->warn("could not start grammar warmup: {}", *failed);
}

void set_compiler_for_testing(GrammarRef (*replacement)(LanguageId)) {
    compiler = replacement;
}

} // namespace kiv::syntax::cache
