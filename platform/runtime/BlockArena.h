#pragma once
// Blocks for the many small containers a reader makes from one document. A document of
// thousands of objects would otherwise cost thousands of separate allocations to make and as
// many frees to drop, in no particular order. Here blocks are cut one after another from
// large chunks; each chunk counts its live blocks and goes back to the heap when its last
// one is freed, from whichever thread frees it. An object kept from a document therefore
// keeps at most its chunk alive, not the whole document.
#include <cstddef>

namespace kx {

class BlockArena {
public:
    static constexpr std::size_t kChunkBytes = 64 * 1024;
    // Blocks are aligned to this: enough for containers, their entries and strings, and no
    // more, since every block pays for it.
    static constexpr std::size_t kAlignment = 8;

    // `firstChunkBytes` sizes the first chunk (a small document needs a small one).
    explicit BlockArena(std::size_t firstChunkBytes = kChunkBytes);
    // Lets go of the current chunk; its blocks stay valid until each is released.
    ~BlockArena();
    BlockArena(const BlockArena&) = delete;
    BlockArena& operator=(const BlockArena&) = delete;

    // A block of `bytes`. `chunk` receives what release() needs to free it: its chunk, or
    // null for a block too large to share one, which is freed with ::operator delete.
    void* allocate(std::size_t bytes, void*& chunk);
    static void release(void* chunk);
    // Chunks never exceed this, so a block can note its chunk as a 32-bit distance back.
    static constexpr std::size_t kLargestChunk = kChunkBytes;

private:
    struct Chunk;
    void newChunk(std::size_t bytes);
    void letGo();

    Chunk* current_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    std::size_t nextChunkBytes_;
};

}  // namespace kx
