#include "markdown/parse_arena.h"

#include <cmark-gfm.h>

#include <algorithm>
#include <bit>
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

// Every block has room for the link that chains it while it is free.
std::size_t rounded(std::size_t size) {
    return std::max<std::size_t>((size + 15) & ~std::size_t{15}, 16);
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

std::size_t ParseArena::class_for_request(std::size_t capacity) {
    if (capacity <= SMALL_CLASSES * 16)
        return capacity / 16 - 1;
    // The power of two at or above, so that any block of the class is large enough.
    return SMALL_CLASSES + std::size_t(std::bit_width(capacity - 1)) - 11;
}

std::size_t ParseArena::class_for_block(std::size_t capacity) {
    if (capacity <= SMALL_CLASSES * 16)
        return capacity / 16 - 1;
    // The power of two at or below.
    return SMALL_CLASSES + std::size_t(std::bit_width(capacity)) - 12;
}

std::size_t ParseArena::class_capacity(std::size_t size_class) {
    if (size_class < SMALL_CLASSES)
        return (size_class + 1) * 16;
    return std::size_t{1} << (size_class - SMALL_CLASSES + 11);
}

void* ParseArena::allocate(std::size_t size) {
    std::size_t capacity = rounded(size);
    const std::size_t size_class = class_for_request(capacity);
    if (size_class < CLASSES && free_[size_class]) {
        void* block = free_[size_class];
        free_[size_class] = *static_cast<void**>(block);
        used_ += sizeof(Header) + header_of(block)->capacity;
        std::memset(block, 0, capacity);
        return block;
    }
    // A large block takes its whole class, so that it serves any request of the class once freed.
    if (size_class >= SMALL_CLASSES && size_class < CLASSES)
        capacity = class_capacity(size_class);
    const std::size_t need = sizeof(Header) + capacity;
    if (static_cast<std::size_t>(end_ - next_) < need) {
        // Chunks grow with the arena, so a large parse needs few of them.
        std::size_t chunk = std::clamp(reserved_, MIN_CHUNK, MAX_CHUNK);
        chunk = std::max(chunk, need);
        // The rest of the last chunk is not lost: it becomes free blocks.
        while (static_cast<std::size_t>(end_ - next_) >= sizeof(Header) + 16) {
            std::size_t rest = static_cast<std::size_t>(end_ - next_) - sizeof(Header);
            rest = std::min(rest & ~std::size_t{15}, class_capacity(CLASSES - 1));
            const std::size_t fits =
                rest <= SMALL_CLASSES * 16 ? rest : class_capacity(class_for_block(rest));
            Header* h = reinterpret_cast<Header*>(next_);
            h->capacity = fits;
            h->heap = 0;
            next_ += sizeof(Header) + fits;
            used_ += sizeof(Header) + fits;
            last_ = nullptr;
            release(h + 1);
        }
        chunks_.push_back({std::make_unique_for_overwrite<std::byte[]>(chunk), chunk});
        reserved_ += chunk;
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
    release(block);
    return moved;
}

void ParseArena::release(void* block) {
    std::byte* h = reinterpret_cast<std::byte*>(header_of(block));
    const std::size_t capacity = header_of(block)->capacity;
    used_ -= sizeof(Header) + capacity;
    // The most recent block goes back to the chunk; any other to the free blocks of its class.
    if (h == last_) {
        next_ = h;
        last_ = nullptr;
        return;
    }
    const std::size_t size_class = std::min(class_for_block(capacity), CLASSES - 1);
    *static_cast<void**>(block) = free_[size_class];
    free_[size_class] = block;
}

} // namespace kiv::markdown::render
