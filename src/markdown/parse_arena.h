// Memory for the parses of one conversion: the parser's nodes and buffers are laid out one after
// another in large chunks and released together when the conversion is done. Walking a tree
// then reads memory mostly in order, and freeing it costs nothing per node. A block the parser
// frees is handed out again, so what a parse holds at once bounds the arena, not all it ever
// asked for.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

struct cmark_mem;

namespace kiv::markdown::render {

// The parser's allocator functions take no context, so the arena in use is the one current on
// the calling thread. An allocation made while no arena is current comes from the heap and is
// freed to it, so a tree freed outside its scope stays sound.
class ParseArena {
public:
    ParseArena();
    ~ParseArena();
    ParseArena(const ParseArena&) = delete;
    ParseArena& operator=(const ParseArena&) = delete;

    // The allocator to hand to the parser: it serves from the thread's current arena.
    static cmark_mem* allocator();

    // Whether a block the allocator handed out lies in an arena; such a tree is freed with its
    // arena, not node by node.
    static bool in_arena(const void* block);

    // Bytes of chunks handed out and not freed, for tests and measurements.
    std::size_t used() const { return used_; }
    // Bytes of all chunks, for tests and measurements.
    std::size_t reserved() const { return reserved_; }

    // Makes an arena current on this thread for its lifetime, unless one already is (a parse
    // nested in a conversion shares the conversion's arena).
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        // The arena current on this thread.
        ParseArena& arena() const;

    private:
        std::unique_ptr<ParseArena> owned_;
    };

    void* allocate(std::size_t size);
    void* reallocate(void* block, std::size_t size);
    void release(void* block);

private:
    struct Chunk {
        std::unique_ptr<std::byte[]> data;
        std::size_t size = 0;
    };
    // Freed blocks by size class: a block in class c holds at least class_capacity(c) bytes.
    static constexpr std::size_t SMALL_CLASSES = 64; // 16 to 1024 bytes, in steps of 16
    static constexpr std::size_t CLASSES = SMALL_CLASSES + 48;
    static std::size_t class_for_request(std::size_t capacity);
    static std::size_t class_for_block(std::size_t capacity);
    static std::size_t class_capacity(std::size_t size_class);

    std::vector<Chunk> chunks_;
    void* free_[CLASSES] = {};
    std::byte* next_ = nullptr; // first free byte of the last chunk
    std::byte* end_ = nullptr;  // end of the last chunk
    std::byte* last_ = nullptr; // header of the most recent allocation, which may grow in place
    std::size_t used_ = 0;
    std::size_t reserved_ = 0;
};

} // namespace kiv::markdown::render
