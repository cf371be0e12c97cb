#include "markdown/parse_arena.h"

#include <cmark-gfm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kiv::markdown::render {

namespace {

// Every block starts with this header; the payload after it keeps the heap's 16-byte alignment.
struct alignas(16) Header {
    std::size_t capacity; // payload bytes
    std::size_t heap;     // 1 when the block came from the heap, not from an arena
};
static_assert(sizeof(Header) == 16);

constexpr std::size_t MIN_CHUNK = 64 * 1024;
constexpr std::size_t MAX_CHUNK = 8 * 1024 * 1024;

thread_local ParseArena* current = nullptr;

std::size_t rounded(std::size_t size) {
    return (size + 15) & ~std::size_t{15};
}

Header* header_of(void* block) {
    return static_cast<Header*>(block) - 1;
}

void* heap_allocate(std::size_t size, bool zeroed) {
    void* raw = zeroed ? std::calloc(1, sizeof(Header) + size) : std::malloc(sizeof(Header) + size);
    if (!raw)
        return nullptr;
    Header* h = static_cast<Header*>(raw);
    h->capacity = size;
    h->heap = 1;
    return h + 1;
}

void* arena_calloc(std::size_t count, std::size_t size) {
    if (size && count > SIZE_MAX / 2 / size)
        return nullptr;
    if (current)
        return current->allocate(count * size);
    return heap_allocate(count * size, true);
}

void* arena_realloc(void* block, std::size_t size) {
    if (!block)
        return arena_calloc(1, size);
    Header* h = header_of(block);
    if (h->heap) {
        void* raw = std::realloc(h, sizeof(Header) + size);
        if (!raw)
            return nullptr;
        h = static_cast<Header*>(raw);
        h->capacity = size;
        return h + 1;
    }
    if (current)
        return current->reallocate(block, size);
    // An arena block outside its arena's scope: only sound while that arena lives, so copy out.
    void* copy = heap_allocate(size, false);
    if (copy)
        std::memcpy(copy, block, std::min(size, h->capacity));
    return copy;
}

void arena_free(void* block) {
    if (!block)
        return;
    Header* h = header_of(block);
    if (h->heap)
        std::free(h);
    else if (current)
        current->release(block);
}

cmark_mem ALLOCATOR{arena_calloc, arena_realloc, arena_free};

} // namespace

ParseArena::ParseArena() = default;
ParseArena::~ParseArena() = default;

cmark_mem* ParseArena::allocator() {
    return &ALLOCATOR;
}

bool ParseArena::in_arena(const void* block) {
    return block && header_of(const_cast<void*>(block))->heap == 0;
}

ParseArena& ParseArena::Scope::arena() const {
    return *current;
}

ParseArena::Scope::Scope() {
    if (!current) {
        owned_ = std::make_unique<ParseArena>();
        current = owned_.get();
    }
}

ParseArena::Scope::~Scope() {
    if (owned_ && current == owned_.get())
        current = nullptr;
}

void* ParseArena::allocate(std::size_t size) {
    const std::size_t capacity = rounded(size);
    const std::size_t need = sizeof(Header) + capacity;
    if (static_cast<std::size_t>(end_ - next_) < need) {
        // Chunks grow with the arena, so a large parse needs few of them.
        std::size_t chunk = std::clamp(used_, MIN_CHUNK, MAX_CHUNK);
        chunk = std::max(chunk, need);
        chunks_.push_back({std::make_unique_for_overwrite<std::byte[]>(chunk), chunk});
        next_ = chunks_.back().data.get();
        end_ = next_ + chunk;
    }
    Header* h = reinterpret_cast<Header*>(next_);
    h->capacity = capacity;
    h->heap = 0;
    last_ = next_;
    next_ += need;
    used_ += need;
    std::memset(h + 1, 0, capacity);
    return h + 1;
}

void* ParseArena::reallocate(void* block, std::size_t size) {
    Header* h = header_of(block);
    if (size <= h->capacity)
        return block;
    const std::size_t capacity = rounded(size);
    // The most recent block grows in place while its chunk has room.
    if (reinterpret_cast<std::byte*>(h) == last_ &&
        static_cast<std::size_t>(end_ - reinterpret_cast<std::byte*>(block)) >= capacity) {
        used_ += capacity - h->capacity;
        h->capacity = capacity;
        next_ = static_cast<std::byte*>(block) + capacity;
        return block;
    }
    void* moved = allocate(size);
    std::memcpy(moved, block, h->capacity);
    return moved;
}

void ParseArena::release(void* block) {
    // Only the most recent block can be handed back; the rest goes with the arena.
    std::byte* h = reinterpret_cast<std::byte*>(header_of(block));
    if (h == last_) {
        used_ -= static_cast<std::size_t>(next_ - h);
        next_ = h;
        last_ = nullptr;
    }
}

} // namespace kiv::markdown::render
