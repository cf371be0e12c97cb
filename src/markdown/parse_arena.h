// Memory for the parses of one conversion: the parser's nodes and buffers are laid out one after
// another in large chunks and released together when the conversion is done. Walking a tree
// then reads memory mostly in order, and freeing it costs nothing per node.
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

    // Bytes handed out of chunks so far, for tests and measurements.
    std::size_t used() const { return used_; }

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
    std::vector<Chunk> chunks_;
    std::byte* next_ = nullptr; // first free byte of the last chunk
    std::byte* end_ = nullptr;  // end of the last chunk
    std::byte* last_ = nullptr; // header of the most recent allocation, which may grow in place
    std::size_t used_ = 0;
};

} // namespace kiv::markdown::render
