/*
 * Keeps two separate tallies: bytes tree-sitter really holds, counted by allocator wrappers, and
 * bytes promised to documents as reservations. A reservation is checked against the limits when
 * taken and gives its share back when destroyed; the real count is compared with its own, higher
 * limit. The allocation count is atomic, while the reservation sum is guarded by a mutex.
 */
#include "syntax/memory.h"

#include "sys/machine.h"

#include <tree_sitter/api.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

namespace kiv::syntax::memory {

namespace {

// Signed because it can dip below zero: freeing a block allocated before counting began subtracts
// bytes that were never added.
std::atomic<std::int64_t> held_bytes{0};
std::atomic<std::uint64_t> document_override{0}, total_override{0};

// Counts the block's usable size, not the requested one, because that is what can be asked again
// when it is freed; both sides then cancel out.
void add(void* block) {
    if (block)
        held_bytes.fetch_add(std::int64_t(malloc_usable_size(block)), std::memory_order_relaxed);
}

void* counted_malloc(std::size_t size) {
    void* block = std::malloc(size);
    add(block);
    return block;
}

void* counted_calloc(std::size_t count, std::size_t size) {
    void* block = std::calloc(count, size);
    add(block);
    return block;
}

void* counted_realloc(void* block, std::size_t size) {
    // Must be read before the call, since realloc may free the old block.
    const std::int64_t before = block ? std::int64_t(malloc_usable_size(block)) : 0;
    void* moved = std::realloc(block, size);
    // A failed realloc leaves the old block alive, so its bytes stay counted. With size 0, a null
    // result is taken as a release.
    if (moved || size == 0)
        held_bytes.fetch_sub(before, std::memory_order_relaxed);
    add(moved);
    return moved;
}

void counted_free(void* block) {
    if (!block)
        return;
    held_bytes.fetch_sub(std::int64_t(malloc_usable_size(block)), std::memory_order_relaxed);
    std::free(block);
}

std::uint64_t machine_memory() {
    // Asked once and kept; 8 GiB is assumed when the system gives no answer.
    static const std::uint64_t bytes = sys::physical_memory_bytes().value_or(8ull << 30);
    return bytes;
}

} // namespace

void count_allocations() {
    // Blocks allocated before are freed through the same heap; the count only misses them.
    static std::once_flag once;
    std::call_once(once, [] {
        ts_set_allocator(counted_malloc, counted_calloc, counted_realloc, counted_free);
    });
}

std::int64_t held() {
    return held_bytes.load(std::memory_order_relaxed);
}

std::uint64_t document_limit() {
    // Zero means no override is set.
    const std::uint64_t set = document_override.load();
    return set ? set : machine_memory() / 4;
}

std::uint64_t total_limit() {
    const std::uint64_t set = total_override.load();
    return set ? set : machine_memory() / 2;
}

std::uint64_t held_limit() {
    // With 16 GiB of memory this is 8 + 2 = 10 GiB.
    const std::uint64_t machine = machine_memory() / 2;
    return machine + machine / 4;
}

std::uint64_t expected_cost(LanguageId language, std::size_t length) {
    // Bytes held at the peak of a first parse for each byte of text, a little above what
    // bench_syntax's highlight_memory measures on ordinary files (C 32, Markdown with code
    // blocks 320): Markdown holds a tree of every paragraph's inline text and of every code
    // block as well.
    const std::uint64_t per_byte = language == LanguageId::Markdown ? 340 : 40;
    // A Markdown text of 1,000,000 bytes is put at 340 MB, one in another language at 40 MB.
    return std::uint64_t(length) * per_byte;
}

namespace {

std::mutex reservations_lock;
std::uint64_t reserved_bytes = 0; // guarded by reservations_lock

} // namespace

std::optional<Reservation> Reservation::take(std::uint64_t cost) {
    if (cost > document_limit())
        return std::nullopt;
    // Held across both the check and the addition, so two threads cannot both take the last free
    // share.
    std::lock_guard guard(reservations_lock);
    if (reserved_bytes + cost > total_limit())
        return std::nullopt;
    reserved_bytes += cost;
    return Reservation(cost);
}

Reservation& Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        // The inner exchange empties the other object, the outer one stores its cost here and
        // yields the old cost. The temporary then returns that old share as it is destroyed.
        Reservation gone(std::exchange(cost_, std::exchange(other.cost_, 0)));
    }
    return *this;
}

Reservation::~Reservation() {
    // A moved-from reservation has cost 0 and nothing to give back.
    if (cost_ == 0)
        return;
    std::lock_guard guard(reservations_lock);
    reserved_bytes -= std::min(reserved_bytes, cost_);
}

std::uint64_t reserved() {
    std::lock_guard guard(reservations_lock);
    return reserved_bytes;
}

bool over_total() {
    return held() > std::int64_t(held_limit());
}

void set_limits_for_testing(std::uint64_t document, std::uint64_t total) {
    document_override.store(document);
    total_override.store(total);
}

} // namespace kiv::syntax::memory
