#pragma once
// Blocks for the many small containers a reader makes from one document. A document of
// thousands of objects would otherwise cost thousands of separate allocations to make and as
// many frees to drop, in no particular order. Here blocks are cut one after another from
// large chunks; each chunk counts its live blocks and goes back to the heap when its last
// one is freed, from whichever thread frees it. An object kept from a document therefore
// keeps at most its chunk alive, not the whole document.
//
// A large document's chunks are cut in turn from regions of kRegionBytes, each mapped whole
// and offered to the system for its large pages: filling a tree of megabytes then costs a
// handful of page faults rather than one for every 4 KiB, and faults were the most of a first
// parse's time. A region is let go with its last chunk, so there an object kept from the
// document keeps at most its region; a few regions let go are kept for the next large document
// (their pages offered back to the system until then), which then faults in none.
#include <cstddef>

namespace kx {

class BlockArena {
    struct SpareList;

public:
    static constexpr std::size_t kChunkBytes = 64 * 1024;
    // Blocks are aligned to this: enough for containers, their entries and strings, and no
    // more, since every block pays for it.
    static constexpr std::size_t kAlignment = 8;

    // Chunks kept for the next document of a reader that reads one after another. A full-size
    // chunk cut through these spares comes back to them, rather than to the heap, when its last
    // block is freed, and the next arena made with them takes it first: reading again then
    // writes into pages already mapped instead of faulting in fresh ones. They keep no more
    // chunks than the largest document they served took (and never more than kMostSpareBytes),
    // and free them when they go; chunks freed after that go to the heap.
    class Spares {
    public:
        static constexpr std::size_t kMostSpareBytes = 32 * 1024 * 1024;
        Spares();
        ~Spares();
        Spares(const Spares&) = delete;
        Spares& operator=(const Spares&) = delete;
        // Chunks held for reuse.
        std::size_t count() const;

    private:
        friend class BlockArena;
        SpareList* list_;
    };

    static constexpr std::size_t kRegionBytes = 2 * 1024 * 1024;
    // Regions let go and kept for later documents, at most.
    static constexpr std::size_t kMostKeptRegions = 16;
    static_assert(kRegionBytes % kChunkBytes == 0);

    // `expectedBytes`, what the arena expects to cut, sizes the first chunk (a small document
    // needs a small one), and from kRegionBytes on has the chunks cut from regions; `spares`,
    // when given, must outlive the arena (not the blocks).
    explicit BlockArena(std::size_t expectedBytes = kChunkBytes, Spares* spares = nullptr);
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
    struct Region;
    void newChunk(std::size_t bytes);
    // Room for a full-size chunk from the current region or a new one; null when no region
    // can be mapped.
    void* cutFromRegion();
    void letGo();
    static void freeChunk(Chunk* chunk);

    Chunk* current_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    // Blocks cut from the current chunk and not yet added to its count (see allocate()).
    std::size_t uncounted_ = 0;
    std::size_t nextChunkBytes_;
    SpareList* spares_ = nullptr;
    std::size_t chunksTaken_ = 0;  // full-size chunks cut through the spares
    bool useRegions_;
    Region* region_ = nullptr;  // held while chunks are cut from it
    char* regionNext_ = nullptr;
};

}  // namespace kx
